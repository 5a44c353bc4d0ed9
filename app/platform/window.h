// The application's window: a root view sized in points, drawn by the
// software canvas either into an SDL2 window on the display or into a
// headless surface that can be saved as PNG. The pixel scale (pixels per
// point) is applied once, by the canvas. The window's real size is the
// screen the views lay out from: a resize, maximise or fullscreen sets the
// root view's frame again (autoresizing and layoutSubviews do the rest), as
// a rotation or a bigger device would; nothing is scaled as one picture.
//
// Keys: Ctrl+Q asks to close as the close button does; F11 and f toggle
// fullscreen. Any other key goes to the topmost shown modal view when there
// is one (View::isModal; nothing behind it sees the key), else Esc leaves
// fullscreen, else onKeyDown. A fullscreen that the window manager made on
// its own counts as fullscreen too; leaving it gives back the window the
// window manager had before (maximised or not).
//
// Placement: the first window's frame is fitted into the desktop's work
// area and centred there (windowplacement.h).
//
// Pointer: with pointerMayHide set, the pointer hides after
// kPointerHideSeconds without movement while it says yes for the pointer's
// place, and shows again on movement.
//
// Input: every mouse event, real or made by a test, goes through
// handleEvent (SDL_Event in the render's pixels). The left button is the
// finger: down / motion / up become touches began / moved / ended on the
// view under the pointer (see Touch in view.h); the gesture recognizers of
// that view and its ancestors see them first (gesturerecognizer.h). The
// wheel scrolls the scroll view under the pointer. The inject* helpers make
// those SDL events for tests and tools.
//
// Life cycle: minimising or hiding the window, restoring it and asking to
// close it are reported through onLifecycle.
//
// run() is the main thread's loop when a window is on screen: it runs the
// main RunLoop's tasks and timers, SDL events, deferred view deletion, and
// draws only when something changed: the views (setNeedsDisplay), an
// animation, the window's size or exposure, or a new video picture.
//
// Video on screen: a view that shows planar YUV pictures (a VideoLayer)
// has the renderer scale them. While the window composes for the screen
// (composesVideo), such a view leaves its picture's rectangle transparent
// in the drawing and places itself (placeVideo); the window uploads each
// new picture once into a YUV streaming texture (or, when the CPU draws,
// scaled to its place in the window's own format: VideoScaler), draws it
// into that rectangle and the drawing (an ARGB texture, uploaded only when the views
// changed) over it. A new picture alone (videoFrameReady) draws no view.
// Views that only asked to be drawn again (setNeedsDisplay, a spinner's
// turn) are drawn again alone, within the rectangle they cover; with a
// renderer that keeps its picture between presents (the software one)
// only that rectangle, or the video's, is put together again. The drawing
// over the video is kept in tiles (LayerTiles): opaque parts are copied,
// half-transparent ones blended, transparent ones skipped.
// Headless renders, snapshots and renderers without YUV textures draw the
// picture in software as every other view.
//
// Main thread only.
#ifndef TAVIK_WINDOW_H
#define TAVIK_WINDOW_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "geometry.h"
#include "image.h"
#include "layertiles.h"
#include "videoscaler.h"
#include "view.h"
#include "windowplacement.h"

class GestureRecognizer;
class TapGestureRecognizer;
union SDL_Event;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

// The pictures of a video view, 4:2:0 planar in I420 plane order.
struct VideoPlanes {
    const uint8_t* planes[3];
    int pitches[3];
    int width, height;  // the visible part
    bool fullRange;     // JPEG levels (J420)
    // The picture's identity: the same non-zero serial and epoch as the
    // picture uploaded last is not uploaded again.
    uint64_t serial, epoch;
};

class VideoLayer {
public:
    virtual ~VideoLayer() {}
    // Calls `upload` with the newest picture (under its producer's lock);
    // false when there is none to show.
    virtual bool uploadVideo(const std::function<bool(const VideoPlanes&)>& upload) = 0;
    // The picture uploaded last reached the screen.
    virtual void videoPresented() = 0;
};

class Window {
public:
    enum LifecycleEvent { Minimized, Restored, CloseRequested, FocusLost, FocusGained };

    // `size` in points; `pixelScale` pixels per point.
    Window(UISize size, float pixelScale = 1);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // The size and scale from the settings window_size / window_scale /
    // ui_idiom.
    static UISize sizeFromSettings();
    // The smallest window, in points, at which every screen still fits.
    static UISize minimumSize();
    static float scaleFromSettings();
    // The window screens measure against: the last one made and still
    // alive (null when none).
    static Window* mainWindow();

    View* rootView() const { return m_root.get(); }
    UISize size() const { return m_size; }
    float pixelScale() const { return m_scale; }
    void setBackgroundColor(const UIColor& color) { m_background = color; }

    // Lays out and draws the whole tree into the headless surface; the
    // result is what snapshot() returns and what the screen shows next.
    void render();
    // The last render (render() first when none was made).
    Image snapshot();
    bool savePng(const std::string& path);
    // A pixel of the last render, by point (its top-left pixel) or pixel.
    Pixel pixelAtPoint(UIPoint p);
    Pixel pixelAt(int x, int y);
    // Milliseconds the last render took.
    double lastRenderMs() const { return m_lastRenderMs; }
    // Renders of the view tree and pictures put on screen so far (tests
    // and benches tell idle from busy by them).
    uint64_t renderCount() const { return m_renderCount; }
    uint64_t presentCount() const { return m_presentCount; }
    // Pixels of the drawing the last drawing of the views for the screen
    // covered (the whole window, or only what views asked to redraw).
    int64_t lastDrawnPixels() const { return m_lastDrawnPixels; }

    // Video on screen (see above). True while the tree is drawn for the
    // screen with the picture left to the renderer.
    bool composesVideo() const { return m_composing; }
    // True while the tree is drawn for the screen (composing or not).
    bool drawsForScreen() const { return m_screenRender; }
    // During such a drawing: `layer` (a view) shows its picture in
    // `deviceRect` (pixels of the drawing).
    void placeVideo(View* layer, int x, int y, int w, int h);
    // A video view has a new picture: put on screen at the next turn of
    // the loop, without drawing the views when the renderer scales it.
    void videoFrameReady();

    // The screen size the views lay out from changes (a window resized
    // by the user, or a test): the root view takes the new size.
    void resize(UISize size);

    // On screen. False (and logged) when there is no display. Without a
    // window_size setting the window is made as large as the default
    // size allows within the display's usable area, its frame included.
    bool open(const std::string& title);
    bool isOpen() const { return m_window != nullptr; }
    // Renders and shows the picture.
    void present();
    // On screen, neither minimised nor hidden, and holding the keyboard
    // focus: what the person is looking at. False when not open.
    bool isInFront() const;
    // Shows the window again if hidden, restores it if minimised, raises
    // it and asks for the focus (the window manager has the last word).
    // The life-cycle events follow as usual. Nothing when not open.
    void raiseAndFocus();

    // One input path for real and made-up events.
    void handleEvent(const SDL_Event& event);
    void injectMouseDown(UIPoint p, int clicks = 1);
    void injectMouseMove(UIPoint p);
    void injectMouseUp(UIPoint p, int clicks = 1);
    // A click: down and up at `p`.
    void injectClick(UIPoint p, int clicks = 1);
    // Wheel steps (SDL's sign: y > 0 scrolls up) with the pointer at `p`.
    void injectWheel(UIPoint p, float x, float y);

    std::function<void(LifecycleEvent)> onLifecycle;
    // A key pressed (the SDL key code) that neither the window nor a modal
    // view took; true when it was taken.
    std::function<bool(int keyCode)> onKeyDown;
    // A key press made by a test or tool (`modifiers`: SDL's KMOD_* bits).
    void injectKeyDown(int keyCode, int modifiers = 0);

    // Fullscreen on the window's display (false headless).
    void setFullscreen(bool on);
    bool isFullscreen() const;

    // Pointer hiding: asked with the pointer's place in points.
    std::function<bool(UIPoint)> pointerMayHide;
    static const double kPointerHideSeconds;
    bool isPointerHidden() const { return m_pointerHidden; }
    // Where the pointer was last seen (moved, or turning the wheel), in
    // points.
    UIPoint pointerLocation() const { return m_pointer; }
    // Hides or shows the pointer as pointerMayHide and the time since the
    // last movement say (run and pump call it).
    void updatePointer();

    // The on-screen loop; returns when close() is called.
    void run();
    void close() { m_quit = true; }
    bool quitRequested() const { return m_quit; }
    // One turn of the loop without waiting (tools and tests with a
    // window): tasks, timers, events, deferred deletion, redraw if needed.
    void pump();

    // Points of content per wheel step.
    static const float kWheelStep;

private:
    struct HeldEnd {
        Touch touch;
        WeakView target;
        GestureRecognizer* recognizer;
    };
    struct Participant {
        WeakView owner;
        GestureRecognizer* recognizer;
    };

    bool alive(const Participant& p) const;
    void touchDown(UIPoint p, int clicks);
    void touchMove(UIPoint p);
    void touchUp(UIPoint p);
    void deliver(View* view, const Touch& touch);
    void releaseHeld(GestureRecognizer* recognizer, bool asEnded);
    void wheel(UIPoint p, float dx, float dy);
    bool needsRedraw() const;
    bool viewsChanged() const;
    // Draws the tree into m_frame; `composing`: video left to the renderer.
    // `area` (pixels; null for all): the views drawn again within it only.
    void renderTree(bool forScreen, const LayerTiles::Rect* area = nullptr);
    // The pixels that the views asking to be redrawn since the drawing on
    // screen cover (empty: none in this window); false when the whole tree
    // must be drawn again.
    bool redrawArea(LayerTiles::Rect* area);
    // Puts on screen the drawing where the views changed (`views`, pixels)
    // and the picture (`video`: there is one; `newPicture`: it changed).
    void compose(LayerTiles::Rect views, bool video, bool newPicture);
    // The same, run by run, with the picture already at its place's size.
    void composePieces(const LayerTiles::Rect& views, bool video, bool newPicture);
    // Black in `area` around `hole`.
    void fillAround(const LayerTiles::Rect& area, const LayerTiles::Rect& hole);
    // The drawing's `run`, copied or blended as its tiles' kind says.
    void copyDrawing(const LayerTiles::Rect& run, LayerTiles::Kind kind);
    // Blends the drawing's `run` straight into the window's pixels (the
    // software renderer); false when that cannot be done here.
    bool blendDrawing(const LayerTiles::Rect& run);
    // Puts the views (drawn again when they changed, or `force`) and the
    // newest video picture on screen.
    void presentFrame(bool force);
    bool uploadVideoPlanes(const VideoPlanes& planes);
    // A shown / hidden event the window's current state contradicts.
    bool staleStateEvent(bool shown) const;
    double nowSeconds() const;
    void keyDown(int keyCode, int modifiers);
    void takeWindowSize();
    void setPointerHidden(bool hidden);

    UISize m_size;
    float m_scale;
    UIColor m_background = UIColor::white();
    std::unique_ptr<View> m_root;
    Image m_frame;
    double m_lastRenderMs = 0;
    uint64_t m_drawnGeneration = 0;
    bool m_drawnAnimating = false;
    bool m_frameComposed = false;  // m_frame has holes for the video
    // m_texture has them: a snapshot drawn in software since leaves the
    // screen's drawing as it was.
    bool m_textureComposed = false;
    uint64_t m_renderCount = 0;
    uint64_t m_presentCount = 0;
    // What the drawing's texture holds.
    uint64_t m_shownGeneration = 0;
    bool m_shownAnimating = false;
    bool m_composing = false;
    bool m_screenRender = false;
    bool m_forceViews = false;
    bool m_composeUnsupported = false;  // no YUV texture: software video
    bool m_videoPending = false;
    // m_frame holds what m_texture holds (views may be drawn again in part).
    bool m_frameOnScreen = false;
    // The renderer keeps its picture between presents: only what changed is
    // put together again.
    bool m_keepsTarget = false;
    LayerTiles m_tiles;
    int64_t m_lastDrawnPixels = 0;
    bool m_videoUploaded = false;  // the last upload was a new picture
    uint64_t m_videoSerial = 0, m_videoEpoch = 0;
    // Drawn by the CPU: the texture format the picture is scaled into
    // (the window's), or 0 to leave the scaling to the renderer.
    uint32_t m_scaledVideoFormat = 0;
    VideoScaler m_scaler;
    WeakView m_videoView;
    int m_videoX = 0, m_videoY = 0, m_videoW = 0, m_videoH = 0;  // pixels
    SDL_Texture* m_videoTexture = nullptr;
    int m_videoTextureW = 0, m_videoTextureH = 0;
    bool m_videoFullRange = false;

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Texture* m_texture = nullptr;
    bool m_quit = false;
    // The window covers its display: the window manager's fullscreen
    // where it cannot be read from the window manager.
    bool m_managerFullscreen = false;
    WindowPlacement m_placement;

    // The touch sequence in progress (one pointer).
    bool m_touchActive = false;
    Touch m_touch;
    WeakView m_touchView;
    std::vector<Participant> m_participants;
    GestureRecognizer* m_capturer = nullptr;
    std::vector<HeldEnd> m_held;
    UIPoint m_pointer;
    double m_pointerMovedAt = 0;
    bool m_pointerHidden = false;
};

#endif
