// PeerMap: the other side's block map as a peer session last learnt it.
// One bit per block from first(), at most one window (2560 blocks) of
// them, kept in whole bytes so that the window can slide by bytes.
//
// Engine thread only.
#ifndef TAVIK_PEERMAP_H
#define TAVIK_PEERMAP_H

#include <stdint.h>

struct P2PBlockMapItem;

class PeerMap {
public:
    static const int kBits = 2560;  // blocks of a window
    static const int kBytes = kBits / 8;

    // Whether a block map from the wire can stand for the other side's
    // window: present, at most one window of blocks, in whole bytes.
    static bool usable(const P2PBlockMapItem* m);

    PeerMap();
    void clear();

    // Replaces the map; bits past kBits are cut off.
    void store(uint64_t first, int bits, const uint8_t* bitmap);
    // The other side's window now starts at `first` and spans `count`
    // bits. A move backwards or by part of a byte starts the map afresh;
    // a move forwards keeps the bits still inside.
    void moveTo(uint64_t first, int count);
    // Sets a block's bit; false when it lies outside one window from
    // first().
    bool mark(uint64_t block);
    // Whether a block lies within the map's current span.
    bool covers(uint64_t block) const { return block >= m_first && block - m_first < (uint64_t)m_bits; }
    // The index of the highest bit set within the span, -1 when none is.
    int newestBit() const;

    uint64_t first() const { return m_first; }
    int bits() const { return m_bits; }
    const uint8_t* bytes() const { return m_map; }

private:
    uint64_t m_first;
    int m_bits;
    uint8_t m_map[kBytes];
};

#endif
