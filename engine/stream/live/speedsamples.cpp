/*
 * Collects pairs of out and in speeds in two buffers that trade roles: write() sends one batch,
 * unchanged however often it is called, while add() fills the other. answered() swaps them and
 * raises the batch number, so a repeated batch keeps its number and the next one gets a new one.
 */
#include "speedsamples.h"

#include <string.h>

#include "byteorder.h"
#include "p2ppacket.h"

SpeedSamples::SpeedSamples()
    : m_current(m_buf[0]), m_currentCount(0), m_pending(m_buf[1]), m_pendingCount(0), m_batchSeq(0) {
    memset(m_buf, 0, sizeof(m_buf));
}

void SpeedSamples::clear() {
    m_currentCount = 0;
    m_pendingCount = 0;
    m_batchSeq = 0;
}

void SpeedSamples::add(unsigned outSpeed, unsigned inSpeed) {
    if (m_pendingCount >= kMost) return;
    // Units of 1024/10 bytes per second; 64-bit arithmetic, and a value
    // past 16 bits is sent as the largest one rather than wrapped.
    uint64_t out = (uint64_t)outSpeed * 10 / 1024;
    // For example, 1048576 bytes per second becomes 10240 units.
    uint64_t in = (uint64_t)inSpeed * 10 / 1024;
    uint8_t* s = m_pending + 4 * m_pendingCount;
    putLe16(s, (uint16_t)(out > 0xffff ? 0xffff : out));
    putLe16(s + 2, (uint16_t)(in > 0xffff ? 0xffff : in));
    m_pendingCount++;
}

bool SpeedSamples::write(P2PPacket* packet) const {
    char* batch = packet->addBufWithLength(4 * m_currentCount + 5);
    if (batch == nullptr) return false;
    batch[0] = (char)m_currentCount;
    putLe32(batch + 1, m_batchSeq);
    memcpy(batch + 5, m_current, 4 * m_currentCount);
    return true;
}

void SpeedSamples::answered() {
    uint8_t* sent = m_current;
    m_current = m_pending;
    m_currentCount = m_pendingCount;
    m_pending = sent;
    m_pendingCount = 0;
    m_batchSeq++;
}
