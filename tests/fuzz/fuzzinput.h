// Shared by the fuzz targets that read their input as operations: the
// fuzzer's bytes taken in order; reads past the end give 0 (or nothing).
#ifndef TAVIK_FUZZINPUT_H
#define TAVIK_FUZZINPUT_H

#include <stddef.h>
#include <stdint.h>

struct FuzzInput {
    const uint8_t* p;
    size_t n;
    uint8_t u8() {
        if (n == 0) return 0;
        n--;
        return *p++;
    }
    uint16_t u16() {
        uint16_t lo = u8();
        return (uint16_t)(lo | (u8() << 8));
    }
    // Up to `want` bytes at *out; the count taken.
    size_t take(size_t want, const uint8_t** out) {
        size_t k = want < n ? want : n;
        *out = p;
        p += k;
        n -= k;
        return k;
    }
};

#endif
