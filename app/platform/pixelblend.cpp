/*
 * Blends ARGB pixels with straight alpha over a target that comes out opaque. With SSE2 it takes
 * four at a time, with shortcuts for all-clear and all-solid groups; the scalar loop finishes the
 * rest with the same rounding.
 */
#include "pixelblend.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// x / 255 rounded, for x up to 255 * 255.
inline uint32_t div255(uint32_t x) {
    x += 128;
    return (x + (x >> 8)) >> 8;
}

inline uint32_t blendPixel(uint32_t s, uint32_t d) {
    uint32_t a = s >> 24;
    if (a == 0) return d | 0xff000000u;
    if (a == 255) return s;
    uint32_t out = 0xff000000u;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t sc = (s >> shift) & 0xff, dc = (d >> shift) & 0xff;
        // Colour 200 at alpha 128 over 100: (200 * 128 + 100 * 127) / 255 = 150.
        out |= div255(sc * a + dc * (255 - a)) << shift;
    }
    return out;
}

#if defined(__SSE2__)
// Two pixels widened to 16-bit lanes, blended.
inline __m128i blendHalf(__m128i s, __m128i d) {
    // Copies each pixel's alpha, lane 3, into all four of its lanes.
    __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
    __m128i inverse = _mm_sub_epi16(_mm_set1_epi16(255), a);
    // The sum is at most 255 * 255 = 65025, so it fits unsigned 16 bits even after the rounding
    // terms.
    __m128i x = _mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, inverse));
    x = _mm_add_epi16(x, _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}
#endif

}  // namespace

void blendOver(const uint32_t* source, uint32_t* target, int count) {
    int i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi32((int)0xff000000u);
    for (; i + 4 <= count; i += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        __m128i alpha = _mm_and_si128(s, opaque);
        int clear = _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, zero));
        __m128i* out = reinterpret_cast<__m128i*>(target + i);
        __m128i d = _mm_loadu_si128(out);
        // The mask has one bit per byte, so 0xffff means all four pixels.
        if (clear == 0xffff) {
            _mm_storeu_si128(out, _mm_or_si128(d, opaque));
            continue;
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(alpha, opaque)) == 0xffff) {
            _mm_storeu_si128(out, s);
            continue;
        }
        __m128i lo = blendHalf(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        __m128i hi = blendHalf(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        // The alpha lane was blended like a colour, so it is forced to 255 here.
        _mm_storeu_si128(out, _mm_or_si128(_mm_packus_epi16(lo, hi), opaque));
    }
#endif
    for (; i < count; ++i) target[i] = blendPixel(source[i], target[i]);
}
