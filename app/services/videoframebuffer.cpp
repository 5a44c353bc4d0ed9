#include "videoframebuffer.h"

namespace {

unsigned roundUp32(unsigned v) { return (v + 31u) & ~31u; }

}  // namespace

VideoFrameBuffer::VideoFrameBuffer() : m_width(0), m_height(0), m_pitch(0), m_visibleWidth(0), m_visibleHeight(0), m_latest(-1), m_writing(-1), m_frames(0) {}

bool VideoFrameBuffer::configure(unsigned width, unsigned height, unsigned* pitch, unsigned* lines) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_latest = -1;
    m_writing = -1;
    m_visibleWidth = m_visibleHeight = 0;
    if (width == 0 || height == 0 || width > kMaxWidth || height > kMaxHeight) {
        m_width = m_height = m_pitch = 0;
        for (std::vector<uint8_t>& p : m_pictures) std::vector<uint8_t>().swap(p);
        return false;
    }
    m_width = width;
    m_height = height;
    m_pitch = roundUp32(width * 4);
    unsigned rows = roundUp32(height);
    for (std::vector<uint8_t>& p : m_pictures) p.assign((size_t)m_pitch * rows, 0);
    *pitch = m_pitch;
    *lines = rows;
    return true;
}

void* VideoFrameBuffer::lockPicture(void** plane) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Any picture but the latest (which the view may be copying) and the
    // one handed out before (which may not be displayed yet).
    int pick = 0;
    while (pick == m_latest || pick == m_writing) ++pick;
    m_writing = pick;
    *plane = m_pictures[pick].empty() ? nullptr : m_pictures[pick].data();
    return reinterpret_cast<void*>(static_cast<uintptr_t>(pick + 1));
}

void VideoFrameBuffer::displayPicture(void* picture) {
    std::function<void()> listener;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        uintptr_t handle = reinterpret_cast<uintptr_t>(picture);
        if (handle < 1 || handle > kPictures || m_pictures[handle - 1].empty()) return;
        m_latest = (int)handle - 1;
        if (m_writing == m_latest) m_writing = -1;
        ++m_frames;
        listener = m_listener;
    }
    if (listener) listener();
}

void VideoFrameBuffer::cleanup() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_latest = -1;
    m_writing = -1;
}

bool VideoFrameBuffer::withLatestFrame(const std::function<void(const Frame&)>& use) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_latest < 0) return false;
    bool known = m_visibleWidth > 0 && m_visibleHeight > 0;
    Frame f = {m_pictures[m_latest].data(), m_width, m_height, m_pitch, m_frames,
               known && m_visibleWidth < m_width ? m_visibleWidth : m_width,
               known && m_visibleHeight < m_height ? m_visibleHeight : m_height, known};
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

bool VideoFrameBuffer::hasFrame() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_latest >= 0;
}

void VideoFrameBuffer::setFrameListener(std::function<void()> listener) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_listener = std::move(listener);
}
