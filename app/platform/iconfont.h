// The icon font "icomoon": our own glyphs at private-use code points,
// drawn as shapes into an em square. A code point without a glyph draws
// nothing.
//
//   U+E600  channels (a screen with a stand)
//   U+E602  settings (a gear)
//   U+E603  booking (an alarm clock)
//   U+E60B  guide / no programme (a calendar page)
//   U+E60C  success (a check mark in a ring)
//   U+E60D  error (a cross in a ring)
//
// Main thread only.
#ifndef TAVIK_ICONFONT_H
#define TAVIK_ICONFONT_H

#include <stdint.h>

#include "geometry.h"

class Canvas;

void drawIconGlyph(Canvas& canvas, uint32_t codepoint, const UIRect& box, const UIColor& color);

#endif
