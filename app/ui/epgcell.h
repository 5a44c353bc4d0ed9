// EpgCell: a guide row. Shows when the programme runs, what it is called,
// and a status mark of the icon font (none for a past programme, U+E600 on
// air in orange, U+E603 bookable in grey, U+E603 booked in orange). The
// status is computed again at each layout, highlight and selection. Past
// and on-air rows cannot be selected; an on-air row cannot be highlighted
// either. Tapping a bookable row books it, a booked one unbooks it (the
// guide screen decides which).
//
// Main thread only.
#ifndef TAVIK_EPGCELL_H
#define TAVIK_EPGCELL_H

#include <functional>
#include <memory>
#include <string>

#include "epgbooking.h"
#include "font.h"
#include "liveepgmodel.h"
#include "basetableview.h"

class ZPLabel;

class EpgCell : public BaseTableViewCell {
public:
    static const char* const kReuseIdentifier;  // "identifyOfEPGCell"
    // Shows a toast: success or error, and its text.
    typedef std::function<void(bool success, const std::string& text)> Toaster;

    explicit EpgCell(const std::string& reuseIdentifier);

    // The row's programme: an item of `model` (kept alive by the cell).
    void setEpgModel(const std::shared_ptr<const LiveEpgModel>& model, const LiveEpgItemModel* item);
    int epgStatus() const { return m_epgStatus; }
    int currentEpgStatus();
    void setBtnStyleWithStatus(int status);
    void bookAction();
    void unBookAction();
    void setToaster(const Toaster& toaster) { m_toaster = toaster; }

    void setCellWidth(float width);
    void setCellHeight(float height);


    void layoutSubviews() override;
    void setHighlighted(bool highlighted, bool animated) override;
    void setSelected(bool selected, bool animated) override;
    void prepareForReuse() override;
    const char* className() const override { return "EpgCell"; }

private:
    void initSubviews();
    void toast(EpgBooking::Outcome outcome);
    void greyTexts();

    ZPLabel* m_timeQuantum;
    ZPLabel* m_program;
    ZPLabel* m_statusImg;
    Font m_attribute;
    float m_originalWidth;
    float m_originalWidthFor = -1;
    std::shared_ptr<const LiveEpgModel> m_model;
    const LiveEpgItemModel* m_item;
    int m_epgStatus;
    Toaster m_toaster;
};

#endif
