/*
 * Keeps outgoing packets in a ring as one unbroken run from m_start with consecutive sequence
 * numbers. A packet's slot therefore follows from its number alone. Sending leaves a packet in
 * place; only an acknowledgement moves m_start and makes room for queue().
 */
#include "udtsendwindow.h"

#include <string.h>

UDTSendWindow::UDTSendWindow() : m_slotCount(kUdtSlotCount), m_end(0), m_start(0), m_queued(0), m_nextSeq(1) {
    memset(m_slots, 0, sizeof(m_slots));
    for (int i = 0; i < kUdtSlotCount; ++i) m_slots[i].data = m_slots[i].packet;
}

int UDTSendWindow::queue(const char* data, int len, uint16_t conv, uint16_t ack) {
    int queuedBytes = 0;
    while (queuedBytes < len && m_queued < m_slotCount) {
        int n = len - queuedBytes;
        if (n > kUdtMaxPayload) n = kUdtMaxPayload;
        Slot& s = m_slots[m_end];
        putUdtHeader(s.packet, UDT_DATA, conv, m_nextSeq, ack, (uint16_t)n);
        memcpy(s.packet + kUdtHeaderSize, data + queuedBytes, n);
        s.length = kUdtHeaderSize + n;
        s.sentAt = 0;
        m_nextSeq++;
        m_end = (m_end + 1) % m_slotCount;
        m_queued++;
        queuedBytes += n;
    }
    return queuedBytes;
}

int UDTSendWindow::takeDue(int64_t now, uint16_t ack, const Slot** out) {
    int n = m_queued < kUdtSendWindow ? m_queued : kUdtSendWindow;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        Slot& s = m_slots[(m_start + i) % m_slotCount];
        if (s.sentAt != 0 && now - s.sentAt < kUdtResendMs) continue;
        // A resend thus carries the newest acknowledgement instead of the one current when the
        // packet was queued.
        putLe16(s.data + kUdtAckOffset, ack);
        s.sentAt = now > 0 ? now : 1;  // 0 means never sent
        out[count++] = &s;
    }
    return count;
}

int UDTSendWindow::acknowledge(uint16_t ack) {
    if (m_queued == 0) return 0;
    uint16_t oldest = getLe16(m_slots[m_start].data + 3);
    // The 16-bit cast carries the distance over the sequence wrap: oldest 65534 and ack 1 give 3,
    // so four packets are freed. A number before the oldest gives a huge distance and fails the
    // window test.
    int d = (uint16_t)(ack - oldest);
    int window = m_queued < kUdtSendWindow ? m_queued : kUdtSendWindow;
    if (d >= window) return 0;
    if (m_slots[(m_start + d) % m_slotCount].sentAt == 0) return 0;
    for (int i = 0; i <= d; ++i) {
        m_slots[m_start].sentAt = 0;
        m_slots[m_start].length = 0;
        m_start = (m_start + 1) % m_slotCount;
        m_queued--;
    }
    return d + 1;
}
