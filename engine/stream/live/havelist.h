// HaveList: blocks completed since the last HAVE went out, at most 10
// (the rest are not announced one by one; the peers see them in the next
// block map).
//
// Engine thread only.
#ifndef TAVIK_HAVELIST_H
#define TAVIK_HAVELIST_H

#include <stdint.h>

class HaveList {
public:
    static const int kBatch = 10;

    HaveList() : m_count(0) {}
    void add(int64_t block) {
        if (m_count < kBatch) m_blocks[m_count++] = block;
    }
    int count() const { return m_count; }
    int64_t at(int i) const { return m_blocks[i]; }
    void clear() { m_count = 0; }

private:
    int64_t m_blocks[kBatch];
    int m_count;
};

#endif
