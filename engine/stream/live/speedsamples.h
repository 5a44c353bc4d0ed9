// SpeedSamples: the speed samples a tracker session reports. Each sample
// is {u16 out; u16 in} in units of 1024/10 bytes per second. The batch in
// flight goes out with every REPORT until one is answered; samples taken
// meanwhile gather in the next batch, at most 10 of them.
//
// Engine thread only.
#ifndef TAVIK_SPEEDSAMPLES_H
#define TAVIK_SPEEDSAMPLES_H

#include <stdint.h>

class P2PPacket;

class SpeedSamples {
public:
    static const int kMost = 10;

    SpeedSamples();
    // Both batches emptied, the batch number back to 0.
    void clear();
    // Speeds in bytes per second; dropped when the next batch is full.
    void add(unsigned outSpeed, unsigned inSpeed);
    // Samples in the batch in flight.
    int inFlight() const { return m_currentCount; }
    // Appends the batch in flight as an item {u8 count; u32 batch number;
    // samples}, length first; false when the packet has no room.
    bool write(P2PPacket* packet) const;
    // A REPORT was answered: the next batch is now in flight.
    void answered();

private:
    uint8_t m_buf[2][kMost * 4];
    uint8_t* m_current;
    int m_currentCount;
    uint8_t* m_pending;
    int m_pendingCount;
    uint32_t m_batchSeq;
};

#endif
