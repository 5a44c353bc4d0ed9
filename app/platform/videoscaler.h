// A video picture (planar 4:2:0) converted and scaled in one pass into
// packed 32-bit RGB pixels of a given size (libswscale, bilinear): the
// picture's way to the screen when the renderer draws with the CPU, so
// that the renderer only copies rows. Colours as a player shows them:
// BT.601 for pictures up to 576 lines, BT.709 above; limited or full
// (JPEG) levels as the picture says.
#ifndef TAVIK_VIDEOSCALER_H
#define TAVIK_VIDEOSCALER_H

#include <stdint.h>

struct SwsContext;
struct VideoPlanes;

class VideoScaler {
public:
    VideoScaler() {}
    ~VideoScaler();
    VideoScaler(const VideoScaler&) = delete;
    VideoScaler& operator=(const VideoScaler&) = delete;

    // Whether pictures can be written in this SDL pixel format (32-bit
    // RGB with or without alpha; alpha is written opaque).
    static bool supports(uint32_t sdlFormat);
    // Writes `picture` scaled to `width` x `height` into `pixels` (rows
    // `pitch` bytes apart) in `sdlFormat`. False for an empty or odd-sized
    // picture, a target too small or an unsupported format.
    bool scale(const VideoPlanes& picture, uint32_t sdlFormat, int width, int height, uint8_t* pixels,
               int pitch);

private:
    // The conversion made for the last picture, kept while pictures and
    // target stay the same.
    SwsContext* m_context = nullptr;
    int m_srcWidth = 0, m_srcHeight = 0, m_width = 0, m_height = 0;
    bool m_fullRange = false;
    uint32_t m_format = 0;
};

#endif
