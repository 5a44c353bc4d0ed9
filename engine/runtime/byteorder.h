// Little-endian field access for the engine's own wire formats. Integers
// (ports included) travel least significant byte first; IPv4 addresses are
// copied as a socket address holds them (network order) and need none of
// this. Chunk numbers are 64-bit except inside the 28-byte chunk-window
// record, which squeezes each into 5 bytes: bits 32-39 first, then bits
// 0-31 little-endian.
//
// The packed header and item structs of the codecs map those fields onto
// the host's own integers, so the engine builds for little-endian hosts
// only. Plain functions, any thread.
#ifndef TAVIK_BYTEORDER_H
#define TAVIK_BYTEORDER_H

#include <stdint.h>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the engine's packed wire structs assume a little-endian host");

inline uint16_t getLe16(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return (uint16_t)(b[0] | (b[1] << 8));
}

inline uint32_t getLe32(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return (uint32_t)b[0] | ((uint32_t)b[1] << 8) | ((uint32_t)b[2] << 16) | ((uint32_t)b[3] << 24);
}

inline uint64_t getLe64(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return (uint64_t)getLe32(b) | ((uint64_t)getLe32(b + 4) << 32);
}

inline void putLe16(void* p, uint16_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = (uint8_t)v;
    b[1] = (uint8_t)(v >> 8);
}

inline void putLe32(void* p, uint32_t v) {
    uint8_t* b = static_cast<uint8_t*>(p);
    for (int i = 0; i < 4; ++i) b[i] = (uint8_t)(v >> (8 * i));
}

inline void putLe64(void* p, uint64_t v) {
    putLe32(p, (uint32_t)v);
    putLe32(static_cast<uint8_t*>(p) + 4, (uint32_t)(v >> 32));
}

// A 40-bit chunk number of the chunk-window record: 5 bytes.
inline int64_t getChunk40(const void* p) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return (int64_t)(((uint64_t)b[0] << 32) | getLe32(b + 1));
}

// Writes the low 40 bits of `chunk`; higher bits are dropped.
inline void putChunk40(void* p, int64_t chunk) {
    uint8_t* b = static_cast<uint8_t*>(p);
    b[0] = (uint8_t)((uint64_t)chunk >> 32);
    putLe32(b + 1, (uint32_t)chunk);
}

#endif
