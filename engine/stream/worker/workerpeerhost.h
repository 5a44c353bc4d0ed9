// WorkerPeerHost: the worker's side of the peer sessions (their PeerHost):
// datagrams routed by type to the tracker client or a session, the clock,
// stream and peer type the sessions report, the chunk window, datagrams
// out through the worker's batches, the credentials items of messages to
// sources, chunks, finished blocks, uploads and ended sessions coming back
// from them, and the HAVEs of finished blocks.
//
// Held by value by the worker, which it reaches as a friend. Engine thread
// only.
#ifndef TAVIK_WORKERPEERHOST_H
#define TAVIK_WORKERPEERHOST_H

#include "peerhost.h"

class StreamerWorker;

class WorkerPeerHost : public PeerHost {
public:
    explicit WorkerPeerHost(StreamerWorker* worker) : m_worker(worker) {}

    // A datagram from the worker's UDP socket, routed by type.
    void dispatch(P2PPacket* packet, uint32_t ip, uint16_t port);
    void sendHaveToPeers();
    // Sessions to new candidates, unless the stream is paused.
    void connectNewPeer();

    int64_t peerClock() override;
    uint8_t getPeerType() const override;
    uint16_t getStreamId() const override;
    uint64_t getSessionId() const override;
    uint16_t getExtUpnpPort() const override;
    bool isTimeShift() override;
    int getShiftPts() override;
    ChunkWindow& chunkWindow() override;
    void sendDatagram(P2PPacket* packet, uint32_t ip, uint16_t port) override;
    void send2Tracker(P2PPacket* packet) override;
    bool addIdentityBlock(P2PPacket* packet, P2PHeader* header) override;
    bool addTimeToken(P2PPacket* packet, P2PHeader* header) override;
    void addKeyReq(P2PPacket* packet, P2PHeader* header) override;
    bool setCrypto(const uint8_t* keyList, int len) override;
    void dealTimeShiftInfo(const uint8_t* record) override;
    void dealChunkData(Peer* peer, int64_t chunk, const uint8_t* data) override;
    void dealBlockFinish(Peer* peer, int64_t block) override;
    void sendChunkData(Peer* peer) override;
    void putBackPeer(Peer* peer, bool drop) override;
    int connectedSources() const override;
    void changePeerPort(Peer* peer, int port) override;

private:
    bool fromTracker(uint32_t ip, uint16_t port) const;

    StreamerWorker* m_worker;
};

#endif
