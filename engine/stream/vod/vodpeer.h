// VODPeerNode: what the worker remembers about one VOD peer's address.
// VODPeer: a session with one VOD peer. It opens with CONNECT carrying the
// identity block, a time token on the router's clock and the file item,
// then asks for what is still missing in up to two segments: one request
// per 8-chunk group, never more in flight than the worker's outstanding
// limit. Chunks go straight into the segments' cache slots, keepalives hold
// the session open, and the puller hears when it can write or a segment is
// done.
//
// Both come from the worker's pools. Engine thread only; the worker's
// 100 ms tick and the datagrams it passes on drive them.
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

// An outstanding request: one 8-chunk group of one segment.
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
