// The kit's table: clear background, no horizontal indicator, single-line
// separators in white at 0.2 running the full width, and an identifying
// text. BaseTableViewCell: a clear row whose selected background is
// (0, 0.6, 1), with its own width and height (cellWidth, cellHeight) that
// the content view takes before the base layout runs.
//
// Main thread only.
#ifndef TAVIK_BASETABLEVIEW_H
#define TAVIK_BASETABLEVIEW_H

#include <string>

#include "tableview.h"

class BaseTableView : public TableView {
public:
    BaseTableView(const UIRect& frame, Style style);
    std::string identify;
    // A new width (the window resized) asks the data source for the cells
    // and headers again, at that width; the selection and the scroll
    // position stay.
    void layoutSubviews() override;
    const char* className() const override { return "BaseTableView"; }

private:
    float m_laidOutWidth = 0;
};

class BaseTableViewCell : public TableViewCell {
public:
    BaseTableViewCell(Style style, const std::string& reuseIdentifier);
    float cellWidth = 0;
    float cellHeight = 0;
    std::string identify;
    // The background of a selected or pressed row.
    static UIColor selectedRowColour();
    void layoutSubviews() override;
    const char* className() const override { return "BaseTableViewCell"; }
};

// Gives a table an empty clear footer, so no separators show under the
// last row.
void setExtraCellLineHidden(TableView* table);

#endif
