// The application's window: a root view sized in points, drawn by the
// software canvas either into an SDL2 window on the display or into a
// headless image that can be saved as PNG. The pixel scale (pixels per
// point) is applied once, by the canvas. The window's real size is the
// screen the views lay out from: a resize, maximise or fullscreen sets the
// root view's frame again (autoresizing and layoutSubviews do the rest), as
// a rotation or a bigger device would; nothing is scaled as one picture.
//
// The window holds its parts by value: the Compositor puts the views and
// the video on screen (compositor.h), WindowInput hands mouse events to
// the views (windowinput.h), WindowPlacement fits the first window into
// the desktop's work area (windowplacement.h). The window itself opens,
// sizes and closes, reports its life cycle, handles keys and fullscreen,
// and runs the loop.
//
// Keys: Ctrl+Q asks to close as the close button does; F11 and f toggle
// fullscreen. Any other key goes to the topmost shown modal view when there
// is one (View::isModal; nothing behind it sees the key), else Esc leaves
// fullscreen, else onKeyDown. A fullscreen that the window manager made on
// its own counts as fullscreen too; leaving it gives back the window the
// window manager had before (maximised or not).
//
// Input: every event, real or made by a test, goes through handleEvent
// (SDL_Event in the render's pixels); the inject* helpers make such events.
//
// Life cycle: minimising or hiding the window, restoring it and asking to
// close it are reported through onLifecycle.
//
// run() is the main thread's loop when a window is on screen: it runs the
// main RunLoop's tasks and timers, SDL events, deferred view deletion, and
// draws only when something changed: the views (setNeedsDisplay), an
// animation, the window's size or exposure, or a new video picture.
//
// Main thread only.
#ifndef TAVIK_WINDOW_H
#define TAVIK_WINDOW_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "compositor.h"
#include "geometry.h"
#include "image.h"
#include "videolayer.h"
#include "view.h"
#include "windowinput.h"
#include "windowplacement.h"

union SDL_Event;
struct SDL_WindowEvent;
struct SDL_Window;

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
    void setBackgroundColor(const UIColor& color) { m_compositor.drawing().setBackground(color); }

    // Lays out and draws the whole tree into the headless image; the
    // result is what snapshot() returns and what the screen shows next.
    void render();
    // The last render (render() first when none was made).
    Image snapshot();
    bool savePng(const std::string& path);
    // A pixel of the last render, by point (its top-left pixel) or pixel.
    Pixel pixelAtPoint(UIPoint p);
    Pixel pixelAt(int x, int y);
    // What puts the pictures on screen, with its counts.
    const Compositor& compositor() const { return m_compositor; }

    // Video on screen (compositor.h). True while the tree is drawn for the
    // screen with the picture left to the renderer.
    bool composesVideo() const { return m_compositor.drawing().composesVideo(); }
    // True while the tree is drawn for the screen (composing or not).
    bool drawsForScreen() const { return m_compositor.drawing().drawsForScreen(); }
    // During such a drawing: `layer` (a view) shows its picture at x, y,
    // w, h (pixels of the drawing).
    void placeVideo(View* layer, int x, int y, int w, int h) {
        m_compositor.drawing().placeVideo(layer, x, y, w, h);
    }
    // A video view has a new picture: put on screen at the next turn of
    // the loop, without drawing the views when the renderer scales it.
    void videoFrameReady() { m_compositor.videoFrameReady(); }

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
    // A key press made by a test or tool (`modifiers`: SDL's KMOD_* bits).
    void injectKeyDown(int keyCode, int modifiers = 0);

    std::function<void(LifecycleEvent)> onLifecycle;
    // A key pressed (the SDL key code) that neither the window nor a modal
    // view took; true when it was taken.
    std::function<bool(int keyCode)> onKeyDown;

    // Fullscreen on the window's display (false headless).
    void setFullscreen(bool on);
    bool isFullscreen() const;

    // The mouse pointer: where it is, and hiding it while it stands still
    // (windowpointer.h; run and pump update it).
    WindowPointer& pointer() { return m_input.pointer(); }

    // The on-screen loop; returns when close() is called.
    void run();
    void close() { m_quit = true; }
    bool quitRequested() const { return m_quit; }
    // One turn of the loop without waiting (tools and tests with a
    // window): tasks, timers, events, deferred deletion, redraw if needed.
    void pump();

private:
    void keyDown(int keyCode, int modifiers);
    void windowEvent(const SDL_WindowEvent& event);
    // A shown / hidden event the window's current state contradicts.
    bool staleStateEvent(bool shown) const;
    void takeWindowSize();

    UISize m_size;
    float m_scale;
    std::unique_ptr<View> m_root;
    SDL_Window* m_window = nullptr;
    bool m_quit = false;
    // The window covers its display: the window manager's fullscreen
    // where it cannot be read from the window manager.
    bool m_managerFullscreen = false;
    WindowPlacement m_placement;
    Compositor m_compositor;
    WindowInput m_input;
};

#endif
