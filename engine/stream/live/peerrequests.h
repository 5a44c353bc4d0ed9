// PeerRequests: the block requests a peer session has out. 64 slots move
// between a free list and the outstanding list; a request dropped before
// its block is complete hands the block back to the chunk window so that
// another session may be asked for it. It also decides when a request
// goes out again and when it is given up.
//
// Engine thread only.
#ifndef TAVIK_PEERREQUESTS_H
#define TAVIK_PEERREQUESTS_H

#include <stdint.h>

#include "blockreqnode.h"
#include "ptrlist.h"

class ChunkWindow;
class PeerMap;
struct ScheduleRules;

class PeerRequests {
public:
    static const int kSlots = 64;
    static const int kExpiryMs = 8000;  // classic rules: a request's whole life

    PeerRequests();
    // Every slot free; nothing is handed back to the window.
    void reset();

    int size() const { return m_outstanding.size(); }
    int freeCount() const { return m_free.size(); }
    const BlockReqNode* at(int i) const { return m_outstanding[i]; }
    BlockReqNode* at(int i) { return m_outstanding[i]; }
    const BlockReqNode* find(uint64_t block) const;
    BlockReqNode* find(uint64_t block);

    // Takes a free slot for a new request, last in the outstanding list;
    // null when none is free.
    BlockReqNode* add(uint64_t block, uint8_t mask, int64_t now);
    // Drops request i; its block may be asked of another peer.
    void drop(int index, ChunkWindow& window);
    void dropAll(ChunkWindow& window);
    // Drops the request for a block, if one is out.
    void dropBlock(uint64_t block, ChunkWindow& window);
    // Drops the requests for blocks the other side's map no longer spans.
    void dropOutside(const PeerMap& map, ChunkWindow& window);
    // A request whose block came whole: its slot is free again.
    void finish(BlockReqNode* r);

    // How long nothing of the block arrived, since the request was made.
    static int64_t quietMs(const BlockReqNode* r, int64_t now);
    // Whether a request is given up at `now`.
    static bool expired(const BlockReqNode* r, int64_t now, const ScheduleRules& rules);
    // Whether a request goes out again at `now`; see the .cpp for the
    // rules.
    static bool resendDue(const BlockReqNode* r, int64_t now, int firstGap, int gap, bool pacedProduced,
                          bool toSource, const ScheduleRules& rules);

    PeerRequests(const PeerRequests&) = delete;
    PeerRequests& operator=(const PeerRequests&) = delete;

private:
    BlockReqNode m_slots[kSlots];
    PtrList<BlockReqNode> m_free;
    PtrList<BlockReqNode> m_outstanding;
};

#endif
