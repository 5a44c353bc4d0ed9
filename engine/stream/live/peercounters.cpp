#include "peercounters.h"

PeerCounters::PeerCounters() { reset(); }

void PeerCounters::reset() {
    m_recvCount = m_sentCount = m_ackedCount = 0;
    m_sentAtRatio = m_ackedAtRatio = m_recvAtSpeed = m_sentAtSpeed = 0;
    m_downSpeed = m_upSpeed = 0;
}

void PeerCounters::tallySpeed(int64_t elapsedMs) {
    if (elapsedMs <= 0) return;
    // 1316 bytes per chunk, per 1000 ms; at loopback rates the product
    // passes 32 bits, so it is taken in 64 and the result saturated.
    uint64_t in = (uint64_t)(uint32_t)(m_recvCount - m_recvAtSpeed) * 1316000u / (uint64_t)elapsedMs;
    uint64_t out = (uint64_t)(uint32_t)(m_sentCount - m_sentAtSpeed) * 1316000u / (uint64_t)elapsedMs;
    m_downSpeed = in > 0xffffffffu ? 0xffffffffu : (uint32_t)in;
    m_upSpeed = out > 0xffffffffu ? 0xffffffffu : (uint32_t)out;
    m_recvAtSpeed = m_recvCount;
    m_sentAtSpeed = m_sentCount;
}

void PeerCounters::tallyRatio(uint32_t* sent, uint32_t* acked) {
    *sent += m_sentCount - m_sentAtRatio;
    *acked += m_ackedCount - m_ackedAtRatio;
    m_sentAtRatio = m_sentCount;
    m_ackedAtRatio = m_ackedCount;
}
