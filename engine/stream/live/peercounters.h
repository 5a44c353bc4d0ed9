// PeerCounters: the traffic figures of one peer session. Chunks received
// from the other side and sent to it, the count it reports having received
// from us, and the speeds and ratio worked out from them on the worker's
// tick.
//
// Engine thread only.
#ifndef TAVIK_PEERCOUNTERS_H
#define TAVIK_PEERCOUNTERS_H

#include <stdint.h>

class PeerCounters {
public:
    PeerCounters();
    void reset();

    void countReceived() { m_recvCount++; }
    void countSent() { m_sentCount++; }
    void setAcked(uint32_t count) { m_ackedCount = count; }

    uint32_t recvCount() const { return m_recvCount; }
    uint32_t sentCount() const { return m_sentCount; }
    uint32_t ackedCount() const { return m_ackedCount; }
    uint32_t downSpeed() const { return m_downSpeed; }
    uint32_t upSpeed() const { return m_upSpeed; }

    // Bytes per second since the last sample, computed in 64 bits and
    // saturated to 32.
    void tallySpeed(int64_t elapsedMs);
    // Adds the chunks sent and acknowledged since the last tally.
    void tallyRatio(uint32_t* sent, uint32_t* acked);

private:
    uint32_t m_recvCount;
    uint32_t m_sentCount;
    uint32_t m_ackedCount;
    // The counts as they stood at the last tallies.
    uint32_t m_sentAtRatio;
    uint32_t m_ackedAtRatio;
    uint32_t m_recvAtSpeed;
    uint32_t m_sentAtSpeed;
    uint32_t m_downSpeed;
    uint32_t m_upSpeed;
};

#endif
