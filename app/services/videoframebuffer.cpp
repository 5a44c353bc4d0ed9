#include "videoframebuffer.h"

#include <string.h>

namespace {

unsigned roundUp(unsigned v, unsigned to) {
    return (v + to - 1) / to * to;
}

// libVLC's opaque chromas of hardware decoders: VA-API, VDPAU, DXVA /
// Direct3D, VideoToolbox.
bool isHardwareChroma(const char* chroma) {
    static const char* const kPrefixes[] = {"VA", "VD", "DX", "D3", "CV"};
    for (const char* p : kPrefixes)
        if (chroma[0] == p[0] && chroma[1] == p[1]) return true;
    return false;
}

}  // namespace

VideoFrameBuffer::VideoFrameBuffer()
    : m_width(0),
      m_height(0),
      m_pitches{0, 0, 0},
      m_lines{0, 0, 0},
      m_offsets{0, 0, 0},
      m_size(0),
      m_fullRange(false),
      m_visibleWidth(0),
      m_visibleHeight(0),
      m_latest(-1),
      m_frames(0),
      m_displays(0),
      m_lastPrint(0),
      m_epoch(0) {}

unsigned VideoFrameBuffer::configure(char* chroma, unsigned width, unsigned height, unsigned* pitches,
                                     unsigned* lines) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_latest = -1;
    m_lastPrint = 0;
    m_visibleWidth = m_visibleHeight = 0;
    // Pictures still out belong to the video before; they are dropped
    // when given back.
    for (std::unique_ptr<Picture>& p : m_pictures)
        if (p && !p->locked) p.reset();
    if (width == 0 || height == 0 || width > kMaxWidth || height > kMaxHeight) {
        m_width = m_height = 0;
        m_size = 0;
        return 0;
    }
    // The decoder first offers its hardware surfaces (VA-API "VAOP", VDPAU
    // "VDV0", ...), which no memory picture can hold: refused at once, it
    // goes on to software decoding (asking I420 instead made libVLC search
    // converter chains that do not exist, hundreds of errors a media).
    if (isHardwareChroma(chroma)) {
        m_width = m_height = 0;
        m_size = 0;
        return 0;
    }
    m_fullRange = memcmp(chroma, "J420", 4) == 0;
    memcpy(chroma, m_fullRange ? "J420" : "I420", 4);
    m_width = width;
    m_height = height;
    // Luma rows rounded up to 32 bytes and 16 lines, chroma planes half of
    // that each way (the decoder writes whole macroblocks).
    m_pitches[0] = roundUp(width, 32);
    m_lines[0] = roundUp(height, 16);
    m_pitches[1] = m_pitches[2] = m_pitches[0] / 2;
    m_lines[1] = m_lines[2] = m_lines[0] / 2;
    m_offsets[0] = 0;
    m_offsets[1] = (size_t)m_pitches[0] * m_lines[0];
    m_offsets[2] = m_offsets[1] + (size_t)m_pitches[1] * m_lines[1];
    m_size = m_offsets[2] + (size_t)m_pitches[2] * m_lines[2];
    for (int i = 0; i < 3; ++i) {
        pitches[i] = m_pitches[i];
        lines[i] = m_lines[i];
    }
    return kMaxPictures;
}

void* VideoFrameBuffer::lockPicture(void** planes) {
    std::lock_guard<std::mutex> guard(m_lock);
    planes[0] = planes[1] = planes[2] = nullptr;
    if (m_size == 0) return nullptr;
    // A free picture of this video, else a new one.
    size_t pick = m_pictures.size();
    size_t empty = m_pictures.size();
    for (size_t i = 0; i < m_pictures.size(); ++i) {
        const std::unique_ptr<Picture>& p = m_pictures[i];
        if (!p) {
            if (empty == m_pictures.size()) empty = i;
            continue;
        }
        if (!p->locked && (int)i != m_latest && p->memory.size() == m_size) {
            pick = i;
            break;
        }
    }
    if (pick == m_pictures.size()) {
        if (empty == m_pictures.size()) {
            if (m_pictures.size() >= kMaxPictures) return nullptr;
            m_pictures.emplace_back();
        }
        pick = empty;
        m_pictures[pick].reset(new Picture);
        m_pictures[pick]->memory.assign(m_size, 0);
    }
    Picture& p = *m_pictures[pick];
    p.locked = true;
    p.written = true;
    p.epoch = m_epoch;
    for (int i = 0; i < 3; ++i) planes[i] = p.memory.data() + m_offsets[i];
    return reinterpret_cast<void*>(static_cast<uintptr_t>(pick + 1));
}

void VideoFrameBuffer::unlockPicture(void* picture) {
    std::lock_guard<std::mutex> guard(m_lock);
    uintptr_t handle = reinterpret_cast<uintptr_t>(picture);
    if (handle < 1 || handle > m_pictures.size() || !m_pictures[handle - 1]) return;
    std::unique_ptr<Picture>& p = m_pictures[handle - 1];
    p->locked = false;
    // A picture of an earlier video size is not handed out again.
    if (p->memory.size() != m_size && (int)handle - 1 != m_latest) p.reset();
}

void VideoFrameBuffer::displayPicture(void* picture) {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        uintptr_t handle = reinterpret_cast<uintptr_t>(picture);
        if (handle < 1 || handle > m_pictures.size() || !m_pictures[handle - 1]) return;
        Picture& p = *m_pictures[handle - 1];
        // A picture of another video or of the media before (a late
        // display of the player being stopped) is not shown.
        if (p.memory.size() != m_size || p.epoch != m_epoch) return;
        ++m_displays;
        m_latest = (int)handle - 1;
        if (!p.written) return;  // shown again, nothing new
        p.written = false;
        // libVLC's repeat through a converter is a fresh copy of the same
        // picture: the same fingerprint.
        uint64_t print = fingerprint(p.memory.data());
        if (m_lastPrint != 0 && print == m_lastPrint) return;
        m_lastPrint = print;
        ++m_frames;
        listener = m_listener;
    }
    if (listener) listener();
}

uint64_t VideoFrameBuffer::fingerprint(const uint8_t* picture) const {
    // FNV-1a over every 7th byte of every 4th luma row and of every 2nd
    // row of each chroma plane: any change of the scene reaches it.
    uint64_t h = 1469598103934665603ull;
    for (int plane = 0; plane < 3; ++plane) {
        unsigned rows = plane == 0 ? m_lines[0] : m_lines[plane];
        unsigned step = plane == 0 ? 4 : 2;
        for (unsigned y = 0; y < rows; y += step) {
            const uint8_t* row = picture + m_offsets[plane] + (size_t)y * m_pitches[plane];
            for (unsigned x = y % 7; x < m_pitches[plane]; x += 7) h = (h ^ row[x]) * 1099511628211ull;
        }
    }
    return h;
}

void VideoFrameBuffer::cleanup() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_latest = -1;
    m_size = 0;
    m_width = m_height = 0;
    for (std::unique_ptr<Picture>& p : m_pictures)
        if (p && !p->locked) p.reset();
}

void VideoFrameBuffer::startMedia(uint64_t epoch) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_epoch = epoch;
    m_latest = -1;
    m_lastPrint = 0;
    for (std::unique_ptr<Picture>& p : m_pictures)
        if (p) p->written = false;
}

bool VideoFrameBuffer::withLatestFrame(const std::function<void(const Frame&)>& use) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_latest < 0 || !m_pictures[m_latest]) return false;
    const uint8_t* base = m_pictures[m_latest]->memory.data();
    bool known = m_visibleWidth > 0 && m_visibleHeight > 0;
    Frame f;
    for (int i = 0; i < 3; ++i) {
        f.planes[i] = base + m_offsets[i];
        f.pitches[i] = m_pitches[i];
    }
    f.width = m_width;
    f.height = m_height;
    f.fullRange = m_fullRange;
    f.serial = m_frames;
    f.epoch = m_epoch;
    f.visibleWidth = known && m_visibleWidth < m_width ? m_visibleWidth : m_width;
    f.visibleHeight = known && m_visibleHeight < m_height ? m_visibleHeight : m_height;
    f.visibleKnown = known;
    use(f);
    return true;
}

void VideoFrameBuffer::setVisibleSize(unsigned width, unsigned height) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_visibleWidth = width;
    m_visibleHeight = height;
}

uint64_t VideoFrameBuffer::frameCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames;
}

uint64_t VideoFrameBuffer::displayCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_displays;
}

bool VideoFrameBuffer::hasFrame() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_latest >= 0;
}

unsigned VideoFrameBuffer::pictureCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    unsigned n = 0;
    for (const std::unique_ptr<Picture>& p : m_pictures)
        if (p && p->memory.size() == m_size && m_size > 0) ++n;
    return n;
}

void VideoFrameBuffer::setFrameListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_listener = std::move(listener);
}
