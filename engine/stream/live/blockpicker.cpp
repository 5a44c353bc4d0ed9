#include "blockpicker.h"

#include "schedulerules.h"
#include "windowbitmaps.h"

namespace {

const int kBlockChunks = 8;
const int kWindowBlocks = 2560;

// The lowest set bit of a byte; -1 for 0 (never looked up).
struct LowestSet {
    int8_t bit[256];
    LowestSet() {
        for (int v = 0; v < 256; ++v) {
            bit[v] = -1;
            for (int b = 7; b >= 0; --b)
                if (v & (1 << b)) bit[v] = (int8_t)b;
        }
    }
};
const LowestSet kLowestSet;

int64_t floorAlign(int64_t v, int64_t a) { return v - v % a; }

// The bits of the peer's map for the 8 blocks from `group`, as one byte;
// blocks outside the map give 0. The peer's map need not be aligned with
// ours.
uint8_t peerGroupBits(int64_t group, uint64_t peerFirst, int peerBits, const uint8_t* peerMap) {
    uint8_t bits = 0;
    for (int i = 0; i < 8; ++i) {
        int64_t at = group + i - (int64_t)peerFirst;
        if (at >= 0 && at < peerBits && WindowBitmaps::testBit(peerMap, at)) bits |= (uint8_t)(1 << i);
    }
    return bits;
}

}  // namespace

BlockPicker::BlockPicker() : m_seed(0), m_pickState(1), m_peerCount(0), m_neighbours(0) { resetHead(); }

void BlockPicker::resetHead() {
    m_headChunk = -1;
    m_headSince = 0;
    m_headUrgent = false;
}

uint32_t BlockPicker::nextPick() {
    m_pickState ^= m_pickState << 13;
    m_pickState ^= m_pickState >> 17;
    m_pickState ^= m_pickState << 5;
    return m_pickState;
}

int BlockPicker::share(int64_t lag, const ScheduleRules& rules) const {
    int base = rules.sourceCopies * 1024 / (m_peerCount + 1);
    if (base > 1024) base = 1024;
    int64_t past = lag - rules.sourceFreshBlocks;
    if (past <= 0) return base;
    if (past >= rules.sourceRampBlocks) return 1024;
    return base + (int)((1024 - base) * past / rules.sourceRampBlocks);
}

bool BlockPicker::inShare(int64_t block, int share) const {
    if (share >= 1024) return true;
    uint64_t h = ((uint64_t)block ^ ((uint64_t)m_seed << 20)) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 32;
    return (int)(h % 1024) < share;
}

void BlockPicker::noteHead(int64_t finishedChunk, bool empty, int64_t now, const ScheduleRules& rules) {
    if (finishedChunk != m_headChunk || empty) {
        m_headChunk = finishedChunk;
        m_headSince = now;
    }
    m_headUrgent = !empty && now - m_headSince >= rules.sourceUrgentMs;
}

bool BlockPicker::forPeer(WindowBitmaps& maps, const PickSpan& span, bool source, uint64_t peerFirst, int peerBits,
                          const uint8_t* peerMap, int64_t* block, uint8_t* mask) const {
    int64_t g = floorAlign(span.finishedChunk / kBlockChunks, 8);
    if (g < span.startBlock) g = span.startBlock;
    int64_t lo = g, hi = span.endBlock;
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
        int64_t idx = (group - span.startBlock) / 8;
        uint8_t taken = maps.takenByte(idx);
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
        int64_t b = group + kLowestSet.bit[candidates];
        *block = b;
        *mask = maps.chunkMask(b - span.startBlock);
        maps.setRequested(b - span.startBlock);
        return true;
    }
    return false;
}

bool BlockPicker::forSource(WindowBitmaps& maps, const PickSpan& span, const ScheduleRules& rules,
                            uint64_t srcFirst, int srcBits, const uint8_t* srcMap, uint32_t pick, int64_t* block,
                            uint8_t* mask, bool ahead) const {
    int64_t lo = span.finishedChunk / kBlockChunks;
    if (lo < span.startBlock) lo = span.startBlock;
    int64_t hi = span.endBlock;
    // The newest block known to exist: ours, or the last the source's map
    // shows produced.
    int64_t newest = span.newestBlock;
    if (srcMap != nullptr && srcFirst < ((uint64_t)1 << 60) && srcBits > 0) {
        if (srcBits > kWindowBlocks) srcBits = kWindowBlocks;
        for (int i = srcBits - 1; i >= 0; --i) {
            if (!WindowBitmaps::testBit(srcMap, i)) continue;
            if ((int64_t)srcFirst + i > newest) newest = (int64_t)srcFirst + i;
            break;
        }
    }
    int64_t lookahead = ahead ? rules.sourceLookaheadBlocks : 0;
    if (newest >= 0 && newest + 1 + lookahead < hi) hi = newest + 1 + lookahead;
    // The block the output has waited for too long, when nobody has it.
    if (m_headUrgent && lo < hi) {
        int64_t j = lo - span.startBlock;
        if (!maps.held(j) && !maps.requested(j) && !maps.announced(j)) {
            *block = lo;
            *mask = maps.chunkMask(j);
            maps.setRequested(j);
            return true;
        }
    }
    if (newest < 0) newest = lo;
    int64_t lateLag = rules.lateLag();
    int64_t late[kLateChoice];
    int crowd = (m_neighbours > m_peerCount ? m_neighbours : m_peerCount) + 1;
    int lateChoice = crowd < kLateChoice ? crowd : kLateChoice;
    int n = 0;
    int64_t chosen = -1;
    for (int64_t b = lo; b < hi; ++b) {
        int64_t j = b - span.startBlock;
        if (maps.held(j) || maps.requested(j) || maps.announced(j)) continue;
        int64_t lag = newest - b;
        if (lag >= lateLag) {
            late[n++] = b;
            if (n == lateChoice) break;
            continue;
        }
        // Late blocks (all lower than this one) come first.
        if (n > 0) break;
        if (inShare(b, share(lag, rules))) {
            chosen = b;
            break;
        }
    }
    // One of the lowest late blocks at random, so that engines that all
    // lack the same blocks ask the source for different ones.
    if (n > 0) chosen = late[pick % (uint32_t)n];
    if (chosen < 0) return false;
    *block = chosen;
    *mask = maps.chunkMask(chosen - span.startBlock);
    maps.setRequested(chosen - span.startBlock);
    return true;
}
