// WorkerClientHost: the worker as the tracker client and the NAT test see
// it (their ClientHost), and what the tracker's replies do to the live
// stream: a KILL stops it, the pause flag pauses and resumes it, window
// records place and move the chunk window, PAT and PMT are kept for the
// output, and peer lists feed the candidates. It is also the clip
// client's AuthFrameHost: a clip fetched while paused is played at once
// and again every 1600 ms.
//
// Held by value by the worker, which it reaches as a friend. Engine thread
// only.
#ifndef TAVIK_WORKERCLIENTHOST_H
#define TAVIK_WORKERCLIENTHOST_H

#include "authframeclient.h"
#include "clienthost.h"

class StreamerWorker;

class WorkerClientHost : public ClientHost, public AuthFrameHost {
public:
    explicit WorkerClientHost(StreamerWorker* worker) : m_worker(worker) {}

    EventLooper* clientLooper() override;
    uint16_t getStreamId() const override;
    uint8_t getPeerType() const override;
    uint16_t getExtUpnpPort() const override;
    void dealKill() override;
    void dealTrackerRsp(const uint8_t* list, int len, bool paused) override;
    void dealChunk(const uint8_t* record) override;
    void dealPatPmt(const uint8_t* data) override;
    void streamPause() override;
    void streamResume() override;
    void publishStatus() override;
    // The placeholder clip is complete: played to the readers while paused.
    void authFrameReady() override;

private:
    StreamerWorker* m_worker;
};

#endif
