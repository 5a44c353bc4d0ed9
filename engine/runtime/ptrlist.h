// PtrList: a growable array of pointers. It never owns what it points to;
// the destructor frees the array only. The array grows by `step` slots at a
// time and only shrinks through remove_all.
//
// Not locked: a list belongs to one thread at a time.
#ifndef TAVIK_PTRLIST_H
#define TAVIK_PTRLIST_H

#include <cstdlib>
#include <cstring>

template <class T>
class PtrList {
public:
    // The engine always uses the default step.
    explicit PtrList(int step = 32)
        : m_items(nullptr), m_size(0), m_spare(0), m_step(step > 0 ? step : 1) {
        m_items = static_cast<T**>(malloc(sizeof(T*) * (size_t)m_step));
        if (m_items != nullptr) m_spare = m_step;
    }
    ~PtrList() { free(m_items); }

    // Appends p, growing the array by step slots when it is full. False only
    // when the heap refuses the larger array (the list is then unchanged).
    bool add_to_tail(T* p) {
        if (m_spare == 0 && !grow()) return false;
        m_items[m_size++] = p;
        m_spare--;
        return true;
    }

    int size() const { return m_size; }

    // The pointer at i; null when i is not below the size.
    T* operator[](int i) const {
        if (i < 0 || i >= m_size) return nullptr;
        return m_items[i];
    }

    // Pops the last pointer (null when empty).
    T* get_tail() {
        if (m_size == 0) return nullptr;
        T* p = m_items[m_size - 1];
        m_size--;
        m_spare++;
        return p;
    }

    // Pops the first pointer (null when empty); the rest move down.
    T* get_head() {
        if (m_size == 0) return nullptr;
        T* p = m_items[0];
        remove_at(0);
        return p;
    }

    // Removes slot i, moving the rest down; false when i is out of range.
    bool remove_at(int i) {
        if (i < 0 || i >= m_size) return false;
        memmove(m_items + i, m_items + i + 1, sizeof(T*) * (size_t)(m_size - i - 1));
        m_size--;
        m_spare++;
        return true;
    }

    // Removes the first slot equal to p; false when p is not there.
    bool remove(T* p) {
        for (int i = 0; i < m_size; i++)
            if (m_items[i] == p) return remove_at(i);
        return false;
    }

    // Back to a fresh array of step slots.
    void remove_all() {
        free(m_items);
        m_items = static_cast<T**>(malloc(sizeof(T*) * (size_t)m_step));
        m_size = 0;
        m_spare = m_items != nullptr ? m_step : 0;
    }

    PtrList(const PtrList&) = delete;
    PtrList& operator=(const PtrList&) = delete;

private:
    bool grow() {
        size_t slots = (size_t)m_size + (size_t)m_step;
        T** items = static_cast<T**>(realloc(m_items, sizeof(T*) * slots));
        if (items == nullptr) return false;
        m_items = items;
        m_spare = m_step;
        return true;
    }

    T** m_items;
    int m_size;   // pointers in use
    int m_spare;  // free slots after them
    int m_step;   // growth in slots
};

#endif
