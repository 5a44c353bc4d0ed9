/*
 * Works out where a table's headers and rows lie and answers lookups from that. stack must run
 * again after heights change, because the lookups read the tops it stores. A section or row out of
 * range gives a count of 0, a default rectangle or a null header.
 */
#include "tablesections.h"

int TableSections::rowCount(int section) const {
    return section >= 0 && section < count() ? (int)m_sections[section].rowTops.size() : 0;
}

bool TableSections::isValid(const IndexPath& p) const {
    return p.section >= 0 && p.section < count() && p.row >= 0 && p.row < (int)m_sections[p.section].rowTops.size();
}

// Needs rowTops to be as long as rowHeights already. From y = 10, a header of 20 and rows of 40
// and 50 get row tops 30 and 70, and 120 is returned.
float TableSections::stack(float y) {
    for (Section& sec : m_sections) {
        sec.top = y;
        y += sec.headerHeight;
        for (size_t r = 0; r < sec.rowHeights.size(); ++r) {
            sec.rowTops[r] = y;
            y += sec.rowHeights[r];
        }
    }
    return y;
}

UIRect TableSections::rowRect(const IndexPath& p, float width) const {
    if (!isValid(p)) return UIRect();
    const Section& sec = m_sections[p.section];
    return UIRect(0, sec.rowTops[p.row], width, sec.rowHeights[p.row]);
}

UIRect TableSections::headerRect(int section, float width) const {
    if (section < 0 || section >= count()) return UIRect();
    return UIRect(0, m_sections[section].top, width, m_sections[section].headerHeight);
}

View* TableSections::header(int section) const {
    return section >= 0 && section < count() ? m_sections[section].header : nullptr;
}

bool TableSections::rowAtPoint(UIPoint point, IndexPath* out) const {
    for (size_t s = 0; s < m_sections.size(); ++s) {
        const Section& sec = m_sections[s];
        // A shared edge belongs to the lower row. Over a header no row matches and out is left
        // untouched.
        for (size_t r = 0; r < sec.rowTops.size(); ++r)
            if (point.y >= sec.rowTops[r] && point.y < sec.rowTops[r] + sec.rowHeights[r]) {
                *out = IndexPath((int)r, (int)s);
                return true;
            }
    }
    return false;
}

std::vector<IndexPath> TableSections::rowsBetween(float top, float bottom) const {
    std::vector<IndexPath> rows;
    for (size_t s = 0; s < m_sections.size(); ++s) {
        const Section& sec = m_sections[s];
        for (size_t r = 0; r < sec.rowTops.size(); ++r) {
            // Rows that only touch the range at an edge are left out.
            if (sec.rowTops[r] + sec.rowHeights[r] <= top || sec.rowTops[r] >= bottom) continue;
            rows.push_back(IndexPath((int)r, (int)s));
        }
    }
    return rows;
}
