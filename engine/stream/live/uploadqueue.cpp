/*
 * Keeps the waiting requests packed from index 0, the one being served, so ending it moves the
 * others down one place.
 */
#include "uploadqueue.h"

void UploadQueue::setFirst(int64_t block, uint8_t mask) {
    if (block < 0) {
        if (m_count == 0) return;
        for (int i = 1; i < m_count; ++i) m_items[i - 1] = m_items[i];
        m_count--;
        return;
    }
    if (m_count == 0) m_count = 1;
    m_items[0].block = block;
    m_items[0].mask = mask;
}

void UploadQueue::add(int64_t block, uint8_t mask, int most) {
    if (most < 1) most = 1;
    if (most > kMost) most = kMost;
    for (int i = 0; i < m_count; ++i) {
        if (m_items[i].block != block) continue;
        m_items[i].mask = mask;
        return;
    }
    // With most 1 and one request waiting, the count stays 1 and slot 0 is overwritten.
    if (m_count < most) m_count++;
    m_items[m_count - 1].block = block;
    m_items[m_count - 1].mask = mask;
}
