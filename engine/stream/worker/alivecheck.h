// ALiveCheck: ties the engine's life to a supervising process on this host.
// Over TCP to 127.0.0.1 at the supervisor's port it sends 'l' on connecting
// and then every 5 s; any byte coming back proves the supervisor is alive.
// Connecting is retried forever (2000 ms apart, 300 ms after a refusal).
// Once connected, anything that suggests the supervisor is gone (end of
// stream, read or socket error, a failed heartbeat write, 7 s of silence)
// posts the quit event: the engine must not outlive its supervisor.
//
// Created by the worker's init only when a supervisor port is set. Engine
// thread only.
#ifndef TAVIK_ALIVECHECK_H
#define TAVIK_ALIVECHECK_H

#include "psocket.h"
#include "serviceinterface.h"

class ALiveCheck : public ServiceInterface, public PSocket {
public:
    enum { TIMER_TICK = 1 };
    static const int kConnectMs = 2000;
    static const int kTickMs = 1000;
    static const int kRetryMs = 300;
    static const int kBeatEvery = 5;    // ticks between heartbeats
    static const int kSilentTicks = 7;  // ticks without a byte that end the engine
    static constexpr char kBeat = 'l';

    explicit ALiveCheck(EventLooper* looper);

    void setPort(int port) { m_port = port; }
    // A new connection attempt (the socket open before is closed).
    void start();
    // The connection is lost (or an attempt failed): before the first
    // connection, a new attempt in 300 ms; after it, the engine quits.
    void scheduleNext();

    void onTimer(int id) override;
    bool onSockRead() override;
    bool onSockWrite() override;
    void onSockError() override;


private:
    int m_port;
    bool m_connected;
    int m_ticks;
    int m_silentTicks;
};

#endif
