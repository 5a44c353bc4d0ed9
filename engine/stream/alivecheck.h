// ALiveCheck: the heartbeat to a supervising process on the same host. It
// keeps a TCP connection to the supervisor's port on 127.0.0.1, sends the
// byte 'l' when connected and every 5 s after, and takes any byte back as a
// sign of life. Until the first connection it tries again without limit
// (every 2000 ms, or 300 ms after a refused attempt). Once connected, the
// end of the stream, a read or socket error, a heartbeat that cannot be
// written, or 7 s without a byte from the supervisor post the quit event to
// the engine's loop: an engine whose supervisor has gone does not run on.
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

    bool isConnected() const { return m_connected; }

private:
    int m_port;
    bool m_connected;
    int m_ticks;
    int m_silentTicks;
};

#endif
