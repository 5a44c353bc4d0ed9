// The one streaming texture a window's video pictures go to. Either the
// picture as it is, planar YUV (IYUV), for the renderer to scale; or,
// when the CPU draws (SDL's software renderer), the picture scaled by
// VideoScaler to its place's size in the window's own pixel format, so
// the renderer only copies rows. A picture already on the texture (the
// same non-zero serial and epoch) is not uploaded again. When no such
// texture can be made the window draws pictures in software instead
// (unsupported).
//
// Owned by the Compositor (by value), which frees it before its renderer
// goes (release). Main thread only.
#ifndef TAVIK_VIDEOTEXTURE_H
#define TAVIK_VIDEOTEXTURE_H

#include <stdint.h>

#include "videoscaler.h"

struct SDL_Renderer;
struct SDL_Texture;
struct VideoPlanes;

class VideoTexture {
public:
    enum Upload { Failed, Unchanged, Uploaded };

    VideoTexture() {}
    ~VideoTexture() { release(); }
    VideoTexture(const VideoTexture&) = delete;
    VideoTexture& operator=(const VideoTexture&) = delete;

    // Pictures are scaled by the CPU into `format` (one VideoScaler
    // supports); 0 leaves the scaling to the renderer.
    void setScaledFormat(uint32_t format) { m_scaledFormat = format; }
    uint32_t scaledFormat() const { return m_scaledFormat; }

    // Puts `planes` on the texture (made or remade with `renderer` as
    // needed), at `placeW` x `placeH` pixels when the CPU scales. Failed
    // for an empty picture or place, or when SDL refuses; Unchanged when
    // the picture is there already.
    Upload upload(SDL_Renderer* renderer, const VideoPlanes& planes, int placeW, int placeH);
    // No texture for pictures could be made: they are drawn in software.
    bool unsupported() const { return m_unsupported; }

    SDL_Texture* texture() const { return m_texture; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    bool fullRange() const { return m_fullRange; }
    void release();

private:
    SDL_Texture* m_texture = nullptr;
    int m_width = 0, m_height = 0;
    bool m_fullRange = false;
    uint64_t m_serial = 0, m_epoch = 0;
    uint32_t m_scaledFormat = 0;
    bool m_unsupported = false;
    VideoScaler m_scaler;
};

#endif
