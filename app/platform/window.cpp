#include "window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "animator.h"
#include "appsettings.h"
#include "runloop.h"
#include "systemlog.h"
#include "windowicon.h"

namespace {

std::vector<Window*>& windows() {
    static std::vector<Window*>* list = new std::vector<Window*>();
    return *list;
}

// The topmost shown modal view under `v` (z-order: later subviews first,
// a view's subviews above it).
View* topModal(View* v) {
    if (v->isHidden()) return nullptr;
    const std::vector<View*>& subs = v->subviews();
    for (auto it = subs.rbegin(); it != subs.rend(); ++it)
        if (View* m = topModal(*it)) return m;
    return v->isModal() ? v : nullptr;
}

Uint32 wakeEventType() {
    static Uint32 type = SDL_RegisterEvents(1);
    return type;
}

}  // namespace

Window::Window(UISize size, float pixelScale)
    : m_size(size),
      m_scale(pixelScale > 0 ? pixelScale : 1),
      m_root(new View(UIRect(0, 0, size.width, size.height))) {
    m_root->m_tree.setWindow(this);
    windows().push_back(this);
}

Window::~Window() {
    std::vector<Window*>& list = windows();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    m_root->m_tree.setWindow(nullptr);
    m_root.reset();
    ViewTree::flushRemoved();
    // The renderer goes before the SDL window it draws into.
    m_compositor.detach();
    if (m_window) {
        SDL_DestroyWindow(m_window);
        RunLoop::main().setWakeHook(nullptr);
    }
}

UISize Window::sizeFromSettings() {
    const AppSettings& s = appSettings();
    int w = 0, h = 0;
    if (!s.windowSize.empty() && sscanf(s.windowSize.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0)
        return UISize((float)w, (float)h);
    return s.uiIdiom == "phone" ? UISize(667, 375) : UISize(1024, 768);
}

UISize Window::minimumSize() {
    return UISize(640, 360);
}

float Window::scaleFromSettings() {
    double v = atof(appSettings().windowScale.c_str());
    return v >= 0.25 && v <= 4 ? (float)v : 1.0f;
}

Window* Window::mainWindow() {
    return windows().empty() ? nullptr : windows().back();
}

void Window::render() {
    m_compositor.render(m_root.get(), m_size, m_scale);
}

Image Window::snapshot() {
    return m_compositor.snapshot(m_root.get(), m_size, m_scale);
}

bool Window::savePng(const std::string& path) {
    return snapshot().savePng(path);
}

Pixel Window::pixelAtPoint(UIPoint p) {
    return pixelAt((int)(p.x * m_scale), (int)(p.y * m_scale));
}

Pixel Window::pixelAt(int x, int y) {
    return snapshot().pixelAt(x, y);
}

void Window::resize(UISize size) {
    if (!(size.width >= 1 && size.height >= 1) || size == m_size) return;
    m_size = size;
    m_root->setFrame(UIRect(0, 0, size.width, size.height));
    m_compositor.invalidate();
}

void Window::takeWindowSize() {
    if (!m_window) return;
    int w = 0, h = 0;
    SDL_GetWindowSize(m_window, &w, &h);
    // The window manager's own fullscreen, told by size where the window
    // manager cannot be asked (isFullscreen): the window covers its display.
    SDL_Rect display;
    int index = SDL_GetWindowDisplayIndex(m_window);
    m_managerFullscreen =
        SDL_GetDisplayBounds(index < 0 ? 0 : index, &display) == 0 && w == display.w && h == display.h;
    resize(UISize(w / m_scale, h / m_scale));
}

bool Window::open(const std::string& title) {
    if (m_window) return true;
    if (!SDL_WasInit(SDL_INIT_VIDEO) && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        APPLOG("no display: %s", SDL_GetError());
        return false;
    }
    int pw = (int)(m_size.width * m_scale + 0.5f), ph = (int)(m_size.height * m_scale + 0.5f);
    // A first guess inside the usable area; the frame's own size is known
    // once the window is mapped (m_placement).
    SDL_Rect area;
    if (SDL_GetDisplayUsableBounds(0, &area) == 0 && area.w > 0 && area.h > 0) {
        pw = std::min(pw, area.w);
        ph = std::min(ph, area.h);
    }
    // Created hidden and shown once its renderer exists: a renderer that
    // needs another kind of window has SDL remake it, and a shown window
    // would be hidden and shown again, which reads as a minimise and a
    // restore at launch.
    m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, pw, ph,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!m_window) {
        APPLOG("window not created: %s", SDL_GetError());
        return false;
    }
    if (!m_compositor.attach(m_window)) {
        SDL_DestroyWindow(m_window);
        m_window = nullptr;
        return false;
    }
    m_input.pointer().setOnScreen(true);
    UISize least = minimumSize();
    SDL_SetWindowMinimumSize(m_window, (int)(least.width * m_scale + 0.5f),
                             (int)(least.height * m_scale + 0.5f));
    Image icon = drawWindowIcon(64);
    if (!icon.isNull()) SDL_SetWindowIcon(m_window, icon.surface());
    Uint32 wake = wakeEventType();
    RunLoop::main().setWakeHook([wake] {
        SDL_Event e;
        SDL_zero(e);
        e.type = wake;
        SDL_PushEvent(&e);
    });
    // The first drawing is made before the window is shown and put on
    // screen right after, so that it never shows the display's blank.
    present();
    SDL_ShowWindow(m_window);
    m_placement.start(m_window);
    m_placement.update(m_window);
    takeWindowSize();
    // The X server drops what was put in a window before it was mapped
    // (SDL_ShowWindow waits for that): the first drawing goes again now.
    present();
    return true;
}

void Window::present() {
    m_compositor.present(m_root.get(), m_size, m_scale, true);
}

bool Window::isInFront() const {
    if (!m_window) return false;
    Uint32 flags = SDL_GetWindowFlags(m_window);
    return (flags & (SDL_WINDOW_SHOWN | SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED | SDL_WINDOW_INPUT_FOCUS)) ==
           (SDL_WINDOW_SHOWN | SDL_WINDOW_INPUT_FOCUS);
}

void Window::raiseAndFocus() {
    if (!m_window) return;
    Uint32 flags = SDL_GetWindowFlags(m_window);
    if (flags & SDL_WINDOW_HIDDEN) SDL_ShowWindow(m_window);
    if (flags & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(m_window);
    SDL_RaiseWindow(m_window);
}

bool Window::staleStateEvent(bool shown) const {
    // SDL reads the X server's events in batches and sets the flags as it
    // goes, so they tell the latest state. A window restored by the
    // program passes through the window manager's old state (hidden,
    // minimised) on the way: such an event is over by the time it is read.
    if (!m_window) return false;
    bool shownNow = (SDL_GetWindowFlags(m_window) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
    return shownNow != shown;
}

void Window::keyDown(int keyCode, int modifiers) {
    bool ctrl = (modifiers & KMOD_CTRL) != 0;
    bool plain = (modifiers & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) == 0;
    if (ctrl && keyCode == SDLK_q) {
        if (onLifecycle)
            onLifecycle(CloseRequested);
        else
            close();
        return;
    }
    if (keyCode == SDLK_F11 || (plain && keyCode == SDLK_f)) {
        setFullscreen(!isFullscreen());
        return;
    }
    if (View* modal = topModal(m_root.get())) {
        modal->keyDown(keyCode);
        return;
    }
    if (keyCode == SDLK_ESCAPE && isFullscreen()) {
        setFullscreen(false);
        return;
    }
    if (onKeyDown) onKeyDown(keyCode);
}

void Window::setFullscreen(bool on) {
    if (!m_window || on == isFullscreen()) return;
    if (!on && !(SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN)) {
        // The window manager's own fullscreen, which SDL does not note.
        // Asked to leave it, the window manager puts back the state it
        // replaced (maximised or not); the new size arrives as an event.
        if (WindowPlacement::leaveManagerFullscreen(m_window)) return;
        // Where it cannot be asked, SDL is told first, so that leaving asks
        // the window manager to leave.
        SDL_SetWindowFullscreen(m_window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    }
    if (SDL_SetWindowFullscreen(m_window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0)
        APPLOG("fullscreen %s: %s", on ? "on" : "off", SDL_GetError());
    m_managerFullscreen = false;
    takeWindowSize();
}

bool Window::isFullscreen() const {
    if (!m_window) return false;
    if (SDL_GetWindowFlags(m_window) & SDL_WINDOW_FULLSCREEN) return true;
    bool known = false;
    bool manager = WindowPlacement::managerFullscreen(m_window, &known);
    return known ? manager : m_managerFullscreen;
}

void Window::handleEvent(const SDL_Event& e) {
    if (m_input.handle(e, m_root.get(), m_scale)) return;
    switch (e.type) {
        case SDL_KEYDOWN:
            keyDown(e.key.keysym.sym, e.key.keysym.mod);
            break;
        case SDL_WINDOWEVENT:
            windowEvent(e.window);
            break;
        case SDL_QUIT:
            if (onLifecycle)
                onLifecycle(CloseRequested);
            else
                close();
            break;
        default:
            break;
    }
}

void Window::windowEvent(const SDL_WindowEvent& e) {
    if (m_window && m_placement.isPending()) m_placement.update(m_window);
    switch (e.event) {
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_HIDDEN:
            if (onLifecycle && !staleStateEvent(false)) onLifecycle(Minimized);
            break;
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_SHOWN:
            if (onLifecycle && !staleStateEvent(true)) onLifecycle(Restored);
            break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (onLifecycle) onLifecycle(FocusLost);
            break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            if (onLifecycle) onLifecycle(FocusGained);
            break;
        case SDL_WINDOWEVENT_CLOSE:
            if (onLifecycle)
                onLifecycle(CloseRequested);
            else
                close();
            break;
        case SDL_WINDOWEVENT_EXPOSED:
            m_compositor.invalidate();
            break;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (e.windowID == (m_window ? SDL_GetWindowID(m_window) : 0)) takeWindowSize();
            break;
        default:
            break;
    }
}

void Window::injectMouseDown(UIPoint p, int clicks) {
    handleEvent(WindowInput::buttonEvent(true, p, clicks, m_scale));
}

void Window::injectMouseMove(UIPoint p) {
    handleEvent(WindowInput::motionEvent(p, m_input.isTouching(), m_scale));
}

void Window::injectMouseUp(UIPoint p, int clicks) {
    handleEvent(WindowInput::buttonEvent(false, p, clicks, m_scale));
}

void Window::injectClick(UIPoint p, int clicks) {
    injectMouseDown(p, clicks);
    injectMouseUp(p, clicks);
}

void Window::injectWheel(UIPoint p, float x, float y) {
    handleEvent(WindowInput::wheelEvent(p, x, y, m_scale));
}

void Window::injectKeyDown(int keyCode, int modifiers) {
    handleEvent(WindowInput::keyEvent(keyCode, modifiers));
}

void Window::pump() {
    RunLoop& loop = RunLoop::main();
    loop.runPending();
    if (m_window) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) handleEvent(e);
    }
    ViewTree::flushRemoved();
    m_input.pointer().update();
    if (m_window && m_compositor.needsRedraw()) m_compositor.present(m_root.get(), m_size, m_scale, false);
}

void Window::run() {
    RunLoop& loop = RunLoop::main();
    if (!loop.isBound()) loop.bindToCurrentThread();
    m_quit = false;
    while (!m_quit) {
        loop.runPending();
        ViewTree::flushRemoved();
        if (m_quit) break;
        m_input.pointer().update();
        if (m_compositor.needsRedraw()) m_compositor.present(m_root.get(), m_size, m_scale, false);
        int64_t next = loop.msUntilNextTimer();
        int timeout = Animator::shared().hasRunning() ? 16 : 500;
        if (next >= 0 && next < timeout) timeout = (int)next;
        if (loop.pendingTaskCount() > 0) timeout = 0;
        SDL_Event e;
        if (SDL_WaitEventTimeout(&e, timeout)) {
            handleEvent(e);
            while (SDL_PollEvent(&e)) handleEvent(e);
        }
    }
}
