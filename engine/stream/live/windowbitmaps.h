// WindowBitmaps: the chunk window's four bitmaps, indexed from the
// window's first chunk (or block): chunks held, blocks complete, blocks
// requested, and blocks some connected peer announces. Index i lives in
// byte i / 8 at position i % 8, counting from the low end. Callers check
// that an index lies inside the window.
//
// Engine thread only.
#ifndef TAVIK_WINDOWBITMAPS_H
#define TAVIK_WINDOWBITMAPS_H

#include <stdint.h>

class WindowBitmaps {
public:
    static const int kChunkBytes = 2560;  // 20,480 chunks
    static const int kBlockBytes = 320;   // 2,560 blocks

    static bool testBit(const uint8_t* map, int64_t i) { return (map[i >> 3] >> (i & 7)) & 1; }
    static void setBit(uint8_t* map, int64_t i) { map[i >> 3] |= (uint8_t)(1 << (i & 7)); }
    static void clearBit(uint8_t* map, int64_t i) { map[i >> 3] &= (uint8_t)~(1 << (i & 7)); }

    WindowBitmaps() { clear(); }
    void clear();
    void clearAnnounced();
    // The window start moved forward by `chunks` (a multiple of 64): every
    // bitmap slides with it, the freed end cleared.
    void shift(int64_t chunks);

    bool chunk(int64_t i) const { return testBit(m_chunks, i); }
    void setChunk(int64_t i) { setBit(m_chunks, i); }
    // The chunks of block j held, one bit each.
    uint8_t chunkMask(int64_t j) const { return m_chunks[j]; }

    bool held(int64_t j) const { return testBit(m_held, j); }
    void setHeld(int64_t j) { setBit(m_held, j); }
    bool requested(int64_t j) const { return testBit(m_requested, j); }
    void setRequested(int64_t j) { setBit(m_requested, j); }
    void clearRequested(int64_t j) { clearBit(m_requested, j); }
    bool announced(int64_t j) const { return testBit(m_announced, j); }
    void setAnnounced(int64_t j) { setBit(m_announced, j); }
    // Adds a peer's map byte to byte k of the announced blocks.
    void announceByte(int64_t k, uint8_t bits) { m_announced[k] |= bits; }
    // The blocks of 8-block group k held or requested, one bit each.
    uint8_t takenByte(int64_t k) const { return m_held[k] | m_requested[k]; }
    const uint8_t* heldBytes() const { return m_held; }

private:
    uint8_t m_chunks[kChunkBytes];
    uint8_t m_held[kBlockBytes];
    uint8_t m_requested[kBlockBytes];
    uint8_t m_announced[kBlockBytes];
};

#endif
