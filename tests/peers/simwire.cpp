/*
 * Packs and unpacks datagrams byte by byte, so the result does not depend on the host's byte order
 * or alignment. A reader is opened on a received buffer, and its typed reads all go through
 * bytes(), which checks the bounds and moves the position. A writer starts with begin(), appends
 * items through reserve(), and is sealed by finish(), which fills in the payload length once it is
 * known.
 */
#include "simwire.h"

#include <string.h>

uint16_t simGet16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

uint32_t simGet32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint64_t simGet64(const uint8_t* p) { return (uint64_t)simGet32(p) | ((uint64_t)simGet32(p + 4) << 32); }

void simPut16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

void simPut32(uint8_t* p, uint32_t v) {
    simPut16(p, (uint16_t)v);
    simPut16(p + 2, (uint16_t)(v >> 16));
}

void simPut64(uint8_t* p, uint64_t v) {
    simPut32(p, (uint32_t)v);
    simPut32(p + 4, (uint32_t)(v >> 32));
}

// Example: 0x0123456789 is stored as 01, then 89 67 45 23.
void simPut40(uint8_t* p, uint64_t v) {
    p[0] = (uint8_t)(v >> 32);
    simPut32(p + 1, (uint32_t)v);
}

bool SimReader::open(const uint8_t* data, size_t len, SimHeader* h) {
    if (len < kSimHeaderSize) return false;
    h->type = data[0];
    h->flags = simGet16(data + 1);
    h->payloadLen = simGet16(data + 3);
    h->streamId = simGet16(data + 5);
    h->sessionId = simGet64(data + 7);
    // The size must match exactly, so trailing bytes are refused as well as missing ones. By now
    // the header struct is already filled, even when the result is false.
    if (len != kSimHeaderSize + h->payloadLen) return false;
    data_ = data;
    len_ = len;
    pos_ = kSimHeaderSize;
    return true;
}

bool SimReader::bytes(size_t n, const uint8_t** out) {
    // Comparing with what is left, rather than adding n to the position, cannot overflow. The
    // pointer handed out points into the caller's buffer, which must outlive it.
    if (n > remaining()) return false;
    *out = data_ + pos_;
    pos_ += n;
    return true;
}

bool SimReader::u8(uint8_t* v) {
    const uint8_t* p;
    if (!bytes(1, &p)) return false;
    *v = *p;
    return true;
}

bool SimReader::u16(uint16_t* v) {
    const uint8_t* p;
    if (!bytes(2, &p)) return false;
    *v = simGet16(p);
    return true;
}

bool SimReader::u32(uint32_t* v) {
    const uint8_t* p;
    if (!bytes(4, &p)) return false;
    *v = simGet32(p);
    return true;
}

bool SimReader::u64(uint64_t* v) {
    const uint8_t* p;
    if (!bytes(8, &p)) return false;
    *v = simGet64(p);
    return true;
}

bool SimReader::lengthBuf(const uint8_t** out, size_t* n) {
    if (remaining() < 2) return false;
    // The length is read without moving the position, so a failure consumes nothing. With 10 bytes
    // left, a length of 8 fits and 9 does not.
    size_t want = simGet16(data_ + pos_);
    if (want + 2 > remaining()) return false;
    *out = data_ + pos_ + 2;
    *n = want;
    pos_ += want + 2;
    return true;
}

void SimWriter::begin(uint8_t type, uint16_t flags, uint16_t streamId, uint64_t sessionId) {
    buf_.assign(kSimHeaderSize, 0);
    failed_ = false;
    buf_[0] = type;
    simPut16(&buf_[1], flags);
    simPut16(&buf_[5], streamId);
    simPut64(&buf_[7], sessionId);
}

void SimWriter::setFlags(uint16_t flags) { simPut16(&buf_[1], flags); }

uint16_t SimWriter::flags() const { return simGet16(&buf_[1]); }

uint8_t* SimWriter::reserve(size_t n) {
    // Failure sticks until the next begin(): a later, smaller item is dropped too, so no datagram
    // goes on after a gap. The returned pointer holds until the buffer next grows.
    if (failed_ || buf_.size() + n > kSimMaxDatagram) {
        failed_ = true;
        return nullptr;
    }
    buf_.resize(buf_.size() + n);
    return &buf_[buf_.size() - n];
}

void SimWriter::u8(uint8_t v) {
    if (uint8_t* p = reserve(1)) *p = v;
}

void SimWriter::u16(uint16_t v) {
    if (uint8_t* p = reserve(2)) simPut16(p, v);
}

void SimWriter::u32(uint32_t v) {
    if (uint8_t* p = reserve(4)) simPut32(p, v);
}

void SimWriter::u64(uint64_t v) {
    if (uint8_t* p = reserve(8)) simPut64(p, v);
}

void SimWriter::bytes(const uint8_t* src, size_t n) {
    if (n == 0) return;
    if (uint8_t* p = reserve(n)) memcpy(p, src, n);
}

void SimWriter::lengthBuf(const uint8_t* src, size_t n) {
    if (n > 0xffff) {
        failed_ = true;
        return;
    }
    u16((uint16_t)n);
    bytes(src, n);
}

bool SimWriter::finish() {
    if (failed_) return false;
    simPut16(&buf_[3], (uint16_t)(buf_.size() - kSimHeaderSize));
    return true;
}
