/*
 * Draws a view tree into an image that is kept from one call to the next. redrawArea turns the
 * views logged as redrawn since a generation into one pixel rectangle, and draw repaints either
 * everything or just such a rectangle. The for-screen and composing flags hold only while draw
 * runs; placeVideo relies on the first to record the video's place, which stays readable
 * afterwards.
 */
#include "treedrawing.h"

#include <algorithm>
#include <cmath>

#include "animator.h"
#include "canvas.h"
#include "redrawlog.h"
#include "videolayer.h"

namespace {

// Draws `view` and its subtree, with the canvas's current state as the
// superview's coordinates: what is on screen (the tweens' values), hidden
// and transparent views skipped.
void drawSubtree(View* view, Canvas& canvas) {
    if (view->isHidden()) return;
    AnimatedValues shown = view->presentation();
    float alpha = shown.alpha;
    if (alpha <= 0) return;
    UIRect f = shown.frame;
    float s = shown.scale;
    if (s <= 0) return;
    const ViewStyle& style = view->style();
    canvas.save();
    canvas.translate(f.x(), f.y());
    // Scales about the centre of the frame: at width 100 and scale 0.5, the left edge lands at 25
    // and the right edge at 75.
    if (s != 1) {
        canvas.translate(f.width() / 2, f.height() / 2);
        canvas.scale(s);
        canvas.translate(-f.width() / 2, -f.height() / 2);
    }
    canvas.multiplyAlpha(alpha);
    UIRect local(0, 0, f.width(), f.height());
    UIColor bg = shown.backgroundColor;
    if (bg.a > 0) canvas.fillRoundedRect(local, style.cornerRadius(), bg);
    if (style.clipsToBounds()) canvas.clipTo(local);
    // Only an empty clip prunes the subtree. Lying outside the superview's frame does not, because
    // a view that does not clip may show children there.
    if (!canvas.isClippedOut()) {
        view->draw(canvas);
        UIPoint origin = shown.boundsOrigin;
        canvas.save();
        // Shifts the children for scrolling: with a bounds origin of y 40, a child at y 50 is
        // drawn at y 10. The inner save keeps this shift away from the border.
        canvas.translate(-origin.x, -origin.y);
        for (View* child : view->subviews()) drawSubtree(child, canvas);
        canvas.restore();
    }
    // Drawn after the children so that it lies over them, and inset by half its width to stay
    // inside the frame.
    float border = style.borderWidth();
    if (border > 0 && style.borderColor().a > 0)
        canvas.strokeRoundedRect(local.insetBy(border / 2, border / 2), style.cornerRadius(), border,
                                 style.borderColor());
    canvas.restore();
}

}  // namespace

bool TreeDrawing::draw(View* root, UISize size, float scale, bool forScreen, bool composing,
                       const LayerTiles::Rect* area, int64_t* pixels) {
    int pw = (int)(size.width * scale + 0.5f), ph = (int)(size.height * scale + 0.5f);
    // A snapshot handed out keeps its pixels: then draw into a fresh surface.
    if (m_image.isNull() || m_image.pixelWidth() != pw || m_image.pixelHeight() != ph || m_image.isShared()) {
        m_image = Image::blank(size, scale);
        // A new image holds nothing of the earlier drawing, so repainting only a part would leave
        // the rest blank.
        area = nullptr;
    }
    if (m_image.isNull()) return false;
    ViewLayout::layOutTree(root);
    // Read after layout, whose changes this drawing shows, and before the views draw, so that a
    // change made while they do is not taken as shown.
    m_generation = RedrawLog::generation();
    m_animating = Animator::shared().hasRunning();
    // A part drawn again keeps the video's place (its view may lie outside).
    if (forScreen && !area) m_videoView = WeakView();
    m_forScreen = forScreen;
    m_composing = composing;
    Canvas canvas(m_image.surface(), scale);
    if (area) canvas.clipToPixels(area->x, area->y, area->w, area->h);
    // The opaque fill covers the old pixels, which would otherwise show through translucent views
    // when an area is repainted.
    canvas.fillRect(UIRect(0, 0, size.width, size.height), m_background.withAlpha(1));
    drawSubtree(root, canvas);
    // The holes stay in the image after drawing ends, so the flag is copied before it is cleared.
    m_holes = m_composing;
    m_composing = false;
    m_forScreen = false;
    *pixels = area ? (int64_t)area->w * area->h : (int64_t)pw * ph;
    return true;
}

bool TreeDrawing::redrawArea(View* root, float scale, uint64_t generation, LayerTiles::Rect* area) const {
    std::vector<View*> views;
    if (!RedrawLog::redrawnSince(generation, &views)) return false;
    int pw = m_image.pixelWidth(), ph = m_image.pixelHeight();
    // Starts inside out, so the first view sets all four edges and the result stays empty when no
    // view counts.
    int x0 = pw, y0 = ph, x1 = 0, y1 = 0;
    for (View* v : views) {
        // The view's rectangle in the window, and whether it is in this one.
        if (dynamic_cast<VideoLayer*>(v)) return false;  // the video's place may move
        UIRect r(0, 0, v->frame().size.width, v->frame().size.height);
        View* top = v;
        // Sums the frame origins up to the root, less each superview's scroll offset. A view at y
        // 60, in a superview at y 100 scrolled by 40, comes out at 60 - 40 + 100 = 120. The sum
        // holds only without scaling, so any other scale asks for a full redraw.
        for (View* cur = v; cur; cur = cur->superview()) {
            top = cur;
            if (cur->scale() != 1) return false;
            r.origin.x += cur->frame().origin.x;
            r.origin.y += cur->frame().origin.y;
            if (View* up = cur->superview()) {
                r.origin.x -= up->bounds().origin.x;
                r.origin.y -= up->bounds().origin.y;
            }
        }
        if (top != root) continue;
        // A point around it: strokes and anti-aliased edges.
        int rx0 = (int)std::floor((r.x() - 1) * scale), ry0 = (int)std::floor((r.y() - 1) * scale);
        // Rounded outwards: at scale 2, a view from x 10 to 30 covers pixels 18 to 62 with its
        // margin.
        int rx1 = (int)std::ceil((r.maxX() + 1) * scale), ry1 = (int)std::ceil((r.maxY() + 1) * scale);
        x0 = std::min(x0, std::max(0, rx0));
        y0 = std::min(y0, std::max(0, ry0));
        x1 = std::max(x1, std::min(pw, rx1));
        y1 = std::max(y1, std::min(ph, ry1));
    }
    *area = x1 > x0 && y1 > y0 ? LayerTiles::Rect{x0, y0, x1 - x0, y1 - y0} : LayerTiles::Rect{0, 0, 0, 0};
    return true;
}

void TreeDrawing::placeVideo(View* layer, int x, int y, int w, int h) {
    if (!m_forScreen || !dynamic_cast<VideoLayer*>(layer)) return;
    m_videoView = WeakView(layer);
    m_videoRect = LayerTiles::Rect{x, y, w, h};
}

// Casting a null view gives null, so a video view that has gone needs no separate check.
VideoLayer* TreeDrawing::videoLayer() const {
    return dynamic_cast<VideoLayer*>(m_videoView.get());
}
