// WindowSpan: where the chunk window lies, in chunk numbers, and when it
// last moved. start and end bound the window (start a multiple of 64),
// finished is the first chunk not held, playStart where play of this
// window began, key where a new reader starts. The window's own rules keep
// these consistent; everyone else only reads them.
#ifndef TAVIK_WINDOWSPAN_H
#define TAVIK_WINDOWSPAN_H

#include <stdint.h>

struct WindowSpan {
    static const int kBlockChunks = 8;

    int64_t start = 0;
    int64_t end = 0;
    int64_t finished = 0;
    int64_t playStart = 0;
    int64_t key = 0;
    int64_t lastMoveTime = 0;

    // A window from start to end, played from playStart, placed at `now`.
    void place(int64_t startChunk, int64_t endChunk, int64_t playStartChunk, int64_t now) {
        start = startChunk;
        end = endChunk;
        playStart = finished = playStartChunk;
        lastMoveTime = now;
    }
    bool isEmpty() const { return start == end; }
    bool isPlaced() const { return start != 0 || end != 0; }
    int64_t startBlock() const { return start / kBlockChunks; }
    int64_t endBlock() const { return end / kBlockChunks; }
    bool hasBlock(int64_t block) const { return block >= startBlock() && block < endBlock(); }
    bool hasChunk(int64_t chunk) const { return chunk >= start && chunk < end; }
    // Blocks before this one were marked held, not received (the block
    // holding the play start is fetched whole).
    int64_t firstServableBlock() const { return playStart / kBlockChunks; }
    // (finished - start) * 10 / window length, at most 9; -1 for an empty
    // window.
    int fillDecile() const;
};

#endif
