// MD5 (RFC 1321): md5_init, as many md5_update calls as there are pieces,
// md5_final. Used to derive session
// keys. A context belongs to one caller at a time; no shared state.
#ifndef TAVIK_MD5_H
#define TAVIK_MD5_H

#include <stdint.h>

struct md5_ctx {
    uint32_t count[2];  // bits hashed so far, low word first
    uint32_t state[4];
    unsigned char buffer[64];  // the block being filled
    unsigned char digest[16];
    unsigned char padding[64];  // 0x80 then zeros: the source of md5_final's padding
};

void md5_init(md5_ctx* ctx);
// Adds `len` bytes (nothing when len <= 0).
void md5_update(md5_ctx* ctx, const char* data, int len);
// Pads, appends the bit count and writes the 16-byte digest to `out`.
void md5_final(md5_ctx* ctx, unsigned char out[16]);
// The RFC's compression of one 64-byte block into `state`.
void md5_transform(uint32_t state[4], const unsigned char block[64]);

#endif
