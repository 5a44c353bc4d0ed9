// P2PPacket: a UDP datagram as the live side speaks it (to the tracker,
// sources, peers and the NAT test): a 15-byte header, then items written or
// read at a cursor, 1500 bytes at most. Integers little-endian; IPv4
// addresses stay in network order, as a sockaddr holds them.
//
// To read: fill data() (bufSize() at most), setDataLen(), check isValid(),
// look at header(), then take the items in the order the message has them.
// To write: beginWrite(), set the header fields, add items, send size().
// Nothing happens by halves: a writer that does not fit returns null with
// the packet untouched, a reader that would pass the end of what arrived
// returns null with the cursor unmoved.
//
// Engine thread; packets are locals of a single function.
#ifndef TAVIK_P2PPACKET_H
#define TAVIK_P2PPACKET_H

#include <stdint.h>

#include "byteorder.h"
#include "packetbuffer.h"

// The structs below map wire bytes as they lie in the buffer: packed (no
// padding, any alignment) and allowed to alias the char buffer.
#define TAVIK_WIRE __attribute__((packed, may_alias))

// Header of every live datagram, 15 bytes.
struct TAVIK_WIRE P2PHeader {
    uint8_t type;
    uint16_t flags;       // bit set; meaning per message type
    uint16_t payloadLen;  // bytes after the header
    uint16_t streamId;
    uint64_t sessionId;
};
static_assert(sizeof(P2PHeader) == 15, "live header is 15 bytes on the wire");

// Block map item: first block, bit count, then the bitmap. A reader takes
// 10 + bitCount / 8 bytes.
struct TAVIK_WIRE P2PBlockMapItem {
    uint64_t firstBlock;
    uint16_t bitCount;
    uint8_t* bitmap() { return reinterpret_cast<uint8_t*>(this) + 10; }
};
static_assert(sizeof(P2PBlockMapItem) == 10, "block map item head is 10 bytes");

// Chunk item: chunk number, data length, then the data.
struct TAVIK_WIRE P2PChunkItem {
    uint64_t chunkNumber;
    uint16_t length;
    uint8_t* payload() { return reinterpret_cast<uint8_t*>(this) + 10; }
};
static_assert(sizeof(P2PChunkItem) == 10, "chunk item head is 10 bytes");

class P2PPacket : public PacketBuffer {
public:
    static const int kHeaderSize = 15;
    // The value of the version item.
    static const uint16_t kVersion = 0x0100;

    P2PPacket();

    // Empties the packet (header zeroed, cursor on the first payload byte);
    // needed before receiving into a reused packet.
    void reset();
    // Starts a message with an empty payload (15 bytes used) and returns
    // the header for the caller to fill in; only its length is reset.
    P2PHeader* beginWrite();

    // Writers; each returns null when the item does not fit (the two plain
    // buffer writers also log "packet too long").
    // The version item: the bytes 0x00 0x01 (u16 0x0100).
    char* addVersion();
    // n bytes for the caller to fill.
    char* addBuf(int n);
    // u16 n, then n bytes for the caller to fill (returned).
    char* addBufWithLength(int n);
    // A block map item with room for bitmapBytes of bitmap; the caller
    // writes the first block, the bit count and the bitmap.
    P2PBlockMapItem* addBlockMap(int bitmapBytes);
    // Reserves a chunk item for len data bytes and sets its length; the
    // chunk number and the data are the caller's to write.
    P2PChunkItem* addChunk(int len);

    // Readers; each returns null when the item runs past the bytes received.
    char* getBuf(int n);
    // Reads u16 L into *len (when 2 bytes remain) and returns the L bytes
    // after it, provided all of them were received.
    char* getBufWithLength(int* len);
    P2PBlockMapItem* getBlockMap();
    P2PChunkItem* getChunk();

    P2PHeader* header() { return reinterpret_cast<P2PHeader*>(data()); }
};

#endif
