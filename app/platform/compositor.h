// Puts a window's pictures on screen. The views are drawn (TreeDrawing)
// into an image that goes to an ARGB streaming texture, uploaded only
// where the views changed. While a video view shows a picture, the image
// leaves the picture's rectangle transparent; the compositor uploads each
// new picture once (VideoTexture), draws it into that rectangle and the
// views' texture over it. A new picture alone draws no view.
//
// Views that only asked to be drawn again (setNeedsDisplay, a spinner's
// turn) are drawn again alone, within the rectangle they cover; with a
// renderer that keeps its picture between presents (the software one)
// only that rectangle, or the picture's, is put together again. The
// image over the video is kept in tiles (LayerTiles): opaque parts are
// copied, half-transparent ones blended, transparent ones skipped.
// Headless renders, snapshots and renderers without YUV textures draw the
// picture in software, as every other view.
//
// Owned by the Window (by value). attach() makes the renderer for the
// window's SDL window; detach() frees it, and must come before that
// window is destroyed. Main thread only.
#ifndef TAVIK_COMPOSITOR_H
#define TAVIK_COMPOSITOR_H

#include <stdint.h>

#include "geometry.h"
#include "image.h"
#include "layertiles.h"
#include "treedrawing.h"
#include "videotexture.h"

class View;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

class Compositor {
public:
    Compositor() {}
    ~Compositor() { detach(); }
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Makes the renderer for `window` (SDL's software renderer where
    // OpenGL would be drawn by the CPU anyway). False, logged, when none
    // can be made.
    bool attach(SDL_Window* window);
    void detach();

    // The tree `root` (`size` points, `scale` pixels per point) drawn
    // headless, the picture in software.
    void render(View* root, UISize size, float scale);
    // The last drawing (drawn again in software when there is none or it
    // has holes for the video).
    Image snapshot(View* root, UISize size, float scale);
    // Puts the views (drawn again when they changed, or `force`) and the
    // newest picture on screen; headless, renders.
    void present(View* root, UISize size, float scale, bool force);
    // Something to put on screen: the views changed, a new picture, or
    // everything was invalidated.
    bool needsRedraw() const;
    // Everything is drawn and put on screen again at the next present (a
    // new size, an exposed window).
    void invalidate() { m_forceViews = true; }
    // A video view has a new picture: it goes on screen at the next turn of
    // the loop.
    void videoFrameReady();

    TreeDrawing& drawing() { return m_drawing; }
    const TreeDrawing& drawing() const { return m_drawing; }
    // Drawings of the view tree and pictures put on screen so far (tests
    // and benches tell idle from busy by them).
    uint64_t renderCount() const { return m_renderCount; }
    uint64_t presentCount() const { return m_presentCount; }
    // Pixels of the last drawing for the screen (the whole window, or only
    // what views asked to redraw).
    int64_t lastDrawnPixels() const { return m_lastDrawnPixels; }

private:
    void drawTree(View* root, UISize size, float scale, bool forScreen,
                  const LayerTiles::Rect* area = nullptr);
    bool viewsChanged() const;
    // Draws the views for the screen again and uploads what changed to
    // the texture (`damage`; `whole` when all of it). False when there is
    // nothing to show.
    bool updateDrawing(View* root, UISize size, float scale, bool* whole, LayerTiles::Rect* damage);
    // Puts on screen the views where they changed (`views`, pixels) and
    // the picture (`video`: there is one; `newPicture`: it changed).
    void compose(LayerTiles::Rect views, bool video, bool newPicture);
    // The same, run by run, with the picture already at its place's size.
    void composePieces(const LayerTiles::Rect& views, bool video, bool newPicture);
    // Black in `area` around `hole`.
    void fillAround(const LayerTiles::Rect& area, const LayerTiles::Rect& hole);
    // The image's `run`, copied or blended as its tiles' kind says.
    void copyDrawing(const LayerTiles::Rect& run, LayerTiles::Kind kind);
    // Blends the image's `run` straight into the window's pixels (the
    // software renderer); false when that cannot be done here.
    bool blendDrawing(const LayerTiles::Rect& run);

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    // The renderer keeps its picture between presents: only what changed
    // is put together again.
    bool m_keepsTarget = false;
    TreeDrawing m_drawing;
    // The image on the screen's texture: a snapshot drawn in software
    // since leaves the screen's drawing as it was.
    SDL_Texture* m_texture = nullptr;
    bool m_textureHasHoles = false;
    // The image holds what the texture holds (views may be drawn again in
    // part).
    bool m_imageOnScreen = false;
    LayerTiles m_tiles;
    // What the texture shows.
    uint64_t m_shownGeneration = 0;
    bool m_shownAnimating = false;
    bool m_forceViews = false;
    bool m_videoPending = false;
    VideoTexture m_video;
    uint64_t m_renderCount = 0;
    uint64_t m_presentCount = 0;
    int64_t m_lastDrawnPixels = 0;
};

#endif
