// The frames libVLC decodes for the player, kept as planar 4:2:0 YUV
// pictures in memory (Y, then U, then V: "I420", or "J420" for full-range
// video), which is what the H.264 and MPEG-2 decoders give: the decoder
// writes straight into these pictures and nothing converts them on the CPU.
// Videos in another chroma are asked for as I420 (libVLC converts).
//
// libVLC takes pictures (lockPicture) for as long as it needs them -- the
// decoder keeps its reference frames, the video output the one on screen
// -- and gives them back (unlockPicture); any number may be out at once, so
// each handed-out picture is one of its own, made on demand (at most
// kMaxPictures). A displayed picture becomes the latest frame, which the
// view uploads; it is never handed to the decoder while it is the latest.
// libVLC shows the last picture again about every 80 ms when no new one
// comes -- the same picture again when the decoder writes in place, a
// converted copy otherwise: such a display is not a new frame (frameCount
// and the listener ignore it; a copy is known by a fingerprint of its
// pixels), so a stalled stream is seen as one.
//
// Each media the player opens starts a new epoch (startMedia, on the
// player's queue before the media is given to libVLC): the latest frame is
// forgotten, and frames carry the epoch they were displayed in, so the view
// can refuse a late picture of the channel it left.
//
// Threads: configure, lockPicture, unlockPicture, displayPicture and
// cleanup are called on libVLC's threads; startMedia on the player's queue;
// withLatestFrame, the counts and the sizes from any thread (the view:
// main). Every member is under one lock, held by withLatestFrame while its
// function runs (keep it short: an upload).
#ifndef TAVIK_VIDEOFRAMEBUFFER_H
#define TAVIK_VIDEOFRAMEBUFFER_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VideoFrameBuffer {
public:
    // Larger videos are refused (the decoder stops with an error).
    static const unsigned kMaxWidth = 4096;
    static const unsigned kMaxHeight = 4096;
    // Pictures libVLC may hold at once (its pool for a decoder writing in
    // place needs about 20).
    static const unsigned kMaxPictures = 40;

    struct Frame {
        // Y, U, V planes and their bytes a row.
        const uint8_t* planes[3];
        unsigned pitches[3];
        unsigned width;  // the picture's size (the decoder's, with padding)
        unsigned height;
        bool fullRange;   // J420
        uint64_t serial;  // new frames displayed so far, this one included
        uint64_t epoch;   // the media it belongs to (startMedia)
        // The video's own size, which gives its shape. The picture holds
        // the whole video scaled to width x height: a decoder that adds
        // rows has libVLC scale the video into the buffer it was given.
        // The picture's size while visibleKnown is false.
        unsigned visibleWidth;
        unsigned visibleHeight;
        bool visibleKnown;
    };

    VideoFrameBuffer();
    VideoFrameBuffer(const VideoFrameBuffer&) = delete;
    VideoFrameBuffer& operator=(const VideoFrameBuffer&) = delete;

    // libVLC's format set-up: `chroma` (4 characters) is the decoder's and
    // is replaced by the one wanted; the video's size is kept. Fills the
    // three planes' pitches and line counts (rounded up to 32 and 16) and
    // returns how many pictures libVLC may take, 0 for an empty or
    // oversized video or a hardware decoder's surfaces. No frame is shown until the next display.
    unsigned configure(char* chroma, unsigned width, unsigned height, unsigned* pitches, unsigned* lines);
    // A picture for the decoder to write: its three planes in planes[0..2],
    // its handle returned (null, with null planes, when none can be given).
    void* lockPicture(void** planes);
    // libVLC is done with the picture.
    void unlockPicture(void* picture);
    // The picture is due: it becomes the latest frame (a new frame unless
    // it was displayed before and not written since).
    void displayPicture(void* picture);
    // The video ended: no frame is shown any more and the pictures go.
    void cleanup();
    // A new media starts: frames from now on belong to `epoch`.
    void startMedia(uint64_t epoch);

    // Runs `use` with the latest frame under the lock; false (without
    // calling it) when there is none.
    bool withLatestFrame(const std::function<void(const Frame&)>& use) const;
    // The video's visible size as the player reports it; forgotten at the
    // next configure.
    void setVisibleSize(unsigned width, unsigned height);
    // New frames displayed since creation (across videos; repeated
    // displays of one picture count once).
    uint64_t frameCount() const;
    // Every display libVLC made, repeats included.
    uint64_t displayCount() const;
    bool hasFrame() const;
    // Pictures made for the current video (tests).
    unsigned pictureCount() const;
    // Called on the video-output thread after each new frame (outside the
    // lock).
    void setFrameListener(std::function<void()> listener);

private:
    struct Picture {
        std::vector<uint8_t> memory;
        bool locked = false;
        bool written = false;  // handed to the decoder since its last display
        uint64_t epoch = 0;    // the media it was handed out for
    };

    uint64_t fingerprint(const uint8_t* picture) const;

    mutable std::mutex m_lock;
    std::vector<std::unique_ptr<Picture>> m_pictures;
    unsigned m_width;
    unsigned m_height;
    unsigned m_pitches[3];
    unsigned m_lines[3];
    size_t m_offsets[3];
    size_t m_size;
    bool m_fullRange;
    unsigned m_visibleWidth;
    unsigned m_visibleHeight;
    int m_latest;  // index of the latest displayed picture, -1: none
    uint64_t m_frames;
    uint64_t m_displays;
    uint64_t m_lastPrint;  // fingerprint of the last new frame
    uint64_t m_epoch;
    std::function<void()> m_listener;
};

#endif
