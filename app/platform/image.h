// An image: a shared 32-bit ARGB surface and the number of pixels per
// point it was made for (2 for the drawn resources, 1 for files).
//
// Named images: Image::named("logo") is looked up once and then kept. A
// file "<name>.png" in the bundle's resources wins; otherwise the named-image
// provider (the application's resource generator, installed at start) draws
// it. An unknown name gives a null image.
//
// Main thread only (the cache is not locked); plain images may be made on
// any thread.
#ifndef TAVIK_IMAGE_H
#define TAVIK_IMAGE_H

#include <functional>
#include <memory>
#include <string>

#include "geometry.h"

struct SDL_Surface;

class Image {
public:
    typedef std::function<Image(const std::string& name)> NamedProvider;

    Image() {}
    // Takes `surface` (converted to ARGB when it is not).
    static Image fromSurface(SDL_Surface* surface, float scale = 1);
    // A transparent image of `size` points at `scale` pixels per point.
    static Image blank(UISize size, float scale);
    // A PNG (or any format SDL_image reads). Null on failure.
    static Image loadFile(const std::string& path);
    static Image named(const std::string& name);
    static void setNamedProvider(const NamedProvider& provider);
    // Tests: forgets every cached named image.
    static void clearNamedCache();

    bool isNull() const { return !m_surface; }
    // True when another Image holds the same pixels.
    bool isShared() const { return m_surface.use_count() > 1; }
    SDL_Surface* surface() const { return m_surface.get(); }
    int pixelWidth() const;
    int pixelHeight() const;
    float scale() const { return m_scale; }
    // In points.
    UISize size() const;
    bool savePng(const std::string& path) const;
    Pixel pixelAt(int x, int y) const;

private:
    std::shared_ptr<SDL_Surface> m_surface;
    float m_scale = 1;
};

#endif
