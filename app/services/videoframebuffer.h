// The frames libVLC decodes for the player, as 32-bit pixels in memory
// ("RV32": one little-endian 0x00RRGGBB word a pixel, B G R X in byte
// order). Three pictures of the video's size: the decoder writes into one
// that is not the latest shown, and a displayed picture becomes the latest,
// which the view copies to its texture.
//
// Threads: configure, lockPicture, displayPicture and cleanup are called
// on libVLC's video-output thread; withLatestFrame, frameCount and the
// sizes from any thread (the view: main). Every member is under one lock,
// held by withLatestFrame while its function runs (keep it short: a copy).
#ifndef TAVIK_VIDEOFRAMEBUFFER_H
#define TAVIK_VIDEOFRAMEBUFFER_H

#include <stdint.h>

#include <functional>
#include <mutex>
#include <vector>

class VideoFrameBuffer {
public:
    // Larger videos are refused (the decoder stops with an error).
    static const unsigned kMaxWidth = 4096;
    static const unsigned kMaxHeight = 4096;
    static const unsigned kPictures = 3;

    struct Frame {
        const uint8_t* pixels;
        unsigned width;
        unsigned height;
        unsigned pitch;   // bytes a row
        uint64_t serial;  // frames displayed so far, this one included
        // The part of the picture that is video (decoders may add rows);
        // the whole picture while visibleKnown is false.
        unsigned visibleWidth;
        unsigned visibleHeight;
        bool visibleKnown;
    };

    VideoFrameBuffer();
    VideoFrameBuffer(const VideoFrameBuffer&) = delete;
    VideoFrameBuffer& operator=(const VideoFrameBuffer&) = delete;

    // The video's size is now `width` x `height`: pictures of that size
    // (pitch and line count rounded up to 32) replace the old ones and no
    // frame is shown until the next display. False for an empty or
    // oversized video.
    bool configure(unsigned width, unsigned height, unsigned* pitch, unsigned* lines);
    // A picture for the decoder to write: its first plane in *plane, its
    // handle returned (never null).
    void* lockPicture(void** plane);
    // The picture is complete and due: it becomes the latest frame.
    void displayPicture(void* picture);
    // The video ended: no frame is shown any more.
    void cleanup();

    // Runs `use` with the latest frame under the lock; false (without
    // calling it) when there is none.
    bool withLatestFrame(const std::function<void(const Frame&)>& use) const;
    // The video's visible size as the player reports it; forgotten at the
    // next configure.
    void setVisibleSize(unsigned width, unsigned height);
    // Frames displayed since creation (across videos).
    uint64_t frameCount() const;
    bool hasFrame() const;
    // Called on the video-output thread after each displayed frame
    // (outside the lock).
    void setFrameListener(std::function<void()> listener);

private:
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_pictures[kPictures];
    unsigned m_width;
    unsigned m_height;
    unsigned m_pitch;
    unsigned m_visibleWidth;
    unsigned m_visibleHeight;
    int m_latest;   // index of the latest displayed picture, -1: none
    int m_writing;  // index given to the decoder last, -1: none
    uint64_t m_frames;
    std::function<void()> m_listener;
};

#endif
