#include "chunkwindow.h"

#include <string.h>

#include "byteorder.h"
#include "logger.h"
#include "loglimiter.h"
#include "p2ppacket.h"

namespace {

const int kWindowBlocks = ChunkWindow::kWindowChunks / ChunkWindow::kBlockChunks;  // 2560
const int kAlign = 64;  // window starts and moves in 64-chunk steps
const int kTimeShiftMoveGapMs = 15000;

int64_t floorAlign(int64_t v, int64_t a) { return v - v % a; }

}  // namespace

WindowRecord WindowRecord::read(const uint8_t* p) {
    WindowRecord r;
    r.realStartIdx = getChunk40(p);
    r.endIdx = getChunk40(p + 5);
    r.startIdx = getChunk40(p + 10);
    r.keyIdx = getChunk40(p + 15);
    r.startPts = getLe32(p + 20);
    r.endPts = getLe32(p + 24);
    return r;
}

ChunkWindow::ChunkWindow() { resetCache(); }

void ChunkWindow::noteHead(int64_t now) { m_picker.noteHead(m_span.finished, m_span.isEmpty(), now, m_rules); }

bool ChunkWindow::isLate(int64_t block) const {
    int64_t newest = m_edge.newest();
    return newest >= 0 && newest - block >= m_rules.lateLag();
}

double ChunkWindow::sourceNeed() const {
    return m_edge.blockRate() * kBlockChunks * m_picker.share(0, m_rules) / 1024.0 * 1.25;
}

void ChunkWindow::resetCache() {
    m_span.start = m_span.end = m_span.finished = m_span.playStart = 0;
    m_ring.reset();
    m_haveList.clear();
    m_maps.clear();
    m_edge.reset();
    m_picker.resetHead();
}

int64_t ChunkWindow::clampEnd(int64_t endIdx) const {
    int64_t most = m_span.start + kWindowChunks;
    return endIdx < most ? endIdx : most;
}

// The whole blocks before the play start are never requested nor written:
// they are marked held only so that the window's bookkeeping (the block
// choice) starts at the play start. The block holding the play start is
// fetched whole, chunks before the play start included, so that once it is
// complete it can be served: every engine that joins at the same key chunk
// needs that block first, and peers can then pass it on instead of all of
// them asking a source for it.
void ChunkWindow::markBeforePlayStart() {
    int64_t wholeBlocks = floorAlign(m_span.playStart, kBlockChunks);
    for (int64_t c = m_span.start; c < wholeBlocks; ++c) {
        int64_t i = c - m_span.start;
        m_maps.setChunk(i);
        if (i % kBlockChunks == kBlockChunks - 1) m_maps.setHeld(i / kBlockChunks);
    }
}

ChunkWindow::RecordResult ChunkWindow::dealRecord(const WindowRecord& r, int64_t now, int64_t readerMin) {
    if (r.startIdx % kAlign != 0 || r.endIdx % kAlign != 0) return RECORD_IGNORED;
    // The values index the bitmaps: they must describe a window, with the
    // key chunk inside the part of it that the cache can hold.
    int64_t most = r.startIdx + kWindowChunks;
    int64_t end = r.endIdx < most ? r.endIdx : most;
    // A window starts where the sources still hold chunks.
    if (r.startIdx < 0 || r.realStartIdx < 0 || r.realStartIdx > r.startIdx || r.startIdx >= r.endIdx ||
        r.keyIdx < r.startIdx || r.keyIdx >= end) {
        LOGD_LIMITED("window record refused: start %lld end %lld key %lld", (long long)r.startIdx, (long long)r.endIdx,
             (long long)r.keyIdx);
        return RECORD_IGNORED;
    }
    if (!m_span.isPlaced()) {
        m_span.place(r.startIdx, end, r.keyIdx, now);
        m_span.key = r.keyIdx;
        LOGD("startChunk:%lld end %lld key %lld", (long long)m_span.start, (long long)m_span.end,
             (long long)m_span.key);
        markBeforePlayStart();
        return RECORD_PLACED;
    }
    if (r.realStartIdx % kAlign != 0) return RECORD_IGNORED;
    // Readers held the start back past what the sources still hold, but
    // nothing is missing from there on: the window catches up at once.
    bool catchUp = readerMin > 0 && readerMin >= r.realStartIdx && canCatchUp(r);
    if ((r.realStartIdx < m_span.start || catchUp) && m_span.start < r.endIdx) {
        if (!catchUp && now - m_span.lastMoveTime < kLiveMoveGapMs) return RECORD_TOO_SOON;
        int64_t m = readerMin > 0 ? readerMin : m_span.finished;
        LOGD("chunkIdx %lld startIdx %lld startChunk %lld finishedChunkIdx %lld realStartIdx %lld endIdx %lld",
             (long long)readerMin, (long long)r.startIdx, (long long)m_span.start, (long long)m_span.finished,
             (long long)r.realStartIdx, (long long)r.endIdx);
        int64_t w = floorAlign(r.startIdx < m ? r.startIdx : m, kAlign);
        if (catchUp && w < r.realStartIdx) w = r.realStartIdx;
        if (w > m_span.start) {
            moveBy(w - m_span.start);
            m_span.lastMoveTime = now;
        }
        // The end follows the record but never drops below the chunks
        // already taken in, which readers may be reading: such a record
        // leaves the end where it was.
        int64_t newEnd = clampEnd(r.endIdx);
        if (newEnd >= m_span.finished) m_span.end = newEnd;
        // A key chunk outside the moved window would point a new reader
        // outside the cache: keep the old one, pulled into the window.
        if (r.keyIdx >= m_span.start && r.keyIdx < m_span.end) m_span.key = r.keyIdx;
        else if (m_span.key < m_span.start) m_span.key = m_span.start;
        LOGD("move chunk range: %lld end %lld", (long long)m_span.start, (long long)m_span.end);
        return RECORD_MOVED;
    }
    m_span.lastMoveTime = now;
    resetCache();
    m_span.start = m_span.finished = m_span.playStart = m_span.key = r.startIdx;
    m_span.end = clampEnd(r.endIdx);
    LOGD("reset chunk range: %lld end %lld", (long long)m_span.start, (long long)m_span.end);
    return RECORD_RESET;
}

bool ChunkWindow::canCatchUp(const WindowRecord& r) const {
    return m_span.isPlaced() && r.realStartIdx % kAlign == 0 && r.realStartIdx >= m_span.start &&
           r.realStartIdx < m_span.end && m_span.finished >= r.realStartIdx;
}

bool ChunkWindow::placeTimeShift(int64_t chunk, int64_t now) {
    if (chunk < 0 || chunk >= kMaxChunk) return false;
    resetCache();
    m_span.place(floorAlign(chunk, kAlign), floorAlign(chunk, kAlign) + kWindowChunks, chunk, now);
    markBeforePlayStart();
    return true;
}

bool ChunkWindow::timeShiftMove(int64_t now, int64_t readerMin) {
    if (m_span.isEmpty() || now - m_span.lastMoveTime < kTimeShiftMoveGapMs) return false;
    // A reader position that is no chunk number (kMaxChunk or more) counts
    // as no reader: the start, and the end after it, stay in range.
    int64_t m = readerMin > 0 && readerMin < kMaxChunk ? readerMin : m_span.finished;
    int64_t w = floorAlign(m, kAlign);
    bool moved = false;
    if (w > m_span.start) {
        moveBy(w - m_span.start);
        m_span.lastMoveTime = now;
        moved = true;
    }
    m_span.end = m_span.start + kWindowChunks;
    LOGD("move chunk range: %lld end %lld", (long long)m_span.start, (long long)m_span.end);
    return moved;
}

void ChunkWindow::moveBy(int64_t n) {
    if (n <= 0) return;
    m_maps.shift(n);
    // The ring head advances with the start; no data is copied.
    m_ring.advance(n);
    m_span.start += n;
    // A reader ahead of the first missing chunk can pull the start past it.
    if (m_span.finished < m_span.start) {
        m_span.finished = m_span.start;
        advanceFinished();
    }
    if (m_span.key < m_span.start) m_span.key = m_span.start;
}

void ChunkWindow::advanceFinished() {
    while (m_span.finished < m_span.end && m_maps.chunk(m_span.finished - m_span.start)) m_span.finished++;
}

const uint8_t* ChunkWindow::chunkData(int64_t chunk) const {
    if (!m_span.hasChunk(chunk)) return nullptr;
    return m_ring.at(chunk - m_span.start);
}

bool ChunkWindow::hasChunk(int64_t chunk) const {
    return m_span.hasChunk(chunk) && m_maps.chunk(chunk - m_span.start);
}

bool ChunkWindow::dealChunkData(int64_t chunk, const uint8_t* data, bool* advanced) {
    *advanced = false;
    if (!m_span.hasChunk(chunk)) {
        LOGD_LIMITED("chunk err!");
        return false;
    }
    memcpy(m_ring.at(chunk - m_span.start), data, kChunkSize);
    m_edge.noteReceived(chunk / kBlockChunks);
    m_maps.setChunk(chunk - m_span.start);
    if (chunk == m_span.finished) {
        m_span.finished++;
        advanceFinished();
        *advanced = true;
    }
    return true;
}

bool ChunkWindow::dealBlockFinish(int64_t block) {
    if (!m_span.hasBlock(block)) {
        LOGD_LIMITED("err blockidx");
        return false;
    }
    m_maps.setHeld(block - m_span.startBlock());
    m_haveList.add(block);
    return true;
}

bool ChunkWindow::isRequested(int64_t block) const {
    return m_span.hasBlock(block) && m_maps.requested(block - m_span.startBlock());
}

bool ChunkWindow::isBlockHeld(int64_t block) const {
    return m_span.hasBlock(block) && m_maps.held(block - m_span.startBlock());
}

bool ChunkWindow::hasBlock(int64_t block) const {
    if (!m_span.hasBlock(block) || block < m_span.firstServableBlock()) return false;
    int64_t j = block - m_span.startBlock();
    return m_maps.held(j) && m_maps.chunkMask(j) == 0xff;
}

void ChunkWindow::cancelBlockReq(int64_t block) {
    if (m_span.hasBlock(block)) m_maps.clearRequested(block - m_span.startBlock());
}

PickSpan ChunkWindow::pickSpan() const {
    PickSpan s;
    s.startBlock = m_span.startBlock();
    s.endBlock = m_span.endBlock();
    s.finishedChunk = m_span.finished;
    s.newestBlock = m_edge.newestBlock();
    return s;
}

bool ChunkWindow::getReqBlock(bool source, uint64_t peerFirst, int peerBits, const uint8_t* peerMap, int64_t* block,
                              uint8_t* mask) {
    if (m_span.isEmpty()) return false;
    return m_picker.forPeer(m_maps, pickSpan(), source, peerFirst, peerBits, peerMap, block, mask);
}

bool ChunkWindow::getSourceBlock(uint64_t srcFirst, int srcBits, const uint8_t* srcMap, uint32_t pick,
                                 int64_t* block, uint8_t* mask, bool ahead) {
    if (m_span.isEmpty()) return false;
    return m_picker.forSource(m_maps, pickSpan(), m_rules, srcFirst, srcBits, srcMap, pick, block, mask, ahead);
}

void ChunkWindow::clearAnnounced() { m_maps.clearAnnounced(); }

void ChunkWindow::addAnnounced(uint64_t first, int bits, const uint8_t* map) {
    if (m_span.isEmpty() || map == nullptr || bits <= 0 || first >= ((uint64_t)1 << 60)) return;
    if (bits > kWindowBlocks) bits = kWindowBlocks;
    int64_t startBlock = m_span.startBlock();
    int64_t from = (int64_t)first, to = from + bits;
    if (from < startBlock) from = startBlock;
    if (to > m_span.endBlock()) to = m_span.endBlock();
    if (from >= to) return;
    // Engines' windows start on whole bytes of blocks: their maps line up
    // with ours byte for byte.
    if (((int64_t)first - startBlock) % 8 == 0) {
        int64_t shift = ((int64_t)first - startBlock) / 8;
        for (int64_t j = (from - startBlock) / 8; j * 8 < to - startBlock; ++j) {
            int64_t k = j - shift;
            if (k >= 0 && k < WindowBitmaps::kBlockBytes) m_maps.announceByte(j, map[k]);
        }
        return;
    }
    for (int64_t b = from; b < to; ++b)
        if (WindowBitmaps::testBit(map, b - (int64_t)first)) m_maps.setAnnounced(b - startBlock);
}

void ChunkWindow::markAnnounced(int64_t block) {
    if (m_span.hasBlock(block)) m_maps.setAnnounced(block - m_span.startBlock());
}

bool ChunkWindow::isAnnounced(int64_t block) const {
    return m_span.hasBlock(block) && m_maps.announced(block - m_span.startBlock());
}

bool ChunkWindow::writeBlockRange(P2PPacket* packet) const {
    char* item = packet->addBuf(10);
    if (item == nullptr) return false;
    putLe64(item, (uint64_t)m_span.startBlock());
    putLe16(item + 8, (uint16_t)((m_span.end - m_span.start) / kBlockChunks));
    return true;
}

bool ChunkWindow::writeBlockMap(P2PPacket* packet) const {
    P2PBlockMapItem* item = packet->addBlockMap(WindowBitmaps::kBlockBytes);
    if (item == nullptr) return false;
    item->firstBlock = (uint64_t)m_span.startBlock();
    item->bitCount = (uint16_t)((m_span.end - m_span.start) / kBlockChunks);
    uint8_t* map = item->bitmap();
    memcpy(map, m_maps.heldBytes(), WindowBitmaps::kBlockBytes);
    // Blocks before the play start were marked, not received.
    int64_t hidden = m_span.firstServableBlock() - m_span.startBlock();
    if (hidden > kWindowBlocks) hidden = kWindowBlocks;
    for (int64_t j = 0; j < hidden; ++j) WindowBitmaps::clearBit(map, j);
    return true;
}

int ChunkWindow::writeHaveBlocks(P2PPacket* packet) {
    int written = 0;
    for (int i = 0; i < m_haveList.count(); ++i) {
        if (!hasBlock(m_haveList.at(i))) continue;
        char* item = packet->addBuf(8);
        if (item == nullptr) break;
        putLe64(item, (uint64_t)m_haveList.at(i));
        written++;
    }
    m_haveList.clear();
    return written;
}
