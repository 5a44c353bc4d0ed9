// PeerNode: the worker's record of one remote address, a candidate from
// the tracker's list or a connected source or peer. It sits in one list
// (candidate sources, candidate peers, connected sources or connected
// peers) through `link` and in one address map (candidates or connected)
// through `mapNode`; released records go back to the worker's pool.
//
// Engine thread only.
#ifndef TAVIK_PEERNODE_H
#define TAVIK_PEERNODE_H

#include <stdint.h>

#include "hashmap.h"
#include "linklist.h"

class Peer;

struct PeerNode {
    PeerNode() : link(this), mapNode(this), peerType(0), peer(nullptr), failCount(0), releaseTime(0) {
        addr.ip = 0;
        addr.port = 0;
    }

    // Clears what a record taken again from the pool must not keep: links,
    // session and release time. The fail count stays.
    void clear() {
        link.prev = link.next = nullptr;
        mapNode.prev = mapNode.next = nullptr;
        peer = nullptr;
        releaseTime = 0;
    }

    // The maps' key. The port is kept in host order here (the maps only
    // compare it).
    _PeerAddress hashKey() const { return addr; }

    _PeerAddress addr;
    LinkNode<PeerNode> link;         // a candidate or connected list; the pool's free list
    LinkNode<PeerNode> mapNode;      // the candidate or connected map
    int peerType;
    Peer* peer;                      // set while a session exists
    uint8_t failCount;               // releases since the address was last forgotten
    int64_t releaseTime;             // jiffies of the last release
};

#endif
