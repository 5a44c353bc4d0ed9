// ControlHost: what the control API and its TS and playlist output read
// from the engine around them (the stream worker in the engine, a fake in
// tests): the live stream's state, its chunk window, PAT and PMT, stream
// keys and placeholder clip, the figures of the status queries, and the
// commands that start and stop a stream.
//
// Engine thread only.
#ifndef TAVIK_CONTROLHOST_H
#define TAVIK_CONTROLHOST_H

#include <stdint.h>

class ChunkWindow;
class StreamKeyTable;
class VODWorker;

// One connected source or peer, as the peer dump shows it.
struct ControlPeerInfo {
    uint32_t ip;         // network order
    uint16_t port;       // host order
    int peerType;        // the peer-type byte
    int64_t chunksIn;    // chunks received from it
    int64_t chunksOut;   // chunks sent to it
    uint32_t upSpeed;    // bytes per second sent to it
    uint32_t downSpeed;  // bytes per second received from it
};

class ControlPeerVisitor {
public:
    virtual ~ControlPeerVisitor() {}
    virtual void onPeer(const ControlPeerInfo& peer) = 0;
};

class ControlHost {
public:
    virtual ~ControlHost() {}

    // A live stream is on (started and not stopped or killed).
    virtual bool isStreaming() = 0;
    // The current live stream id (meaningful while streaming).
    virtual uint16_t currentStreamId() = 0;
    // The stream was started for time-shifted play.
    virtual bool isTimeShifted() = 0;
    // The tracker reports the stream paused.
    virtual bool isStreamPaused() = 0;
    virtual const ChunkWindow& liveWindow() = 0;
    // Window placements, moves and resets since the stream start; 0 until
    // the first window is placed.
    virtual uint32_t windowUpdates() = 0;
    // The stream's PAT and PMT (376 bytes); null while none is held.
    virtual const uint8_t* streamPatPmt() = 0;
    // The table of stream keys that decrypt the chunks.
    virtual const StreamKeyTable& streamKeys() = 0;
    // The placeholder clip played while paused; null (and 0) when none.
    virtual const uint8_t* clipBytes(int* length) = 0;
    virtual void ptsFigures(uint32_t* startPts, uint32_t* currentPts, uint32_t* endPts) = 0;
    // Bytes per second received and sent, computed once a second.
    virtual void streamSpeeds(uint32_t* speedIn, uint32_t* speedOut) = 0;
    // Every connected source and peer, in the connected map's order.
    virtual void visitPeers(ControlPeerVisitor* visitor) = 0;
    // The video-on-demand worker; null when the engine has none ("file"
    // is then refused).
    virtual VODWorker* vodWorker() { return nullptr; }

    // Starts the live stream (no tracker host: the default tracker). Does
    // nothing while a stream is on.
    virtual void startStream(uint16_t streamId, const char* trackerHost, int trackerPort, bool timeShift,
                             int shiftPts) = 0;
    virtual void stopStream() = 0;
    // host:port names the tracker the engine was started with or its VOD
    // router: the only servers a play request may send the engine to.
    virtual bool isTrustedServer(const char* host, int port) = 0;
    // The control API's key command: a new user key, the user id kept.
    virtual void setKey(const char* key) = 0;
};

#endif
