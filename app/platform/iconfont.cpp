/*
 * Draws icons as vector shapes. drawIconGlyph looks up a drawing function by code point, maps the
 * 100 x 100 design square onto the target box through the canvas transform, and calls it; the
 * drawing functions themselves know nothing of the box.
 */
#include "iconfont.h"

#include <cmath>

#include "canvas.h"

namespace {

const float kPi = 3.14159265f;

// Each glyph is drawn in a 100 x 100 design square.
void channels(Canvas& c, const UIColor& col) {
    c.strokeRoundedRect(UIRect(10, 18, 80, 54), 8, 8, col);
    c.drawLine(UIPoint(50, 72), UIPoint(50, 84), 8, col);
    c.drawLine(UIPoint(30, 86), UIPoint(70, 86), 8, col);
    // The triangle points right and is centred on the screen's middle height, 18 + 54 / 2 = 45.
    c.fillPolygon({UIPoint(42, 33), UIPoint(42, 57), UIPoint(62, 45)}, col);
}

void gear(Canvas& c, const UIColor& col) {
    for (int i = 0; i < 8; ++i) {
        // Eight teeth, 45 degrees apart, run from radius 30 to 42; for i = 2 that is from (50, 80)
        // to (50, 92).
        float a = i * kPi / 4;
        c.drawLine(UIPoint(50 + 30 * std::cos(a), 50 + 30 * std::sin(a)),
                   UIPoint(50 + 42 * std::cos(a), 50 + 42 * std::sin(a)), 13, col);
    }
    c.strokeCircle(UIPoint(50, 50), 24, 14, col);
}

void alarm(Canvas& c, const UIColor& col) {
    c.strokeCircle(UIPoint(50, 54), 32, 8, col);
    c.drawLine(UIPoint(50, 54), UIPoint(50, 34), 7, col);
    c.drawLine(UIPoint(50, 54), UIPoint(64, 62), 7, col);
    c.strokeArc(UIPoint(22, 22), 12, kPi, 1.5f * kPi, 8, col);
    c.strokeArc(UIPoint(78, 22), 12, 1.5f * kPi, 2 * kPi, 8, col);
}

void calendar(Canvas& c, const UIColor& col) {
    c.strokeRoundedRect(UIRect(14, 20, 72, 66), 8, 8, col);
    c.fillRect(UIRect(14, 20, 72, 16), col);
    c.drawLine(UIPoint(32, 10), UIPoint(32, 26), 8, col);
    c.drawLine(UIPoint(68, 10), UIPoint(68, 26), 8, col);
    // Squares start at x 27, 45 and 63 and y 46 and 64, so the last ends at (73, 74), inside the
    // frame.
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 3; ++k) c.fillRect(UIRect(27 + k * 18, 46 + row * 18, 10, 10), col);
}

void success(Canvas& c, const UIColor& col) {
    c.strokeCircle(UIPoint(50, 50), 42, 7, col);
    c.drawLine(UIPoint(28, 52), UIPoint(44, 68), 9, col);
    c.drawLine(UIPoint(44, 68), UIPoint(73, 36), 9, col);
}

void failure(Canvas& c, const UIColor& col) {
    c.strokeCircle(UIPoint(50, 50), 42, 7, col);
    c.drawLine(UIPoint(33, 33), UIPoint(67, 67), 9, col);
    c.drawLine(UIPoint(67, 33), UIPoint(33, 67), 9, col);
}

typedef void (*GlyphDrawer)(Canvas&, const UIColor&);

GlyphDrawer drawerFor(uint32_t cp) {
    switch (cp) {
        case 0xE600: return channels;
        case 0xE602: return gear;
        case 0xE603: return alarm;
        case 0xE60B: return calendar;
        case 0xE60C: return success;
        case 0xE60D: return failure;
        default: return nullptr;
    }
}

}  // namespace

void drawIconGlyph(Canvas& canvas, uint32_t codepoint, const UIRect& box, const UIColor& color) {
    GlyphDrawer draw = drawerFor(codepoint);
    // Returns before save(), which keeps save and restore paired.
    if (!draw || box.isEmpty()) return;
    canvas.save();
    canvas.translate(box.x(), box.y());
    // Only the width sets the scale, so shapes keep their proportions in a box that is not square.
    canvas.scale(box.width() / 100.0f);
    draw(canvas, color);
    canvas.restore();
}
