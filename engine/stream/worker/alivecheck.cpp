/*
 * Runs a connect-then-heartbeat state machine on one non-blocking socket and one timer. start()
 * opens the socket and waits for it to become writable, onSockWrite() settles whether the connect
 * worked, and from then on the same timer counts ticks instead of pacing attempts. Later failures
 * end in scheduleNext(), where m_connected decides between a retry and the quit event.
 */
#include "alivecheck.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "logger.h"

ALiveCheck::ALiveCheck(EventLooper* looper)
    : ServiceInterface(looper), PSocket(looper), m_port(0), m_connected(false), m_ticks(0), m_silentTicks(0) {}

void ALiveCheck::start() {
    LOGD("start");
    close();
    if (!createAny(SOCK_STREAM, 0, false) || !setNonBlocking() || !addEvent(EVENT_WRITE) ||
        !connect(inet_addr("127.0.0.1"), (unsigned short)m_port)) {
        // Nothing under way: the next attempt comes with the timer.
        close();
    }
    // Also gives up on a connect that never answers: the tick finds m_connected still false, and
    // start() closes the old socket first.
    setTimer(TIMER_TICK, kConnectMs);
}

bool ALiveCheck::onSockWrite() {
    // A refused connect also reports writable; it is a failed attempt, not
    // a connection.
    if (!m_connected && getSockError() != 0) {
        LOGD("supervisor not listening");
        scheduleNext();
        return false;
    }
    m_connected = true;
    delEvent(EVENT_WRITE);
    addEvent(EVENT_READ);
    killTimer(TIMER_TICK);
    setTimer(TIMER_TICK, kTickMs);
    write(&kBeat, 1);
    return true;
}

bool ALiveCheck::onSockRead() {
    for (;;) {
        char c;
        bool closed = false;
        int n = read(&c, 1, &closed);
        if (n > 0) {
            m_silentTicks = 0;
            continue;
        }
        if (n == 0 && !closed) return true;
        scheduleNext();
        return false;
    }
}

void ALiveCheck::onSockError() { scheduleNext(); }

void ALiveCheck::onTimer(int id) {
    if (id != TIMER_TICK) return;
    if (!m_connected) {
        start();
        return;
    }
    m_ticks++;
    if (m_ticks % kBeatEvery == 0 && write(&kBeat, 1) != 1) {
        scheduleNext();
        return;
    }
    if (++m_silentTicks >= kSilentTicks) scheduleNext();
}

void ALiveCheck::scheduleNext() {
    LOGD("%s", m_connected ? "supervisor lost" : "retry");
    killTimer(TIMER_TICK);
    close();
    // m_connected is never set back to false, so one successful connect rules out any later retry.
    if (m_connected) {
        ServiceInterface::postEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr);
    } else {
        setTimer(TIMER_TICK, kRetryMs);
    }
}
