/*
 * Spends one byte counter per tick on chunk sends: round visits the peers, and sendChunkData
 * resumes each first request from its saved mask, so one cut off by the budget goes on where it
 * stopped.
 */
#include "uploader.h"

#include "chunkwindow.h"
#include "peer.h"

void Uploader::sendChunkData(Peer* peer, const ChunkWindow& window) {
    // The waiting requests in turn, while the budget lasts.
    for (int64_t block; (block = peer->uploads().firstBlock()) >= 0;) {
        if (!window.hasBlock(block)) {
            peer->sendNoChunk((uint64_t)block);
            peer->uploads().setFirst(-1, 0);
            continue;
        }
        uint8_t mask = peer->uploads().firstMask();
        // Tested before each chunk, so the last one may overshoot: 75 chunks count 101,625 bytes,
        // still under 102,400, and a 76th brings the count to 102,980.
        while (m_sentThisTick < m_budget) {
            if (mask == 0xff) break;
            int c = 0;
            while (mask & (1 << c)) c++;
            int64_t chunk = block * ChunkWindow::kBlockChunks + c;
            mask |= (uint8_t)(1 << c);
            // Counted even when sendChunk fails, and the chunk is not tried again for this
            // request.
            m_sentThisTick += kChunkCost;
            if (peer->sendChunk(chunk, window.chunkData(chunk))) m_chunksOut++;
        }
        peer->uploads().setFirst(mask == 0xff ? -1 : block, mask);
        if (mask != 0xff) return;
    }
}

void Uploader::round(LinkList<LinkNode<Peer> >& active, const ChunkWindow& window) {
    LinkList<LinkNode<Peer> > served;
    LinkNode<Peer>* n = active.readHead();
    while (n != nullptr && m_sentThisTick < m_budget) {
        // Read before n can move to the served list, which relinks it.
        LinkNode<Peer>* next = n->next;
        Peer* peer = n->owner;
        if (peer->uploads().firstBlock() >= 0) {
            sendChunkData(peer, window);
            if (peer->uploads().firstBlock() < 0) {
                active.remove(n);
                served.addTail(n);
            }
        }
        n = next;
    }
    while (LinkNode<Peer>* s = served.getHead()) active.addTail(s);
}
