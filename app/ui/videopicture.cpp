/*
 * Follows the newest decoded frame from the buffer to the screen by its serial and epoch.
 * beginRequest sets the least epoch accepted, opened names the media whose pictures get a count of
 * their own, and take decides whether a new frame becomes the picture or is held back. Drawing
 * goes one of two ways: convert makes an ARGB copy, or upload passes the planes on. What was
 * handed over is remembered as placed and counted once presented runs. Serial 0 stands for no
 * picture.
 */
#include "videopicture.h"

#include <SDL.h>

#include <algorithm>

VideoPicture::~VideoPicture() {
    if (m_picture != nullptr) SDL_FreeSurface(m_picture);
}

// The old picture's serial and epoch stay, but once its epoch is below minEpoch hasPicture is
// false, rect gives the whole bounds and presented no longer counts it.
void VideoPicture::beginRequest(uint64_t minEpoch) {
    m_minEpoch = minEpoch;
    m_requestFrames = 0;
    m_shapeWaits = 0;
    m_heldSerial = 0;
}

void VideoPicture::opened(uint64_t epoch) {
    m_framesSinceOpen = 0;
    m_openEpoch = epoch;
}

bool VideoPicture::newFrameShapeUnknown(VideoFrameBuffer& frames) const {
    bool shapeUnknown = false;
    frames.withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
        shapeUnknown = f.serial != m_pictureSerial && f.epoch >= m_minEpoch && !f.visibleKnown;
    });
    return shapeUnknown;
}

// With the shape known, the request's first frame is held and the second taken. With it unknown,
// frames 1 to 9 wait for the shape, frame 10 is held as the first counted one and frame 11 is
// taken. Remembering the held serial keeps repeated calls on one frame from counting it twice.
VideoPicture::Take VideoPicture::take(VideoFrameBuffer& frames, bool requestShown) {
    Take t;
    frames.withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
        if (f.serial == m_pictureSerial || f.serial == m_heldSerial || f.epoch < m_minEpoch) return;
        t.needSize = !f.visibleKnown;
        if (!requestShown && f.epoch >= m_openEpoch) {
            // The request's picture stays behind the loading view until
            // it has its shape (a few pictures at most) and moves: a
            // first picture alone may stand still for a second while
            // the player fills its buffer.
            bool shapeWait = !f.visibleKnown && ++m_shapeWaits < kShapeWaitFrames;
            if (shapeWait || ++m_requestFrames < 2) {
                m_heldSerial = f.serial;
                t.held = true;
                return;
            }
        }
        // Compared before the fields below are overwritten.
        t.reshaped = f.epoch != m_pictureEpoch || f.visibleWidth != m_visibleWidth ||
                     f.visibleHeight != m_visibleHeight || m_pictureSerial == 0;
        m_pictureSerial = f.serial;
        m_pictureEpoch = f.epoch;
        m_visibleWidth = f.visibleWidth;
        m_visibleHeight = f.visibleHeight;
        t.taken = true;
    });
    return t;
}

// A 720 x 576 picture with sample aspect 16/15 has aspect 4/3. In bounds of 1600 x 900 the full
// width would need a height of 1200, so it becomes 1200 x 900 with 200 free at each side.
UIRect VideoPicture::fitRect(const UIRect& bounds, float width, float height, float sampleAspect) {
    if (width <= 0 || height <= 0 || sampleAspect <= 0 || bounds.size.width <= 0 || bounds.size.height <= 0)
        return bounds;
    float aspect = width * sampleAspect / height;
    float w = bounds.size.width, h = w / aspect;
    if (h > bounds.size.height) {
        h = bounds.size.height;
        w = h * aspect;
    }
    return UIRect(bounds.origin.x + (bounds.size.width - w) / 2,
                  bounds.origin.y + (bounds.size.height - h) / 2, w, h);
}

UIRect VideoPicture::rect(const UIRect& bounds, float sampleAspect) const {
    if (!hasPicture()) return bounds;
    return fitRect(bounds, (float)m_visibleWidth, (float)m_visibleHeight, sampleAspect);
}

bool VideoPicture::convert(VideoFrameBuffer& frames) {
    bool ok = false;
    frames.withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
        if (f.epoch < m_minEpoch || f.serial == 0) return;
        // Already converted: the surface is used again. The null check matters because a failed
        // allocation leaves the serial set without a surface.
        if (f.serial == m_convertedSerial && m_picture != nullptr) {
            ok = true;
            return;
        }
        // The whole allocated picture is converted (its planes follow each
        // other as IYUV lays them out); its first f.height rows are drawn.
        unsigned rows = f.pitches[1] > 0 ? (unsigned)((f.planes[1] - f.planes[0]) / f.pitches[0]) : f.height;
        if (m_picture == nullptr || (unsigned)m_picture->w != f.width || (unsigned)m_picture->h != rows) {
            if (m_picture != nullptr) SDL_FreeSurface(m_picture);
            m_picture =
                SDL_CreateRGBSurfaceWithFormat(0, (int)f.width, (int)rows, 32, SDL_PIXELFORMAT_ARGB8888);
            if (m_picture == nullptr) return;
        }
        m_pictureRows = f.height;
        // Full-range video (J420) converts with the JPEG equations.
        SDL_SetYUVConversionMode(f.fullRange ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_AUTOMATIC);
        // SDL finds the chroma planes from the pitch and the height passed in, so that height must
        // be the allocated rows, not f.height.
        SDL_LockSurface(m_picture);
        int done =
            SDL_ConvertPixels((int)f.width, (int)rows, SDL_PIXELFORMAT_IYUV, f.planes[0], (int)f.pitches[0],
                              SDL_PIXELFORMAT_ARGB8888, m_picture->pixels, m_picture->pitch);
        SDL_UnlockSurface(m_picture);
        // The converted serial stays as it was, so the next call tries this frame again.
        if (done != 0) return;
        m_convertedSerial = f.serial;
        m_pictureSerial = std::max(m_pictureSerial, f.serial);
        m_pictureEpoch = f.epoch;
        m_visibleWidth = f.visibleWidth;
        m_visibleHeight = f.visibleHeight;
        ok = true;
    });
    return ok;
}

void VideoPicture::placeConverted() {
    m_placedSerial = m_convertedSerial;
    m_placedEpoch = m_pictureEpoch;
}

// Presenting the same picture repeatedly counts it once.
void VideoPicture::countShown(uint64_t serial, uint64_t epoch) {
    if (serial == m_drawnSerial) return;
    m_drawnSerial = serial;
    ++m_framesShown;
    if (epoch == m_openEpoch) ++m_framesSinceOpen;
}

bool VideoPicture::upload(VideoFrameBuffer& frames, const std::function<bool(const VideoPlanes&)>& upload) {
    bool ok = false;
    frames.withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
        if (f.epoch < m_minEpoch || f.serial == 0) return;
        VideoPlanes p;
        for (int i = 0; i < 3; ++i) {
            p.planes[i] = f.planes[i];
            p.pitches[i] = (int)f.pitches[i];
        }
        p.width = (int)f.width;
        p.height = (int)f.height;
        p.fullRange = f.fullRange;
        p.serial = f.serial;
        p.epoch = f.epoch;
        // The planes point into the frame buffer and are valid to read only under its lock, so the
        // callback must be done with them when it returns. A refusal keeps the earlier placed
        // picture.
        if (!upload(p)) return;
        m_placedSerial = f.serial;
        m_placedEpoch = f.epoch;
        ok = true;
    });
    return ok;
}

void VideoPicture::presented() {
    if (m_placedSerial != 0 && m_placedEpoch >= m_minEpoch) countShown(m_placedSerial, m_placedEpoch);
}
