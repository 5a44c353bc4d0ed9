/*
 * Computes MD5 digests of data fed in pieces. md5_init sets the starting state, md5_update runs
 * md5_transform on each full 64-byte block and keeps the remainder in the context, and md5_final
 * pads, appends the bit count and writes 16 bytes. A context must go through md5_init again before
 * it takes another message.
 */
#include "md5.h"

#include <string.h>

namespace {

// Per-round shift amounts and the sine-derived constants of RFC 1321.
const int kShift[64] = {
    7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21,
};

const uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must lie between 1 and 31, as a shift by 32 is undefined; kShift holds 4 to 23.
inline uint32_t rotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Words and the bit count are little-endian whatever the host order.
inline uint32_t readLe32(const unsigned char* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

inline void writeLe32(unsigned char* p, uint32_t v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
    p[2] = (unsigned char)(v >> 16);
    p[3] = (unsigned char)(v >> 24);
}

}  // namespace

void md5_transform(uint32_t state[4], const unsigned char block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = readLe32(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    // Four rounds of 16 steps, each with its own mixing function and word order. In the second
    // round step 16 reads word 81 % 16 = 1 and step 17 reads word 86 % 16 = 6.
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int k;
        switch (i / 16) {
            case 0:
                f = (b & c) | (~b & d);
                k = i;
                break;
            case 1:
                f = (b & d) | (c & ~d);
                k = (5 * i + 1) % 16;
                break;
            case 2:
                f = b ^ c ^ d;
                k = (3 * i + 5) % 16;
                break;
            default:
                f = c ^ (b | ~d);
                k = (7 * i) % 16;
                break;
        }
        uint32_t next = b + rotateLeft(a + f + kSine[i] + x[k], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Added to the old state, not stored over it, so each block's result depends on the blocks
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void md5_init(md5_ctx* ctx) {
    ctx->count[0] = 0;
    ctx->count[1] = 0;
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    memset(ctx->buffer, 0, sizeof(ctx->buffer));
    memset(ctx->digest, 0, sizeof(ctx->digest));
    memset(ctx->padding, 0, sizeof(ctx->padding));
    ctx->padding[0] = 0x80;
}

void md5_update(md5_ctx* ctx, const char* data, int len) {
    if (len <= 0) return;
    const unsigned char* in = (const unsigned char*)data;
    // The fill level follows from the bit count: after 70 bytes it is 560, and (560 >> 3) & 63
    // gives 6.
    unsigned int used = (ctx->count[0] >> 3) & 63;

    uint32_t bits = (uint32_t)len << 3;
    ctx->count[0] += bits;
    // A sum below its addend has wrapped, so the carry goes to the high word. The next line adds
    // the top bits of len that the shift by 3 pushed out.
    if (ctx->count[0] < bits) ctx->count[1]++;
    ctx->count[1] += (uint32_t)len >> 29;

    unsigned int n = (unsigned int)len;
    unsigned int room = 64 - used;
    if (n < room) {
        memcpy(ctx->buffer + used, in, n);
        return;
    }
    // With 6 bytes held and 200 arriving, 58 complete the buffer, two blocks are hashed straight
    // from the input and 14 bytes are kept.
    memcpy(ctx->buffer + used, in, room);
    md5_transform(ctx->state, ctx->buffer);
    unsigned int i = room;
    for (; i + 64 <= n; i += 64) md5_transform(ctx->state, in + i);
    memcpy(ctx->buffer, in + i, n - i);
}

void md5_final(md5_ctx* ctx, unsigned char out[16]) {
    unsigned char bits[8];
    // Saved before padding, because the md5_update calls below add to the count.
    writeLe32(bits, ctx->count[0]);
    writeLe32(bits + 4, ctx->count[1]);

    // Pad to 56 bytes modulo 64, leaving room for the 8-byte count.
    unsigned int used = (ctx->count[0] >> 3) & 63;
    // 3 bytes held need 53 of padding; 60 held need 60, running into another block. The range is 1
    // to 64, so the 0x80 marker is always written.
    unsigned int padLen = used < 56 ? 56 - used : 120 - used;
    md5_update(ctx, (const char*)ctx->padding, (int)padLen);
    md5_update(ctx, (const char*)bits, 8);

    for (int i = 0; i < 4; ++i) writeLe32(ctx->digest + 4 * i, ctx->state[i]);
    memcpy(out, ctx->digest, 16);
}
