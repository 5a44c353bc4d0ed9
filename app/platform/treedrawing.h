// A window's drawing: its view tree laid out and drawn by the software
// canvas into one image, whole or only within a rectangle of pixels (the
// views that asked to be drawn again). While the tree is drawn for the
// screen with the picture left to the renderer (composesVideo), a video
// view leaves its picture's rectangle transparent and reports it
// (placeVideo); the Compositor then puts the picture there.
//
// Owned by the Compositor (by value). Main thread only.
#ifndef TAVIK_TREEDRAWING_H
#define TAVIK_TREEDRAWING_H

#include <stdint.h>

#include "geometry.h"
#include "image.h"
#include "layertiles.h"
#include "view.h"

class VideoLayer;

class TreeDrawing {
public:
    void setBackground(const UIColor& color) { m_background = color; }

    // Lays out `root` and draws it at `size` points, `scale` pixels per
    // point. `forScreen`: for the window on screen; `composing`: with the
    // video left to the renderer. `area` (pixels; null for all): only the
    // views within it are drawn again, unless the image had to be made
    // anew. False when no image could be made; else `pixels` says how many
    // were drawn.
    bool draw(View* root, UISize size, float scale, bool forScreen, bool composing,
              const LayerTiles::Rect* area, int64_t* pixels);
    // The pixels that the views of `root`'s tree which asked to be drawn
    // again after `generation` cover (empty when none of them is in this
    // tree); false when anything else changed and the whole tree must be
    // drawn again.
    bool redrawArea(View* root, float scale, uint64_t generation, LayerTiles::Rect* area) const;

    const Image& image() const { return m_image; }
    // The image has transparent holes where the video goes.
    bool hasVideoHoles() const { return m_holes; }
    // The display generation and animation state the last drawing showed.
    uint64_t generation() const { return m_generation; }
    bool showedAnimation() const { return m_animating; }

    // While drawing: for the screen, and with the picture left to the
    // renderer.
    bool drawsForScreen() const { return m_forScreen; }
    bool composesVideo() const { return m_composing; }
    // During such a drawing: `layer` (a view) shows its picture at x, y,
    // w, h (pixels of the image). Other views and other times are ignored.
    void placeVideo(View* layer, int x, int y, int w, int h);
    // The video view placed last (null when none, or gone) and its place.
    VideoLayer* videoLayer() const;
    const LayerTiles::Rect& videoRect() const { return m_videoRect; }

private:
    UIColor m_background = UIColor::white();
    Image m_image;
    bool m_holes = false;
    uint64_t m_generation = 0;
    bool m_animating = false;
    bool m_forScreen = false;
    bool m_composing = false;
    WeakView m_videoView;
    LayerTiles::Rect m_videoRect{0, 0, 0, 0};
};

#endif
