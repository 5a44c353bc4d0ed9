// Peer: one live session with a source (peer types 0 to 2) or an ordinary
// peer (other engines). It connects (directly, by a punch relayed by the
// tracker, or through the other side's UPnP-mapped port), keeps the other
// side's block map, asks it for blocks (at most 64 requests outstanding,
// resent and given up on the rules of the chunk window), stores the chunks
// it sends, answers its block requests, sends keepalives and times out.
//
// Peers come from the worker's pool and are reset before each use; a
// session bound to an address record (PeerNode) talks to that address
// through its PeerHost. A call that ends the session (putBackPeer) returns
// the Peer to its pool: the caller touches it no more in that turn.
//
// Engine thread only.
#ifndef TAVIK_PEER_H
#define TAVIK_PEER_H

#include <stdint.h>

#include "blockreqnode.h"
#include "linklist.h"
#include "ptrlist.h"
#include "sourcepacer.h"

class P2PPacket;
class PeerHost;
class PSocket;
struct P2PBlockMapItem;
struct P2PHeader;
struct PeerNode;

class Peer {
public:
    enum State { IDLE = 0, CONNECTING = 1, PUNCH_REQUESTED = 2, WAITING = 3, CONNECTED = 4, FAILED = 5 };

    static const int kRequestSlots = 64;
    static const int kMapBits = 2560;     // blocks of a window
    static const int kMapBytes = kMapBits / 8;
    static const int kPeerMaxReq = 2;     // outstanding requests to an ordinary peer
    static const int kConnectRetryMs = 290;
    static const int kConnectResends = 9;
    static const int kTimeoutMs = 12000;
    static const int kKeepAliveMs = 3900;
    static const int kRequestExpiryMs = 8000;
    static const int kRangeIdleMs = 4000;  // window item with requests after this long

    Peer();

    // Idle, a new random session id, counters, map, times and requests
    // cleared; the 64 request slots free.
    void reset();
    // Ties the session to its host and address record (null to untie).
    void bind(PeerHost* host, PeerNode* node);

    // Applies the pair rules and sends the first CONNECT (or UPnP CONNECT,
    // or punch request); false, with nothing sent, when the pair may not
    // connect.
    bool startConnect();
    void sendConnect();
    // Every received datagram of the session's address.
    void onPacket(P2PPacket* packet);
    // The 50 ms tick: connect resends, time-outs, request resends and
    // expiry, keepalives.
    void onJiffies(int64_t now);
    // Fills free request slots and sends the new requests.
    void requestBlocks();
    // Releases every outstanding request to be asked of other peers.
    void cancelAllReq();
    // Sends LEAVE and has the host release the session.
    void leave();
    void sendLeave();
    void sendKeepAlive();
    void sendBlockReq();
    void sendNoChunk(uint64_t block);
    // Fills this session's received count and session id into a HAVE built
    // for all peers and sends it; only while connected.
    void sendHave(P2PPacket* have, char* countSlot);
    // One chunk of an upload (type 9); counts it as sent.
    bool sendChunk(int64_t chunk, const uint8_t* data);

    // Answers of the worker's admission functions. The block maps given
    // here were checked by the caller (at most 2560 bits).
    void dealConnect(const P2PBlockMapItem* map);
    void dealPunch();
    void dealUpnpConnect(const P2PBlockMapItem* map);
    void dealUpnpConnectRsp(P2PPacket* packet, uint16_t port);

    // The other side's block requests waiting for the upload, served first
    // to last. Classic rules keep one (a new request takes its place); the
    // swarm rules keep as many as a peer asks of us at once
    // (peerMaxRequests, at most kPendingMost), so that a request that finds
    // this tick's upload spent waits for the next tick instead of being
    // lost.
    static const int kPendingMost = 16;
    // The first waiting request (block -1: none) and the mask of the
    // chunks the other side has or was sent.
    int64_t pendingBlock() const { return m_pendingCount > 0 ? m_pending[0].block : -1; }
    uint8_t pendingMask() const { return m_pendingCount > 0 ? m_pending[0].mask : 0; }
    // The first request's progress; block -1 ends it (the next comes
    // first). With none waiting, a block starts one.
    void setPending(int64_t block, uint8_t mask);
    // A request that arrived: a block already waiting takes the new mask;
    // else it waits behind the others, taking the newest one's place when
    // `most` already wait.
    void queuePending(int64_t block, uint8_t mask, int most);

    // Speed figures of the worker's tick: bytes per second since the last
    // sample, computed in 64 bits and saturated to 32.
    void tallySpeed(int64_t elapsedMs);
    // Adds the chunks sent and acknowledged since the last tally.
    void tallyRatio(uint32_t* sent, uint32_t* acked);

    int getState() const { return m_state; }
    PeerNode* getNode() const { return m_node; }
    uint64_t getSessionId() const { return m_sessionId; }
    void setSessionId(uint64_t id) { m_sessionId = id; }
    void setState(int state) { m_state = state; }
    bool isSource() const;
    int peerType() const;
    uint32_t recvCount() const { return m_recvCount; }
    uint32_t sentCount() const { return m_sentCount; }
    uint32_t ackedCount() const { return m_ackedCount; }
    uint32_t downSpeed() const { return m_downSpeed; }
    uint32_t upSpeed() const { return m_upSpeed; }
    int outstandingCount() const { return m_outstanding.size(); }
    // The swarm rules' pacing toward this source.
    const SourcePacer& pacer() const { return m_pacer; }
    const BlockReqNode* outstanding(int i) const { return m_outstanding[i]; }
    BlockReqNode* findReq(uint64_t block);
    uint64_t mapFirst() const { return m_mapFirst; }
    int mapBits() const { return m_mapBits; }
    const uint8_t* map() const { return m_map; }
    // The port this session sends to (also the record's port before a UPnP
    // port change).
    uint16_t getTargetPort() const { return m_targetPort; }
    uint16_t getRemoteUpnpPort() const { return m_remoteUpnpPort; }
    void setRemoteUpnpPort(uint16_t port) { m_remoteUpnpPort = port; }
    int64_t lastRecvTime() const { return m_lastRecv; }

    LinkNode<Peer> link;        // the pool's free list
    LinkNode<Peer> activeNode;  // the worker's active peers (upload order)

    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

private:
    bool pairAllowed() const;
    P2PHeader* begin(P2PPacket* p, int type);
    void send(P2PPacket* p);
    void sendConnectOk(int type);
    void sendPunchReq();
    void sendSourceConnect(P2PPacket* p, P2PHeader* h);
    void sendPeerConnect(P2PPacket* p, P2PHeader* h);
    void addRecvCount(P2PPacket* p, P2PHeader* h);
    void addBlockRangeIfIdle(P2PPacket* p, P2PHeader* h);
    void onConnectOk(P2PPacket* packet);
    void onChunkData(P2PPacket* packet);
    void onNoChunk(P2PPacket* packet);
    void onKeepAlive(P2PPacket* packet);
    bool dealRecvCount(P2PPacket* packet);
    bool dealBlockRange(P2PPacket* packet);
    void dealBlockInfo(P2PPacket* packet);
    void dealHave(P2PPacket* packet);
    void dealChunkReq(P2PPacket* packet);
    void storeMap(uint64_t first, int bits, const uint8_t* bitmap);
    void dropReq(int index);
    void dropReqsOutside();
    void relayedKeys(P2PPacket* packet);
    void sendReqEntries(const BlockReqNode* const* entries, int count, int64_t now);
    bool pacedSource() const;
    int64_t sourceNewest() const;
    bool resendDue(const BlockReqNode* r, int64_t now, int firstGap, int gap, bool pacedProduced) const;
    void noteProduced();

    uint64_t m_sessionId;
    // Traffic counters: chunks received from the peer, sent to it, and the
    // count it reports having received from us; copies of the last tallies.
    uint32_t m_recvCount;
    uint32_t m_sentCount;
    uint32_t m_ackedCount;
    uint32_t m_sentAtRatio;
    uint32_t m_ackedAtRatio;
    uint32_t m_recvAtSpeed;
    uint32_t m_sentAtSpeed;
    uint32_t m_downSpeed;
    uint32_t m_upSpeed;
    // The other side's block map.
    uint64_t m_mapFirst;
    int m_mapBits;
    uint8_t m_map[kMapBytes];
    PeerNode* m_node;
    int m_state;
    PeerHost* m_host;
    int64_t m_lastSend;
    int64_t m_lastKeepAlive;
    int64_t m_lastRecv;
    int8_t m_resends;
    BlockReqNode m_slots[kRequestSlots];
    PtrList<BlockReqNode> m_free;
    PtrList<BlockReqNode> m_outstanding;
    struct PendingReq {
        int64_t block;
        uint8_t mask;
    };
    PendingReq m_pending[kPendingMost];
    int m_pendingCount;
    uint16_t m_remoteUpnpPort;
    uint16_t m_targetPort;
    // Swarm rules: the pacing toward a source.
    SourcePacer m_pacer;
};

#endif
