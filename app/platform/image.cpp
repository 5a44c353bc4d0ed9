/*
 * Wraps SDL surfaces in shared, reference-counted images and finds images by name. Loaded and
 * blank surfaces pass through fromSurface, which settles the pixel format that pixelAt depends on.
 * Named lookups share one process-wide cache and provider.
 */
#include "image.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_image.h>

#include <map>

#include "bundle.h"
#include "systemlog.h"

namespace {

struct NamedImages {
    Image::NamedProvider provider;
    std::map<std::string, Image> cache;
};

NamedImages& namedImages() {
    // Never deleted, so cached surfaces are not freed during static destruction at exit.
    static NamedImages* images = new NamedImages();
    return *images;
}

}  // namespace

Image Image::fromSurface(SDL_Surface* surface, float scale) {
    Image image;
    if (!surface) return image;
    if (surface->format->format != SDL_PIXELFORMAT_ARGB8888) {
        SDL_Surface* converted = SDL_ConvertSurfaceFormat(surface, SDL_PIXELFORMAT_ARGB8888, 0);
        // The surface is owned from the call on, so it is freed even when conversion failed.
        SDL_FreeSurface(surface);
        if (!converted) return image;
        surface = converted;
    }
    image.m_surface.reset(surface, SDL_FreeSurface);
    // A scale of 0 or less becomes 1, since size() divides by it.
    image.m_scale = scale > 0 ? scale : 1;
    return image;
}

Image Image::blank(UISize size, float scale) {
    // Rounds to the nearest pixel: 10.3 points at scale 2 give 20.6, so 21 pixels.
    int w = (int)(size.width * scale + 0.5f), h = (int)(size.height * scale + 0.5f);
    if (w <= 0 || h <= 0) return Image();
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    if (!s) return Image();
    SDL_FillRect(s, nullptr, 0);
    return fromSurface(s, scale);
}

Image Image::loadFile(const std::string& path) {
    SDL_Surface* s = IMG_Load(path.c_str());
    if (!s) {
        APPLOG("image %s not loaded: %s", path.c_str(), IMG_GetError());
        return Image();
    }
    return fromSurface(s, 1);
}

Image Image::named(const std::string& name) {
    NamedImages& images = namedImages();
    auto it = images.cache.find(name);
    if (it != images.cache.end()) return it->second;
    Image image;
    std::string path = Bundle::main().pathForResource(name, "png");
    if (!path.empty()) image = loadFile(path);
    if (image.isNull() && images.provider) image = images.provider(name);
    // Failures are not kept, so an unknown name is looked up again on each call.
    if (!image.isNull()) images.cache[name] = image;
    return image;
}

void Image::setNamedProvider(const NamedProvider& provider) {
    namedImages().provider = provider;
    // Images from the former provider must not answer later lookups. Copies already handed out
    // keep their surface alive.
    namedImages().cache.clear();
}

void Image::clearNamedCache() {
    namedImages().cache.clear();
}

int Image::pixelWidth() const {
    return m_surface ? m_surface->w : 0;
}

int Image::pixelHeight() const {
    return m_surface ? m_surface->h : 0;
}

UISize Image::size() const {
    return UISize(pixelWidth() / m_scale, pixelHeight() / m_scale);
}

bool Image::savePng(const std::string& path) const {
    if (!m_surface) return false;
    return IMG_SavePNG(m_surface.get(), path.c_str()) == 0;
}

Pixel Image::pixelAt(int x, int y) const {
    Pixel p;
    if (!m_surface || x < 0 || y < 0 || x >= m_surface->w || y >= m_surface->h) return p;
    // The pitch is in bytes and may exceed four times the width, so rows are stepped by it.
    Uint32 v = *(Uint32*)((Uint8*)m_surface->pixels + y * m_surface->pitch + x * 4);
    p.a = v >> 24;
    p.r = (v >> 16) & 0xFF;
    p.g = (v >> 8) & 0xFF;
    p.b = v & 0xFF;
    return p;
}
