/*
 * Keeps the remote map as a bit array whose bit 0 stands for the first block, lowest bit of each
 * byte first. store replaces it, mark adds single blocks, and moveTo slides it as the remote
 * window advances.
 */
#include "peermap.h"

#include <string.h>

#include "loglimiter.h"
#include "p2ppacket.h"

bool PeerMap::usable(const P2PBlockMapItem* m) { return m != nullptr && m->bitCount <= kBits && m->bitCount % 8 == 0; }

PeerMap::PeerMap() { clear(); }

void PeerMap::clear() {
    m_first = 0;
    m_bits = 0;
    memset(m_map, 0, sizeof(m_map));
}

void PeerMap::store(uint64_t first, int bits, const uint8_t* bitmap) {
    if (bits > kBits) bits = kBits;
    m_first = first;
    m_bits = bits;
    memset(m_map, 0, sizeof(m_map));
    memcpy(m_map, bitmap, (size_t)(bits / 8));
}

void PeerMap::moveTo(uint64_t first, int count) {
    if (first < m_first || (first - m_first) % 8 != 0) {
        LOGD_LIMITED("reset block range");
        m_first = first;
        m_bits = count;
        memset(m_map, 0, sizeof(m_map));
    } else if (first > m_first) {
        // Moving from 1000 to 1016 gives n = 2: block 1016, formerly bit 0 of byte 2, lands in bit
        // 0 of byte 0, and the two freed bytes at the end are zeroed.
        uint64_t n = (first - m_first) / 8;
        LOGD_LIMITED("move peer block range %d %lld %lld", (int)(n > kBytes ? kBytes : n), (long long)m_first,
             (long long)first);
        if (n >= (uint64_t)kBytes) {
            memset(m_map, 0, sizeof(m_map));
        } else {
            memmove(m_map, m_map + n, kBytes - n);
            memset(m_map + kBytes - n, 0, n);
        }
        m_first = first;
        m_bits = count;
    }
}

bool PeerMap::mark(uint64_t block) {
    // The lower bound is tested first because the unsigned subtraction would wrap for an older
    // block.
    if (block < m_first || block - m_first >= (uint64_t)kBits) return false;
    uint64_t at = block - m_first;
    m_map[at / 8] |= (uint8_t)(1 << (at % 8));
    return true;
}

int PeerMap::newestBit() const {
    for (int i = m_bits - 1; i >= 0; --i)
        if ((m_map[i / 8] >> (i % 8)) & 1) return i;
    return -1;
}
