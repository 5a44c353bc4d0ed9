/*
 * Turns the answers of the data source and the delegate into a stack of sections and rows, then
 * keeps cells only for the rows in range. reloadData collects counts, heights and header views,
 * and computeGeometry gives them positions; the first layout pass triggers this if nothing else
 * did. Later passes compare the wanted rows with m_visible, recycle what left and ask the data
 * source for what is new. Touches and the select methods share m_selection, which remembers rows
 * rather than cells, so a cell made later still gets the right look.
 */
#include "tableview.h"

#include <algorithm>

TableView::TableView(const UIRect& frame, Style style) : ScrollView(frame), m_style(style) {
    setBackgroundColor(style == Plain ? UIColor::white() : UIColor::white(0.94f, 1));
}

TableView::~TableView() {}

void TableView::setTableDelegate(TableViewDelegate* delegate) {
    m_tableDelegate = delegate;
    setDelegate(delegate);
}

void TableView::setRowHeight(float height) {
    m_rowHeight = height;
    if (m_loaded) reloadData();
}

void TableView::setSectionHeaderHeight(float height) {
    m_sectionHeaderHeight = height;
    if (m_loaded) reloadData();
}

void TableView::setSeparatorStyle(SeparatorStyle style) {
    m_separatorStyle = style;
    setNeedsLayout();
}

void TableView::setSeparatorColor(const UIColor& color) {
    m_separatorColor = color;
    setNeedsLayout();
}

void TableView::setTableHeaderView(View* view) {
    if (m_header) m_header->removeFromSuperview();
    m_header = view;
    if (view) addSubview(view);
    if (m_loaded) reloadData();
}

void TableView::setTableFooterView(View* view) {
    if (m_footer) m_footer->removeFromSuperview();
    m_footer = view;
    if (view) addSubview(view);
    if (m_loaded) reloadData();
}

int TableView::numberOfRowsInSection(int section) const {
    return m_sections.rowCount(section);
}

TableViewCell* TableView::dequeueReusableCell(const std::string& identifier) {
    return m_pool.dequeue(identifier);
}

// Places the table header, the sections and the footer along one running y, so their order
// matters. With a header 60 high, three rows of 44 and no section header, stack returns 60 + 132 =
// 192; a footer 40 high then lies at 192 and the content height is 232.
void TableView::computeGeometry() {
    float y = m_header ? m_header->frame().height() : 0;
    if (m_header) m_header->setFrame(UIRect(0, 0, frame().width(), m_header->frame().height()));
    y = m_sections.stack(y);
    if (m_footer) {
        m_footer->setFrame(UIRect(0, y, frame().width(), m_footer->frame().height()));
        y += m_footer->frame().height();
    }
    setContentSize(UISize(frame().width(), y));
}

void TableView::reloadData() {
    m_loaded = true;
    // Has to run while m_visible still holds the pressed row's cell; with the map emptied, the
    // highlight could not be taken off.
    unhighlight();
    m_selection.clearSelection();
    for (auto& entry : m_visible) m_pool.recycle(entry.second);
    m_visible.clear();
    for (const TableSections::Section& sec : m_sections.all())
        if (sec.header) sec.header->removeFromSuperview();
    m_sections.clear();
    if (!m_dataSource) {
        computeGeometry();
        return;
    }
    WeakView self(this);
    int sections = std::max(0, m_dataSource->numberOfSectionsInTableView(this));
    for (int s = 0; s < sections; ++s) {
        TableSections::Section sec;
        int rows = std::max(0, m_dataSource->numberOfRowsInSection(this, s));
        float hh = m_tableDelegate ? m_tableDelegate->heightForHeaderInSection(this, s) : -1;
        sec.headerHeight = hh >= 0 ? hh : m_sectionHeaderHeight;
        // Without a height no header view is requested. A delegate answer of 0 is a height and
        // overrides a default of 20, while -1 takes the default.
        if (m_tableDelegate && sec.headerHeight > 0) {
            sec.header = m_tableDelegate->viewForHeaderInSection(this, s);
            if (sec.header) addSubview(sec.header);
        }
        for (int r = 0; r < rows; ++r) {
            float h = m_tableDelegate ? m_tableDelegate->heightForRowAtIndexPath(this, IndexPath(r, s)) : -1;
            sec.rowHeights.push_back(h >= 0 ? h : m_rowHeight);
            sec.rowTops.push_back(0);
        }
        m_sections.add(sec);
        if (!self) return;
    }
    computeGeometry();
    setNeedsLayout();
}

UIRect TableView::rectForRowAtIndexPath(const IndexPath& p) const {
    return m_sections.rowRect(p, frame().width());
}

UIRect TableView::rectForHeaderInSection(int section) const {
    return m_sections.headerRect(section, frame().width());
}

bool TableView::indexPathForRowAtPoint(UIPoint point, IndexPath* out) const {
    return m_sections.rowAtPoint(point, out);
}

TableViewCell* TableView::cellForRowAtIndexPath(const IndexPath& path) const {
    auto it = m_visible.find(path);
    return it == m_visible.end() ? nullptr : it->second;
}

std::vector<TableViewCell*> TableView::visibleCells() const {
    std::vector<TableViewCell*> cells;
    for (const auto& entry : m_visible) cells.push_back(entry.second);
    return cells;
}

View* TableView::headerViewForSection(int section) const {
    return m_sections.header(section);
}

// Brings m_visible in line with the rows in range. Cells that left go to the pool first, so the
// data source can dequeue them for rows coming in.
void TableView::placeCells() {
    if (!m_dataSource) return;
    // Rows shown now and where the offset is going (an animated scroll).
    float top = std::min(contentOffset().y, presentation().boundsOrigin.y);
    // The span covers both ends of a running scroll: from offset 0 to 600 in a frame 480 high it
    // is 0 to 1080, so rows passing by have cells too.
    float bottom = std::max(contentOffset().y, presentation().boundsOrigin.y) + frame().height();
    std::map<IndexPath, TableViewCell*> keep;
    std::vector<IndexPath> wanted = m_sections.rowsBetween(top, bottom);
    for (auto& entry : m_visible) {
        if (std::find(wanted.begin(), wanted.end(), entry.first) != wanted.end())
            keep[entry.first] = entry.second;
        else
            m_pool.recycle(entry.second);
    }
    m_visible = keep;
    WeakView self(this);
    for (const IndexPath& p : wanted) {
        TableViewCell* cell = cellForRowAtIndexPath(p);
        if (!cell) {
            cell = m_dataSource->cellForRowAtIndexPath(this, p);
            // The data source could destroy the table while making the cell, so this is tested
            // before any member is used.
            if (!self) return;
            if (!cell) continue;
            if (cell->superview() != this) addSubview(cell);
            m_visible[p] = cell;
            // A cell handed out for this row does not know the row's marks, so they are copied
            // from m_selection.
            cell->setSelected(m_selection.isSelected(p), false);
            cell->setHighlighted(m_selection.isPressed(p), false);
        }
        cell->setHidden(false);
        cell->setFrame(rectForRowAtIndexPath(p));
        cell->setSeparatorColor(m_separatorStyle == SeparatorSingleLine ? m_separatorColor : UIColor::clear());
    }
}

void TableView::layoutSubviews() {
    if (!m_loaded) reloadData();
    placeCells();
    // Headers above the rows; in plain style the current one floats.
    float offset = contentOffset().y;
    for (const TableSections::Section& sec : m_sections.all()) {
        if (!sec.header) continue;
        float y = sec.top;
        if (m_style == Plain) {
            float end = sec.rowTops.empty() ? sec.top + sec.headerHeight
                                            : sec.rowTops.back() + sec.rowHeights.back();
            // The header follows the offset but stays within its section. With top 100, height 20
            // and rows ending at 300, offset 50 gives 100, offset 150 gives 150, and offset 290
            // gives 280, where the section's end pushes it up. An empty section ends at its
            // header, so y stays at top.
            y = std::max(sec.top, std::min(offset, end - sec.headerHeight));
        }
        sec.header->setFrame(UIRect(0, y, frame().width(), sec.headerHeight));
        bringSubviewToFront(sec.header);
    }
}

// A floating header can lie over a row's rectangle, so the headers' current frames are tested
// first; the geometry alone would report the covered row.
bool TableView::rowAt(const Touch& touch, IndexPath* out) const {
    UIPoint p = touch.locationInView(this);
    // A touch on a header is no row.
    for (const TableSections::Section& sec : m_sections.all())
        if (sec.header && !sec.header->isHidden() && sec.header->frame().contains(p)) return false;
    return indexPathForRowAtPoint(p, out);
}

void TableView::unhighlight() {
    if (!m_selection.isPressing()) return;
    m_selection.release();
    // release only lowers the flag, so pressed still names the row here.
    TableViewCell* cell = cellForRowAtIndexPath(m_selection.pressed());
    if (cell) cell->setHighlighted(false, false);
}

void TableView::touchesBegan(const Touch& touch) {
    IndexPath p;
    if (!rowAt(touch, &p)) return;
    if (m_tableDelegate && !m_tableDelegate->shouldHighlightRowAtIndexPath(this, p)) return;
    m_selection.press(p);
    TableViewCell* cell = cellForRowAtIndexPath(p);
    if (cell) cell->setHighlighted(true, false);
}

void TableView::touchesMoved(const Touch& touch) {
    if (!m_selection.isPressing()) return;
    IndexPath p;
    // Leaving the row ends the press: with the mark gone, coming back neither highlights the row
    // nor selects it.
    if (!rowAt(touch, &p) || p != m_selection.pressed()) unhighlight();
}

void TableView::touchesEnded(const Touch& touch) {
    if (!m_selection.isPressing()) return;
    IndexPath p;
    bool over = rowAt(touch, &p) && p == m_selection.pressed();
    unhighlight();
    if (!over) return;
    // Tapping the row that is already selected skips the deselection but still reports
    // didSelectRowAtIndexPath.
    if (m_selection.hasSelection() && m_selection.selected() != p) {
        IndexPath old = m_selection.selected();
        deselectRowAtIndexPath(old, false);
        if (m_tableDelegate) m_tableDelegate->didDeselectRowAtIndexPath(this, old);
    }
    m_selection.select(p);
    TableViewCell* cell = cellForRowAtIndexPath(p);
    if (cell) cell->setSelected(true, false);
    if (m_tableDelegate) m_tableDelegate->didSelectRowAtIndexPath(this, p);
}

void TableView::touchesCancelled(const Touch&) {
    unhighlight();
}

// Selecting from code reports neither the new row nor the old one to the delegate, unlike a tap.
void TableView::selectRowAtIndexPath(const IndexPath& path, bool animated, ScrollPosition position) {
    if (!m_loaded) reloadData();
    if (!m_sections.isValid(path)) return;
    if (m_selection.hasSelection() && m_selection.selected() != path)
        deselectRowAtIndexPath(m_selection.selected(), false);
    m_selection.select(path);
    if (position != ScrollPositionNone) scrollToRowAtIndexPath(path, position, animated);
    // Run now, after the scroll has set the offset, and not at the next layout pass, so that a row
    // coming into range has a cell to mark.
    placeCells();
    TableViewCell* cell = cellForRowAtIndexPath(path);
    if (cell) cell->setSelected(true, animated);
}

void TableView::deselectRowAtIndexPath(const IndexPath& path, bool animated) {
    // The path may refer to the stored selection itself; clearing only lowers the flag, so the
    // lookup below still gets the right row.
    if (m_selection.isSelected(path)) m_selection.clearSelection();
    TableViewCell* cell = cellForRowAtIndexPath(path);
    if (cell) cell->setSelected(false, animated);
}

void TableView::scrollToRowAtIndexPath(const IndexPath& path, ScrollPosition position, bool animated) {
    if (!m_sections.isValid(path)) return;
    UIRect r = rectForRowAtIndexPath(path);
    float h = frame().height();
    float y = contentOffset().y;
    // Room for the floating header, which would cover a row placed at the very top.
    float headerHeight = m_style == Plain ? m_sections.all()[path.section].headerHeight : 0;
    switch (position) {
        case ScrollPositionTop: y = r.y() - headerHeight; break;
        case ScrollPositionMiddle: y = r.midY() - h / 2; break;
        case ScrollPositionBottom: y = r.maxY() - h; break;
        case ScrollPositionNone:
            // Scrolls only as far as needed. With offset 100, frame height 400 and a header of 20,
            // a row from 90 to 134 moves the offset to 70, one from 480 to 524 moves it to 124,
            // and one from 200 to 244 changes nothing.
            if (r.y() < y + headerHeight)
                y = r.y() - headerHeight;
            else if (r.maxY() > y + h)
                y = r.maxY() - h;
            break;
    }
    setContentOffset(clampedOffset(UIPoint(contentOffset().x, y)), animated);
    setNeedsLayout();
}
