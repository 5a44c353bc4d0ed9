#include "udtrecvwindow.h"

#include <string.h>

UDTRecvWindow::UDTRecvWindow()
    : m_slotCount(kUdtSlotCount), m_readPos(0), m_expectPos(0), m_readable(0), m_lastDelivered(0) {
    memset(m_slots, 0, sizeof(m_slots));
}

UDTRecvWindow::Stored UDTRecvWindow::store(uint16_t seq, const char* payload, int len) {
    int k = (uint16_t)(seq - m_lastDelivered);
    if (k == 0 || k > m_slotCount) return STORED_OUTSIDE;
    Slot& slot = m_slots[(m_expectPos + k - 1) % m_slotCount];
    if (!slot.filled) {
        memcpy(slot.payload, payload, len);
        slot.length = (uint16_t)len;
        slot.readBytes = 0;
        slot.seq = seq;
        slot.filled = true;
    }
    if (k > 1) return STORED_AHEAD;
    deliverInOrder();
    return STORED_NEXT;
}

// Delivers the run of consecutive packets from the next expected slot. A
// filled slot there holds either the next packet or, when the ring is full
// of unread data, an unread one (whose sequence is not the next).
void UDTRecvWindow::deliverInOrder() {
    for (;;) {
        Slot& slot = m_slots[m_expectPos];
        if (!slot.filled || slot.seq != (uint16_t)(m_lastDelivered + 1)) break;
        m_lastDelivered = slot.seq;
        m_readable += slot.length;
        m_expectPos = (m_expectPos + 1) % m_slotCount;
    }
    dropEmptyReadSlots();
}

// Slots from the read position to the next expected one hold delivered
// data; when both positions meet, the ring is either empty or full.
bool UDTRecvWindow::hasDeliveredSlot() const { return m_readPos != m_expectPos || m_slots[m_readPos].filled; }

// A delivered slot with nothing left to read (an empty DATA payload) would
// otherwise hold its place until the next read.
void UDTRecvWindow::dropEmptyReadSlots() {
    while (hasDeliveredSlot()) {
        Slot& slot = m_slots[m_readPos];
        if (slot.readBytes < slot.length) break;
        slot.filled = false;
        slot.length = 0;
        slot.readBytes = 0;
        m_readPos = (m_readPos + 1) % m_slotCount;
    }
}

int UDTRecvWindow::read(char* buf, int size) {
    int copied = 0;
    while (copied < size && m_readable > 0 && hasDeliveredSlot()) {
        Slot& slot = m_slots[m_readPos];
        int n = slot.length - slot.readBytes;
        if (n > size - copied) n = size - copied;
        memcpy(buf + copied, slot.payload + slot.readBytes, n);
        slot.readBytes = (uint16_t)(slot.readBytes + n);
        copied += n;
        m_readable -= n;
        dropEmptyReadSlots();
    }
    return copied;
}
