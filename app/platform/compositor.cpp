#include "compositor.h"

#include <SDL2/SDL.h>
#include <string.h>

#include <algorithm>

#include "animator.h"
#include "pixelblend.h"
#include "redrawlog.h"
#include "systemlog.h"
#include "videolayer.h"
#include "view.h"

namespace {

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

bool Compositor::attach(SDL_Window* window) {
    m_renderer = SDL_CreateRenderer(window, -1, 0);
    if (m_renderer && softwareOpenGl(m_renderer)) {
        // OpenGL drawn by the CPU (no GPU, as under Xvfb) costs more than
        // SDL's own software renderer, whose frames go to the X server
        // directly.
        SDL_DestroyRenderer(m_renderer);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        m_renderer = nullptr;
    }
    if (!m_renderer) m_renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!m_renderer) {
        APPLOG("renderer not created: %s", SDL_GetError());
        return false;
    }
    SDL_RendererInfo info;
    if (SDL_GetRendererInfo(m_renderer, &info) == 0) {
        APPLOG("renderer: %s", info.name);
        m_keepsTarget = strcmp(info.name, "software") == 0;
        // The CPU scales the picture straight into the window's format.
        Uint32 format = SDL_GetWindowPixelFormat(window);
        bool native = false;
        for (Uint32 i = 0; i < info.num_texture_formats; ++i) native |= info.texture_formats[i] == format;
        if (m_keepsTarget && native && VideoScaler::supports(format)) m_video.setScaledFormat(format);
    }
    m_window = window;
    return true;
}

void Compositor::detach() {
    if (m_texture) SDL_DestroyTexture(m_texture);
    m_texture = nullptr;
    m_video.release();
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    m_renderer = nullptr;
    m_window = nullptr;
}

void Compositor::drawTree(View* root, UISize size, float scale, bool forScreen,
                          const LayerTiles::Rect* area) {
    int64_t pixels = 0;
    if (!m_drawing.draw(root, size, scale, forScreen, forScreen && !m_video.unsupported(), area, &pixels))
        return;
    m_imageOnScreen = false;
    ++m_renderCount;
    if (forScreen) m_lastDrawnPixels = pixels;
}

void Compositor::render(View* root, UISize size, float scale) {
    drawTree(root, size, scale, false);
}

Image Compositor::snapshot(View* root, UISize size, float scale) {
    // A drawing for the screen lacks the video: drawn again in software.
    if (m_drawing.image().isNull() || m_drawing.hasVideoHoles()) render(root, size, scale);
    return m_drawing.image();
}

void Compositor::videoFrameReady() {
    m_videoPending = true;
    // Without YUV textures the picture is drawn with the views.
    if (m_video.unsupported()) m_forceViews = true;
}

bool Compositor::viewsChanged() const {
    return RedrawLog::generation() != m_shownGeneration || Animator::shared().hasRunning() ||
           m_shownAnimating;
}

bool Compositor::needsRedraw() const {
    return !m_texture || m_forceViews || m_videoPending || viewsChanged();
}

bool Compositor::updateDrawing(View* root, UISize size, float scale, bool* whole, LayerTiles::Rect* damage) {
    // Only views that asked to be drawn again, in the rectangle they
    // cover, while nothing else changed since the drawing on screen.
    LayerTiles::Rect area;
    bool partial = !*whole && m_imageOnScreen && !m_drawing.image().isShared() &&
                   !Animator::shared().hasRunning() && !m_shownAnimating;
    if (partial) {
        ViewLayout::layOutTree(root);
        partial = m_drawing.redrawArea(root, scale, m_shownGeneration, &area);
    }
    m_forceViews = false;
    if (partial) {
        if (!isEmpty(area)) {
            drawTree(root, size, scale, true, &area);
            SDL_Surface* s = m_drawing.image().surface();
            SDL_Rect r = sdlRect(area);
            SDL_UpdateTexture(m_texture, &r, (const uint8_t*)s->pixels + area.y * s->pitch + area.x * 4,
                              s->pitch);
            m_tiles.classify(s, area);
            *damage = area;
        }
        m_imageOnScreen = true;
        m_shownGeneration = RedrawLog::generation();
        m_shownAnimating = false;
        return true;
    }
    drawTree(root, size, scale, true);
    if (m_drawing.image().isNull()) return false;
    SDL_Surface* s = m_drawing.image().surface();
    int tw = 0, th = 0;
    if (m_texture) SDL_QueryTexture(m_texture, nullptr, nullptr, &tw, &th);
    if (!m_texture || tw != s->w || th != s->h) {
        if (m_texture) SDL_DestroyTexture(m_texture);
        m_texture =
            SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, s->w, s->h);
        if (!m_texture) return false;
    }
    SDL_UpdateTexture(m_texture, nullptr, s->pixels, s->pitch);
    m_textureHasHoles = m_drawing.hasVideoHoles();
    m_imageOnScreen = true;
    // Composed, the drawing has transparent holes over the video.
    m_tiles.reset(s->w, s->h);
    if (m_textureHasHoles) m_tiles.classify(s, LayerTiles::Rect{0, 0, s->w, s->h});
    m_shownGeneration = m_drawing.generation();
    m_shownAnimating = m_drawing.showedAnimation();
    *whole = true;
    return true;
}

void Compositor::present(View* root, UISize size, float scale, bool force) {
    if (!m_window) {
        render(root, size, scale);
        return;
    }
    LayerTiles::Rect damage{0, 0, 0, 0};
    bool whole = force || m_forceViews || !m_texture;
    bool drawViews = whole || viewsChanged();
    if (drawViews && !updateDrawing(root, size, scale, &whole, &damage)) return;
    VideoLayer* layer = m_drawing.videoLayer();
    bool video = false;
    bool newPicture = false;
    if (layer && m_textureHasHoles) {
        const LayerTiles::Rect& place = m_drawing.videoRect();
        video = layer->uploadVideo([&](const VideoPlanes& p) {
            VideoTexture::Upload result = m_video.upload(m_renderer, p, place.w, place.h);
            if (result == VideoTexture::Failed && m_video.unsupported()) m_forceViews = true;
            if (result == VideoTexture::Uploaded) newPicture = true;
            return result != VideoTexture::Failed;
        });
    }
    m_videoPending = false;
    if (m_video.unsupported() && m_textureHasHoles) {
        // The renderer has no YUV textures: everything again in software.
        present(root, size, scale, true);
        return;
    }
    int tw = 0, th = 0;
    SDL_QueryTexture(m_texture, nullptr, nullptr, &tw, &th);
    if (whole) damage = LayerTiles::Rect{0, 0, tw, th};
    newPicture = video && newPicture;
    if (isEmpty(damage) && !newPicture) return;  // nothing on screen changed
    compose(damage, video, newPicture);
    SDL_RenderPresent(m_renderer);
    ++m_presentCount;
    if (layer && video) layer->videoPresented();
}

void Compositor::compose(LayerTiles::Rect views, bool video, bool newPicture) {
    int tw = 0, th = 0;
    SDL_QueryTexture(m_texture, nullptr, nullptr, &tw, &th);
    const LayerTiles::Rect all{0, 0, tw, th};
    const LayerTiles::Rect picture = m_drawing.videoRect();
    if (!m_keepsTarget) views = all;  // the renderer's buffers are not kept: all again
    views = intersect(views, all);
    // A picture scaled to its place can be copied piece by piece.
    bool pieces = m_keepsTarget && m_textureHasHoles && m_video.scaledFormat() != 0 &&
                  (!video || (m_video.width() == picture.w && m_video.height() == picture.h));
    if (pieces) {
        composePieces(views, video, newPicture);
        return;
    }
    LayerTiles::Rect damage = newPicture ? intersect(unite(views, picture), all) : views;
    LayerTiles::Rect seen = intersect(damage, picture);
    // The picture under opaque views need not be drawn; a piece of it
    // scaled alone can land a pixel off from the rest: the whole of it.
    bool drawVideo = video && m_textureHasHoles && !isEmpty(seen) && !m_tiles.opaqueOver(seen);
    if (drawVideo) damage = intersect(unite(damage, picture), all);
    SDL_Rect clip = sdlRect(damage);
    SDL_RenderSetClipRect(m_renderer, &clip);
    if (!m_textureHasHoles) {
        SDL_SetTextureBlendMode(m_texture, SDL_BLENDMODE_NONE);
        SDL_RenderCopy(m_renderer, m_texture, &clip, &clip);
        SDL_RenderSetClipRect(m_renderer, nullptr);
        return;
    }
    // Black where neither the picture nor an opaque view covers.
    SDL_SetRenderDrawColor(m_renderer, 0, 0, 0, 255);
    fillAround(damage, drawVideo ? picture : LayerTiles::Rect{0, 0, 0, 0});
    if (drawVideo) {
        SDL_SetYUVConversionMode(m_video.fullRange() ? SDL_YUV_CONVERSION_JPEG
                                                     : SDL_YUV_CONVERSION_AUTOMATIC);
        SDL_Rect rect = sdlRect(picture);
        SDL_RenderCopy(m_renderer, m_video.texture(), nullptr, &rect);
    }
    // One drawing pixel per window pixel: the layout has the window's size.
    m_tiles.forEachRun(
        damage, [this](const LayerTiles::Rect& run, LayerTiles::Kind kind) { copyDrawing(run, kind); });
    SDL_RenderSetClipRect(m_renderer, nullptr);
}

void Compositor::composePieces(const LayerTiles::Rect& views, bool video, bool newPicture) {
    const LayerTiles::Rect picture = m_drawing.videoRect();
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
            SDL_RenderCopy(m_renderer, m_video.texture(), &from, &to);
            // Blended once: over the new piece of picture, or over the whole
            // run when it was drawn again from black.
            if (kind == LayerTiles::Mixed) copyDrawing(viewsChanged ? run : shown, kind);
        },
        true);
    SDL_RenderSetClipRect(m_renderer, nullptr);
}

void Compositor::fillAround(const LayerTiles::Rect& area, const LayerTiles::Rect& hole) {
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

void Compositor::copyDrawing(const LayerTiles::Rect& run, LayerTiles::Kind kind) {
    if (kind == LayerTiles::Mixed && blendDrawing(run)) return;
    SDL_SetTextureBlendMode(m_texture, kind == LayerTiles::Opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
    SDL_Rect r = sdlRect(run);
    SDL_RenderCopy(m_renderer, m_texture, &r, &r);
}

bool Compositor::blendDrawing(const LayerTiles::Rect& run) {
    // The software renderer draws into the window's surface: once what is
    // queued is drawn, the image (the texture's copy) is blended there
    // directly, four pixels at a time.
    if (!m_keepsTarget || !m_imageOnScreen || m_drawing.image().isNull()) return false;
    SDL_Surface* drawing = m_drawing.image().surface();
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
