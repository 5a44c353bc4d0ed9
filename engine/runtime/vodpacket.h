// VODPacket: builds and reads one datagram of the VOD protocol (router, VOD
// peers, file-info queries). A 12-byte header, then items appended or taken
// at the cursor; at most 1500 bytes in all. Integers are little-endian;
// IPv4 addresses are copied in network order.
//
// Used like P2PPacket: receive into data(), setDataLen(count), isValid(),
// header(), then the readers in message order; or beginWrite(), fill the
// header, add items, send size() bytes. Writers that do not fit and readers
// that would run past the bytes received return null and change nothing.
//
// Packets live on the stack of one function on the engine thread.
#ifndef TAVIK_VODPACKET_H
#define TAVIK_VODPACKET_H

#include <stdint.h>

#include "byteorder.h"
#include "p2ppacket.h"  // TAVIK_WIRE
#include "packetbuffer.h"

// Header of every VOD datagram, 12 bytes.
struct TAVIK_WIRE VODHeader {
    uint8_t type;
    uint8_t flags;
    uint64_t sessionId;
    uint16_t payloadLen;  // bytes after the header
};
static_assert(sizeof(VODHeader) == 12, "VOD header is 12 bytes on the wire");

// VOD data item: segment number, chunk number within the segment, data
// length, then the data.
struct TAVIK_WIRE VODDataItem {
    uint32_t segment;
    uint16_t chunk;
    uint16_t length;
    uint8_t* payload() { return reinterpret_cast<uint8_t*>(this) + 8; }
};
static_assert(sizeof(VODDataItem) == 8, "VOD data item head is 8 bytes");

class VODPacket : public PacketBuffer {
public:
    static const int kHeaderSize = 12;

    VODPacket();

    // Bytes used 0, cursor at the first payload byte, header zeroed
    // (payload length included).
    void reset();
    // Starts a message: bytes used = 12, payload length 0. The caller fills
    // type, flags and session id.
    VODHeader* beginWrite();

    // Writers; null when the item does not fit.
    char* addVersion();  // the bytes 0x00 0x01
    char* addBuf(int n);
    char* addBufWithLength(int n);  // u16 n, then n bytes (returned)

    // Readers; null when the item runs past the bytes received.
    char* getBuf(int n);
    char* getBufWithLength(int* len);
    // A VOD data item: 8 bytes, then its length of data.
    VODDataItem* getChunk();

    VODHeader* header() { return reinterpret_cast<VODHeader*>(data()); }
};

#endif
