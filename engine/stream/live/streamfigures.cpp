/*
 * Turns chunk counts into byte rates and restarts the counts at each tick, so a speed covers only
 * the time since the tick before.
 */
#include "streamfigures.h"

namespace {

const int64_t kBytesPerChunkSecond = 1316000;  // 1316 bytes per chunk, per 1000 ms

}  // namespace

void StreamFigures::start(int64_t now) {
    *this = StreamFigures();
    lastSpeedTime = lastHaveTime = streamStartTime = now;
}

void StreamFigures::takeSpeeds(int64_t now, int64_t elapsedMs) {
    speedIn = bytesPerSecond(chunksIn, elapsedMs);
    speedOut = bytesPerSecond(chunksOut, elapsedMs);
    chunksIn = chunksOut = 0;
    lastSpeedTime = now;
}

uint32_t StreamFigures::bytesPerSecond(int64_t chunks, int64_t elapsedMs) {
    if (elapsedMs <= 0 || chunks <= 0) return 0;
    // Multiplied before dividing to lose little to rounding: 100 chunks in 1000 ms give 131600.
    int64_t v = chunks * kBytesPerChunkSecond / elapsedMs;
    return v > 0xffffffffLL ? 0xffffffffu : (uint32_t)v;
}
