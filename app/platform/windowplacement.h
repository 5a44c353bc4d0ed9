// Where the window sits on an X11 desktop, and the window manager's own
// fullscreen. SDL knows neither well: what a window position means (the
// frame's corner or the window's) differs between SDL versions and depends
// on whether SDL has read the frame yet, and SDL does not track a
// fullscreen that the window manager made on its own (its key or menu, or
// another program's _NET_WM_STATE request).
//
// First placement: once the window manager has framed the window
// (_NET_FRAME_EXTENTS), the window is shrunk to fit the work area
// (_NET_WORKAREA) frame included and centred in it. Where the window really
// landed is then read back from the X server; a frame that sticks out of
// the work area is moved by the difference, at most twice.
//
// The window manager's fullscreen is read from _NET_WM_STATE, and left by
// asking the window manager to drop it, which puts back what it replaced
// (a maximised window comes back maximised).
//
// Without X11 (another SDL video driver) nothing is placed and the
// fullscreen questions answer "not known".
//
// Main thread only.
#ifndef TAVIK_WINDOWPLACEMENT_H
#define TAVIK_WINDOWPLACEMENT_H

struct SDL_Window;

class WindowPlacement {
public:
    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
    };
    // The window manager's frame around the window, in pixels.
    struct Extents {
        int left = 0, right = 0, top = 0, bottom = 0;
    };

    // The window (without its frame) at most `width` x `height` and at
    // least 1 x 1, shrunk so that the frame fits `area`, and placed so that
    // the frame is centred there.
    static Rect fitInArea(const Rect& area, const Extents& frame, int width, int height);

    // The window was just shown: the first placement starts.
    void start(SDL_Window* window);
    // Places the window once its frame is known; called on window events
    // until it is done. False while it still waits for the frame.
    bool update(SDL_Window* window);
    bool isPending() const { return m_pending; }

    // Whether the window manager shows `window` fullscreen; false with
    // *known false when that cannot be read.
    static bool managerFullscreen(SDL_Window* window, bool* known);
    // Asks the window manager to leave its fullscreen; false when that
    // cannot be asked here.
    static bool leaveManagerFullscreen(SDL_Window* window);

private:
    bool m_pending = false;
};

#endif
