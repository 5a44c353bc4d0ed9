// UDTSendWindow: the sending half of a UDTSocket. A ring of 10 slots holds
// whole DATA packets (header and payload) from the moment they are queued
// until the peer acknowledges them; at most the oldest 5 are on the wire,
// each sent again when 400 ms pass without its acknowledgement. It only
// keeps the packets; the socket writes them to the UDP socket.
//
// Held by value by UDTSocket; engine thread only.
#ifndef TAVIK_UDTSENDWINDOW_H
#define TAVIK_UDTSENDWINDOW_H

#include <stdint.h>

#include "udtmessages.h"

class UDTSendWindow {
public:
    struct Slot {
        char packet[1400];  // header and payload
        int length;
        int64_t sentAt;  // jiffies of the last transmission; 0 = never sent
        char* data;      // the packet bytes
    };

    UDTSendWindow();

    // Cuts `data` into DATA packets of conversation `conv`, numbered on
    // from the last one, into the free slots. Returns the bytes taken:
    // fewer than len when the ring is full.
    int queue(const char* data, int len, uint16_t conv, uint16_t ack);
    // The packets to send at `now`: of the oldest 5 queued, those never
    // sent or last sent 400 ms ago or more. Each gets `ack` written in and
    // is marked sent at `now`. Fills `out` (room for kUdtSendWindow) and
    // returns the count.
    int takeDue(int64_t now, uint16_t ack, const Slot** out);
    // The peer acknowledged `ack`: frees the packets up to it, but only
    // when that one is among those on the wire and was sent (a stray,
    // repeated or future number changes nothing). Returns the packets freed.
    int acknowledge(uint16_t ack);

    int queued() const { return m_queued; }
    bool hasRoom() const { return m_queued < m_slotCount; }

    UDTSendWindow(const UDTSendWindow&) = delete;
    UDTSendWindow& operator=(const UDTSendWindow&) = delete;

private:
    friend struct UDTSocketProbe;  // tests: places the sequence numbers

    Slot m_slots[kUdtSlotCount];
    int m_slotCount;
    int m_end;    // next slot to fill
    int m_start;  // oldest unacknowledged packet
    int m_queued;
    uint16_t m_nextSeq;
};

#endif
