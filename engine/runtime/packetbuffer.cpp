/*
 * Tracks a datagram by its cursor, its bytes used and the payload length stored in the header
 * itself. reserve() advances all three for a writer, while take() moves only the cursor for a
 * reader.
 */
#include "packetbuffer.h"

#include <string.h>

#include "byteorder.h"

PacketBuffer::PacketBuffer(int headerSize, int lengthOffset)
    : m_used(0), m_pos(headerSize), m_headerSize(headerSize), m_lengthOffset(lengthOffset) {
    memset(m_buf, 0, sizeof(m_buf));
}

void PacketBuffer::resetBuffer() {
    m_used = 0;
    m_pos = m_headerSize;
    memset(m_buf, 0, m_headerSize);
}

void PacketBuffer::beginBuffer() {
    m_pos = m_headerSize;
    m_used = m_headerSize;
    putLe16(m_buf + m_lengthOffset, 0);
}

bool PacketBuffer::setDataLen(int n) {
    if (n < 0 || n > kBufSize) {
        m_used = 0;
        return false;
    }
    m_used = n;
    return true;
}

int PacketBuffer::payloadLen() const { return getLe16(m_buf + m_lengthOffset); }

bool PacketBuffer::isValid() const {
    // With a 15-byte header, 40 bytes received are valid only if the length field says 25.
    return m_used >= m_headerSize && m_used == m_headerSize + payloadLen();
}

int PacketBuffer::room() const {
    // A writer appends at the cursor, which beginBuffer puts right after the
    // bytes used; both limits hold even if a writer runs without it.
    int byUsed = kBufSize - m_used;
    int byCursor = kBufSize - m_pos;
    return byUsed < byCursor ? byUsed : byCursor;
}

char* PacketBuffer::reserve(int k) {
    if (k < 0 || k > room()) return nullptr;
    char* p = m_buf + m_pos;
    m_pos += k;
    m_used += k;
    putLe16(m_buf + m_lengthOffset, (uint16_t)(payloadLen() + k));
    return p;
}

char* PacketBuffer::peek(int k) {
    // After resetBuffer() remaining() is negative, so even a request for 0 bytes gets null until
    // setDataLen() supplies a count.
    if (k < 0 || k > remaining()) return nullptr;
    return m_buf + m_pos;
}

char* PacketBuffer::take(int k) {
    char* p = peek(k);
    if (p != nullptr) m_pos += k;
    return p;
}
