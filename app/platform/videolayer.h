// What a view that shows video offers the window: its newest picture, in
// planar YUV, for the compositor to put on screen (see compositor.h). The
// producer (a media player's decoding thread) fills the planes; the
// window reads them on the main thread under the producer's lock, inside
// uploadVideo.
#ifndef TAVIK_VIDEOLAYER_H
#define TAVIK_VIDEOLAYER_H

#include <stdint.h>

#include <functional>

// One picture, 4:2:0 planar in I420 plane order.
struct VideoPlanes {
    const uint8_t* planes[3];
    int pitches[3];
    int width, height;  // the visible part
    bool fullRange;     // JPEG levels (J420)
    // The picture's identity: the same non-zero serial and epoch as the
    // picture uploaded last is not uploaded again.
    uint64_t serial, epoch;
};

class VideoLayer {
public:
    virtual ~VideoLayer() {}
    // Calls `upload` with the newest picture (under its producer's lock);
    // false when there is none to show.
    virtual bool uploadVideo(const std::function<bool(const VideoPlanes&)>& upload) = 0;
    // The picture uploaded last reached the screen.
    virtual void videoPresented() = 0;
};

#endif
