/*
 * Lays a table of equal slots over a borrowed buffer, keeps the unused ones on a free list, and
 * tracks free bytes to limit how much sessions may ask for. setBuffer has to come before carve,
 * which divides by the size it left. take lowers the byte count but giveBack does not raise it: it
 * catches up at the next recount.
 */
#include "vodsegmentcache.h"

#include <stddef.h>

VODSegmentCache::VODSegmentCache()
    : m_buf(nullptr), m_size(0), m_segmentSize(0), m_segments(nullptr), m_segmentCount(0), m_freeBytes(0) {}

VODSegmentCache::~VODSegmentCache() {
    m_free.removeAll();
    delete[] m_segments;
}

void VODSegmentCache::setBuffer(char* buf, int size) {
    m_buf = buf;
    m_size = size;
}

void VODSegmentCache::carve(uint32_t segmentSize) {
    m_segmentSize = segmentSize;
    // The list links live inside the slots, so the list is emptied before the table is deleted.
    m_free.removeAll();
    delete[] m_segments;
    m_segmentCount = m_segmentSize > 0 ? m_size / (int)m_segmentSize : 0;
    m_segments = new VODDataSegment[m_segmentCount > 0 ? m_segmentCount : 1];
    for (int i = 0; i < m_segmentCount; ++i) {
        m_segments[i].buffer = reinterpret_cast<uint8_t*>(m_buf) + (size_t)i * m_segmentSize;
        m_free.addTail(&m_segments[i].pendingLink);
    }
    m_freeBytes = m_size;
}

void VODSegmentCache::drop() {
    m_free.removeAll();
    delete[] m_segments;
    m_segments = nullptr;
    m_segmentCount = 0;
    m_segmentSize = 0;
    m_freeBytes = 0;
}

bool VODSegmentCache::take(VODDataSegment** out, int n) {
    if (m_free.size() < n) return false;
    for (int i = 0; i < n; ++i) {
        out[i] = m_free.getHead()->owner;
        m_freeBytes -= (int)m_segmentSize;
    }
    return true;
}

void VODSegmentCache::giveBack(VODDataSegment* seg) {
    seg->reset();
    m_free.addTail(&seg->pendingLink);
}

void VODSegmentCache::recount(int64_t reclaimable) {
    int64_t bytes = (int64_t)m_segmentSize * m_free.size() + (int64_t)m_segmentSize * reclaimable;
    m_freeBytes = (int)(bytes < m_size ? bytes : m_size);
}

int VODSegmentCache::requestLimit() const {
    if (m_size <= 0) return 1;
    // With 500 of 1000 bytes free this gives 1 + 12 = 13; with all free, 26, cut to 25.
    int64_t v = 1 + (int64_t)kMaxOutstanding * m_freeBytes / m_size;
    if (v < 1) v = 1;
    if (v > kMaxOutstanding) v = kMaxOutstanding;
    return (int)v;
}
