// Drawing pixels (32-bit ARGB, straight alpha) laid over opaque pixels
// of the same channel order (XRGB or ARGB): out = (s * a + d * (255 - a))
// / 255 per channel, rounded, alpha opaque. Four pixels at a time with
// SSE2 where the machine has it; the same numbers either way.
#ifndef TAVIK_PIXELBLEND_H
#define TAVIK_PIXELBLEND_H

#include <stdint.h>

void blendOver(const uint32_t* source, uint32_t* target, int count);

#endif
