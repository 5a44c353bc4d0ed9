// Points, sizes, rectangles and colours of the window layer. Every
// coordinate is in points (the window's logical units); only the renderer
// turns points into pixels. Plain values, any thread.
#ifndef TAVIK_GEOMETRY_H
#define TAVIK_GEOMETRY_H

#include <stdint.h>

struct UIPoint {
    float x = 0;
    float y = 0;
    UIPoint() {}
    UIPoint(float px, float py) : x(px), y(py) {}
    // Compared exactly, as are the other types here, so two points reached by different arithmetic
    // may differ in the last bit and be unequal.
    bool operator==(const UIPoint& o) const { return x == o.x && y == o.y; }
    bool operator!=(const UIPoint& o) const { return !(*this == o); }
};

struct UISize {
    float width = 0;
    float height = 0;
    UISize() {}
    UISize(float w, float h) : width(w), height(h) {}
    bool operator==(const UISize& o) const { return width == o.width && height == o.height; }
    bool operator!=(const UISize& o) const { return !(*this == o); }
};

// Nothing keeps the size from being negative; maxX() then lies left of minX() and contains() is
// false for every point.
struct UIRect {
    UIPoint origin;
    UISize size;
    UIRect() {}
    UIRect(float x, float y, float w, float h) : origin(x, y), size(w, h) {}
    UIRect(UIPoint o, UISize s) : origin(o), size(s) {}

    float x() const { return origin.x; }
    float y() const { return origin.y; }
    float width() const { return size.width; }
    float height() const { return size.height; }
    float minX() const { return origin.x; }
    float minY() const { return origin.y; }
    float maxX() const { return origin.x + size.width; }
    float maxY() const { return origin.y + size.height; }
    float midX() const { return origin.x + size.width / 2; }
    float midY() const { return origin.y + size.height / 2; }
    bool isEmpty() const { return size.width <= 0 || size.height <= 0; }
    // Half-open: the right and bottom edges are outside.
    bool contains(UIPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    UIRect intersection(const UIRect& o) const;
    UIRect offsetBy(float dx, float dy) const { return UIRect(origin.x + dx, origin.y + dy, size.width, size.height); }
    // Moves each edge inwards, so the size loses twice the inset: (0, 0, 100, 50) inset by (10, 5)
    // gives (10, 5, 80, 40). Negative insets grow the rectangle. An inset above half the size is
    // not clamped and leaves a negative size, which isEmpty() reports.
    UIRect insetBy(float dx, float dy) const {
        return UIRect(origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy);
    }
    bool operator==(const UIRect& o) const { return origin == o.origin && size == o.size; }
    bool operator!=(const UIRect& o) const { return !(*this == o); }
};

inline UIRect UIRect::intersection(const UIRect& o) const {
    // The overlap runs from the larger of the left and top edges to the smaller of the right and
    // bottom ones: (0, 0, 10, 10) and (6, 4, 10, 10) give (6, 4, 4, 6).
    float x0 = minX() > o.minX() ? minX() : o.minX();
    float y0 = minY() > o.minY() ? minY() : o.minY();
    float x1 = maxX() < o.maxX() ? maxX() : o.maxX();
    float y1 = maxY() < o.maxY() ? maxY() : o.maxY();
    // Without this, rectangles that lie apart would give a negative size. Ones that only touch
    // have no overlap either: (0, 0, 10, 10) and (10, 0, 5, 5) give (10, 0, 0, 0).
    if (x1 <= x0 || y1 <= y0) return UIRect(x0, y0, 0, 0);
    return UIRect(x0, y0, x1 - x0, y1 - y0);
}

// Red, green, blue and alpha from 0 to 1 (not premultiplied).
struct UIColor {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
    UIColor() {}
    UIColor(float red, float green, float blue, float alpha) : r(red), g(green), b(blue), a(alpha) {}

    static UIColor clear() { return UIColor(0, 0, 0, 0); }
    static UIColor black() { return UIColor(0, 0, 0, 1); }
    static UIColor white() { return UIColor(1, 1, 1, 1); }
    static UIColor white(float w, float alpha) { return UIColor(w, w, w, alpha); }
    // Components from 0 to 255 and alpha from 0 to 1.
    static UIColor rgb255(int red, int green, int blue, float alpha = 1) {
        // The float divisor matters: integer division would turn 128 into 0. Out-of-range
        // components are not clamped.
        return UIColor(red / 255.0f, green / 255.0f, blue / 255.0f, alpha);
    }
    UIColor withAlpha(float alpha) const { return UIColor(r, g, b, alpha); }
    bool isClear() const { return a <= 0; }
    // Two fully transparent colours with different red, green or blue are unequal, though
    // isClear() holds for both.
    bool operator==(const UIColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
    bool operator!=(const UIColor& o) const { return !(*this == o); }
};

// One pixel as read back from a render: 0 to 255 each.
struct Pixel {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 0;
};

#endif
