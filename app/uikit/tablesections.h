// Where a table's sections and rows lie in its content: each section's
// header (height and view) and its rows' tops and heights, stacked from
// top to bottom. The header views belong to the table (its subviews).
//
// Held by value by its TableView. Main thread only.
#ifndef TAVIK_TABLESECTIONS_H
#define TAVIK_TABLESECTIONS_H

#include <stddef.h>

#include <vector>

#include "geometry.h"
#include "indexpath.h"

class View;

class TableSections {
public:
    struct Section {
        float headerHeight = 0;
        float top = 0;  // of the header
        std::vector<float> rowTops;
        std::vector<float> rowHeights;
        View* header = nullptr;
    };

    const std::vector<Section>& all() const { return m_sections; }
    void clear() { m_sections.clear(); }
    void add(const Section& section) { m_sections.push_back(section); }
    int count() const { return (int)m_sections.size(); }
    int rowCount(int section) const;
    bool isValid(const IndexPath& path) const;
    // Sets the tops from `y` down; returns where the last row ends.
    float stack(float y);
    UIRect rowRect(const IndexPath& path, float width) const;
    UIRect headerRect(int section, float width) const;
    View* header(int section) const;
    // The row under a content point, or false.
    bool rowAtPoint(UIPoint point, IndexPath* out) const;
    // The rows that overlap the content between `top` and `bottom`.
    std::vector<IndexPath> rowsBetween(float top, float bottom) const;

private:
    std::vector<Section> m_sections;
};

#endif
