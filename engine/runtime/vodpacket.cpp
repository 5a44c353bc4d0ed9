/*
 * Builds and parses VOD datagrams on PacketBuffer, handling each length-prefixed item as one
 * piece: its full size is known before anything is reserved or taken.
 */
#include "vodpacket.h"

#include <stddef.h>

VODPacket::VODPacket() : PacketBuffer(kHeaderSize, offsetof(VODHeader, payloadLen)) { reset(); }

void VODPacket::reset() { resetBuffer(); }

VODHeader* VODPacket::beginWrite() {
    beginBuffer();
    return header();
}

char* VODPacket::addVersion() {
    char* p = addBuf(2);
    if (p != nullptr) putLe16(p, 0x0100);
    return p;
}

char* VODPacket::addBuf(int n) { return reserve(n); }

char* VODPacket::addBufWithLength(int n) {
    // A larger n would not fit the 16-bit prefix: 65536 would be written as 0.
    char* p = (n >= 0 && n <= 0xffff) ? reserve(n + 2) : nullptr;
    if (p == nullptr) return nullptr;
    putLe16(p, (uint16_t)n);
    return p + 2;
}

char* VODPacket::getBuf(int n) { return take(n); }

char* VODPacket::getBufWithLength(int* len) {
    char* p = peek(2);
    if (p == nullptr) return nullptr;
    // The length is stored even when the data then proves too short, so callers must go by the
    // returned pointer.
    int n = getLe16(p);
    *len = n;
    p = take(n + 2);
    return p != nullptr ? p + 2 : nullptr;
}

VODDataItem* VODPacket::getChunk() {
    char* p = peek(8);
    if (p == nullptr) return nullptr;
    // The length sits at offset 6, behind segment and chunk; a length of 100 takes 108 bytes.
    int len = getLe16(p + 6);
    return reinterpret_cast<VODDataItem*>(take(8 + len));
}
