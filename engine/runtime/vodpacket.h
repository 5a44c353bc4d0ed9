// VODPacket: P2PPacket's counterpart for video on demand (router, VOD
// peers, file-info queries): a 12-byte header, then items, 1500 bytes at
// most. Integers little-endian, IPv4 addresses in network order.
//
// Same use and same all-or-nothing writers and readers as P2PPacket.
//
// Engine thread; packets are locals of a single function.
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

    // Empties the packet: header zeroed, cursor on the first payload byte.
    void reset();
    // Starts a message with an empty payload (12 bytes used) and returns
    // the header for the caller to fill in; only its length is reset.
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
