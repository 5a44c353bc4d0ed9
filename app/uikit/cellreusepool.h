// The cells a table keeps for reuse, by reuse identifier: at most 16 per
// identifier; a cell without one, or beyond that, leaves the table.
//
// Held by value by its TableView; the cells stay the table's subviews.
// Main thread only.
#ifndef TAVIK_CELLREUSEPOOL_H
#define TAVIK_CELLREUSEPOOL_H

#include <map>
#include <string>
#include <vector>

class TableViewCell;

class CellReusePool {
public:
    // Hides a cell that scrolled away and keeps it, or removes it.
    void recycle(TableViewCell* cell);
    // A kept cell with the identifier, prepared for reuse, or null.
    TableViewCell* dequeue(const std::string& identifier);

private:
    std::map<std::string, std::vector<TableViewCell*>> m_cells;
};

#endif
