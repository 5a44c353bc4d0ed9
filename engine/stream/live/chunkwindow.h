// ChunkWindow: the part of the live stream this engine keeps, up to
// 20,480 chunks (2,560 blocks of 8) in a 26,951,680-byte ring cache, with
// bitmaps of the chunks held and the blocks complete or asked for. It places
// and moves the window from the tracker's chunk-window records (or a
// source's time-shift start), stores received chunks, picks the next block
// to ask of a peer, keeps the finished-block list for HAVE, and writes the
// window and block-map items that peers read. It owns no sockets and reads
// no clock: callers pass the time in.
//
// Bitmaps: entry i lives in byte i / 8 at bit i % 8, counting from the low bit;
// bit 0 is the window's first chunk (or block). The window start is always
// a multiple of 64, so one bitmap byte of blocks is one 8-block group.
//
// Only chunks that were actually received are advertised and served: the
// chunks before the play start are marked held so that they are never
// requested, but no block that holds one of them is ever announced.
//
// Its parts, held by value: the span (where the window lies), the
// bitmaps, the ring cache, the block picker, the live edge and the list
// for the next HAVE.
//
// Engine thread only. The object is large (the cache is inside it): hold
// it inside a heap object (the worker) or allocate it.
#ifndef TAVIK_CHUNKWINDOW_H
#define TAVIK_CHUNKWINDOW_H

#include <stdint.h>

#include "blockpicker.h"
#include "chunkring.h"
#include "havelist.h"
#include "liveedge.h"
#include "schedulerules.h"
#include "windowbitmaps.h"
#include "windowspan.h"

class P2PPacket;

// The tracker's 28-byte chunk-window record: four 40-bit chunk numbers
// (a high byte, then the low 32 bits little-endian) and two u32 PTS.
struct WindowRecord {
    static const int kSize = 28;

    int64_t realStartIdx;  // the first chunk the sources still hold
    int64_t endIdx;        // end of the sources' range
    int64_t startIdx;      // where a window should start
    int64_t keyIdx;        // where a reader should start
    uint32_t startPts;
    uint32_t endPts;

    static WindowRecord read(const uint8_t* p);
};

class ChunkWindow {
public:
    static const int kChunkSize = ChunkRing::kChunkSize;  // 7 TS packets
    static const int kBlockChunks = WindowSpan::kBlockChunks;
    static const int kWindowChunks = ChunkRing::kSlots;
    static const int kCacheSize = ChunkRing::kSize;  // 26,951,680
    static const int kLiveMoveGapMs = 10000;
    // Chunk numbers from the wire at or past this (far beyond the tracker's
    // 40 bits) are refused: window ends and block numbers stay far from
    // overflowing.
    static const int64_t kMaxChunk = (int64_t)1 << 60;

    // What a chunk-window record did.
    enum RecordResult {
        RECORD_IGNORED,  // unaligned or inconsistent values: nothing changed
        RECORD_PLACED,   // the first window
        RECORD_TOO_SOON, // a move within 10 s of the last one: nothing changed
        RECORD_MOVED,    // the window start may have moved; its end was recomputed
        RECORD_RESET,    // the sources no longer hold our start: placed anew
    };

    ChunkWindow();

    // Empties the window: no chunks, all bitmaps clear, the ring head at
    // the cache start. keyChunk and lastMoveTime stay.
    void resetCache();

    // Applies a live chunk-window record. readerMin is where the slowest
    // TS reader is (0 or less: no reader). On RECORD_RESET the
    // caller must cancel every outstanding request (they name blocks of the
    // old window). Values that do not describe a window (an end before the
    // start, a key chunk outside the part of the window that can be held,
    // negative numbers) are refused with RECORD_IGNORED. When the sources
    // no longer hold our start but every reader and the chunks received
    // reach what they still hold, the window moves up to it at once
    // instead of being reset (the caller first closes the readers the
    // sources left behind).
    RecordResult dealRecord(const WindowRecord& r, int64_t now, int64_t readerMin);
    // The record's sources no longer hold our start, yet everything from
    // what they hold up to the chunks received is here: with no reader
    // before r.realStartIdx the window can move instead of being reset.
    bool canCatchUp(const WindowRecord& r) const;
    // Places the window from a time-shift start chunk; false (nothing
    // changed) when the chunk is negative or not below kMaxChunk.
    bool placeTimeShift(int64_t chunk, int64_t now);
    // The time-shifted window's move, at most every 15 s, to the readers'
    // first chunk (the first missing chunk when readerMin is not positive
    // or not below kMaxChunk); true when the window start moved.
    bool timeShiftMove(int64_t now, int64_t readerMin);
    // Advances the window start by n chunks (positive, whole 64s);
    // a move of 20,480 or more empties every bitmap.
    void moveBy(int64_t n);

    // Stores one received chunk (1316 bytes). False ("chunk err!") when it
    // lies outside the window. *advanced tells whether finishedChunk moved.
    bool dealChunkData(int64_t chunk, const uint8_t* data, bool* advanced);
    // A requested block has all its chunks: marks it complete and lists it
    // for the next HAVE. False ("err blockidx") outside the window.
    bool dealBlockFinish(int64_t block);
    // The next block to ask of a peer and the mask of its chunks already
    // held; marks it requested. A source may be asked for any block; an
    // ordinary peer only for blocks of its map {peerFirst, peerBits,
    // peerMap} (peerBits at most 2560). False when none is left.
    bool getReqBlock(bool source, uint64_t peerFirst, int peerBits, const uint8_t* peerMap, int64_t* block,
                     uint8_t* mask);
    // The next block to ask of a source under the swarm rules, marked
    // requested, with the mask of its chunks already held. Blocks a
    // connected peer announces are left to the peers. Late blocks (at
    // least sourceFreshBlocks + sourceRampBlocks behind the newest block
    // seen, here or in the source's map {srcFirst, srcBits, srcMap}) come
    // first, one at random among the lowest (known peers + 1, at most 32;
    // `pick`, a random number, chooses): in order when the engine is
    // alone, spread when engines that all lack the same blocks ask at once;
    // else the lowest block of this engine's share: a block is in it when
    // its hash with the engine's seed falls under sourceShare(lag behind
    // the newest). Nothing past sourceLookaheadBlocks beyond the newest
    // block is asked; an urgent first missing block (noteHead) that no peer
    // announces comes before all else. False when no block is to be asked.
    bool getSourceBlock(uint64_t srcFirst, int srcBits, const uint8_t* srcMap, uint32_t pick, int64_t* block,
                        uint8_t* mask, bool ahead = true);
    // The block is no longer being requested.
    void cancelBlockReq(int64_t block);

    // The scheduling rules (classic until set) and the engine's seed for
    // the source share.
    const ScheduleRules& rules() const { return m_rules; }
    void setRules(const ScheduleRules& rules) { m_rules = rules; }
    void setShareSeed(uint32_t seed) { m_picker.setSeed(seed); }
    // The ordinary peers known to the engine, connected or not (from the
    // tracker's lists): other engines that may ask the sources for the
    // same blocks at the same time.
    void setNeighbours(int peers) { m_picker.setNeighbours(peers); }
    // The block choice: the source share, the peer counts, the urgent head.
    BlockPicker& picker() { return m_picker; }
    // The blocks any connected peer announces (rebuilt from their maps,
    // and marked on each HAVE).
    void clearAnnounced();
    void addAnnounced(uint64_t first, int bits, const uint8_t* map);
    void markAnnounced(int64_t block);
    bool isAnnounced(int64_t block) const;
    // Called every tick with the time: notes since when the first missing
    // chunk has stayed where it is. Once it has for sourceUrgentMs, its
    // block is urgent: getSourceBlock asks for it first.
    void noteHead(int64_t now);
    // The newest blocks received and produced, and the stream's rate.
    LiveEdge& liveEdge() { return m_edge; }
    // Whether the block lies the late lag or more behind the newest block
    // received or produced (false while neither is known).
    bool isLate(int64_t block) const;
    // What the stream needs from the sources, in chunks per second: the
    // stream rate times the share of fresh blocks asked of them, with a
    // quarter more for chunks asked again; 0 while the rate is unknown.
    double sourceNeed() const;
    // Whether the block lies in the window and every chunk of it was
    // received (so it can be served).
    bool hasBlock(int64_t block) const;
    // Whether the chunk lies in the window and is held.
    bool hasChunk(int64_t chunk) const;
    // The cache slot of a chunk of the window; null outside it.
    const uint8_t* chunkData(int64_t chunk) const;

    // Appends the 10-byte window item {u64 first block; u16 block count}.
    bool writeBlockRange(P2PPacket* packet) const;
    // Appends a block-map item: first block, bit count, 320 bytes of the
    // blocks that can be served.
    bool writeBlockMap(P2PPacket* packet) const;

    // Finished blocks waiting for a HAVE.
    HaveList& haveList() { return m_haveList; }
    // Appends the listed blocks that can still be served (u64 each) and
    // empties the list; returns how many were written.
    int writeHaveBlocks(P2PPacket* packet);

    const WindowSpan& span() const { return m_span; }
    int64_t startChunk() const { return m_span.start; }
    int64_t endChunk() const { return m_span.end; }
    int64_t finishedChunk() const { return m_span.finished; }
    int64_t keyChunk() const { return m_span.key; }
    bool isRequested(int64_t block) const;
    bool isBlockHeld(int64_t block) const;

    // The cache memory, lent to the VOD worker (the engine plays either
    // live or on demand, so the two never need it together).
    uint8_t* cacheMemory() { return m_ring.memory(); }
    int cacheSize() const { return kCacheSize; }

    ChunkWindow(const ChunkWindow&) = delete;
    ChunkWindow& operator=(const ChunkWindow&) = delete;

private:
    void markBeforePlayStart();
    void advanceFinished();
    int64_t clampEnd(int64_t endIdx) const;
    PickSpan pickSpan() const;

    WindowSpan m_span;
    HaveList m_haveList;
    WindowBitmaps m_maps;
    ScheduleRules m_rules;
    BlockPicker m_picker;
    LiveEdge m_edge;
    ChunkRing m_ring;
};

#endif
