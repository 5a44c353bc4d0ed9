// Software drawing into an SDL surface (32-bit ARGB). Callers draw in
// points; the canvas holds the current translation, scale, clip and alpha
// and turns points into pixels: this is the one place where the window's
// pixel scale is applied. The window renders into it both on screen and
// headless, so a PNG of a headless render shows what the window shows.
//
// Shapes (rounded rectangles, circles, rings, lines) are anti-aliased by
// their distance to each pixel centre; plain rectangles snap to whole
// pixels. Clipping is rectangular.
//
// One thread at a time (the main thread for the window).
#ifndef TAVIK_CANVAS_H
#define TAVIK_CANVAS_H

#include <vector>

#include "geometry.h"

struct SDL_Surface;

class Canvas {
public:
    // Draws into `target` (not owned), `pixelScale` pixels per point.
    Canvas(SDL_Surface* target, float pixelScale);

    SDL_Surface* target() const { return m_target; }
    float pixelScale() const { return m_pixelScale; }

    // State stack: translation, scale, clip and alpha.
    void save();
    void restore();
    void translate(float dx, float dy);
    // Scales what follows about the current origin.
    void scale(float factor);
    // Narrows the clip to `rect` (current coordinates).
    void clipTo(const UIRect& rect);
    // Narrows the clip to a rectangle of the target's pixels.
    void clipToPixels(int x, int y, int w, int h);
    void multiplyAlpha(float alpha);
    float alpha() const { return m_state.alpha; }
    // True when nothing drawn now could reach a pixel.
    bool isClippedOut() const;
    // Points per point of the current coordinates in pixels
    // (pixelScale times every scale applied).
    float currentScale() const { return m_state.scale; }

    // The pixel rectangle that `rect` covers, rounded to whole pixels.
    void deviceRect(const UIRect& rect, int* x, int* y, int* w, int* h) const;
    UIPoint toDevice(UIPoint p) const;

    void fillRect(const UIRect& rect, const UIColor& color);
    // Makes the pixels of `rect` (whole pixels, within the clip) fully
    // transparent: a hole for what is shown below the drawing.
    void clearRect(const UIRect& rect);
    void fillRoundedRect(const UIRect& rect, float radius, const UIColor& color);
    void strokeRoundedRect(const UIRect& rect, float radius, float lineWidth, const UIColor& color);
    void fillCircle(UIPoint centre, float radius, const UIColor& color);
    void strokeCircle(UIPoint centre, float radius, float lineWidth, const UIColor& color);
    // A line with round ends.
    void drawLine(UIPoint from, UIPoint to, float lineWidth, const UIColor& color);
    // An arc of a ring between two angles in radians (0 = right, clockwise
    // on screen), round ends.
    void strokeArc(UIPoint centre, float radius, float startAngle, float endAngle, float lineWidth,
                   const UIColor& color);
    // A convex or concave polygon, even-odd filled.
    void fillPolygon(const std::vector<UIPoint>& points, const UIColor& color);

    // Draws `source` (32-bit ARGB with alpha, not owned) from its pixel
    // rectangle `sx, sy, sw, sh` into `dest`, scaled smoothly, at the
    // current alpha times `alpha`. `tint` (when its alpha is above 0)
    // replaces the colour and keeps the shape (text). With `cacheScaled`
    // the scaled copy is kept for later frames (images that never change;
    // never for a surface whose pixels are rewritten, such as video).
    void drawSurface(SDL_Surface* source, int sx, int sy, int sw, int sh, const UIRect& dest, float alpha,
                     const UIColor* tint = nullptr, bool cacheScaled = false);

private:
    struct State {
        float ox, oy;                        // device position of the current origin
        float scale;                         // device pixels per current point
        int clipX0, clipY0, clipX1, clipY1;  // device clip, half-open
        float alpha;
    };

    // Blends a same-size block of `source` (at sx, sy) onto the device
    // rectangle dx, dy, w, h (already clipped).
    void blendBlock(SDL_Surface* source, int sx, int sy, int dx, int dy, int w, int h, float alpha,
                    const UIColor* tint);
    // Blends a colour with coverage 0..1 into one pixel.
    void blendPixel(int x, int y, const UIColor& color, float coverage);
    // Shades the pixels of a device-space box with a coverage function.
    template <typename Coverage>
    void shade(float x0, float y0, float x1, float y1, const UIColor& color, Coverage coverage);

    SDL_Surface* m_target;
    float m_pixelScale;
    State m_state;
    std::vector<State> m_stack;
};

#endif
