// ChunkRing: the chunk window's cache, one 1316-byte slot per chunk of the
// window, used as a ring: the slot of the window's first chunk moves with
// the window, so a move copies no data.
//
// Engine thread only. About 27 MB, held inside the window.
#ifndef TAVIK_CHUNKRING_H
#define TAVIK_CHUNKRING_H

#include <stdint.h>

class ChunkRing {
public:
    static const int kChunkSize = 1316;  // 7 TS packets
    static const int kSlots = 20480;
    static const int kSize = kSlots * kChunkSize;  // 26,951,680

    ChunkRing() : m_head(0) {}
    void reset() { m_head = 0; }
    // The window start moved forward by n chunks.
    void advance(int64_t n) { m_head = (int)((m_head + n % kSlots) % kSlots); }
    // The slot of the chunk `offset` chunks past the window start
    // (0 <= offset < kSlots).
    uint8_t* at(int64_t offset);
    const uint8_t* at(int64_t offset) const { return const_cast<ChunkRing*>(this)->at(offset); }
    uint8_t* memory() { return m_cache; }

private:
    int m_head;
    uint8_t m_cache[kSize];
};

#endif
