/*
 * Keeps cells that scrolled away as hidden subviews, in one vector per identifier, so that
 * dequeue() can hand them back without building new ones.
 */
#include "cellreusepool.h"

#include "tableviewcell.h"

namespace {

const size_t kPoolLimit = 16;  // spare cells kept per identifier

}  // namespace

void CellReusePool::recycle(TableViewCell* cell) {
    cell->setHidden(true);
    std::vector<TableViewCell*>& pool = m_cells[cell->reuseIdentifier()];
    if (cell->reuseIdentifier().empty() || pool.size() >= kPoolLimit) {
        cell->removeFromSuperview();
        return;
    }
    pool.push_back(cell);
}

TableViewCell* CellReusePool::dequeue(const std::string& identifier) {
    auto it = m_cells.find(identifier);
    if (it == m_cells.end() || it->second.empty()) return nullptr;
    // Last in, first out: the cell handed back is the one most recently hidden.
    TableViewCell* cell = it->second.back();
    it->second.pop_back();
    cell->prepareForReuse();
    return cell;
}
