/*
 * Fills an image view in two steps: the placeholder goes up first, then the decoded pixels from
 * the image cache replace it, at once on a cache hit or from a callback otherwise. m_ticket is
 * non-zero while a load is pending, and the shared m_alive flag tells a late callback that the
 * view is gone.
 */
#include "logoimageview.h"

#include <SDL2/SDL.h>
#include <string.h>

const char* const LogoImageView::kPlaceholderName = "placeHolder_live";

LogoImageView::LogoImageView() : LogoImageView(UIRect()) {}

LogoImageView::LogoImageView(const UIRect& frame)
    : ImageView(frame), m_ticket(0), m_showsLogo(false), m_alive(std::make_shared<bool>(true)) {
    showPlaceholder();
}

LogoImageView::~LogoImageView() {
    *m_alive = false;
    if (m_ticket != 0) ImageCache::shared().cancel(m_ticket);
}

Image LogoImageView::placeholder() {
    return Image::named(kPlaceholderName);
}

Image LogoImageView::imageFrom(const DecodedImage& decoded) {
    if (decoded.width <= 0 || decoded.height <= 0) return Image();
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, decoded.width, decoded.height, 32,
                                                          SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) return Image();
    SDL_LockSurface(surface);
    for (int y = 0; y < decoded.height; ++y) {
        // Copied row by row because the surface's pitch may be wider than width * 4 bytes, while
        // the decoded rows are packed with no gap.
        memcpy((uint8_t*)surface->pixels + (size_t)y * surface->pitch, &decoded.pixels[(size_t)y * decoded.width],
               (size_t)decoded.width * 4);
    }
    SDL_UnlockSurface(surface);
    return Image::fromSurface(surface, 1);
}

void LogoImageView::showPlaceholder() {
    m_showsLogo = false;
    Image image = placeholder();
    setImage(image);
    // Without a placeholder resource a quiet tile stands in for it.
    setBackgroundColor(image.isNull() ? UIColor::white(1, 0.25f) : UIColor::clear());
}

void LogoImageView::setLogoUrl(const std::string& url) {
    // The same address is skipped only while its logo is up or loading. After a failed load
    // m_showsLogo is false and m_ticket is 0, so asking again starts a new load.
    if (url == m_url && (m_showsLogo || m_ticket != 0)) return;
    if (m_ticket != 0) ImageCache::shared().cancel(m_ticket);
    m_ticket = 0;
    m_url = url;
    ImageCache::ImagePtr cached = ImageCache::shared().cachedImage(url);
    if (cached) {
        setImage(imageFrom(*cached));
        setBackgroundColor(UIColor::clear());
        m_showsLogo = true;
        return;
    }
    showPlaceholder();
    std::shared_ptr<bool> alive = m_alive;
    m_ticket = ImageCache::shared().loadImage(url, [this, alive](const ImageCache::ImagePtr& image) {
        if (!*alive) return;
        m_ticket = 0;
        if (!image) return;
        setImage(imageFrom(*image));
        setBackgroundColor(UIColor::clear());
        m_showsLogo = true;
    });
}
