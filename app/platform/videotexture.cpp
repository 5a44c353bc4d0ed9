#include "videotexture.h"

#include <SDL2/SDL.h>

#include "systemlog.h"
#include "videolayer.h"

VideoTexture::Upload VideoTexture::upload(SDL_Renderer* renderer, const VideoPlanes& p, int placeW,
                                          int placeH) {
    if (p.width <= 0 || p.height <= 0) return Failed;
    // Drawn by the CPU, the picture is scaled to its place here in one
    // pass, and the renderer only copies it; else the renderer scales it.
    bool scaled = m_scaledFormat != SDL_PIXELFORMAT_UNKNOWN;
    int tw = scaled ? placeW : p.width, th = scaled ? placeH : p.height;
    if (tw <= 0 || th <= 0) return Failed;
    if (m_texture && p.serial != 0 && p.serial == m_serial && p.epoch == m_epoch && m_width == tw &&
        m_height == th && m_fullRange == p.fullRange)
        return Unchanged;
    if (!m_texture || m_width != tw || m_height != th || m_fullRange != p.fullRange) {
        if (m_texture) SDL_DestroyTexture(m_texture);
        // Full-range video (J420) converts with the JPEG equations; the
        // mode is also set before each drawing (some renderers read it then).
        SDL_SetYUVConversionMode(p.fullRange ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_AUTOMATIC);
        m_texture = SDL_CreateTexture(renderer, scaled ? m_scaledFormat : (uint32_t)SDL_PIXELFORMAT_IYUV,
                                      SDL_TEXTUREACCESS_STREAMING, tw, th);
        m_serial = m_epoch = 0;
        if (!m_texture) {
            APPLOG("no video texture (%s): video drawn in software", SDL_GetError());
            m_unsupported = true;
            return Failed;
        }
        m_width = tw;
        m_height = th;
        m_fullRange = p.fullRange;
    }
    bool ok;
    if (scaled) {
        void* pixels = nullptr;
        int pitch = 0;
        ok = SDL_LockTexture(m_texture, nullptr, &pixels, &pitch) == 0;
        if (ok) {
            ok = m_scaler.scale(p, m_scaledFormat, tw, th, static_cast<uint8_t*>(pixels), pitch);
            SDL_UnlockTexture(m_texture);
        }
    } else {
        SDL_SetYUVConversionMode(p.fullRange ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_AUTOMATIC);
        ok = SDL_UpdateYUVTexture(m_texture, nullptr, p.planes[0], p.pitches[0], p.planes[1], p.pitches[1],
                                  p.planes[2], p.pitches[2]) == 0;
    }
    if (!ok) {
        m_serial = m_epoch = 0;
        return Failed;
    }
    m_serial = p.serial;
    m_epoch = p.epoch;
    return Uploaded;
}

void VideoTexture::release() {
    if (m_texture) SDL_DestroyTexture(m_texture);
    m_texture = nullptr;
}
