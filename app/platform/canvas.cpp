/*
 * Draws shapes and images into the pixels of an SDL surface on the CPU. Coordinates in points pass
 * through toDevice or deviceRect, which apply the current origin and scale, and the result is cut
 * to the clip before pixels are touched. Rounded shapes, lines and polygons hand shade a box and a
 * function giving the coverage at a pixel centre, and shade sends covered pixels to blendPixel.
 * fillRect and clearRect work on whole pixel rows, while drawSurface scales where needed and
 * leaves the blending to blendBlock. All of them read one current state, which save pushes and
 * restore pops.
 */
#include "canvas.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

namespace {

inline float clamp01(float v) {
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Distance from p to the segment a-b.
inline float segmentDistance(float px, float py, float ax, float ay, float bx, float by) {
    float dx = bx - ax, dy = by - ay;
    float len2 = dx * dx + dy * dy;
    // t is the place of the nearest point along the segment, 0 at a and 1 at b. Clamping it makes
    // distances beyond the ends count from the end point, which gives lines their round ends. A
    // segment of length 0 takes t = 0, so it draws as a dot instead of dividing by zero.
    float t = len2 > 0 ? ((px - ax) * dx + (py - ay) * dy) / len2 : 0;
    t = clamp01(t);
    float qx = ax + t * dx - px, qy = ay + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

// Signed distance from p to a rounded box given by its centre, half size
// and corner radius (negative inside).
inline float roundedBoxDistance(float px, float py, float cx, float cy, float hw, float hh, float r) {
    // The box is shrunk by r on each side, the distance to that inner box is measured, and r is
    // taken off again, which rounds the corners. With half size 10 and r = 2, a point 10 right of
    // the centre has qx = 2 and qy = -8, so the result is 2 + 0 - 2 = 0: on the edge.
    float qx = std::fabs(px - cx) - (hw - r);
    float qy = std::fabs(py - cy) - (hh - r);
    float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

}  // namespace

Canvas::Canvas(SDL_Surface* target, float pixelScale) : m_target(target), m_pixelScale(pixelScale) {
    m_state.ox = 0;
    m_state.oy = 0;
    m_state.scale = pixelScale;
    m_state.clipX0 = 0;
    m_state.clipY0 = 0;
    // A null target starts with an empty clip. Clips are only narrowed or restored, so
    // isClippedOut stays true and the drawing methods return before they use the pointer.
    m_state.clipX1 = target ? target->w : 0;
    m_state.clipY1 = target ? target->h : 0;
    m_state.alpha = 1;
}

void Canvas::save() {
    m_stack.push_back(m_state);
}

void Canvas::restore() {
    // Without a matching save the current state is kept as it is.
    if (m_stack.empty()) return;
    m_state = m_stack.back();
    m_stack.pop_back();
}

void Canvas::translate(float dx, float dy) {
    // The shift is in current points, so the scale in force now turns it into pixels, and a later
    // scale leaves the origin where it is. At 2 pixels per point, translate(10, 0) moves ox by 20;
    // after scale(0.5), the point x = 4 lands 4 pixels right of that origin.
    m_state.ox += dx * m_state.scale;
    m_state.oy += dy * m_state.scale;
}

void Canvas::scale(float factor) {
    m_state.scale *= factor;
}

void Canvas::clipTo(const UIRect& rect) {
    int x, y, w, h;
    deviceRect(rect, &x, &y, &w, &h);
    // The new clip is the overlap with the old one, so a nested clip cannot reach outside its
    // parent, and only restore widens it again. Without an overlap the end lies at or before the
    // start, which isClippedOut reads as empty.
    m_state.clipX0 = std::max(m_state.clipX0, x);
    m_state.clipY0 = std::max(m_state.clipY0, y);
    m_state.clipX1 = std::min(m_state.clipX1, x + w);
    m_state.clipY1 = std::min(m_state.clipY1, y + h);
}

void Canvas::clipToPixels(int x, int y, int w, int h) {
    m_state.clipX0 = std::max(m_state.clipX0, x);
    m_state.clipY0 = std::max(m_state.clipY0, y);
    m_state.clipX1 = std::min(m_state.clipX1, x + w);
    m_state.clipY1 = std::min(m_state.clipY1, y + h);
}

void Canvas::multiplyAlpha(float alpha) {
    m_state.alpha *= clamp01(alpha);
}

bool Canvas::isClippedOut() const {
    return m_state.alpha <= 0 || m_state.clipX1 <= m_state.clipX0 || m_state.clipY1 <= m_state.clipY0;
}

UIPoint Canvas::toDevice(UIPoint p) const {
    return UIPoint(m_state.ox + p.x * m_state.scale, m_state.oy + p.y * m_state.scale);
}

void Canvas::deviceRect(const UIRect& rect, int* x, int* y, int* w, int* h) const {
    UIPoint a = toDevice(rect.origin);
    UIPoint b = toDevice(UIPoint(rect.maxX(), rect.maxY()));
    // Both edges are rounded, rather than the origin and the size, so that rectangles sharing an
    // edge in points share it in pixels. At scale 1.5 the spans 0-1 and 1-2 become pixels 0-2 and
    // 2-3, with no gap or overlap.
    int x0 = (int)std::floor(a.x + 0.5f), y0 = (int)std::floor(a.y + 0.5f);
    int x1 = (int)std::floor(b.x + 0.5f), y1 = (int)std::floor(b.y + 0.5f);
    // A line thinner than a pixel (a separator) keeps the pixel it starts in.
    if (b.x > a.x && b.x - a.x < 1) {
        // Rounding could make such a line vanish: from 10.6 to 11.0 both edges round to 11, a
        // width of 0. The floor of the start gives pixel 10 and a width of 1.
        x0 = (int)std::floor(a.x);
        x1 = x0 + 1;
    }
    if (b.y > a.y && b.y - a.y < 1) {
        y0 = (int)std::floor(a.y);
        y1 = y0 + 1;
    }
    *x = x0;
    *y = y0;
    *w = std::max(0, x1 - x0);
    *h = std::max(0, y1 - y0);
}

void Canvas::blendPixel(int x, int y, const UIColor& color, float coverage) {
    // The state's alpha is applied here, so callers pass a colour that does not include it yet.
    // The position is not checked against the clip or the target; callers must have done that.
    float sa = clamp01(color.a * coverage * m_state.alpha);
    if (sa <= 0) return;
    Uint32* row = (Uint32*)((Uint8*)m_target->pixels + y * m_target->pitch);
    Uint32 d = row[x];
    float da = ((d >> 24) & 0xFF) / 255.0f;
    float dr = ((d >> 16) & 0xFF) / 255.0f, dg = ((d >> 8) & 0xFF) / 255.0f, db = (d & 0xFF) / 255.0f;
    float oa = sa + da * (1 - sa);
    float r, g, b;
    if (oa <= 0) {
        r = g = b = 0;
    } else {
        // Pixels hold colours not multiplied by alpha, so each side is weighted by its own alpha
        // and the sum divided by the resulting one. Half-opaque red over an empty pixel gives oa =
        // 0.5 and r = 0.5 / 0.5 = 1: the red stays full and only the alpha is half.
        r = (color.r * sa + dr * da * (1 - sa)) / oa;
        g = (color.g * sa + dg * da * (1 - sa)) / oa;
        b = (color.b * sa + db * da * (1 - sa)) / oa;
    }
    row[x] = ((Uint32)(oa * 255 + 0.5f) << 24) | ((Uint32)(clamp01(r) * 255 + 0.5f) << 16) |
             ((Uint32)(clamp01(g) * 255 + 0.5f) << 8) | (Uint32)(clamp01(b) * 255 + 0.5f);
}

template <typename Coverage>
void Canvas::shade(float x0, float y0, float x1, float y1, const UIColor& color, Coverage coverage) {
    if (isClippedOut() || color.a <= 0) return;
    // The box is rounded outwards so that pixels it only partly touches are visited too, then cut
    // to the clip. blendPixel relies on this cut.
    int ix0 = std::max(m_state.clipX0, (int)std::floor(x0));
    int iy0 = std::max(m_state.clipY0, (int)std::floor(y0));
    int ix1 = std::min(m_state.clipX1, (int)std::ceil(x1));
    int iy1 = std::min(m_state.clipY1, (int)std::ceil(y1));
    if (ix1 <= ix0 || iy1 <= iy0) return;
    if (SDL_MUSTLOCK(m_target)) SDL_LockSurface(m_target);
    for (int y = iy0; y < iy1; ++y)
        for (int x = ix0; x < ix1; ++x) {
            // Pixel x spans x to x + 1, so its centre is at x + 0.5.
            float c = coverage(x + 0.5f, y + 0.5f);
            if (c > 0) blendPixel(x, y, color, c);
        }
    if (SDL_MUSTLOCK(m_target)) SDL_UnlockSurface(m_target);
}

void Canvas::clearRect(const UIRect& rect) {
    if (isClippedOut()) return;
    int x, y, w, h;
    deviceRect(rect, &x, &y, &w, &h);
    int x0 = std::max(x, m_state.clipX0), y0 = std::max(y, m_state.clipY0);
    int x1 = std::min(x + w, m_state.clipX1), y1 = std::min(y + h, m_state.clipY1);
    if (x1 <= x0 || y1 <= y0) return;
    if (SDL_MUSTLOCK(m_target)) SDL_LockSurface(m_target);
    for (int yy = y0; yy < y1; ++yy) {
        Uint32* row = (Uint32*)((Uint8*)m_target->pixels + yy * m_target->pitch);
        // Zeros are written directly, since blending a transparent colour would leave the pixels
        // unchanged.
        std::fill(row + x0, row + x1, 0u);
    }
    if (SDL_MUSTLOCK(m_target)) SDL_UnlockSurface(m_target);
}

void Canvas::fillRect(const UIRect& rect, const UIColor& color) {
    if (isClippedOut() || color.a <= 0) return;
    int x, y, w, h;
    deviceRect(rect, &x, &y, &w, &h);
    int x0 = std::max(x, m_state.clipX0), y0 = std::max(y, m_state.clipY0);
    int x1 = std::min(x + w, m_state.clipX1), y1 = std::min(y + h, m_state.clipY1);
    if (x1 <= x0 || y1 <= y0) return;
    float a = clamp01(color.a * m_state.alpha);
    if (SDL_MUSTLOCK(m_target)) SDL_LockSurface(m_target);
    // An opaque colour does not depend on what lies below, so rows are filled without reading
    // them.
    if (a >= 1) {
        Uint32 v = 0xFF000000u | ((Uint32)(clamp01(color.r) * 255 + 0.5f) << 16) |
                   ((Uint32)(clamp01(color.g) * 255 + 0.5f) << 8) | (Uint32)(clamp01(color.b) * 255 + 0.5f);
        for (int yy = y0; yy < y1; ++yy) {
            Uint32* row = (Uint32*)((Uint8*)m_target->pixels + yy * m_target->pitch);
            std::fill(row + x0, row + x1, v);
        }
    } else {
        // Integer blending for opaque destinations, where the result is opaque too and needs no
        // division by alpha. Adding 127 before dividing by 255 rounds to the nearest value: a red
        // of 255 at alpha 0.5 has sa = 128, and over black gives (32640 + 127) / 255 = 128.
        Uint32 sa = (Uint32)(a * 255 + 0.5f), inv = 255 - sa;
        Uint32 r = (Uint32)(clamp01(color.r) * 255 + 0.5f) * sa,
               g = (Uint32)(clamp01(color.g) * 255 + 0.5f) * sa,
               b = (Uint32)(clamp01(color.b) * 255 + 0.5f) * sa;
        for (int yy = y0; yy < y1; ++yy) {
            Uint32* row = (Uint32*)((Uint8*)m_target->pixels + yy * m_target->pitch);
            for (int xx = x0; xx < x1; ++xx) {
                Uint32 d = row[xx];
                // The integer formula holds only over an opaque pixel. The others go to blendPixel
                // with the original colour, because it applies the state's alpha itself.
                if ((d >> 24) != 255) {
                    blendPixel(xx, yy, color, 1);
                    continue;
                }
                row[xx] = 0xFF000000u | (((r + ((d >> 16) & 0xFF) * inv + 127) / 255) << 16) |
                          (((g + ((d >> 8) & 0xFF) * inv + 127) / 255) << 8) |
                          ((b + (d & 0xFF) * inv + 127) / 255);
            }
        }
    }
    if (SDL_MUSTLOCK(m_target)) SDL_UnlockSurface(m_target);
}

void Canvas::fillRoundedRect(const UIRect& rect, float radius, const UIColor& color) {
    if (radius <= 0) {
        fillRect(rect, color);
        return;
    }
    UIPoint a = toDevice(rect.origin);
    float w = rect.width() * m_state.scale, h = rect.height() * m_state.scale;
    // The radius is held to half the shorter side, so an oversized one gives fully round ends
    // instead of a broken outline.
    float r = std::min(radius * m_state.scale, std::min(w, h) / 2);
    float cx = a.x + w / 2, cy = a.y + h / 2;
    shade(a.x, a.y, a.x + w, a.y + h, color, [=](float px, float py) {
        // Coverage falls from 1 to 0 across one pixel around the edge: half a pixel inside is
        // full, on the edge is 0.5, half a pixel outside is 0. Pixels wholly beyond the box are at
        // least that far out, so the box needs no margin.
        return clamp01(0.5f - roundedBoxDistance(px, py, cx, cy, w / 2, h / 2, r));
    });
}

void Canvas::strokeRoundedRect(const UIRect& rect, float radius, float lineWidth, const UIColor& color) {
    UIPoint a = toDevice(rect.origin);
    float w = rect.width() * m_state.scale, h = rect.height() * m_state.scale;
    float r = std::min(std::max(radius, 0.0f) * m_state.scale, std::min(w, h) / 2);
    float half = lineWidth * m_state.scale / 2;
    float cx = a.x + w / 2, cy = a.y + h / 2;
    // The stroke is centred on the outline and so reaches half its width outside the rectangle;
    // the extra pixel leaves room for the soft edge.
    shade(a.x - half - 1, a.y - half - 1, a.x + w + half + 1, a.y + h + half + 1, color,
          [=](float px, float py) {
              float d = std::fabs(roundedBoxDistance(px, py, cx, cy, w / 2, h / 2, r));
              // The absolute distance turns the filled shape into a band around its outline. With
              // a 2-pixel line, half is 1: coverage is full up to 0.5 from the outline, 0.5 at 1
              // and gone at 1.5.
              return clamp01(half + 0.5f - d);
          });
}

void Canvas::fillCircle(UIPoint centre, float radius, const UIColor& color) {
    UIPoint c = toDevice(centre);
    float r = radius * m_state.scale;
    shade(c.x - r - 1, c.y - r - 1, c.x + r + 1, c.y + r + 1, color, [=](float px, float py) {
        float d = std::sqrt((px - c.x) * (px - c.x) + (py - c.y) * (py - c.y)) - r;
        return clamp01(0.5f - d);
    });
}

void Canvas::strokeCircle(UIPoint centre, float radius, float lineWidth, const UIColor& color) {
    UIPoint c = toDevice(centre);
    float r = radius * m_state.scale, half = lineWidth * m_state.scale / 2;
    float ext = r + half + 1;
    shade(c.x - ext, c.y - ext, c.x + ext, c.y + ext, color, [=](float px, float py) {
        float d = std::fabs(std::sqrt((px - c.x) * (px - c.x) + (py - c.y) * (py - c.y)) - r);
        return clamp01(half + 0.5f - d);
    });
}

void Canvas::drawLine(UIPoint from, UIPoint to, float lineWidth, const UIColor& color) {
    UIPoint a = toDevice(from), b = toDevice(to);
    float half = lineWidth * m_state.scale / 2;
    shade(std::min(a.x, b.x) - half - 1, std::min(a.y, b.y) - half - 1, std::max(a.x, b.x) + half + 1,
          std::max(a.y, b.y) + half + 1, color, [=](float px, float py) {
              return clamp01(half + 0.5f - segmentDistance(px, py, a.x, a.y, b.x, b.y));
          });
}

void Canvas::strokeArc(UIPoint centre, float radius, float startAngle, float endAngle, float lineWidth,
                       const UIColor& color) {
    UIPoint c = toDevice(centre);
    float r = radius * m_state.scale, half = lineWidth * m_state.scale / 2;
    const float twoPi = 6.28318530718f;
    float span = endAngle - startAngle;
    // An end angle below the start means the arc runs through angle 0. From 5.5 to 0.5 the span is
    // -5 + 6.283, about 1.283.
    if (span < 0) span += twoPi;
    float ext = r + half + 1;
    float sx = c.x + r * std::cos(startAngle), sy = c.y + r * std::sin(startAngle);
    float ex = c.x + r * std::cos(startAngle + span), ey = c.y + r * std::sin(startAngle + span);
    shade(c.x - ext, c.y - ext, c.x + ext, c.y + ext, color, [=](float px, float py) {
        // The pixel's angle is measured from the start of the arc and brought into 0 to a full
        // turn, so one comparison with span tells whether it lies within the arc.
        float ang = std::atan2(py - c.y, px - c.x) - startAngle;
        while (ang < 0) ang += twoPi;
        while (ang >= twoPi) ang -= twoPi;
        float d;
        if (ang <= span) {
            d = std::fabs(std::sqrt((px - c.x) * (px - c.x) + (py - c.y) * (py - c.y)) - r);
        } else {
            // Outside the span the nearest part of the arc is one of its two end points; measuring
            // to them draws the round ends.
            float d1 = std::sqrt((px - sx) * (px - sx) + (py - sy) * (py - sy));
            float d2 = std::sqrt((px - ex) * (px - ex) + (py - ey) * (py - ey));
            d = std::min(d1, d2);
        }
        return clamp01(half + 0.5f - d);
    });
}

void Canvas::fillPolygon(const std::vector<UIPoint>& points, const UIColor& color) {
    // Fewer than three points enclose no area. This also keeps the box below from staying at its
    // starting extremes.
    if (points.size() < 3) return;
    std::vector<UIPoint> dev;
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (const UIPoint& p : points) {
        UIPoint d = toDevice(p);
        dev.push_back(d);
        x0 = std::min(x0, d.x);
        y0 = std::min(y0, d.y);
        x1 = std::max(x1, d.x);
        y1 = std::max(y1, d.y);
    }
    size_t n = dev.size();
    shade(x0 - 1, y0 - 1, x1 + 1, y1 + 1, color, [&](float px, float py) {
        bool inside = false;
        float best = 1e30f;
        // j trails i and starts at the last point, so the closing edge is included without the
        // caller repeating the first point.
        for (size_t i = 0, j = n - 1; i < n; j = i++) {
            const UIPoint& a = dev[i];
            const UIPoint& b = dev[j];
            // Each edge crossed by a ray to the right of the pixel centre flips the flag, which is
            // the even-odd rule. The strict comparison on both ends counts a shared vertex once
            // and skips horizontal edges, so b.y - a.y is not zero in the division.
            if ((a.y > py) != (b.y > py) && px < (b.x - a.x) * (py - a.y) / (b.y - a.y) + a.x)
                inside = !inside;
            best = std::min(best, segmentDistance(px, py, a.x, a.y, b.x, b.y));
        }
        float signedDist = inside ? -best : best;
        return clamp01(0.5f - signedDist);
    });
}

namespace {

// Bilinear scaling of a source rectangle to w x h, interpolating
// premultiplied so that transparent edges stay clean.
SDL_Surface* scaleSmooth(SDL_Surface* source, int sx, int sy, int sw, int sh, int w, int h) {
    SDL_Surface* out = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!out) return nullptr;
    float stepX = (float)sw / w, stepY = (float)sh / h;
    auto at = [&](int px, int py) {
        // Samples are held within the source rectangle, so its border is repeated and neighbouring
        // pixels of a larger image do not bleed in.
        px = std::min(std::max(px, sx), sx + sw - 1);
        py = std::min(std::max(py, sy), sy + sh - 1);
        return *(Uint32*)((Uint8*)source->pixels + py * source->pitch + px * 4);
    };
    for (int y = 0; y < h; ++y) {
        // Pixel centres are mapped to pixel centres. Reducing 4 rows to 2 gives stepY = 2, and row
        // 0 samples at 0.5 * 2 - 0.5 = 0.5, midway between source rows 0 and 1. Enlarging can give
        // a negative position, which is why floor is used rather than a plain cast.
        float fy = sy + (y + 0.5f) * stepY - 0.5f;
        int iy = (int)std::floor(fy);
        float ty = fy - iy;
        Uint32* row = (Uint32*)((Uint8*)out->pixels + y * out->pitch);
        for (int x = 0; x < w; ++x) {
            float fx = sx + (x + 0.5f) * stepX - 0.5f;
            int ix = (int)std::floor(fx);
            float tx = fx - ix;
            Uint32 q[4] = {at(ix, iy), at(ix + 1, iy), at(ix, iy + 1), at(ix + 1, iy + 1)};
            float wgt[4] = {(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
            float acc[4] = {0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                // Each colour is weighted by its alpha as well as its position, and divided by the
                // summed alpha afterwards. Halfway between opaque red and transparent black, red
                // sums to 127.5 and alpha to 0.5, giving red 255 at alpha 128 rather than a
                // darkened edge.
                float qa = (q[k] >> 24) / 255.0f * wgt[k];
                acc[0] += ((q[k] >> 16) & 0xFF) * qa;
                acc[1] += ((q[k] >> 8) & 0xFF) * qa;
                acc[2] += (q[k] & 0xFF) * qa;
                acc[3] += qa;
            }
            if (acc[3] <= 0) {
                row[x] = 0;
                continue;
            }
            Uint32 r = (Uint32)std::min(255.0f, acc[0] / acc[3] + 0.5f);
            Uint32 g = (Uint32)std::min(255.0f, acc[1] / acc[3] + 0.5f);
            Uint32 b = (Uint32)std::min(255.0f, acc[2] / acc[3] + 0.5f);
            Uint32 al = (Uint32)std::min(255.0f, acc[3] * 255 + 0.5f);
            row[x] = (al << 24) | (r << 16) | (g << 8) | b;
        }
    }
    return out;
}

// Scaled copies of images, kept across frames (the source is held by its
// reference count so its address cannot be reused while cached).
struct ScaledEntry {
    SDL_Surface* source;
    int sx, sy, sw, sh, w, h;
    SDL_Surface* scaled;
    uint64_t used;
};

class ScaledCache {
public:
    SDL_Surface* get(SDL_Surface* source, int sx, int sy, int sw, int sh, int w, int h) {
        // The tick orders entries by last use. The returned surface belongs to the cache: callers
        // must not free it, and a later call may evict it.
        ++m_tick;
        for (ScaledEntry& e : m_entries)
            if (e.source == source && e.sx == sx && e.sy == sy && e.sw == sw && e.sh == sh && e.w == w &&
                e.h == h) {
                e.used = m_tick;
                return e.scaled;
            }
        SDL_Surface* scaled = scaleSmooth(source, sx, sy, sw, sh, w, h);
        if (!scaled) return nullptr;
        // When full, the least recently used entry makes room. Scaling has already succeeded by
        // now, so a failure evicts nothing.
        if (m_entries.size() >= 96) {
            auto oldest =
                std::min_element(m_entries.begin(), m_entries.end(),
                                 [](const ScaledEntry& a, const ScaledEntry& b) { return a.used < b.used; });
            SDL_FreeSurface(oldest->scaled);
            SDL_FreeSurface(oldest->source);
            m_entries.erase(oldest);
        }
        // This reference is given back by the SDL_FreeSurface on the source at eviction.
        ++source->refcount;
        m_entries.push_back(ScaledEntry{source, sx, sy, sw, sh, w, h, scaled, m_tick});
        return scaled;
    }

private:
    std::vector<ScaledEntry> m_entries;
    uint64_t m_tick = 0;
};

ScaledCache& scaledCache() {
    static ScaledCache* cache = new ScaledCache();
    return *cache;
}

}  // namespace

void Canvas::blendBlock(SDL_Surface* source, int sx, int sy, int dx, int dy, int w, int h, float alpha,
                        const UIColor* tint) {
    Uint32 a = (Uint32)(clamp01(alpha) * 255 + 0.5f);
    bool tinted = tint && tint->a > 0;
    Uint32 tr = 0, tg = 0, tb = 0;
    if (tinted) {
        // The tint's own alpha joins the overall alpha, while the source alpha still shapes each
        // pixel below.
        a = (Uint32)(clamp01(alpha * tint->a) * 255 + 0.5f);
        tr = (Uint32)(clamp01(tint->r) * 255 + 0.5f);
        tg = (Uint32)(clamp01(tint->g) * 255 + 0.5f);
        tb = (Uint32)(clamp01(tint->b) * 255 + 0.5f);
    }
    for (int y = 0; y < h; ++y) {
        const Uint32* src = (const Uint32*)((const Uint8*)source->pixels + (sy + y) * source->pitch) + sx;
        Uint32* dst = (Uint32*)((Uint8*)m_target->pixels + (dy + y) * m_target->pitch) + dx;
        for (int x = 0; x < w; ++x) {
            Uint32 s = src[x];
            // Both factors run from 0 to 255, so their product is divided by 255 with rounding:
            // 128 at a = 128 gives (16384 + 127) / 255 = 64.
            Uint32 sa = ((s >> 24) * a + 127) / 255;
            if (sa == 0) continue;
            Uint32 r = tinted ? tr : (s >> 16) & 0xFF, g = tinted ? tg : (s >> 8) & 0xFF,
                   b = tinted ? tb : s & 0xFF;
            Uint32 d = dst[x];
            Uint32 da = d >> 24;
            if (sa == 255) {
                dst[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
            } else if (da == 255) {
                Uint32 inv = 255 - sa;
                Uint32 orr = (r * sa + ((d >> 16) & 0xFF) * inv + 127) / 255;
                Uint32 og = (g * sa + ((d >> 8) & 0xFF) * inv + 127) / 255;
                Uint32 ob = (b * sa + (d & 0xFF) * inv + 127) / 255;
                dst[x] = 0xFF000000u | (orr << 16) | (og << 8) | ob;
            } else {
                // A transparent destination (drawing into an image).
                float saved = m_state.alpha;
                // The alpha passed in already holds the state's alpha, which blendPixel would
                // multiply in a second time. It is set to 1 for the call and put back afterwards.
                m_state.alpha = 1;
                blendPixel(dx + x, dy + y, UIColor(r / 255.0f, g / 255.0f, b / 255.0f, sa / 255.0f), 1);
                m_state.alpha = saved;
            }
        }
    }
}

void Canvas::drawSurface(SDL_Surface* source, int sx, int sy, int sw, int sh, const UIRect& dest, float alpha,
                         const UIColor* tint, bool cacheScaled) {
    if (!source || isClippedOut() || sw <= 0 || sh <= 0) return;
    float a = clamp01(alpha) * m_state.alpha;
    if (a <= 0) return;
    int dx, dy, dw, dh;
    deviceRect(dest, &dx, &dy, &dw, &dh);
    if (dw <= 0 || dh <= 0) return;
    int x0 = std::max(dx, m_state.clipX0), y0 = std::max(dy, m_state.clipY0);
    int x1 = std::min(dx + dw, m_state.clipX1), y1 = std::min(dy + dh, m_state.clipY1);
    if (x1 <= x0 || y1 <= y0) return;
    // A source rectangle reaching past the image is cut to it, and what remains is still fitted to
    // the whole of dest.
    sx = std::max(0, std::min(sx, source->w - 1));
    sy = std::max(0, std::min(sy, source->h - 1));
    sw = std::min(sw, source->w - sx);
    sh = std::min(sh, source->h - sy);
    SDL_Surface* argb = source;
    SDL_Surface* converted = nullptr;
    if (source->format->format != SDL_PIXELFORMAT_ARGB8888) {
        converted = SDL_ConvertSurfaceFormat(source, SDL_PIXELFORMAT_ARGB8888, 0);
        if (!converted) return;
        argb = converted;
    }
    bool locked = SDL_MUSTLOCK(argb) && SDL_LockSurface(argb) == 0;
    if (SDL_MUSTLOCK(m_target)) SDL_LockSurface(m_target);
    if (sw == dw && sh == dh) {
        // At equal size the pixels are blended unscaled. The part cut off by the clip is skipped
        // in the source as well: with dx = -10 and the clip starting at 0, reading starts 10
        // pixels further in.
        blendBlock(argb, sx + (x0 - dx), sy + (y0 - dy), x0, y0, x1 - x0, y1 - y0, a, tint);
    } else {
        SDL_Surface* scaled = nullptr;
        SDL_Surface* temporary = nullptr;
        // A converted copy is not cached: it is made anew for each call, so its address could not
        // serve as a lasting key.
        if (cacheScaled && !converted) {
            scaled = scaledCache().get(argb, sx, sy, sw, sh, dw, dh);
        } else {
            // Only the visible part is stretched (SDL's linear stretch).
            temporary = SDL_CreateRGBSurfaceWithFormat(0, dw, dh, 32, SDL_PIXELFORMAT_ARGB8888);
            if (temporary) {
                SDL_Rect from = {sx, sy, sw, sh}, to = {0, 0, dw, dh};
                // If SDL declines the stretch, scaleSmooth does the work instead.
                if (SDL_SoftStretchLinear(argb, &from, temporary, &to) != 0) {
                    SDL_FreeSurface(temporary);
                    temporary = scaleSmooth(argb, sx, sy, sw, sh, dw, dh);
                }
            }
            scaled = temporary;
        }
        // The scaled surface has the full size of dest, so the offsets into it are simply those of
        // the visible part.
        if (scaled) blendBlock(scaled, x0 - dx, y0 - dy, x0, y0, x1 - x0, y1 - y0, a, tint);
        if (temporary) SDL_FreeSurface(temporary);
    }
    if (SDL_MUSTLOCK(m_target)) SDL_UnlockSurface(m_target);
    // Unlocking comes before freeing, since argb may be the converted copy itself.
    if (locked) SDL_UnlockSurface(argb);
    if (converted) SDL_FreeSurface(converted);
}
