#include "window.h"

#include <SDL2/SDL.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "animator.h"
#include "appsettings.h"
#include "canvas.h"
#include "clock.h"
#include "gesturerecognizer.h"
#include "pixelblend.h"
#include "runloop.h"
#include "systemlog.h"
#include "windowicon.h"
#include "windowplacement.h"

const float Window::kWheelStep = 40;
const double Window::kPointerHideSeconds = 2.0;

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

// True when `renderer` is OpenGL rasterised by the CPU (Mesa's llvmpipe
// or softpipe): its context is current after creation.
bool softwareOpenGl(SDL_Renderer* renderer) {
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(renderer, &info) != 0 || strncmp(info.name, "opengl", 6) != 0) return false;
    typedef const unsigned char* (*GetString)(unsigned);
    GetString getString = (GetString)SDL_GL_GetProcAddress("glGetString");
    const unsigned char* name = getString ? getString(0x1F01 /* GL_RENDERER */) : nullptr;
    if (name == nullptr) return false;
    const char* text = (const char*)name;
    return strstr(text, "llvmpipe") || strstr(text, "softpipe") || strstr(text, "Software Rasterizer");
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
    m_root->m_window = this;
    windows().push_back(this);
    m_pointerMovedAt = nowSeconds();
}

Window::~Window() {
    std::vector<Window*>& list = windows();
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    for (HeldEnd& h : m_held) h.recognizer = nullptr;
    m_root->m_window = nullptr;
    m_root.reset();
    View::flushRemovedViews();
    if (m_texture) SDL_DestroyTexture(m_texture);
    if (m_videoTexture) SDL_DestroyTexture(m_videoTexture);
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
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
    renderTree(false);
}

void Window::renderTree(bool forScreen, const LayerTiles::Rect* area) {
    auto start = std::chrono::steady_clock::now();
    int pw = (int)(m_size.width * m_scale + 0.5f), ph = (int)(m_size.height * m_scale + 0.5f);
    // A snapshot handed out keeps its pixels: then draw into a fresh surface.
    if (m_frame.isNull() || m_frame.pixelWidth() != pw || m_frame.pixelHeight() != ph || m_frame.isShared()) {
        m_frame = Image::blank(m_size, m_scale);
        area = nullptr;
    }
    if (m_frame.isNull()) return;
    m_root->layoutTree();
    m_drawnGeneration = View::displayGeneration();
    m_drawnAnimating = Animator::shared().hasRunning();
    // A part drawn again keeps the video's place (its view may lie outside).
    if (forScreen && !area) m_videoView = WeakView();
    m_screenRender = forScreen;
    m_composing = forScreen && !m_composeUnsupported;
    Canvas canvas(m_frame.surface(), m_scale);
    if (area) canvas.clipToPixels(area->x, area->y, area->w, area->h);
    canvas.fillRect(UIRect(0, 0, m_size.width, m_size.height), m_background.withAlpha(1));
    m_root->render(canvas);
    m_frameComposed = m_composing;
    m_frameOnScreen = false;
    m_composing = false;
    m_screenRender = false;
    ++m_renderCount;
    if (forScreen) m_lastDrawnPixels = area ? (int64_t)area->w * area->h : (int64_t)pw * ph;
    m_lastRenderMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool Window::redrawArea(LayerTiles::Rect* area) {
    std::vector<View*> views;
    if (!View::redrawnSince(m_shownGeneration, &views)) return false;
    int pw = m_frame.pixelWidth(), ph = m_frame.pixelHeight();
    int x0 = pw, y0 = ph, x1 = 0, y1 = 0;
    for (View* v : views) {
        // The view's rectangle in the window, and whether it is in this one.
        if (dynamic_cast<VideoLayer*>(v)) return false;  // the video's place may move
        UIRect r(0, 0, v->m_frame.size.width, v->m_frame.size.height);
        View* top = v;
        for (View* cur = v; cur; cur = cur->m_superview) {
            top = cur;
            if (cur->m_scale != 1) return false;
            r.origin.x += cur->m_frame.origin.x;
            r.origin.y += cur->m_frame.origin.y;
            if (View* up = cur->m_superview) {
                r.origin.x -= up->m_boundsOrigin.x;
                r.origin.y -= up->m_boundsOrigin.y;
            }
        }
        if (top != m_root.get()) continue;
        // A point around it: strokes and anti-aliased edges.
        int rx0 = (int)std::floor((r.x() - 1) * m_scale), ry0 = (int)std::floor((r.y() - 1) * m_scale);
        int rx1 = (int)std::ceil((r.maxX() + 1) * m_scale), ry1 = (int)std::ceil((r.maxY() + 1) * m_scale);
        x0 = std::min(x0, std::max(0, rx0));
        y0 = std::min(y0, std::max(0, ry0));
        x1 = std::max(x1, std::min(pw, rx1));
        y1 = std::max(y1, std::min(ph, ry1));
    }
    *area = x1 > x0 && y1 > y0 ? LayerTiles::Rect{x0, y0, x1 - x0, y1 - y0} : LayerTiles::Rect{0, 0, 0, 0};
    return true;
}

void Window::placeVideo(View* layer, int x, int y, int w, int h) {
    if (!m_screenRender || !dynamic_cast<VideoLayer*>(layer)) return;
    m_videoView = WeakView(layer);
    m_videoX = x;
    m_videoY = y;
    m_videoW = w;
    m_videoH = h;
}

void Window::videoFrameReady() {
    m_videoPending = true;
    // Without YUV textures the picture is drawn with the views.
    if (m_composeUnsupported) m_forceViews = true;
}

Image Window::snapshot() {
    // A drawing for the screen lacks the video: drawn again in software.
    if (m_frame.isNull() || m_frameComposed) render();
    return m_frame;
}

bool Window::savePng(const std::string& path) {
    return snapshot().savePng(path);
}

void Window::resize(UISize size) {
    if (!(size.width >= 1 && size.height >= 1) || size == m_size) return;
    m_size = size;
    m_root->setFrame(UIRect(0, 0, size.width, size.height));
    m_drawnGeneration = 0;
    m_forceViews = true;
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

Pixel Window::pixelAtPoint(UIPoint p) {
    return pixelAt((int)(p.x * m_scale), (int)(p.y * m_scale));
}

Pixel Window::pixelAt(int x, int y) {
    return snapshot().pixelAt(x, y);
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
    m_renderer = SDL_CreateRenderer(m_window, -1, 0);
    if (m_renderer && softwareOpenGl(m_renderer)) {
        // OpenGL drawn by the CPU (no GPU, as under Xvfb) costs more than
        // SDL's own software renderer, whose frames go to the X server
        // directly.
        SDL_DestroyRenderer(m_renderer);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        m_renderer = nullptr;
    }
    if (!m_renderer) m_renderer = SDL_CreateRenderer(m_window, -1, SDL_RENDERER_SOFTWARE);
    if (m_renderer) {
        SDL_RendererInfo info;
        if (SDL_GetRendererInfo(m_renderer, &info) == 0) {
            APPLOG("renderer: %s", info.name);
            m_keepsTarget = strcmp(info.name, "software") == 0;
            // The CPU scales the picture straight into the window's format.
            Uint32 format = SDL_GetWindowPixelFormat(m_window);
            bool native = false;
            for (Uint32 i = 0; i < info.num_texture_formats; ++i) native |= info.texture_formats[i] == format;
            if (m_keepsTarget && native && VideoScaler::supports(format)) m_scaledVideoFormat = format;
        }
    }
    if (!m_renderer) {
        APPLOG("renderer not created: %s", SDL_GetError());
        SDL_DestroyWindow(m_window);
        m_window = nullptr;
        return false;
    }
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
    presentFrame(true);
    SDL_ShowWindow(m_window);
    m_placement.start(m_window);
    m_placement.update(m_window);
    takeWindowSize();
    // The X server drops what was put in a window before it was mapped
    // (SDL_ShowWindow waits for that): the first drawing goes again now.
    presentFrame(true);
    return true;
}

void Window::present() {
    presentFrame(true);
}

bool Window::uploadVideoPlanes(const VideoPlanes& p) {
    if (p.width <= 0 || p.height <= 0) return false;
    // Drawn by the CPU, the picture is scaled to its place here in one
    // pass, and the renderer only copies it; else the renderer scales it.
    bool scaled = m_scaledVideoFormat != SDL_PIXELFORMAT_UNKNOWN;
    int tw = scaled ? m_videoW : p.width, th = scaled ? m_videoH : p.height;
    if (tw <= 0 || th <= 0) return false;
    if (m_videoTexture && p.serial != 0 && p.serial == m_videoSerial && p.epoch == m_videoEpoch &&
        m_videoTextureW == tw && m_videoTextureH == th && m_videoFullRange == p.fullRange)
        return true;  // on the texture already
    if (!m_videoTexture || m_videoTextureW != tw || m_videoTextureH != th ||
        m_videoFullRange != p.fullRange) {
        if (m_videoTexture) SDL_DestroyTexture(m_videoTexture);
        // Full-range video (J420) converts with the JPEG equations; the
        // mode is also set before each drawing (some renderers read it then).
        SDL_SetYUVConversionMode(p.fullRange ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_AUTOMATIC);
        m_videoTexture =
            SDL_CreateTexture(m_renderer, scaled ? m_scaledVideoFormat : (uint32_t)SDL_PIXELFORMAT_IYUV,
                              SDL_TEXTUREACCESS_STREAMING, tw, th);
        m_videoSerial = m_videoEpoch = 0;
        if (!m_videoTexture) {
            APPLOG("no video texture (%s): video drawn in software", SDL_GetError());
            m_composeUnsupported = true;
            m_forceViews = true;
            return false;
        }
        m_videoTextureW = tw;
        m_videoTextureH = th;
        m_videoFullRange = p.fullRange;
    }
    bool ok;
    if (scaled) {
        void* pixels = nullptr;
        int pitch = 0;
        ok = SDL_LockTexture(m_videoTexture, nullptr, &pixels, &pitch) == 0;
        if (ok) {
            ok = m_scaler.scale(p, m_scaledVideoFormat, tw, th, static_cast<uint8_t*>(pixels), pitch);
            SDL_UnlockTexture(m_videoTexture);
        }
    } else {
        SDL_SetYUVConversionMode(p.fullRange ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_AUTOMATIC);
        ok = SDL_UpdateYUVTexture(m_videoTexture, nullptr, p.planes[0], p.pitches[0], p.planes[1],
                                  p.pitches[1], p.planes[2], p.pitches[2]) == 0;
    }
    if (!ok) {
        m_videoSerial = m_videoEpoch = 0;
        return false;
    }
    m_videoSerial = p.serial;
    m_videoEpoch = p.epoch;
    m_videoUploaded = true;
    return true;
}

namespace {

LayerTiles::Rect unite(const LayerTiles::Rect& a, const LayerTiles::Rect& b) {
    if (a.w <= 0 || a.h <= 0) return b;
    if (b.w <= 0 || b.h <= 0) return a;
    int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

LayerTiles::Rect intersect(const LayerTiles::Rect& a, const LayerTiles::Rect& b) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return x1 > x0 && y1 > y0 ? LayerTiles::Rect{x0, y0, x1 - x0, y1 - y0} : LayerTiles::Rect{0, 0, 0, 0};
}

bool isEmpty(const LayerTiles::Rect& r) {
    return r.w <= 0 || r.h <= 0;
}

SDL_Rect sdlRect(const LayerTiles::Rect& r) {
    return SDL_Rect{r.x, r.y, r.w, r.h};
}

}  // namespace

void Window::presentFrame(bool force) {
    if (!m_window) {
        render();
        return;
    }
    LayerTiles::Rect damage{0, 0, 0, 0};
    bool whole = force || m_forceViews || !m_texture;
    bool drawViews = force || m_forceViews || !m_texture || viewsChanged();
    if (drawViews) {
        // Only views that asked to be drawn again, in the rectangle they
        // cover, while nothing else changed since the drawing on screen.
        LayerTiles::Rect area;
        bool partial = !whole && m_frameOnScreen && !m_frame.isShared() && !Animator::shared().hasRunning() &&
                       !m_shownAnimating;
        if (partial) {
            m_root->layoutTree();
            partial = redrawArea(&area);
        }
        m_forceViews = false;
        if (partial) {
            if (!isEmpty(area)) {
                renderTree(true, &area);
                SDL_Surface* s = m_frame.surface();
                SDL_Rect r = sdlRect(area);
                SDL_UpdateTexture(m_texture, &r, (const uint8_t*)s->pixels + area.y * s->pitch + area.x * 4,
                                  s->pitch);
                m_tiles.classify(s, area);
                damage = area;
            }
            m_frameOnScreen = true;
            m_shownGeneration = View::displayGeneration();
            m_shownAnimating = false;
        } else {
            renderTree(true);
            if (m_frame.isNull()) return;
            SDL_Surface* s = m_frame.surface();
            int tw = 0, th = 0;
            if (m_texture) SDL_QueryTexture(m_texture, nullptr, nullptr, &tw, &th);
            if (!m_texture || tw != s->w || th != s->h) {
                if (m_texture) SDL_DestroyTexture(m_texture);
                m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888,
                                              SDL_TEXTUREACCESS_STREAMING, s->w, s->h);
                if (!m_texture) return;
            }
            SDL_UpdateTexture(m_texture, nullptr, s->pixels, s->pitch);
            m_textureComposed = m_frameComposed;
            m_frameOnScreen = true;
            // Composed, the drawing has transparent holes over the video.
            m_tiles.reset(s->w, s->h);
            if (m_textureComposed) m_tiles.classify(s, LayerTiles::Rect{0, 0, s->w, s->h});
            m_shownGeneration = m_drawnGeneration;
            m_shownAnimating = m_drawnAnimating;
            whole = true;
        }
    }
    VideoLayer* layer = dynamic_cast<VideoLayer*>(m_videoView.get());
    bool video = false;
    m_videoUploaded = false;
    if (layer && m_textureComposed)
        video = layer->uploadVideo([this](const VideoPlanes& p) { return uploadVideoPlanes(p); });
    m_videoPending = false;
    if (m_composeUnsupported && m_textureComposed) {
        // The renderer has no YUV textures: everything again in software.
        presentFrame(true);
        return;
    }
    int tw = 0, th = 0;
    SDL_QueryTexture(m_texture, nullptr, nullptr, &tw, &th);
    if (whole) damage = LayerTiles::Rect{0, 0, tw, th};
    bool newPicture = video && m_videoUploaded;
    if (isEmpty(damage) && !newPicture) return;  // nothing on screen changed
    compose(damage, video, newPicture);
    SDL_RenderPresent(m_renderer);
    ++m_presentCount;
    if (layer && video) layer->videoPresented();
}

void Window::compose(LayerTiles::Rect views, bool video, bool newPicture) {
    int tw = 0, th = 0;
    SDL_QueryTexture(m_texture, nullptr, nullptr, &tw, &th);
    const LayerTiles::Rect all{0, 0, tw, th};
    const LayerTiles::Rect picture{m_videoX, m_videoY, m_videoW, m_videoH};
    if (!m_keepsTarget) views = all;  // the renderer's buffers are not kept: all again
    views = intersect(views, all);
    // A picture scaled to its place can be copied piece by piece.
    bool pieces = m_keepsTarget && m_textureComposed && m_scaledVideoFormat != 0 &&
                  (!video || (m_videoTextureW == picture.w && m_videoTextureH == picture.h));
    if (pieces) {
        composePieces(views, video, newPicture);
        return;
    }
    LayerTiles::Rect damage = newPicture ? intersect(unite(views, picture), all) : views;
    LayerTiles::Rect seen = intersect(damage, picture);
    // The picture under opaque views need not be drawn; a piece of it
    // scaled alone can land a pixel off from the rest: the whole of it.
    bool drawVideo = video && m_textureComposed && !isEmpty(seen) && !m_tiles.opaqueOver(seen);
    if (drawVideo) damage = intersect(unite(damage, picture), all);
    SDL_Rect clip = sdlRect(damage);
    SDL_RenderSetClipRect(m_renderer, &clip);
    if (!m_textureComposed) {
        SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
        SDL_RenderCopy(m_renderer, m_texture, &clip, &clip);
        SDL_RenderSetClipRect(m_renderer, nullptr);
        return;
    }
    // Black where neither the picture nor an opaque view covers.
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    fillAround(damage, drawVideo ? picture : LayerTiles::Rect{0, 0, 0, 0});
    if (drawVideo) {
        SDL_SetYUVConversionMode(m_videoFullRange ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_AUTOMATIC);
        SDL_Rect rect = sdlRect(picture);
        SDL_RenderCopy(m_renderer, m_videoTexture, nullptr, &rect);
    }
    // One drawing pixel per window pixel: the layout has the window's size.
    m_tiles.forEachRun(
        damage, [this](const LayerTiles::Rect& run, LayerTiles::Kind kind) { copyDrawing(run, kind); });
    SDL_RenderSetClipRect(m_renderer, nullptr);
}

void Window::composePieces(const LayerTiles::Rect& views, bool video, bool newPicture) {
    const LayerTiles::Rect picture{m_videoX, m_videoY, m_videoW, m_videoH};
    bool viewsChanged = !isEmpty(views);
    LayerTiles::Rect area = views;
    if (newPicture) area = unite(area, picture);
    SDL_Rect clip = sdlRect(area);
    SDL_RenderSetClipRect(m_renderer, &clip);
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    // Tile run by tile run: where the views changed, everything; where only
    // the picture did, the picture and what is blended over it. Opaque
    // views hide the picture: the screen keeps them as they are.
    m_tiles.forEachRun(
        area,
        [&](const LayerTiles::Rect& run, LayerTiles::Kind kind) {
            if (kind == LayerTiles::Opaque) {
                if (viewsChanged) copyDrawing(run, kind);
                return;
            }
            LayerTiles::Rect shown = video ? intersect(run, picture) : LayerTiles::Rect{0, 0, 0, 0};
            if (viewsChanged) fillAround(run, shown);
            if (isEmpty(shown)) {
                if (viewsChanged && kind == LayerTiles::Mixed) copyDrawing(run, kind);
                return;
            }
            SDL_Rect from = {shown.x - picture.x, shown.y - picture.y, shown.w, shown.h};
            SDL_Rect to = sdlRect(shown);
            SDL_RenderCopy(m_renderer, m_videoTexture, &from, &to);
            // Blended once: over the new piece of picture, or over the whole
            // run when it was drawn again from black.
            if (kind == LayerTiles::Mixed) copyDrawing(viewsChanged ? run : shown, kind);
        },
        true);
    SDL_RenderSetClipRect(m_renderer, nullptr);
}

void Window::fillAround(const LayerTiles::Rect& area, const LayerTiles::Rect& hole) {
    if (isEmpty(hole)) {
        SDL_Rect r = sdlRect(area);
        SDL_RenderFillRect(m_renderer, &r);
        return;
    }
    const LayerTiles::Rect bands[4] = {{area.x, area.y, area.w, hole.y - area.y},
                                       {area.x, hole.y + hole.h, area.w, area.y + area.h - hole.y - hole.h},
                                       {area.x, hole.y, hole.x - area.x, hole.h},
                                       {hole.x + hole.w, hole.y, area.x + area.w - hole.x - hole.w, hole.h}};
    for (const LayerTiles::Rect& band : bands) {
        LayerTiles::Rect b = intersect(band, area);
        if (isEmpty(b)) continue;
        SDL_Rect r = sdlRect(b);
        SDL_RenderFillRect(m_renderer, &r);
    }
}

void Window::copyDrawing(const LayerTiles::Rect& run, LayerTiles::Kind kind) {
    if (kind == LayerTiles::Mixed && blendDrawing(run)) return;
    SDL_SetTextureBlendMode(m_texture, kind == LayerTiles::Opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_Rect r = sdlRect(run);
    SDL_RenderCopy(m_renderer, m_texture, &r, &r);
}

bool Window::blendDrawing(const LayerTiles::Rect& run) {
    // The software renderer draws into the window's surface: once what is
    // queued is drawn, the drawing (the texture's copy in m_frame) is
    // blended there directly, four pixels at a time.
    if (!m_keepsTarget || !m_frameOnScreen || m_frame.isNull()) return false;
    SDL_Surface* drawing = m_frame.surface();
    SDL_Surface* target = SDL_GetWindowSurface(m_window);
    if (target == nullptr || SDL_MUSTLOCK(target) || drawing->format->format != SDL_PIXELFORMAT_ARGB8888)
        return false;
    Uint32 format = target->format->format;
    if (format != SDL_PIXELFORMAT_RGB888 && format != SDL_PIXELFORMAT_ARGB8888) return false;
    LayerTiles::Rect r = intersect(
        run, LayerTiles::Rect{0, 0, std::min(target->w, drawing->w), std::min(target->h, drawing->h)});
    if (isEmpty(r)) return true;
    if (SDL_RenderFlush(m_renderer) != 0) return false;
    for (int y = r.y; y < r.y + r.h; ++y) {
        const uint32_t* from = reinterpret_cast<const uint32_t*>(
            static_cast<const uint8_t*>(drawing->pixels) + y * drawing->pitch);
        uint32_t* to = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(target->pixels) + y * target->pitch);
        blendOver(from + r.x, to + r.x, r.w);
    }
    return true;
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

double Window::nowSeconds() const {
    return appClock().monotonicMs() / 1000.0;
}

void Window::injectKeyDown(int keyCode, int modifiers) {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = keyCode;
    e.key.keysym.mod = (Uint16)modifiers;
    handleEvent(e);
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

void Window::setPointerHidden(bool hidden) {
    m_pointerHidden = hidden;
    if (m_window) SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
}

void Window::updatePointer() {
    bool hide =
        pointerMayHide && nowSeconds() - m_pointerMovedAt >= kPointerHideSeconds && pointerMayHide(m_pointer);
    if (hide != m_pointerHidden) setPointerHidden(hide);
}

void Window::handleEvent(const SDL_Event& e) {
    switch (e.type) {
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button != SDL_BUTTON_LEFT) break;
            touchDown(UIPoint(e.button.x / m_scale, e.button.y / m_scale), e.button.clicks);
            break;
        case SDL_MOUSEMOTION:
            m_pointer = UIPoint(e.motion.x / m_scale, e.motion.y / m_scale);
            m_pointerMovedAt = nowSeconds();
            if (m_pointerHidden) setPointerHidden(false);
            if (m_touchActive) touchMove(m_pointer);
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button != SDL_BUTTON_LEFT) break;
            touchUp(UIPoint(e.button.x / m_scale, e.button.y / m_scale));
            break;
        case SDL_KEYDOWN:
            keyDown(e.key.keysym.sym, e.key.keysym.mod);
            break;
        case SDL_MOUSEWHEEL: {
            float x = e.wheel.preciseX, y = e.wheel.preciseY;
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                x = -x;
                y = -y;
            }
            UIPoint at(e.wheel.mouseX / m_scale, e.wheel.mouseY / m_scale);
            // Content follows the wheel: a turn up (y > 0) shows what is above.
            wheel(at, -x * kWheelStep, -y * kWheelStep);
            break;
        }
        case SDL_WINDOWEVENT:
            if (m_window && m_placement.isPending()) m_placement.update(m_window);
            switch (e.window.event) {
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
                    m_drawnGeneration = 0;
                    m_forceViews = true;
                    break;
                case SDL_WINDOWEVENT_SIZE_CHANGED:
                    if (e.window.windowID == (m_window ? SDL_GetWindowID(m_window) : 0)) takeWindowSize();
                    break;
                default:
                    break;
            }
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

namespace {

SDL_Event buttonEvent(bool down, UIPoint p, int clicks, float scale) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = (Uint8)clicks;
    e.button.x = (Sint32)(p.x * scale);
    e.button.y = (Sint32)(p.y * scale);
    return e;
}

}  // namespace

void Window::injectMouseDown(UIPoint p, int clicks) {
    handleEvent(buttonEvent(true, p, clicks, m_scale));
}

void Window::injectMouseMove(UIPoint p) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.state = m_touchActive ? SDL_BUTTON_LMASK : 0;
    e.motion.x = (Sint32)(p.x * m_scale);
    e.motion.y = (Sint32)(p.y * m_scale);
    handleEvent(e);
}

void Window::injectMouseUp(UIPoint p, int clicks) {
    handleEvent(buttonEvent(false, p, clicks, m_scale));
}

void Window::injectClick(UIPoint p, int clicks) {
    injectMouseDown(p, clicks);
    injectMouseUp(p, clicks);
}

void Window::injectWheel(UIPoint p, float x, float y) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.x = (Sint32)x;
    e.wheel.y = (Sint32)y;
    e.wheel.preciseX = x;
    e.wheel.preciseY = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = (Sint32)(p.x * m_scale);
    e.wheel.mouseY = (Sint32)(p.y * m_scale);
    handleEvent(e);
}

bool Window::alive(const Participant& p) const {
    View* owner = p.owner.get();
    if (!owner) return false;
    const std::vector<GestureRecognizer*>& list = owner->gestureRecognizers();
    return std::find(list.begin(), list.end(), p.recognizer) != list.end();
}

void Window::deliver(View* view, const Touch& touch) {
    if (!view) return;
    switch (touch.phase) {
        case Touch::Began:
            view->touchesBegan(touch);
            break;
        case Touch::Moved:
        case Touch::Stationary:
            view->touchesMoved(touch);
            break;
        case Touch::Ended:
            view->touchesEnded(touch);
            break;
        case Touch::Cancelled:
            view->touchesCancelled(touch);
            break;
    }
}

void Window::releaseHeld(GestureRecognizer* recognizer, bool asEnded) {
    std::vector<HeldEnd> release;
    for (size_t i = 0; i < m_held.size();) {
        if (m_held[i].recognizer == recognizer) {
            release.push_back(m_held[i]);
            m_held.erase(m_held.begin() + i);
        } else {
            ++i;
        }
    }
    for (HeldEnd& h : release) {
        h.touch.phase = asEnded ? Touch::Ended : Touch::Cancelled;
        deliver(h.target.get(), h.touch);
    }
}

void Window::touchDown(UIPoint p, int clicks) {
    if (m_touchActive) touchUp(m_touch.windowLocation);
    View* hit = m_root->hitTest(p);
    m_touchActive = true;
    m_capturer = nullptr;
    m_touch = Touch();
    m_touch.phase = Touch::Began;
    m_touch.windowLocation = p;
    m_touch.previousWindowLocation = p;
    m_touch.tapCount = clicks > 0 ? clicks : 1;
    m_touch.timestamp = nowSeconds();
    m_touch.view = hit;
    m_touchView = WeakView(hit);
    m_participants.clear();
    for (View* v = hit; v; v = v->superview())
        for (GestureRecognizer* r : v->gestureRecognizers()) {
            if (!r->isEnabled()) continue;
            if (r->shouldReceiveTouch && !r->shouldReceiveTouch(*r, m_touch)) continue;
            m_participants.push_back(Participant{WeakView(v), r});
        }
    // Recognizers waiting for a next click that this touch is not for give up.
    std::vector<GestureRecognizer*> waiting;
    for (const HeldEnd& h : m_held)
        if (std::find(waiting.begin(), waiting.end(), h.recognizer) == waiting.end())
            waiting.push_back(h.recognizer);
    for (GestureRecognizer* r : waiting) {
        bool participates = false;
        for (const Participant& part : m_participants)
            if (part.recognizer == r) participates = true;
        if (!participates) {
            r->touchCancelled(m_touch);
            releaseHeld(r, true);
        }
    }
    for (Participant& part : m_participants) {
        if (!alive(part)) continue;
        GestureRecognizer* r = part.recognizer;
        if (r->state() != GestureRecognizer::Possible) r->reset();
        if (TapGestureRecognizer* tap = dynamic_cast<TapGestureRecognizer*>(r))
            tap->onFailed = [this](TapGestureRecognizer& t) { releaseHeld(&t, true); };
        r->touchBegan(m_touch);
    }
    deliver(m_touchView.get(), m_touch);
}

void Window::touchMove(UIPoint p) {
    m_touch.previousWindowLocation = m_touch.windowLocation;
    m_touch.windowLocation = p;
    m_touch.phase = Touch::Moved;
    m_touch.timestamp = nowSeconds();
    if (m_capturer) {
        for (Participant& part : m_participants)
            if (part.recognizer == m_capturer && alive(part)) m_capturer->touchMoved(m_touch);
        return;
    }
    for (Participant& part : m_participants) {
        if (!alive(part)) continue;
        GestureRecognizer* r = part.recognizer;
        r->touchMoved(m_touch);
        if (!m_capturer &&
            (r->state() == GestureRecognizer::Began || r->state() == GestureRecognizer::Changed)) {
            m_capturer = r;
            break;
        }
    }
    if (m_capturer) {
        // The gesture takes the touch: the views and the other recognizers let go.
        Touch cancel = m_touch;
        cancel.phase = Touch::Cancelled;
        for (Participant& part : m_participants)
            if (part.recognizer != m_capturer && alive(part)) {
                part.recognizer->touchCancelled(cancel);
                releaseHeld(part.recognizer, true);
            }
        deliver(m_touchView.get(), cancel);
        return;
    }
    deliver(m_touchView.get(), m_touch);
}

void Window::touchUp(UIPoint p) {
    if (!m_touchActive) return;
    m_touchActive = false;
    m_touch.previousWindowLocation = m_touch.windowLocation;
    m_touch.windowLocation = p;
    m_touch.phase = Touch::Ended;
    m_touch.timestamp = nowSeconds();
    if (m_capturer) {
        for (Participant& part : m_participants)
            if (part.recognizer == m_capturer && alive(part)) m_capturer->touchEnded(m_touch);
        m_capturer = nullptr;
        m_participants.clear();
        return;
    }
    GestureRecognizer* recognized = nullptr;
    GestureRecognizer* holding = nullptr;
    for (Participant& part : m_participants) {
        if (!alive(part)) continue;
        GestureRecognizer* r = part.recognizer;
        r->touchEnded(m_touch);
        if (!alive(part)) continue;  // the action may remove the view
        if (r->state() == GestureRecognizer::Ended && !recognized) recognized = r;
        if (r->holdsTouchEnds() && !holding) holding = r;
    }
    if (recognized) {
        // Recognized: the touches it saw are cancelled for the views.
        releaseHeld(recognized, false);
        Touch cancel = m_touch;
        cancel.phase = Touch::Cancelled;
        deliver(m_touchView.get(), cancel);
    } else if (holding) {
        m_held.push_back(HeldEnd{m_touch, m_touchView, holding});
    } else {
        deliver(m_touchView.get(), m_touch);
    }
    m_participants.clear();
}

void Window::wheel(UIPoint p, float dx, float dy) {
    m_pointer = p;
    View* hit = m_root->hitTest(p);
    if (hit) hit->scrollWheel(dx, dy);
}

bool Window::viewsChanged() const {
    return View::displayGeneration() != m_shownGeneration || Animator::shared().hasRunning() ||
           m_shownAnimating;
}

bool Window::needsRedraw() const {
    return !m_texture || m_forceViews || m_videoPending || viewsChanged();
}

void Window::pump() {
    RunLoop& loop = RunLoop::main();
    loop.runPending();
    if (m_window) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) handleEvent(e);
    }
    View::flushRemovedViews();
    updatePointer();
    if (m_window && needsRedraw()) presentFrame(false);
}

void Window::run() {
    RunLoop& loop = RunLoop::main();
    if (!loop.isBound()) loop.bindToCurrentThread();
    m_quit = false;
    while (!m_quit) {
        loop.runPending();
        View::flushRemovedViews();
        if (m_quit) break;
        updatePointer();
        if (needsRedraw()) presentFrame(false);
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
