/*
 * Builds and parses the live protocol's items on top of PacketBuffer's cursor. Each item is
 * claimed whole by a single reserve() or take(), and readers of variable-length items first peek()
 * at the fixed part to learn the size. The pointers handed out lead into the packet's own buffer
 * and die with it.
 */
#include "p2ppacket.h"

#include <stddef.h>

#include "logger.h"

// The packed header puts payloadLen at offset 3, after one type byte and two flag bytes.
P2PPacket::P2PPacket() : PacketBuffer(kHeaderSize, offsetof(P2PHeader, payloadLen)) { reset(); }

void P2PPacket::reset() { resetBuffer(); }

P2PHeader* P2PPacket::beginWrite() {
    beginBuffer();
    return header();
}

char* P2PPacket::addVersion() {
    char* p = addBuf(2);
    if (p != nullptr) putLe16(p, kVersion);
    return p;
}

char* P2PPacket::addBuf(int n) {
    char* p = reserve(n);
    if (p == nullptr) LOGE("packet too long %d %d", n, size());
    return p;
}

char* P2PPacket::addBufWithLength(int n) {
    // The length must fit its u16 field; room() is far below that anyway.
    char* p = (n >= 0 && n <= 0xffff) ? reserve(n + 2) : nullptr;
    if (p == nullptr) {
        LOGE("packet too long %d %d", n, size());
        return nullptr;
    }
    putLe16(p, (uint16_t)n);
    return p + 2;
}

// The upper bound keeps 10 + bitmapBytes from overflowing; reserve() decides whether the item
// fits.
P2PBlockMapItem* P2PPacket::addBlockMap(int bitmapBytes) {
    if (bitmapBytes < 0 || bitmapBytes > kBufSize) return nullptr;
    return reinterpret_cast<P2PBlockMapItem*>(reserve(10 + bitmapBytes));
}

P2PChunkItem* P2PPacket::addChunk(int len) {
    if (len < 0 || len > 0xffff) return nullptr;
    P2PChunkItem* item = reinterpret_cast<P2PChunkItem*>(reserve(10 + len));
    if (item != nullptr) item->length = (uint16_t)len;
    return item;
}

char* P2PPacket::getBuf(int n) { return take(n); }

char* P2PPacket::getBufWithLength(int* len) {
    // Peeking leaves the cursor on the length if the data is cut short. A length of 5 then takes 7
    // bytes.
    char* p = peek(2);
    if (p == nullptr) return nullptr;
    int n = getLe16(p);
    *len = n;
    p = take(n + 2);  // int sum: a length of 65535 cannot wrap to a small one
    return p != nullptr ? p + 2 : nullptr;
}

P2PBlockMapItem* P2PPacket::getBlockMap() {
    char* p = peek(10);
    if (p == nullptr) return nullptr;
    int bits = getLe16(p + 8);
    return reinterpret_cast<P2PBlockMapItem*>(take(10 + bits / 8));
}

P2PChunkItem* P2PPacket::getChunk() {
    char* p = peek(10);
    if (p == nullptr) return nullptr;
    int len = getLe16(p + 8);
    return reinterpret_cast<P2PChunkItem*>(take(10 + len));
}
