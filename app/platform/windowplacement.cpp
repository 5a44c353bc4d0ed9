#include "windowplacement.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <string.h>
#include <stdio.h>

#include <algorithm>

#include "systemlog.h"

#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#define TAVIK_HAVE_X11 1
#endif

WindowPlacement::Rect WindowPlacement::fitInArea(const Rect& area, const Extents& frame, int width, int height) {
    int frameW = frame.left + frame.right, frameH = frame.top + frame.bottom;
    Rect r;
    r.w = std::max(1, std::min(width, area.w - frameW));
    r.h = std::max(1, std::min(height, area.h - frameH));
    r.x = area.x + std::max(0, (area.w - r.w - frameW) / 2) + frame.left;
    r.y = area.y + std::max(0, (area.h - r.h - frameH) / 2) + frame.top;
    return r;
}

void WindowPlacement::start(SDL_Window* window) {
    m_pending = window != nullptr;
}

#if TAVIK_HAVE_X11

namespace {

struct X11Window {
    Display* display = nullptr;
    ::Window window = 0;
};

bool x11Window(SDL_Window* window, X11Window* out) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
    out->display = info.info.x11.display;
    out->window = info.info.x11.window;
    return out->display != nullptr && out->window != 0;
}

// Up to `max` 32-bit items of the window's property `name` (format 32
// items arrive as longs); their count, or -1 when the property is unset or
// of another type.
int readProperty(const X11Window& x, const char* name, Atom type, long* items, int max) {
    Atom property = XInternAtom(x.display, name, False);
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.display, x.window, property, 0, max, False, type, &actualType, &format, &count,
                           &after, &data) != Success)
        return -1;
    int n = -1;
    if (data != nullptr && actualType == type && format == 32) {
        n = (int)std::min<unsigned long>(count, (unsigned long)max);
        memcpy(items, data, n * sizeof(long));
    }
    if (data != nullptr) XFree(data);
    return n;
}

bool frameExtents(const X11Window& x, WindowPlacement::Extents* e) {
    long v[4];
    if (readProperty(x, "_NET_FRAME_EXTENTS", XA_CARDINAL, v, 4) != 4) return false;
    // A frame cannot be negative or larger than any screen.
    for (long item : v)
        if (item < 0 || item > 4096) return false;
    e->left = (int)v[0];
    e->right = (int)v[1];
    e->top = (int)v[2];
    e->bottom = (int)v[3];
    return true;
}

// Where the window (without its frame) is on the screen now, as the X
// server has it.
bool clientRect(const X11Window& x, WindowPlacement::Rect* r) {
    XWindowAttributes attrs;
    ::Window child = 0;
    if (!XGetWindowAttributes(x.display, x.window, &attrs) ||
        !XTranslateCoordinates(x.display, x.window, attrs.root, 0, 0, &r->x, &r->y, &child))
        return false;
    r->w = attrs.width;
    r->h = attrs.height;
    return true;
}

// Waits a little for the window manager to act on a move: the window's
// rectangle once its corner has left `before`'s, or after 0.3 s.
WindowPlacement::Rect waitForMove(const X11Window& x, const WindowPlacement::Rect& before) {
    WindowPlacement::Rect now = before;
    Uint32 end = SDL_GetTicks() + 300;
    for (;;) {
        if (clientRect(x, &now) && (now.x != before.x || now.y != before.y)) return now;
        if (SDL_TICKS_PASSED(SDL_GetTicks(), end)) return now;
        SDL_Delay(10);
    }
}

bool frameInside(const WindowPlacement::Rect& r, const WindowPlacement::Extents& f,
                 const WindowPlacement::Rect& area) {
    return r.x - f.left >= area.x && r.y - f.top >= area.y && r.x + r.w + f.right <= area.x + area.w &&
           r.y + r.h + f.bottom <= area.y + area.h;
}

}  // namespace

bool WindowPlacement::update(SDL_Window* window) {
    if (!m_pending) return true;
    X11Window x;
    if (!x11Window(window, &x)) {
        m_pending = false;
        return true;
    }
    // The frame is known once the window manager has framed the window;
    // until then the window stays as made.
    Extents frame;
    if (!frameExtents(x, &frame) || frame.left + frame.right + frame.top + frame.bottom == 0) return false;
    m_pending = false;
    SDL_Rect usable;
    int display = SDL_GetWindowDisplayIndex(window);
    if (SDL_GetDisplayUsableBounds(display < 0 ? 0 : display, &usable) != 0) return true;
    Rect area;
    area.x = usable.x;
    area.y = usable.y;
    area.w = usable.w;
    area.h = usable.h;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    Rect target = fitInArea(area, frame, w, h);
    if (target.w != w || target.h != h) SDL_SetWindowSize(window, target.w, target.h);
    // SDL moves the frame's corner to the point asked less the frame it
    // knows of (none until it has read the window manager's answer), so
    // the window's corner lands at the point plus the difference. Where the
    // window really lands tells whether that held; the next request makes
    // up for what did not.
    int sdlTop = 0, sdlLeft = 0, sdlBottom = 0, sdlRight = 0;
    if (SDL_GetWindowBordersSize(window, &sdlTop, &sdlLeft, &sdlBottom, &sdlRight) != 0) sdlTop = sdlLeft = 0;
    int askX = target.x + sdlLeft - frame.left, askY = target.y + sdlTop - frame.top;
    Rect at;
    for (int attempt = 0; attempt < 3; ++attempt) {
        Rect before;
        if (!clientRect(x, &before)) return true;
        if (before.x == target.x && before.y == target.y) return true;
        SDL_SetWindowPosition(window, askX, askY);
        at = waitForMove(x, before);
        if (at.x == target.x && at.y == target.y) return true;
        if (at.x == before.x && at.y == before.y) break;  // not moved: nothing to learn from
        askX += target.x - at.x;
        askY += target.y - at.y;
    }
    if (frameInside(at, frame, area)) return true;
    APPLOG("window frame outside the work area: window %dx%d at %d,%d, frame %d/%d/%d/%d, area %dx%d at %d,%d",
           at.w, at.h, at.x, at.y, frame.left, frame.right, frame.top, frame.bottom, area.w, area.h, area.x,
           area.y);
    return true;
}

bool WindowPlacement::managerFullscreen(SDL_Window* window, bool* known) {
    *known = false;
    X11Window x;
    if (!x11Window(window, &x)) return false;
    long atoms[32];
    int n = readProperty(x, "_NET_WM_STATE", XA_ATOM, atoms, 32);
    *known = true;
    Atom fullscreen = XInternAtom(x.display, "_NET_WM_STATE_FULLSCREEN", False);
    for (int i = 0; i < n; ++i)
        if ((Atom)atoms[i] == fullscreen) return true;
    return false;
}

bool WindowPlacement::leaveManagerFullscreen(SDL_Window* window) {
    X11Window x;
    if (!x11Window(window, &x)) return false;
    XEvent e;
    memset(&e, 0, sizeof(e));
    e.xclient.type = ClientMessage;
    e.xclient.window = x.window;
    e.xclient.message_type = XInternAtom(x.display, "_NET_WM_STATE", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 0;  // remove
    e.xclient.data.l[1] = (long)XInternAtom(x.display, "_NET_WM_STATE_FULLSCREEN", False);
    e.xclient.data.l[3] = 1;  // asked by the application
    bool sent = XSendEvent(x.display, DefaultRootWindow(x.display), False,
                           SubstructureRedirectMask | SubstructureNotifyMask, &e) != 0;
    XFlush(x.display);
    return sent;
}

#else

bool WindowPlacement::update(SDL_Window*) {
    m_pending = false;
    return true;
}

bool WindowPlacement::managerFullscreen(SDL_Window*, bool* known) {
    *known = false;
    return false;
}

bool WindowPlacement::leaveManagerFullscreen(SDL_Window*) {
    return false;
}

#endif
