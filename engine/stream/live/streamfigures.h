// StreamFigures: the live stream's speed and delivery figures: chunks in
// and out over the current 1 s speed tick and the speeds they give, the
// finish ratio of the sessions' requests over the ratio tick, and totals
// since the stream start for the status.
//
// Held by value by the worker; engine thread only. Times are jiffies (ms).
#ifndef TAVIK_STREAMFIGURES_H
#define TAVIK_STREAMFIGURES_H

#include <stdint.h>

struct StreamFigures {
    int64_t lastSpeedTime = 0;
    int64_t chunksIn = 0;
    int64_t chunksOut = 0;
    uint32_t speedIn = 0;  // bytes per second
    uint32_t speedOut = 0;
    int64_t lastRatioTime = 0;
    uint32_t ratioSent = 0;
    uint32_t ratioAcked = 0;
    int64_t lastHaveTime = 0;
    int64_t streamStartTime = 0;
    int64_t firstBlockMs = -1;  // stream start to the first complete block
    int64_t chunksFromSources = 0;
    int64_t chunksFromPeers = 0;
    int64_t chunksToPeers = 0;

    // Everything back to zero for a stream starting at `now`.
    void start(int64_t now);
    // The speeds of the `elapsedMs` since the last speed tick; the counts
    // start again.
    void takeSpeeds(int64_t now, int64_t elapsedMs);

    // Bytes per second from a chunk count over elapsed ms, saturated to 32 bits.
    static uint32_t bytesPerSecond(int64_t chunks, int64_t elapsedMs);
};

#endif
