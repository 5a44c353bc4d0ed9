// The live datagram as the operator's servers read and write it: a 15-byte
// header {u8 type; u16 flags; u16 payload length; u16 stream id; u64
// session id}, then the items the flags announce. Integers little-endian,
// IPv4 addresses in network order. Written for the simulator alone; the
// engine's codec is not used here.
//
// Plain value classes; any thread.
#ifndef TAVIK_SIM_SIMWIRE_H
#define TAVIK_SIM_SIMWIRE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

const size_t kSimHeaderSize = 15;
const size_t kSimMaxDatagram = 1500;

struct SimHeader {
    uint8_t type;
    uint16_t flags;
    uint16_t payloadLen;
    uint16_t streamId;
    uint64_t sessionId;
};

uint16_t simGet16(const uint8_t* p);
uint32_t simGet32(const uint8_t* p);
uint64_t simGet64(const uint8_t* p);
void simPut16(uint8_t* p, uint16_t v);
void simPut32(uint8_t* p, uint32_t v);
void simPut64(uint8_t* p, uint64_t v);
// 40-bit chunk numbers of the chunk-window record: high byte, then the low
// 32 bits.
void simPut40(uint8_t* p, uint64_t v);

// Reads a received datagram; every read checks what is left and fails
// (false, nothing consumed) past the end.
class SimReader {
public:
    // False when the datagram is shorter than the header or its size is
    // not the header plus the payload length.
    bool open(const uint8_t* data, size_t len, SimHeader* header);
    bool u8(uint8_t* v);
    bool u16(uint16_t* v);
    bool u32(uint32_t* v);
    bool u64(uint64_t* v);
    bool bytes(size_t n, const uint8_t** out);
    // u16 n, then n bytes.
    bool lengthBuf(const uint8_t** out, size_t* n);
    size_t remaining() const { return len_ - pos_; }

private:
    const uint8_t* data_ = nullptr;
    size_t len_ = 0;
    size_t pos_ = 0;
};

// Builds one datagram. Items past 1500 bytes are dropped and mark the
// writer failed; finish() then returns false.
class SimWriter {
public:
    void begin(uint8_t type, uint16_t flags, uint16_t streamId, uint64_t sessionId);
    void setFlags(uint16_t flags);
    uint16_t flags() const;
    void u8(uint8_t v);
    void u16(uint16_t v);
    void u32(uint32_t v);
    void u64(uint64_t v);
    void bytes(const uint8_t* p, size_t n);
    void lengthBuf(const uint8_t* p, size_t n);
    // Writes the payload length; false when an item did not fit.
    bool finish();
    const uint8_t* data() const { return buf_.data(); }
    size_t size() const { return buf_.size(); }

private:
    uint8_t* reserve(size_t n);
    std::vector<uint8_t> buf_;
    bool failed_ = false;
};

#endif
