// A table's selected row and the row being pressed (highlighted under the
// pointer), each set or not. Only the marks: the table updates the cells.
//
// Held by value by its TableView. Main thread only.
#ifndef TAVIK_TABLESELECTION_H
#define TAVIK_TABLESELECTION_H

#include "indexpath.h"

class TableSelection {
public:
    bool hasSelection() const { return m_hasSelection; }
    const IndexPath& selected() const { return m_selected; }
    bool isSelected(const IndexPath& path) const { return m_hasSelection && m_selected == path; }
    void select(const IndexPath& path) {
        m_hasSelection = true;
        m_selected = path;
    }
    void clearSelection() { m_hasSelection = false; }

    bool isPressing() const { return m_pressing; }
    const IndexPath& pressed() const { return m_pressed; }
    bool isPressed(const IndexPath& path) const { return m_pressing && m_pressed == path; }
    void press(const IndexPath& path) {
        m_pressing = true;
        m_pressed = path;
    }
    void release() { m_pressing = false; }

private:
    bool m_hasSelection = false;
    IndexPath m_selected;
    bool m_pressing = false;
    IndexPath m_pressed;
};

#endif
