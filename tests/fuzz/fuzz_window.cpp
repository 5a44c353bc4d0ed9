// Chunk-window records as the tracker sends them (28 bytes each): a run
// of records read with WindowRecord::read and applied to one ChunkWindow
// with the clock and the readers' position taken from the input, chunks
// stored in between, and the window's invariants checked after each step.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <memory>

#include "chunkwindow.h"
#include "fuzzquiet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    static std::unique_ptr<ChunkWindow> w(new ChunkWindow());
    w->resetCache();
    // Each step: 28 record bytes, a 2-byte clock step (ms), an 8-byte reader
    // position, a byte of chunks to store.
    const size_t kStep = 28 + 2 + 8 + 1;
    int64_t now = 0;
    static uint8_t chunk[ChunkWindow::kChunkSize];
    for (size_t off = 0; off + kStep <= size && off < kStep * 64; off += kStep) {
        const uint8_t* p = data + off;
        WindowRecord r = WindowRecord::read(p);
        now += (int64_t)(p[28] | p[29] << 8) * 16;
        int64_t readerMin;
        memcpy(&readerMin, p + 30, 8);
        if (w->canCatchUp(r) && readerMin < r.realStartIdx) readerMin = -1;  // the worker closes those
        w->dealRecord(r, now, readerMin);
        bool advanced = false;
        for (int i = 0; i < p[38] % 32; ++i) w->dealChunkData(w->finishedChunk() + i, chunk, &advanced);
        if (!w->span().isEmpty()) {
            if (w->endChunk() < w->startChunk() || w->endChunk() - w->startChunk() > ChunkWindow::kWindowChunks ||
                w->finishedChunk() < w->startChunk() || w->finishedChunk() > w->endChunk() ||
                w->startChunk() % 64 != 0)
                __builtin_trap();
            w->chunkData(w->startChunk());
            w->chunkData(w->endChunk() - 1);
        }
        w->timeShiftMove(now, readerMin);
    }
    return 0;
}
