/*
 * Turns window offsets into ring slot addresses.
 */
#include "chunkring.h"

#include <stddef.h>

uint8_t* ChunkRing::at(int64_t offset) {
    int s = m_head + (int)offset;
    // One subtraction is enough, as both terms are below kSlots.
    if (s >= kSlots) s -= kSlots;
    return m_cache + (size_t)s * kChunkSize;
}
