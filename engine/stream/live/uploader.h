// Uploader: serves the block requests of other peers from the chunk
// window within a budget of 102,400 counted bytes per 50 ms tick (each
// chunk counts as 1355 bytes, about 2 MB/s). A peer holds its pending
// requests (each a block and the mask of chunks the other side already
// has; one under the classic rules, see Peer::queuePending); the tick's
// round walks the active peers from the head, and a peer whose requests
// were all served moves to the back, so the budget is shared round robin.
//
// Engine thread only.
#ifndef TAVIK_UPLOADER_H
#define TAVIK_UPLOADER_H

#include <stdint.h>

#include "linklist.h"

class ChunkWindow;
class Peer;

class Uploader {
public:
    static const uint32_t kBudget = 102400;  // counted bytes per tick
    static const uint32_t kChunkCost = 1355;

    Uploader() : m_sentThisTick(0), m_budget(kBudget), m_chunksOut(0) {}

    // A new tick: the budget is whole again.
    void startTick() { m_sentThisTick = 0; }
    // Serves the peer's pending requests in turn while the budget lasts: a
    // block the window cannot serve is answered with "no such block"; a
    // request ends when every chunk of it was sent.
    void sendChunkData(Peer* peer, const ChunkWindow& window);
    // The tick's round over the active peers (upload order).
    void round(LinkList<LinkNode<Peer> >& active, const ChunkWindow& window);

    uint32_t sentThisTick() const { return m_sentThisTick; }
    void setBudget(uint32_t bytes) { m_budget = bytes; }
    // Chunks sent since the last call.
    int64_t takeChunksOut() {
        int64_t n = m_chunksOut;
        m_chunksOut = 0;
        return n;
    }

private:
    uint32_t m_sentThisTick;
    uint32_t m_budget;
    int64_t m_chunksOut;
};

#endif
