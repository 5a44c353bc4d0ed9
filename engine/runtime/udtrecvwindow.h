// UDTRecvWindow: the receiving half of a UDTSocket. A ring of 10 slots
// holds DATA payloads that arrived ahead of a gap and those delivered in
// order but not read yet; `lastDelivered` is the number the socket
// acknowledges.
//
// Held by value by UDTSocket; engine thread only.
#ifndef TAVIK_UDTRECVWINDOW_H
#define TAVIK_UDTRECVWINDOW_H

#include <stdint.h>

#include "udtmessages.h"

class UDTRecvWindow {
public:
    // What store() did with a packet.
    enum Stored {
        STORED_OUTSIDE,  // delivered already, or beyond the slots: dropped
        STORED_AHEAD,    // kept behind a gap
        STORED_NEXT,     // the next one: delivered with the run that follows it
    };

    UDTRecvWindow();

    // A DATA payload (at most kUdtMaxPayload bytes) with sequence `seq`. A
    // slot already filled keeps what it holds.
    Stored store(uint16_t seq, const char* payload, int len);
    // Copies up to `size` delivered bytes in order; the count.
    int read(char* buf, int size);

    // Bytes delivered in order and not yet read.
    int readable() const { return m_readable; }
    uint16_t lastDelivered() const { return m_lastDelivered; }

    UDTRecvWindow(const UDTRecvWindow&) = delete;
    UDTRecvWindow& operator=(const UDTRecvWindow&) = delete;

private:
    friend struct UDTSocketProbe;  // tests: places the sequence numbers

    struct Slot {
        char payload[1400];
        uint16_t length;
        uint16_t readBytes;
        uint16_t seq;
        bool filled;  // holds an unread or an out-of-order packet
    };

    void deliverInOrder();
    void dropEmptyReadSlots();
    bool hasDeliveredSlot() const;

    Slot m_slots[kUdtSlotCount];
    int m_slotCount;
    int m_readPos;    // oldest delivered slot not read out
    int m_expectPos;  // slot of the next packet in order
    int m_readable;
    uint16_t m_lastDelivered;
};

#endif
