// PeerHost: what a peer session needs from the engine around it (the
// stream worker in the engine, a fake in tests): the clock, the own peer
// type and stream, the chunk window, a way to send datagrams, the
// credentials items of messages to sources, and the worker's side of
// receiving chunks, finishing blocks, uploading and releasing sessions.
//
// Engine thread only.
#ifndef TAVIK_PEERHOST_H
#define TAVIK_PEERHOST_H

#include <stdint.h>

class ChunkWindow;
class P2PPacket;
class Peer;
struct P2PHeader;

class PeerHost {
public:
    virtual ~PeerHost() {}

    // Jiffies (ms).
    virtual int64_t peerClock() = 0;
    // The own peer type (13 until the NAT test decides).
    virtual uint8_t getPeerType() const = 0;
    virtual uint16_t getStreamId() const = 0;
    // The tracker session id, used with sources.
    virtual uint64_t getSessionId() const = 0;
    // The mapped external UPnP port; 0 when none.
    virtual uint16_t getExtUpnpPort() const = 0;
    // Joined for time-shifted play, and the pending start point (0: none).
    virtual bool isTimeShift() = 0;
    virtual int getShiftPts() = 0;
    virtual ChunkWindow& chunkWindow() = 0;

    // Sends a built datagram to ip (network order) and port (host order).
    virtual void sendDatagram(P2PPacket* packet, uint32_t ip, uint16_t port) = 0;
    virtual void send2Tracker(P2PPacket* packet) = 0;
    // Items of messages to sources: the 80-byte identity block, the time
    // token (sets flag 0x40), the key request (flag 0x20, when due).
    virtual bool addIdentityBlock(P2PPacket* packet, P2PHeader* header) = 0;
    virtual bool addTimeToken(P2PPacket* packet, P2PHeader* header) = 0;
    virtual void addKeyReq(P2PPacket* packet, P2PHeader* header) = 0;
    // A key list relayed by a type-2 source, `len` bytes as received.
    virtual bool setCrypto(const uint8_t* keyList, int len) = 0;
    // A source's 28-byte time-shift start record.
    virtual void dealTimeShiftInfo(const uint8_t* record) = 0;

    // A chunk of an outstanding request to `peer` arrived (1316 bytes).
    virtual void dealChunkData(Peer* peer, int64_t chunk, const uint8_t* data) = 0;
    // All chunks of a requested block arrived.
    virtual void dealBlockFinish(Peer* peer, int64_t block) = 0;
    // Serves the peer's pending upload request within this tick's budget.
    virtual void sendChunkData(Peer* peer) = 0;
    // Sources connected now (a host that does not count them: one).
    virtual int connectedSources() const { return 1; }
    // Ends the session: the peer goes back to its pool (touch it no more).
    // `drop` forgets the address.
    virtual void putBackPeer(Peer* peer, bool drop) = 0;
    // The peer's address record moves to another port in the connected
    // map (a UPnP peer answered from its local port).
    virtual void changePeerPort(Peer* peer, int port) = 0;
};

#endif
