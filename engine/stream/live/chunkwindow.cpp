#include "chunkwindow.h"

#include <string.h>

#include "byteorder.h"
#include "logger.h"
#include "loglimiter.h"
#include "p2ppacket.h"

namespace {

// The lowest set bit of a byte, and the lowest clear bit; -1 where there is
// none (0 and 0xff respectively; those entries are never looked up).
struct BitTables {
    int8_t lowestSet[256];
    int8_t lowestClear[256];
    BitTables() {
        for (int v = 0; v < 256; ++v) {
            lowestSet[v] = lowestClear[v] = -1;
            for (int b = 7; b >= 0; --b) {
                if (v & (1 << b)) lowestSet[v] = (int8_t)b;
                else lowestClear[v] = (int8_t)b;
            }
        }
    }
};
const BitTables kBits;

// The request tables by fill decile.
const int kSourceMaxReq[10] = {24, 20, 18, 16, 12, 8, 6, 6, 4, 4};
const int kFirstRetryGap[10] = {200, 220, 240, 260, 280, 300, 320, 340, 350, 350};
const int kRetryGap[10] = {400, 450, 500, 550, 600, 650, 700, 750, 800, 800};
// An empty window's values.
const int kEmptySourceMaxReq = 4;
const int kEmptyFirstRetryGap = 200;
const int kEmptyRetryGap = 400;

inline bool testBit(const uint8_t* map, int64_t i) { return (map[i >> 3] >> (i & 7)) & 1; }
inline void setBit(uint8_t* map, int64_t i) { map[i >> 3] |= (uint8_t)(1 << (i & 7)); }
inline void clearBit(uint8_t* map, int64_t i) { map[i >> 3] &= (uint8_t)~(1 << (i & 7)); }

// Shifts a bitmap towards its start by `bytes`, zeroing the freed bytes.
void shiftDown(uint8_t* map, int size, int64_t bytes) {
    if (bytes >= size) {
        memset(map, 0, (size_t)size);
        return;
    }
    memmove(map, map + bytes, (size_t)(size - bytes));
    memset(map + size - bytes, 0, (size_t)bytes);
}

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

ChunkWindow::ChunkWindow()
    : m_keyChunk(0),
      m_lastMoveTime(0),
      m_shareSeed(0),
      m_pickState(1),
      m_peerCount(0),
      m_neighbours(0),
      m_newestBlock(-1) {
    resetCache();
}

void ChunkWindow::noteProduced(int64_t block, int64_t now) {
    if (block < 0 || block >= kMaxChunk / kBlockChunks) return;
    if (m_producedBlock < 0 || block < m_firstProducedBlock || now < m_firstProducedTime) {
        m_firstProducedBlock = m_producedBlock = block;
        m_firstProducedTime = m_producedTime = now;
        return;
    }
    if (block <= m_producedBlock) return;
    m_producedBlock = block;
    m_producedTime = now;
    int64_t span = m_producedTime - m_firstProducedTime;
    if (span >= 2000)
        m_streamBlockRate = (double)(m_producedBlock - m_firstProducedBlock) * 1000.0 / (double)span;
}

void ChunkWindow::noteHead(int64_t now) {
    if (m_finishedChunk != m_headChunk || isEmpty()) {
        m_headChunk = m_finishedChunk;
        m_headSince = now;
    }
    m_headUrgent = !isEmpty() && now - m_headSince >= m_rules.sourceUrgentMs;
}

double ChunkWindow::sourceNeed() const {
    return m_streamBlockRate * kBlockChunks * sourceShare(0) / 1024.0 * 1.25;
}

void ChunkWindow::resetCache() {
    m_startChunk = m_endChunk = m_finishedChunk = m_playStartChunk = 0;
    m_headSlot = 0;
    m_finishedCount = 0;
    memset(m_chunkBits, 0, sizeof(m_chunkBits));
    memset(m_heldBlocks, 0, sizeof(m_heldBlocks));
    memset(m_requestedBlocks, 0, sizeof(m_requestedBlocks));
    memset(m_announced, 0, sizeof(m_announced));
    m_newestBlock = -1;
    m_headChunk = -1;
    m_headSince = 0;
    m_headUrgent = false;
    m_producedBlock = m_firstProducedBlock = -1;
    m_producedTime = m_firstProducedTime = 0;
    m_streamBlockRate = 0;
}

int64_t ChunkWindow::clampEnd(int64_t endIdx) const {
    int64_t most = m_startChunk + kWindowChunks;
    return endIdx < most ? endIdx : most;
}

void ChunkWindow::place(int64_t start, int64_t end, int64_t playStart, int64_t now) {
    m_startChunk = start;
    m_endChunk = end;
    m_playStartChunk = m_finishedChunk = playStart;
    m_lastMoveTime = now;
}

// The chunks before the play start are never requested nor written: they
// are marked held only so that the window's bookkeeping (finishedChunk,
// the block choice) starts at the play start.
void ChunkWindow::markBeforePlayStart() {
    for (int64_t c = m_startChunk; c < m_playStartChunk; ++c) {
        int64_t i = c - m_startChunk;
        setBit(m_chunkBits, i);
        if (i % kBlockChunks == kBlockChunks - 1) setBit(m_heldBlocks, i / kBlockChunks);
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
    if (!isPlaced()) {
        place(r.startIdx, end, r.keyIdx, now);
        m_keyChunk = r.keyIdx;
        LOGD("startChunk:%lld end %lld key %lld", (long long)m_startChunk, (long long)m_endChunk,
             (long long)m_keyChunk);
        markBeforePlayStart();
        return RECORD_PLACED;
    }
    if (r.realStartIdx % kAlign != 0) return RECORD_IGNORED;
    // Readers held the start back past what the sources still hold, but
    // nothing is missing from there on: the window catches up at once.
    bool catchUp = readerMin > 0 && readerMin >= r.realStartIdx && canCatchUp(r);
    if ((r.realStartIdx < m_startChunk || catchUp) && m_startChunk < r.endIdx) {
        if (!catchUp && now - m_lastMoveTime < kLiveMoveGapMs) return RECORD_TOO_SOON;
        int64_t m = readerMin > 0 ? readerMin : m_finishedChunk;
        LOGD("chunkIdx %lld startIdx %lld startChunk %lld finishedChunkIdx %lld realStartIdx %lld endIdx %lld",
             (long long)readerMin, (long long)r.startIdx, (long long)m_startChunk, (long long)m_finishedChunk,
             (long long)r.realStartIdx, (long long)r.endIdx);
        int64_t w = floorAlign(r.startIdx < m ? r.startIdx : m, kAlign);
        if (catchUp && w < r.realStartIdx) w = r.realStartIdx;
        if (w > m_startChunk) {
            moveBy(w - m_startChunk);
            m_lastMoveTime = now;
        }
        // The end follows the record but never drops below the chunks
        // already taken in, which readers may be reading: such a record
        // leaves the end where it was.
        int64_t newEnd = clampEnd(r.endIdx);
        if (newEnd >= m_finishedChunk) m_endChunk = newEnd;
        // A key chunk outside the moved window would point a new reader
        // outside the cache: keep the old one, pulled into the window.
        if (r.keyIdx >= m_startChunk && r.keyIdx < m_endChunk) m_keyChunk = r.keyIdx;
        else if (m_keyChunk < m_startChunk) m_keyChunk = m_startChunk;
        LOGD("move chunk range: %lld end %lld", (long long)m_startChunk, (long long)m_endChunk);
        return RECORD_MOVED;
    }
    m_lastMoveTime = now;
    resetCache();
    m_startChunk = m_finishedChunk = m_playStartChunk = m_keyChunk = r.startIdx;
    m_endChunk = clampEnd(r.endIdx);
    LOGD("reset chunk range: %lld end %lld", (long long)m_startChunk, (long long)m_endChunk);
    return RECORD_RESET;
}

bool ChunkWindow::canCatchUp(const WindowRecord& r) const {
    return isPlaced() && r.realStartIdx % kAlign == 0 && r.realStartIdx >= m_startChunk &&
           r.realStartIdx < m_endChunk && m_finishedChunk >= r.realStartIdx;
}

bool ChunkWindow::placeTimeShift(int64_t chunk, int64_t now) {
    if (chunk < 0 || chunk >= kMaxChunk) return false;
    resetCache();
    place(floorAlign(chunk, kAlign), floorAlign(chunk, kAlign) + kWindowChunks, chunk, now);
    markBeforePlayStart();
    return true;
}

bool ChunkWindow::timeShiftMove(int64_t now, int64_t readerMin) {
    if (isEmpty() || now - m_lastMoveTime < kTimeShiftMoveGapMs) return false;
    // A reader position that is no chunk number (kMaxChunk or more) counts
    // as no reader: the start, and the end after it, stay in range.
    int64_t m = readerMin > 0 && readerMin < kMaxChunk ? readerMin : m_finishedChunk;
    int64_t w = floorAlign(m, kAlign);
    bool moved = false;
    if (w > m_startChunk) {
        moveBy(w - m_startChunk);
        m_lastMoveTime = now;
        moved = true;
    }
    m_endChunk = m_startChunk + kWindowChunks;
    LOGD("move chunk range: %lld end %lld", (long long)m_startChunk, (long long)m_endChunk);
    return moved;
}

void ChunkWindow::moveBy(int64_t n) {
    if (n <= 0) return;
    shiftDown(m_chunkBits, kChunkBitmapBytes, n / 8);
    shiftDown(m_heldBlocks, kBlockBitmapBytes, n / (8 * kBlockChunks));
    shiftDown(m_requestedBlocks, kBlockBitmapBytes, n / (8 * kBlockChunks));
    shiftDown(m_announced, kBlockBitmapBytes, n / (8 * kBlockChunks));
    // The ring head advances with the start; no data is copied.
    m_headSlot = (int)((m_headSlot + n % kWindowChunks) % kWindowChunks);
    m_startChunk += n;
    // A reader ahead of the first missing chunk can pull the start past it.
    if (m_finishedChunk < m_startChunk) {
        m_finishedChunk = m_startChunk;
        advanceFinished();
    }
    if (m_keyChunk < m_startChunk) m_keyChunk = m_startChunk;
}

void ChunkWindow::advanceFinished() {
    while (m_finishedChunk < m_endChunk && testBit(m_chunkBits, m_finishedChunk - m_startChunk)) m_finishedChunk++;
}

uint8_t* ChunkWindow::slot(int64_t chunk) {
    int s = m_headSlot + (int)(chunk - m_startChunk);
    if (s >= kWindowChunks) s -= kWindowChunks;
    return m_cache + (size_t)s * kChunkSize;
}

const uint8_t* ChunkWindow::chunkData(int64_t chunk) const {
    if (chunk < m_startChunk || chunk >= m_endChunk) return nullptr;
    return const_cast<ChunkWindow*>(this)->slot(chunk);
}

bool ChunkWindow::hasChunk(int64_t chunk) const {
    return chunk >= m_startChunk && chunk < m_endChunk && testBit(m_chunkBits, chunk - m_startChunk);
}

bool ChunkWindow::dealChunkData(int64_t chunk, const uint8_t* data, bool* advanced) {
    *advanced = false;
    if (chunk < m_startChunk || chunk >= m_endChunk) {
        LOGD_LIMITED("chunk err!");
        return false;
    }
    memcpy(slot(chunk), data, kChunkSize);
    if (chunk / kBlockChunks > m_newestBlock) m_newestBlock = chunk / kBlockChunks;
    setBit(m_chunkBits, chunk - m_startChunk);
    if (chunk == m_finishedChunk) {
        m_finishedChunk++;
        advanceFinished();
        *advanced = true;
    }
    return true;
}

bool ChunkWindow::dealBlockFinish(int64_t block) {
    if (!blockInWindow(block)) {
        LOGD_LIMITED("err blockidx");
        return false;
    }
    setBit(m_heldBlocks, block - startBlock());
    if (m_finishedCount < kHaveBatch) m_finishedBlocks[m_finishedCount++] = block;
    return true;
}

bool ChunkWindow::isRequested(int64_t block) const {
    return blockInWindow(block) && testBit(m_requestedBlocks, block - startBlock());
}

bool ChunkWindow::isBlockHeld(int64_t block) const {
    return blockInWindow(block) && testBit(m_heldBlocks, block - startBlock());
}

// Blocks from here on hold no chunk before the play start.
int64_t ChunkWindow::firstServableBlock() const {
    return (m_playStartChunk + kBlockChunks - 1) / kBlockChunks;
}

bool ChunkWindow::hasBlock(int64_t block) const {
    if (!blockInWindow(block) || block < firstServableBlock()) return false;
    int64_t j = block - startBlock();
    return testBit(m_heldBlocks, j) && m_chunkBits[j] == 0xff;
}

void ChunkWindow::cancelBlockReq(int64_t block) {
    if (blockInWindow(block)) clearBit(m_requestedBlocks, block - startBlock());
}

// The bits of the peer's map for the 8 blocks from `group`, as one byte;
// blocks outside the map give 0. The peer's map need not be aligned with
// ours.
uint8_t ChunkWindow::peerGroupBits(int64_t group, uint64_t peerFirst, int peerBits, const uint8_t* peerMap) const {
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        int64_t at = group + i - (int64_t)peerFirst;
        if (at >= 0 && at < peerBits && testBit(peerMap, at)) bits |= (uint8_t)(1 << i);
    }
    return bits;
}

bool ChunkWindow::getReqBlock(bool source, uint64_t peerFirst, int peerBits, const uint8_t* peerMap, int64_t* block,
                              uint8_t* mask) {
    if (isEmpty()) return false;
    int64_t g = floorAlign(m_finishedChunk / kBlockChunks, 8);
    if (g < startBlock()) g = startBlock();
    int64_t lo = g, hi = endBlock();
    if (!source) {
        // Maps from the wire: at most one window of blocks, and a first
        // block that our chunk numbers can reach.
        if (peerMap == nullptr || peerBits <= 0 || peerFirst >= ((uint64_t)1 << 60)) return false;
        if (peerBits > kWindowBlocks) peerBits = kWindowBlocks;
        int64_t first = (int64_t)peerFirst;
        if (first > lo) lo = first;
        if (first + peerBits < hi) hi = first + peerBits;
    }
    for (int64_t group = g + floorAlign(lo - g, 8); group < hi; group += 8) {
        int64_t idx = (group - startBlock()) / 8;
        uint8_t taken = m_heldBlocks[idx] | m_requestedBlocks[idx];
        if (taken == 0xff) continue;
        uint8_t candidates;
        if (source) {
            candidates = (uint8_t)~taken;
        } else {
            uint8_t theirs = peerGroupBits(group, peerFirst, peerBits, peerMap);
            if (theirs == 0) continue;
            candidates = theirs & (uint8_t)~taken;
        }
        // Blocks of the group outside [lo, hi) are not ours to ask.
        for (int i = 0; i < 8; ++i)
            if (group + i < lo || group + i >= hi) candidates &= (uint8_t)~(1 << i);
        if (candidates == 0) continue;
        int64_t b = group + kBits.lowestSet[candidates];
        *block = b;
        *mask = m_chunkBits[b - startBlock()];
        setBit(m_requestedBlocks, b - startBlock());
        return true;
    }
    return false;
}

void ChunkWindow::clearAnnounced() {
    memset(m_announced, 0, sizeof(m_announced));
}

void ChunkWindow::addAnnounced(uint64_t first, int bits, const uint8_t* map) {
    if (isEmpty() || map == nullptr || bits <= 0 || first >= ((uint64_t)1 << 60)) return;
    if (bits > kWindowBlocks) bits = kWindowBlocks;
    int64_t from = (int64_t)first, to = from + bits;
    if (from < startBlock()) from = startBlock();
    if (to > endBlock()) to = endBlock();
    if (from >= to) return;
    // Engines' windows start on whole bytes of blocks: their maps line up
    // with ours byte for byte.
    if (((int64_t)first - startBlock()) % 8 == 0) {
        int64_t shift = ((int64_t)first - startBlock()) / 8;
        for (int64_t j = (from - startBlock()) / 8; j * 8 < to - startBlock(); ++j) {
            int64_t k = j - shift;
            if (k >= 0 && k < kBlockBitmapBytes) m_announced[j] |= map[k];
        }
        return;
    }
    for (int64_t b = from; b < to; ++b)
        if (testBit(map, b - (int64_t)first)) setBit(m_announced, b - startBlock());
}

void ChunkWindow::markAnnounced(int64_t block) {
    if (blockInWindow(block)) setBit(m_announced, block - startBlock());
}

bool ChunkWindow::isAnnounced(int64_t block) const {
    return blockInWindow(block) && testBit(m_announced, block - startBlock());
}

int ChunkWindow::sourceShare(int64_t lag) const {
    int base = m_rules.sourceCopies * 1024 / (m_peerCount + 1);
    if (base > 1024) base = 1024;
    int64_t past = lag - m_rules.sourceFreshBlocks;
    if (past <= 0) return base;
    if (past >= m_rules.sourceRampBlocks) return 1024;
    return base + (int)((1024 - base) * past / m_rules.sourceRampBlocks);
}

bool ChunkWindow::inShare(int64_t block, int share) const {
    if (share >= 1024) return true;
    uint64_t h = ((uint64_t)block ^ ((uint64_t)m_shareSeed << 20)) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return (int)(h % 1024) < share;
}

bool ChunkWindow::getSourceBlock(uint64_t srcFirst, int srcBits, const uint8_t* srcMap, uint32_t pick,
                                 int64_t* block, uint8_t* mask) {
    if (isEmpty()) return false;
    int64_t lo = m_finishedChunk / kBlockChunks;
    if (lo < startBlock()) lo = startBlock();
    int64_t hi = endBlock();
    // The newest block known to exist: ours, or the last the source's map
    // shows produced.
    int64_t newest = m_newestBlock;
    if (srcMap != nullptr && srcFirst < ((uint64_t)1 << 60) && srcBits > 0) {
        if (srcBits > kWindowBlocks) srcBits = kWindowBlocks;
        for (int i = srcBits - 1; i >= 0; --i) {
            if (!testBit(srcMap, i)) continue;
            if ((int64_t)srcFirst + i > newest) newest = (int64_t)srcFirst + i;
            break;
        }
    }
    if (newest >= 0 && newest + 1 + m_rules.sourceLookaheadBlocks < hi)
        hi = newest + 1 + m_rules.sourceLookaheadBlocks;
    // The block the output has waited for too long, when nobody has it.
    if (m_headUrgent && lo < hi) {
        int64_t j = lo - startBlock();
        if (!testBit(m_heldBlocks, j) && !testBit(m_requestedBlocks, j) && !testBit(m_announced, j)) {
            *block = lo;
            *mask = m_chunkBits[j];
            setBit(m_requestedBlocks, j);
            return true;
        }
    }
    if (newest < 0) newest = lo;
    // Blocks at least this far behind the newest are late: every engine
    // that lacks one may ask.
    int64_t lateLag = (int64_t)m_rules.sourceFreshBlocks + m_rules.sourceRampBlocks;
    int64_t late[kLateChoice];
    int crowd = (m_neighbours > m_peerCount ? m_neighbours : m_peerCount) + 1;
    int lateChoice = crowd < kLateChoice ? crowd : kLateChoice;
    int n = 0;
    int64_t chosen = -1;
    for (int64_t b = lo; b < hi; ++b) {
        int64_t j = b - startBlock();
        if (testBit(m_heldBlocks, j) || testBit(m_requestedBlocks, j) || testBit(m_announced, j)) continue;
        int64_t lag = newest - b;
        if (lag >= lateLag) {
            late[n++] = b;
            if (n == lateChoice) break;
            continue;
        }
        // Late blocks (all lower than this one) come first.
        if (n > 0) break;
        if (inShare(b, sourceShare(lag))) {
            chosen = b;
            break;
        }
    }
    // One of the lowest late blocks at random, so that engines that all
    // lack the same blocks ask the source for different ones.
    if (n > 0) chosen = late[pick % (uint32_t)n];
    if (chosen < 0) return false;
    *block = chosen;
    *mask = m_chunkBits[chosen - startBlock()];
    setBit(m_requestedBlocks, chosen - startBlock());
    return true;
}

bool ChunkWindow::writeBlockRange(P2PPacket* packet) const {
    char* item = packet->addBuf(10);
    if (item == nullptr) return false;
    putLe64(item, (uint64_t)startBlock());
    putLe16(item + 8, (uint16_t)((m_endChunk - m_startChunk) / kBlockChunks));
    return true;
}

bool ChunkWindow::writeBlockMap(P2PPacket* packet) const {
    P2PBlockMapItem* item = packet->addBlockMap(kBlockBitmapBytes);
    if (item == nullptr) return false;
    item->firstBlock = (uint64_t)startBlock();
    item->bitCount = (uint16_t)((m_endChunk - m_startChunk) / kBlockChunks);
    uint8_t* map = item->bitmap();
    memcpy(map, m_heldBlocks, kBlockBitmapBytes);
    // Blocks before the play start were marked, not received.
    int64_t hidden = firstServableBlock() - startBlock();
    if (hidden > kWindowBlocks) hidden = kWindowBlocks;
    for (int64_t j = 0; j < hidden; ++j) clearBit(map, j);
    return true;
}

int ChunkWindow::writeHaveBlocks(P2PPacket* packet) {
    int written = 0;
    for (int i = 0; i < m_finishedCount; ++i) {
        if (!hasBlock(m_finishedBlocks[i])) continue;
        char* item = packet->addBuf(8);
        if (item == nullptr) break;
        putLe64(item, (uint64_t)m_finishedBlocks[i]);
        written++;
    }
    m_finishedCount = 0;
    return written;
}

int ChunkWindow::fillDecile() const {
    if (isEmpty()) return -1;
    int64_t d = (m_finishedChunk - m_startChunk) * 10 / (m_endChunk - m_startChunk);
    if (d < 0) d = 0;
    return d > 9 ? 9 : (int)d;
}

int ChunkWindow::getSourceMaxReqcnt() const {
    int d = fillDecile();
    return d < 0 ? kEmptySourceMaxReq : kSourceMaxReq[d];
}

int ChunkWindow::getFirstRetryGap() const {
    int d = fillDecile();
    return d < 0 ? kEmptyFirstRetryGap : kFirstRetryGap[d];
}

int ChunkWindow::getRetryGap() const {
    int d = fillDecile();
    return d < 0 ? kEmptyRetryGap : kRetryGap[d];
}
