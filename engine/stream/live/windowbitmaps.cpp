/*
 * Clears the bitmaps and slides them together when the window start moves, so an index means the
 * same place in each.
 */
#include "windowbitmaps.h"

#include <string.h>

namespace {

// Shifts a bitmap towards its start by `bytes`, zeroing the freed bytes.
void shiftDown(uint8_t* map, int size, int64_t bytes) {
    if (bytes >= size) {
        memset(map, 0, (size_t)size);
        return;
    }
    // The two ranges may overlap, which memcpy does not allow.
    memmove(map, map + bytes, (size_t)(size - bytes));
    memset(map + size - bytes, 0, (size_t)bytes);
}

}  // namespace

void WindowBitmaps::clear() {
    memset(m_chunks, 0, sizeof(m_chunks));
    memset(m_held, 0, sizeof(m_held));
    memset(m_requested, 0, sizeof(m_requested));
    memset(m_announced, 0, sizeof(m_announced));
}

void WindowBitmaps::clearAnnounced() { memset(m_announced, 0, sizeof(m_announced)); }

void WindowBitmaps::shift(int64_t chunks) {
    // A byte covers 8 chunks here but 8 blocks, or 64 chunks, in the others: a move of 128 drops
    // 16 bytes here and 2 from each of those.
    shiftDown(m_chunks, kChunkBytes, chunks / 8);
    shiftDown(m_held, kBlockBytes, chunks / 64);
    shiftDown(m_requested, kBlockBytes, chunks / 64);
    shiftDown(m_announced, kBlockBytes, chunks / 64);
}
