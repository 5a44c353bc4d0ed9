// VODPeerNode: the address record of a VOD peer in the worker's address
// book. VODPeer: the session with one VOD peer: CONNECT with the identity
// block, the router-clock time token and the file item; then requests for
// the missing chunks of at most two segments (one request per group of 8
// chunks, at most the worker's outstanding limit in flight), the chunks
// stored straight into the segments' cache slices, keepalives, and the
// puller told when data can be written or a segment is complete.
//
// Both are pooled by the worker. Engine thread only; driven by the
// worker's 100 ms tick and by the datagrams the worker hands over.
#ifndef TAVIK_VODPEER_H
#define TAVIK_VODPEER_H

#include <stdint.h>

#include "hashmap.h"
#include "linklist.h"
#include "ptrlist.h"

class VODDataSegment;
class VODPacket;
class VODPeer;
class VODPuller;
class VODWorker;
struct VODHeader;

struct VODPeerNode {
    VODPeerNode() : kind(0), link(this), mapLink(this), peer(nullptr) { addr.ip = 0, addr.port = 0; }
    const _PeerAddress& hashKey() const { return addr; }

    _PeerAddress addr;  // both in network order
    int kind;
    LinkNode<VODPeerNode> link;     // available or other list; pool
    LinkNode<VODPeerNode> mapLink;  // available or connected map
    VODPeer* peer;
};

// One request for one group of 8 chunks of a segment.
struct _ChunksReq {
    uint8_t group;
    uint32_t segment;
    uint8_t mask;
    bool dataSeen;
    int64_t madeAt;
    int64_t lastSent;
    VODDataSegment* seg;
};

class VODPeer {
public:
    enum State { STATE_IDLE = 0, STATE_CONNECTING = 1, STATE_CONNECTED = 3 };
    static const int kSlots = 25;
    static const int kConnectMs = 200;
    static const int kMaxConnects = 15;
    static const int kSilenceMs = 3000;
    static const int kKeepaliveMs = 500;
    static const int kResendMs = 400;
    static const int kResendSeenMs = 1000;

    VODPeer();

    void reset();
    void assignSegment(VODDataSegment* seg);
    bool canTakeMore();
    void releaseSegments();
    void release(bool forget);
    void onTick(int64_t now);
    void onPacket(VODPacket* packet, VODHeader* header);

    int segmentCount() const { return m_segCount; }
    int inFlight() const { return m_inFlight.size(); }
    int state() const { return m_state; }

    VODPeerNode* node;
    LinkNode<VODPeer> link;  // puller's sessions; pool
    VODWorker* worker;
    VODPuller* puller;

private:
    void doConnect();
    void sendConnect();
    void planRequests();
    void sendRequests(int64_t now);
    void sendKeepalive();
    void sendBare(int type);
    void dealChunkData(VODPacket* packet);
    void dropSegment(int slot);
    void freeRequest(int index);
    void send(VODPacket* packet);

    VODDataSegment* m_segs[2];
    int m_segCount;
    uint64_t m_sessionId;
    _ChunksReq m_reqs[kSlots];
    PtrList<_ChunksReq> m_free;
    PtrList<_ChunksReq> m_inFlight;
    int64_t m_lastSend;
    int64_t m_lastRecv;
    int m_state;
    int m_connectCount;
    int m_shortItems;  // data items refused as short in this session
};

#endif
