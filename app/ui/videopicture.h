// VideoPlayer's picture bookkeeping: which of the frame buffer's pictures
// the view shows, holds back or counts, and the ARGB copy headless renders
// draw. A play request raises the least epoch taken, so nothing of the
// media before is shown after it.
//
// Main thread only; the frame buffer it reads is shared with libVLC's
// video thread and read only under its lock (withLatestFrame).
#ifndef TAVIK_VIDEOPICTURE_H
#define TAVIK_VIDEOPICTURE_H

#include <stdint.h>

#include <functional>

#include "geometry.h"
#include "videoframebuffer.h"
#include "videolayer.h"

struct SDL_Surface;

class VideoPicture {
public:
    // Pictures of a new video held while the player does not know its
    // size yet; later ones are drawn whatever it knows.
    static const int kShapeWaitFrames = 10;

    // What take() did with the newest frame.
    struct Take {
        bool needSize = false;  // its visible size is still unknown
        bool taken = false;     // it is the picture now
        bool reshaped = false;  // of another media or size than the one before
        bool held = false;      // kept back behind the loading view
    };

    VideoPicture() = default;
    ~VideoPicture();
    VideoPicture(const VideoPicture&) = delete;
    VideoPicture& operator=(const VideoPicture&) = delete;

    // A play request: frames of epochs below `minEpoch` are no longer taken.
    void beginRequest(uint64_t minEpoch);
    // The request's media was opened as `epoch`.
    void opened(uint64_t epoch);
    // The newest frame is one not taken yet, of the current request, whose
    // visible size the player has not reported.
    bool newFrameShapeUnknown(VideoFrameBuffer& frames) const;
    // Takes the newest frame when it is new and of the current request;
    // `requestShown` is whether the request's picture is on screen already.
    Take take(VideoFrameBuffer& frames, bool requestShown);

    // A picture of the current request was taken.
    bool hasPicture() const { return m_pictureSerial != 0 && m_pictureEpoch >= m_minEpoch; }
    // The picture is of the media opened last.
    bool isOfOpenedMedia() const { return m_pictureEpoch >= m_openEpoch; }
    // The picture's rectangle in `bounds` (the whole bounds before one).
    UIRect rect(const UIRect& bounds, float sampleAspect) const;
    // Fits a picture of `width` x `height` with pixel aspect `sampleAspect`
    // into `bounds`, centred.
    static UIRect fitRect(const UIRect& bounds, float width, float height, float sampleAspect);

    // The newest picture into surface() (software drawing); false when
    // there is none or it cannot be converted.
    bool convert(VideoFrameBuffer& frames);
    SDL_Surface* surface() const { return m_picture; }
    // Rows of surface() that hold the video.
    unsigned rows() const { return m_pictureRows; }
    // The converted picture: handed to the screen (counted at its present)
    // or drawn headless (counted now).
    void placeConverted();
    void countConverted() { countShown(m_convertedSerial, m_pictureEpoch); }

    // Hands the newest picture to the window's `upload`; true when it took it.
    bool upload(VideoFrameBuffer& frames, const std::function<bool(const VideoPlanes&)>& upload);
    // The window presented what was handed to it last.
    void presented();

    uint64_t framesShown() const { return m_framesShown; }
    uint64_t framesShownSinceOpen() const { return m_framesSinceOpen; }

private:
    void countShown(uint64_t serial, uint64_t epoch);

    SDL_Surface* m_picture = nullptr;
    uint64_t m_pictureSerial = 0;
    uint64_t m_pictureEpoch = 0;
    uint64_t m_drawnSerial = 0;  // counted as shown
    uint64_t m_convertedSerial = 0;
    // Handed to the screen last, waiting for its present.
    uint64_t m_placedSerial = 0;
    uint64_t m_placedEpoch = 0;
    uint64_t m_framesShown = 0;
    uint64_t m_framesSinceOpen = 0;
    // Frames of epochs below this are not taken (the media before the
    // last request), and the epoch the view shows.
    uint64_t m_minEpoch = 0;
    uint64_t m_openEpoch = 0;
    int m_requestFrames = 0;  // pictures of the request with their shape
    int m_shapeWaits = 0;     // pictures held for want of the video's size
    uint64_t m_heldSerial = 0;  // the last picture held back
    unsigned m_visibleWidth = 0;
    unsigned m_visibleHeight = 0;
    unsigned m_pictureRows = 0;  // rows of m_picture that hold the video
};

#endif
