// WorkerProcCtrl: process-control mode, the worker run by a master process
// instead of serving the control API: the channel to the master on
// 127.0.0.1, the worker id sent on each greeting (which starts the stream),
// the speed frame of each speed tick, and quitting when the master says so
// or goes.
//
// Held by value by the worker. Engine thread only.
#ifndef TAVIK_WORKERPROCCTRL_H
#define TAVIK_WORKERPROCCTRL_H

#include <stdint.h>

#include "procctrlcallback.h"

class ProcCtrlChannel;
class StreamerWorker;

class WorkerProcCtrl : public ProcCtrlCallback {
public:
    // Sessions allowed in this mode.
    static const int kMaxPeers = 3000;

    explicit WorkerProcCtrl(StreamerWorker* worker) : m_worker(worker), m_channel(nullptr) {}
    ~WorkerProcCtrl() override;

    // Connects to the master at 127.0.0.1:port as worker `streamId`.
    void start(int port, uint16_t streamId);
    void stop();
    // The type-3 status frame, while connected.
    void sendSpeeds(uint32_t speedIn, uint32_t speedOut, int peers);

    bool onCtrlConnected(ProcCtrlChannel* ch, JsonDocument* doc) override;
    void onCtrlClosed(ProcCtrlChannel* ch) override;
    bool onCtrlMessage(ProcCtrlChannel* ch, int type, unsigned param, JsonDocument* doc) override;

private:
    WorkerProcCtrl(const WorkerProcCtrl&) = delete;
    WorkerProcCtrl& operator=(const WorkerProcCtrl&) = delete;

    StreamerWorker* m_worker;
    ProcCtrlChannel* m_channel;
};

#endif
