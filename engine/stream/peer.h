// Peer: one session with a source or an ordinary peer. This is the shape
// the worker's bookkeeping relies on (pooled, reset before use, linked into
// the worker's active list, bound to one PeerNode); the session itself
// (connect, punch and UPnP connect, block requests, chunk data, keepalives,
// time-outs) is not built yet: startConnect accepts sources without sending
// anything and refuses ordinary peers, and received datagrams are dropped.
//
// Engine thread only.
#ifndef TAVIK_PEER_H
#define TAVIK_PEER_H

#include <stdint.h>

#include "linklist.h"

class P2PPacket;
class PSocket;
class StreamerWorker;
struct PeerNode;

class Peer {
public:
    enum State { IDLE = 0, CONNECTING = 1, PUNCH_REQUESTED = 2, WAITING = 3, CONNECTED = 4, FAILED = 5 };

    Peer();

    // Idle, a new random session id, counters cleared.
    void reset();
    void bind(StreamerWorker* worker, PSocket* socket, PeerNode* node);
    // Starts the session towards the node's address; false when it is
    // refused.
    bool startConnect();
    void onPacket(P2PPacket* packet);
    // Sends LEAVE and has the worker release this session.
    void leave();
    void sendLeave();
    void requestBlocks();
    void cancelAllReq();

    int getState() const { return m_state; }
    PeerNode* getNode() const { return m_node; }
    uint64_t getSessionId() const { return m_sessionId; }
    // Chunks sent to the peer and the count it reports having received.
    uint32_t sentCount() const { return m_sent; }
    uint32_t ackedCount() const { return m_acked; }
    // The port the node had before a UPnP port change.
    uint16_t originalPort() const { return m_originalPort; }

    LinkNode<Peer> link;        // the pool's free list
    LinkNode<Peer> activeNode;  // the worker's active peers (upload order)

private:
    uint64_t m_sessionId;
    int m_state;
    PeerNode* m_node;
    PSocket* m_socket;
    StreamerWorker* m_worker;
    uint32_t m_sent;
    uint32_t m_acked;
    uint16_t m_originalPort;
};

#endif
