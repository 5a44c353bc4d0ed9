// Peer: one live session with a source (peer types 0 to 2) or an ordinary
// peer (other engines). It connects directly, after the tracker has passed
// on a punch, or to the other side's UPnP-mapped port; it keeps the other
// side's block map, asks it for blocks (at most 64 requests outstanding,
// resent and given up on the rules of the chunk window), stores the chunks
// it sends, answers its block requests, sends keepalives and times out.
//
// The session's parts are held by value: its channel (addressing, sending,
// traffic times), handshake (state and opening), requests, the other
// side's map, the upload queue and the traffic counters.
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

#include "linklist.h"
#include "peerchannel.h"
#include "peercounters.h"
#include "peerhandshake.h"
#include "peermap.h"
#include "peerrequests.h"
#include "sourcepacer.h"
#include "uploadqueue.h"

class P2PPacket;
class PeerHost;
struct P2PBlockMapItem;
struct P2PHeader;
struct PeerNode;

class Peer {
public:
    enum State { IDLE = 0, CONNECTING = 1, PUNCH_REQUESTED = 2, WAITING = 3, CONNECTED = 4, FAILED = 5 };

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
    // Every received datagram of the session's address.
    void onPacket(P2PPacket* packet);
    // The 50 ms tick: connect resends, time-outs, request resends and
    // expiry, keepalives.
    void onJiffies(int64_t now);
    // Fills free request slots and sends the new requests. `ahead`: a paced
    // source may be asked for blocks it has not produced yet.
    void requestBlocks(bool ahead = true);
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

    // The other side's block requests waiting for our upload. Classic
    // rules keep one; the swarm rules up to peerMaxRequests.
    UploadQueue& uploads() { return m_uploads; }

    PeerCounters& counters() { return m_counters; }
    uint32_t recvCount() const { return m_counters.recvCount(); }
    uint32_t sentCount() const { return m_counters.sentCount(); }
    uint32_t downSpeed() const { return m_counters.downSpeed(); }
    uint32_t upSpeed() const { return m_counters.upSpeed(); }
    void tallyRatio(uint32_t* sent, uint32_t* acked) { m_counters.tallyRatio(sent, acked); }

    int getState() const { return m_handshake.state(); }
    void setState(int state) { m_handshake.setState(state); }
    PeerNode* getNode() const { return m_channel.node(); }
    uint64_t getSessionId() const { return m_channel.sessionId(); }
    bool isSource() const;
    int peerType() const;
    PeerChannel& channel() { return m_channel; }
    const PeerRequests& requests() const { return m_requests; }
    const PeerMap& remoteMap() const { return m_map; }

    LinkNode<Peer> link;        // the pool's free list
    LinkNode<Peer> activeNode;  // the worker's active peers (upload order)

    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

private:
    void addBlockRangeIfIdle(P2PPacket* p, P2PHeader* h);
    void onConnectOk(P2PPacket* packet);
    void onChunkData(P2PPacket* packet);
    void onNoChunk(P2PPacket* packet);
    void onKeepAlive(P2PPacket* packet);
    bool dealBlockRange(P2PPacket* packet);
    void dealBlockInfo(P2PPacket* packet);
    void dealHave(P2PPacket* packet);
    void dealChunkReq(P2PPacket* packet);
    void storeMap(uint64_t first, int bits, const uint8_t* bitmap);
    void sendReqEntries(const BlockReqNode* const* entries, int count, int64_t now);
    bool pacedSource() const;
    int64_t sourceNewest() const;

    PeerChannel m_channel;
    PeerHandshake m_handshake;
    PeerCounters m_counters;
    // The other side's block map.
    PeerMap m_map;
    PeerRequests m_requests;
    UploadQueue m_uploads;
    // Swarm rules: the pacing toward a source.
    SourcePacer m_pacer;
};

#endif
