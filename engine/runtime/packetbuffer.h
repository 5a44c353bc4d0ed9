// PacketBuffer: the 1500-byte datagram buffer shared by P2PPacket and
// VODPacket. It knows the header's size and where the header keeps the
// payload length (u16, little-endian), and does the cursor arithmetic for
// both: writers append at the cursor and grow the payload length, readers
// take items from the cursor. Every step is checked against the buffer's
// end and against the bytes used, so nothing reads or writes outside the
// buffer whatever a received datagram claims.
//
// Engine thread, no lock: a packet never outlives the function that made it.
#ifndef TAVIK_PACKETBUFFER_H
#define TAVIK_PACKETBUFFER_H

class PacketBuffer {
public:
    // The largest datagram of either protocol.
    static const int kBufSize = 1500;

    char* data() { return m_buf; }
    const char* data() const { return m_buf; }
    int bufSize() const { return kBufSize; }
    // Header plus payload so far: what to hand to send.
    int size() const { return m_used; }
    // Bytes used after a receive into data(). A count outside 0..1500 is
    // refused: the packet is left empty (and so not valid) and false returned.
    bool setDataLen(int n);
    // Size equals header plus the header's payload length.
    bool isValid() const;
    // Bytes a reader may still take.
    int remaining() const { return m_used - m_pos; }
    // The payload length field of the header.
    int payloadLen() const;

protected:
    PacketBuffer(int headerSize, int lengthOffset);

    // Cursor to the first payload byte; bytes used 0; header zeroed.
    void resetBuffer();
    // Cursor to the first payload byte; bytes used = header size; payload
    // length 0.
    void beginBuffer();
    // Reserves k bytes at the cursor for a writer; null (nothing changed)
    // when k is negative or does not fit into the 1500 bytes.
    char* reserve(int k);
    // Takes k bytes at the cursor for a reader; null (cursor unchanged)
    // when k is negative or fewer than k bytes remain.
    char* take(int k);
    // The cursor, without moving it; null when fewer than k bytes remain.
    char* peek(int k);
    // Room left for writers.
    int room() const;

private:
    char m_buf[kBufSize];
    int m_used;  // bytes used, header included
    int m_pos;   // cursor, as an offset into m_buf
    const int m_headerSize;
    const int m_lengthOffset;
};

#endif
