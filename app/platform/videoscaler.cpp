/*
 * Turns a planar YUV picture into packed RGB rows with a libswscale context kept between calls.
 * scale checks the target and the planes, rebuilds the context when a size, the range or the
 * output format differs from the remembered ones, then converts the whole picture in one call.
 * avFormat decides which SDL formats are accepted, for supports and scale alike.
 */
#include "videoscaler.h"

#include <SDL2/SDL.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "window.h"

namespace {

// SDL names packed formats by the 32-bit value, FFmpeg by the bytes in
// memory: on a little-endian machine ARGB8888 is B, G, R, A.
AVPixelFormat avFormat(uint32_t sdlFormat) {
    bool little = SDL_BYTEORDER == SDL_LIL_ENDIAN;
    switch (sdlFormat) {
        case SDL_PIXELFORMAT_ARGB8888:
            return little ? AV_PIX_FMT_BGRA : AV_PIX_FMT_ARGB;
        case SDL_PIXELFORMAT_RGB888:
            return little ? AV_PIX_FMT_BGR0 : AV_PIX_FMT_0RGB;
        case SDL_PIXELFORMAT_ABGR8888:
            return little ? AV_PIX_FMT_RGBA : AV_PIX_FMT_ABGR;
        case SDL_PIXELFORMAT_BGR888:
            return little ? AV_PIX_FMT_RGB0 : AV_PIX_FMT_0BGR;
        default:
            return AV_PIX_FMT_NONE;
    }
}

}  // namespace

VideoScaler::~VideoScaler() {
    sws_freeContext(m_context);
}

bool VideoScaler::supports(uint32_t sdlFormat) {
    return avFormat(sdlFormat) != AV_PIX_FMT_NONE;
}

bool VideoScaler::scale(const VideoPlanes& picture, uint32_t sdlFormat, int width, int height,
                        uint8_t* pixels, int pitch) {
    AVPixelFormat out = avFormat(sdlFormat);
    // Output pixels take four bytes, so a width of 100 needs a pitch of at least 400.
    if (out == AV_PIX_FMT_NONE || pixels == nullptr || width <= 0 || height <= 0 || pitch < width * 4)
        return false;
    if (picture.width <= 0 || picture.height <= 0 || picture.width > 16384 || picture.height > 16384)
        return false;
    for (int i = 0; i < 3; ++i) {
        // Chroma planes are half as wide, rounded up: a picture 5 pixels wide needs 3 bytes in
        // each chroma row.
        int planeWidth = i == 0 ? picture.width : (picture.width + 1) / 2;
        if (picture.planes[i] == nullptr || picture.pitches[i] < planeWidth) return false;
    }
    if (m_context == nullptr || m_srcWidth != picture.width || m_srcHeight != picture.height ||
        m_fullRange != picture.fullRange || m_width != width || m_height != height || m_format != sdlFormat) {
        // Freeing null does nothing, which covers the first call. If no new context can be made,
        // m_context stays null and the next call tries again.
        sws_freeContext(m_context);
        m_context = sws_getContext(picture.width, picture.height, AV_PIX_FMT_YUV420P, width, height, out,
                                   SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (m_context == nullptr) return false;
        // A height of 576 still takes BT.601; 577 takes BT.709. The output is full range, and the
        // last three arguments leave brightness, contrast and saturation unchanged.
        const int* matrix = sws_getCoefficients(picture.height > 576 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        sws_setColorspaceDetails(m_context, matrix, picture.fullRange ? 1 : 0, matrix, 1, 0, 1 << 16,
                                 1 << 16);
        m_srcWidth = picture.width;
        m_srcHeight = picture.height;
        m_fullRange = picture.fullRange;
        m_width = width;
        m_height = height;
        m_format = sdlFormat;
    }
    const uint8_t* const src[4] = {picture.planes[0], picture.planes[1], picture.planes[2], nullptr};
    const int srcStride[4] = {picture.pitches[0], picture.pitches[1], picture.pitches[2], 0};
    uint8_t* const dst[4] = {pixels, nullptr, nullptr, nullptr};
    const int dstStride[4] = {pitch, 0, 0, 0};
    // sws_scale returns the number of rows written, so anything but the full target height counts
    // as failure.
    return sws_scale(m_context, src, srcStride, 0, picture.height, dst, dstStride) == height;
}
