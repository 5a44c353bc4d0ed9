// ClientHost: what the tracker client and the NAT test use of the engine
// around them (the stream worker): its event loop, the stream and own peer
// type it reports, and where the tracker's replies go.
//
// Engine thread only.
#ifndef TAVIK_CLIENTHOST_H
#define TAVIK_CLIENTHOST_H

#include <stdint.h>

class EventLooper;

class ClientHost {
public:
    // Posted by the NAT test once it has decided the peer type.
    enum { EVENT_NAT_DECIDED = 'g' };

    virtual ~ClientHost() {}

    // The loop that runs the clients' timers and sockets.
    virtual EventLooper* clientLooper() = 0;
    virtual uint16_t getStreamId() const = 0;
    // The own peer type (13 until the NAT test decides).
    virtual uint8_t getPeerType() const = 0;
    // The router's port mapped to the UDP port; 0 while none.
    virtual uint16_t getExtUpnpPort() const = 0;

    // The tracker's replies.
    virtual void dealKill() = 0;
    // The tracker's peer list: entries of 7 bytes; `paused` holds back the
    // connecting.
    virtual void dealTrackerRsp(const uint8_t* list, int len, bool paused) = 0;
    // The 28-byte chunk-window record.
    virtual void dealChunk(const uint8_t* record) = 0;
    // PAT and PMT, 376 bytes.
    virtual void dealPatPmt(const uint8_t* data) = 0;
    virtual void streamPause() = 0;
    virtual void streamResume() = 0;

    // Refreshes the status copy other threads read.
    virtual void publishStatus() = 0;
};

#endif
