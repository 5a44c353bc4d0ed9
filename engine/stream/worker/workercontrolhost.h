// WorkerControlHost: the worker as the control API and its TS output see
// it (their ControlHost): the live stream's state, window, PAT and PMT,
// stream keys, placeholder clip and figures, the connected peers, the VOD
// worker, and the commands that start and stop a stream or change the key.
//
// Held by value by the worker, which it reaches as a friend. Engine thread
// only.
#ifndef TAVIK_WORKERCONTROLHOST_H
#define TAVIK_WORKERCONTROLHOST_H

#include "controlhost.h"

class StreamerWorker;

class WorkerControlHost : public ControlHost {
public:
    explicit WorkerControlHost(StreamerWorker* worker) : m_worker(worker) {}

    bool isStreaming() override;
    uint16_t currentStreamId() override;
    bool isTimeShifted() override;
    bool isStreamPaused() override;
    const ChunkWindow& liveWindow() override;
    uint32_t windowUpdates() override;
    const uint8_t* streamPatPmt() override;
    const StreamKeyTable& streamKeys() override;
    const uint8_t* clipBytes(int* length) override;
    void ptsFigures(uint32_t* startPts, uint32_t* currentPts, uint32_t* endPts) override;
    void streamSpeeds(uint32_t* speedIn, uint32_t* speedOut) override;
    void visitPeers(ControlPeerVisitor* visitor) override;
    VODWorker* vodWorker() override;
    void startStream(uint16_t streamId, const char* trackerHost, int trackerPort, bool timeShift,
                     int shiftPts) override;
    void stopStream() override;
    bool isTrustedServer(const char* host, int port) override;
    void setKey(const char* key) override;

private:
    StreamerWorker* m_worker;
};

#endif
