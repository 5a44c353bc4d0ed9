// BlockPicker: chooses the next block of the chunk window to ask for. For
// an ordinary peer (and a source under the classic rules) it is the first
// free block by 8-block group from the first missing chunk, within the
// peer's map; for a source under the swarm rules it leaves to the peers
// what they announce, puts an urgent head block and late blocks first and
// otherwise keeps to this engine's share of the fresh blocks.
//
// It keeps what the choice depends on beyond the window: the engine's
// seed, the counts of connected and known peers, and how long the first
// missing chunk has stayed put.
//
// Engine thread only.
#ifndef TAVIK_BLOCKPICKER_H
#define TAVIK_BLOCKPICKER_H

#include <stdint.h>

class WindowBitmaps;
struct ScheduleRules;

// The window as a choice sees it, in block numbers (the first missing
// chunk in chunks); newestBlock -1 when no chunk arrived yet.
struct PickSpan {
    int64_t startBlock;
    int64_t endBlock;
    int64_t finishedChunk;
    int64_t newestBlock;
};

class BlockPicker {
public:
    static const int kLateChoice = 8;  // most late blocks a source request is drawn from

    BlockPicker();
    // Forgets where the head stood.
    void resetHead();

    void setSeed(uint32_t seed) {
        m_seed = seed;
        m_pickState = seed | 1;
    }
    // A cheap pseudo-random number (xorshift) for the choice among late
    // blocks.
    uint32_t nextPick();
    void setPeerCount(int peers) { m_peerCount = peers; }
    void setNeighbours(int peers) { m_neighbours = peers; }
    int neighbours() const { return m_neighbours; }

    // The share of blocks (in 1/1024) asked of the sources for a block
    // `lag` blocks behind the newest: sourceCopies in (connected peers +
    // 1) for fresh blocks, rising to all of them over sourceRampBlocks.
    int share(int64_t lag, const ScheduleRules& rules) const;
    // Whether a block belongs to the engine's source share at that share.
    bool inShare(int64_t block, int share) const;

    // Every tick: once the first missing chunk has stayed where it is for
    // sourceUrgentMs, its block is urgent.
    void noteHead(int64_t finishedChunk, bool empty, int64_t now, const ScheduleRules& rules);
    bool headUrgent() const { return m_headUrgent; }

    // See ChunkWindow::getReqBlock and getSourceBlock; the span is not
    // empty. The block chosen is marked requested.
    bool forPeer(WindowBitmaps& maps, const PickSpan& span, bool source, uint64_t peerFirst, int peerBits,
                 const uint8_t* peerMap, int64_t* block, uint8_t* mask) const;
    // `ahead`: blocks not produced yet may be chosen (up to
    // sourceLookaheadBlocks past the newest), which the source holds until
    // they exist.
    bool forSource(WindowBitmaps& maps, const PickSpan& span, const ScheduleRules& rules, uint64_t srcFirst,
                   int srcBits, const uint8_t* srcMap, uint32_t pick, int64_t* block, uint8_t* mask,
                   bool ahead = true) const;

private:
    uint32_t m_seed;
    uint32_t m_pickState;
    int m_peerCount;
    int m_neighbours;
    int64_t m_headChunk;
    int64_t m_headSince;
    bool m_headUrgent;
};

#endif
