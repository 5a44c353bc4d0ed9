#include "eventsocket.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "eventlooper.h"
#include "ls.h"

EventSocket::EventSocket(EventLooper* looper) : PSocket(looper) {
    m_pipe[0] = -1;
    m_pipe[1] = -1;
}

EventSocket::~EventSocket() { close(); }

bool EventSocket::open() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // Posts never block: a poster that finds the pipe full queues its record
    // in memory instead (the loop thread is the pipe's only reader, so a
    // blocking write from one of its own callbacks would never return).
    if (!ls_sock_setblocking(fds[1], false)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    m_pipe[0] = fds[0];
    m_pipe[1] = fds[1];
    attach(m_pipe[0], 0, 0);
    setSelfEvt(true);
    return true;
}

int EventSocket::writeEvent(const void* data, int len) {
    if (m_pipe[1] < 0) return -1;
    // Records are far below PIPE_BUF: each write is whole or nothing.
    ssize_t n = ::write(m_pipe[1], data, len);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
    return (int)n;
}

void EventSocket::close() {
    // PSocket::close clears the bits, unregisters and closes the read end
    // (the socket's descriptor).
    PSocket::close();
    m_pipe[0] = -1;
    // Under the loop lock, so that no post is writing while the descriptor
    // number is given back; records still queued in memory go with it.
    if (m_looper != nullptr) m_looper->m_lock.lock();
    if (m_pipe[1] >= 0) ::close(m_pipe[1]);
    m_pipe[1] = -1;
    if (m_looper != nullptr) {
        m_looper->m_pending.clear();
        m_looper->m_hasPending = false;
        m_looper->m_lock.unlock();
    }
}

bool EventSocket::onSockRead() {
    LooperEvent event;
    int n = read(&event, sizeof(event), nullptr);
    if (n == 0) return true;
    if (n != (int)sizeof(event)) return false;
    // A record has left the pipe: there is room for one that found it full.
    if (m_looper->m_hasPending) m_looper->flushPending();
    return m_looper->dispatchEvent(&event);
}

void EventSocket::onSockSchedule() { m_looper->onSchedule(); }

void EventSocket::onSockError() {}
