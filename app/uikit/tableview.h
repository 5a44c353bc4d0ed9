// A table: sections of rows stacked vertically in a scroll view, each
// section under an optional header view. The data source gives the counts
// and the cells; the delegate the heights, the header views and hears of
// selection. Rows are laid out lazily: only visible rows have cells; cells
// that scroll away go to a reuse pool by identifier (dequeueReusableCell);
// cells without an identifier are dropped.
//
// Plain style keeps the header of the section at the top in view (it
// floats until the next section pushes it away).
//
// Touches on a row: pressing highlights it (unless the delegate says no),
// moving away or a drag (which scrolls) unhighlights it, releasing over it
// selects it (the earlier selection is deselected) and tells the delegate.
// The table owns its cells, header views and footer view.
//
// Main thread only.
#ifndef TAVIK_TABLEVIEW_H
#define TAVIK_TABLEVIEW_H

#include <map>
#include <string>
#include <vector>

#include "cellreusepool.h"
#include "indexpath.h"
#include "scrollview.h"
#include "tablesections.h"
#include "tableselection.h"
#include "tableviewcell.h"

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() {}
    virtual int numberOfSectionsInTableView(TableView*) { return 1; }
    virtual int numberOfRowsInSection(TableView* table, int section) = 0;
    virtual TableViewCell* cellForRowAtIndexPath(TableView* table, const IndexPath& path) = 0;
};

class TableViewDelegate : public ScrollViewDelegate {
public:
    // A negative height means "the table's default".
    virtual float heightForRowAtIndexPath(TableView*, const IndexPath&) { return -1; }
    virtual float heightForHeaderInSection(TableView*, int) { return -1; }
    // A new view (the table takes it) or null.
    virtual View* viewForHeaderInSection(TableView*, int) { return nullptr; }
    virtual bool shouldHighlightRowAtIndexPath(TableView*, const IndexPath&) { return true; }
    virtual void didSelectRowAtIndexPath(TableView*, const IndexPath&) {}
    virtual void didDeselectRowAtIndexPath(TableView*, const IndexPath&) {}
};

class TableView : public ScrollView {
public:
    enum Style { Plain, Grouped };
    enum ScrollPosition { ScrollPositionNone, ScrollPositionTop, ScrollPositionMiddle, ScrollPositionBottom };
    enum SeparatorStyle { SeparatorNone, SeparatorSingleLine };

    TableView(const UIRect& frame, Style style);
    ~TableView() override;

    Style style() const { return m_style; }
    void setDataSource(TableViewDataSource* source) { m_dataSource = source; }
    TableViewDataSource* dataSource() const { return m_dataSource; }
    // Also the scroll view's delegate.
    void setTableDelegate(TableViewDelegate* delegate);
    TableViewDelegate* tableDelegate() const { return m_tableDelegate; }

    float rowHeight() const { return m_rowHeight; }
    void setRowHeight(float height);
    float sectionHeaderHeight() const { return m_sectionHeaderHeight; }
    void setSectionHeaderHeight(float height);
    void setSeparatorStyle(SeparatorStyle style);
    void setSeparatorColor(const UIColor& color);
    UIColor separatorColor() const { return m_separatorColor; }
    // Views under and over the rows (owned; null removes).
    void setTableHeaderView(View* view);
    void setTableFooterView(View* view);
    View* tableFooterView() const { return m_footer; }

    // Asks the data source again for everything; keeps the offset (clamped)
    // and drops the selection.
    void reloadData();
    TableViewCell* dequeueReusableCell(const std::string& identifier);
    int numberOfSections() const { return m_sections.count(); }
    int numberOfRowsInSection(int section) const;
    // The visible cell of a row, or null.
    TableViewCell* cellForRowAtIndexPath(const IndexPath& path) const;
    std::vector<TableViewCell*> visibleCells() const;
    View* headerViewForSection(int section) const;
    UIRect rectForRowAtIndexPath(const IndexPath& path) const;
    UIRect rectForHeaderInSection(int section) const;
    // The row under a point of the content, or false.
    bool indexPathForRowAtPoint(UIPoint point, IndexPath* out) const;

    bool hasSelection() const { return m_selection.hasSelection(); }
    IndexPath indexPathForSelectedRow() const { return m_selection.selected(); }
    void selectRowAtIndexPath(const IndexPath& path, bool animated, ScrollPosition position);
    void deselectRowAtIndexPath(const IndexPath& path, bool animated);
    void scrollToRowAtIndexPath(const IndexPath& path, ScrollPosition position, bool animated);

    void layoutSubviews() override;
    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;
    const char* className() const override { return "TableView"; }

protected:
    void didChangeContentOffset() override { setNeedsLayout(); }

private:
    void computeGeometry();
    void placeCells();
    void unhighlight();
    bool rowAt(const Touch& touch, IndexPath* out) const;

    Style m_style;
    TableViewDataSource* m_dataSource = nullptr;
    TableViewDelegate* m_tableDelegate = nullptr;
    float m_rowHeight = 44;
    float m_sectionHeaderHeight = 0;
    SeparatorStyle m_separatorStyle = SeparatorSingleLine;
    UIColor m_separatorColor = UIColor::white(0.78f, 1);
    View* m_header = nullptr;
    View* m_footer = nullptr;
    TableSections m_sections;
    std::map<IndexPath, TableViewCell*> m_visible;
    CellReusePool m_pool;
    bool m_loaded = false;
    TableSelection m_selection;
};

#endif
