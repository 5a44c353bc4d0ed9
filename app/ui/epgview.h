// The guide panel: the programmes of the channel now playing, one section
// per day (headed by its label, "Today 03-08"), one EpgCell per
// programme. A channel without a guide, or a guide without days, shows the
// "no programme" view (a calendar glyph and a text) instead of the table:
// "guideLoading" while the first guide is on its way, "guideFailed" when
// the download failed and there is no guide at all, else "noResult".
// Tapping a bookable row books it, a booked row unbooks it; the outcome is
// a toast.
//
// Main thread only.
#ifndef TAVIK_EPGVIEW_H
#define TAVIK_EPGVIEW_H

#include <optional>

#include "commondatas.h"
#include "basetableview.h"

class ContentView;

class EpgView : public View, public TableViewDataSource, public TableViewDelegate {
public:
    static constexpr float kHeaderHeight = 25;

    // initWithFrame:andParentView: `panel` (not owned) is the side panel.
    EpgView(const UIRect& frame, ContentView* panel);
    ~EpgView() override;

    // Shows the guide, or the no-programme view for null or no days.
    void setEpgModel(const EpgModelPtr& model);
    // Reloads and selects the row at `index` (nothing for none), scrolled
    // to `position` (a TableView::ScrollPosition; 2 is the middle) and on
    // to where the first row under the day header shows whole.
    void refreshWithCurrentIndexAnimation(const std::optional<EpgIndexPath>& index, int position);
    void addNoProgramView();

    BaseTableView* epgTableView() const { return m_epgTableView; }
    View* noEPGs() const { return m_noEPGs; }
    // The no-programme view's text (null before it is first shown).
    Label* noEPGsText() const { return m_noEPGsText; }

    int numberOfSectionsInTableView(TableView* table) override;
    int numberOfRowsInSection(TableView* table, int section) override;
    TableViewCell* cellForRowAtIndexPath(TableView* table, const IndexPath& path) override;
    float heightForHeaderInSection(TableView* table, int section) override;
    View* viewForHeaderInSection(TableView* table, int section) override;
    void didSelectRowAtIndexPath(TableView* table, const IndexPath& path) override;

    const char* className() const override { return "EpgView"; }

private:
    void initSubviews();
    // Scrolls the least from where the table stands so that no row lies
    // half under the floating day header, keeping the row at `keep` in
    // view.
    void showFirstRowWhole(const IndexPath& keep);
    // The items of section `section` of the selected guide, or null.
    const std::vector<LiveEpgItemModel>* itemsOfSection(int section) const;

    BaseTableView* m_epgTableView;
    View* m_noEPGs;
    Label* m_noEPGsText;
    EpgModelPtr m_epgModel;
    ContentView* m_liveContentView;
};

#endif
