/*
 * Sets up the look of the kit's tables and rows in their constructors and keeps a table's rows
 * right when its width changes. At a layout the table compares its width with the one before and
 * reloads on a difference. A row sizes its content view from its own fields before the base class
 * lays it out.
 */
#include "basetableview.h"

BaseTableView::BaseTableView(const UIRect& frame, Style style) : TableView(frame, style) {
    setShowsHorizontalScrollIndicator(false);
    setSeparatorStyle(SeparatorSingleLine);
    setSeparatorColor(UIColor::white(1, 0.2f));
    setBackgroundColor(UIColor::clear());
}

void BaseTableView::layoutSubviews() {
    float width = frame().width();
    // 0 means not laid out yet, so the first layout only records the width.
    if (m_laidOutWidth > 0 && width != m_laidOutWidth) {
        // Read before reloadData(), which may drop them, and put back after it.
        bool selected = hasSelection();
        IndexPath path = indexPathForSelectedRow();
        UIPoint offset = contentOffset();
        reloadData();
        if (selected) selectRowAtIndexPath(path, false, ScrollPositionNone);
        setContentOffset(offset, false);
    }
    m_laidOutWidth = width;
    TableView::layoutSubviews();
}

BaseTableViewCell::BaseTableViewCell(Style style, const std::string& reuseIdentifier)
    : TableViewCell(style, reuseIdentifier) {
    setBackgroundColor(UIColor::clear());
    View* background = new View();
    background->setBackgroundColor(UIColor::clear());
    setBackgroundView(background);
    // Opaque, so that the row reads the same over any picture: a blue dark
    // enough for the rows' light grey text (238) to keep a contrast of 4.5
    // or more (4.8).
    View* selected = new View();
    selected->setBackgroundColor(selectedRowColour());
    setSelectedBackgroundView(selected);
}

UIColor BaseTableViewCell::selectedRowColour() {
    return UIColor::rgb255(0, 102, 204);
}

void BaseTableViewCell::layoutSubviews() {
    contentView()->setFrame(UIRect(0, 0, cellWidth, cellHeight));
    TableViewCell::layoutSubviews();
}

void setExtraCellLineHidden(TableView* table) {
    View* footer = new View(UIRect(0, 0, 0, 0));
    footer->setBackgroundColor(UIColor::clear());
    table->setTableFooterView(footer);
}
