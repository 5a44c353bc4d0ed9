/*
 * Carries out the socket calls and keeps descriptor, event bits and looper registration in step.
 * The first event bit registers the socket with the looper and clearing the last one unregisters
 * it. create() and attach() both drop the old descriptor through releaseFd(), which leaves a
 * pending schedule running; close() cancels that as well. Reads and writes pass straight to the
 * ls_sock calls with no queue in between, so whatever the kernel does not take stays the caller's
 * concern.
 */
#include "psocket.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "eventlooper.h"
#include "logger.h"
#include "ls.h"

PSocket::PSocket(EventLooper* looper)
    : m_looper(looper),
      m_loop(this),
      m_fd(-1),
      m_events(0),
      m_peerIp(0),
      m_peerPort(0),
      m_selfEvt(true) {
    m_name[0] = '\0';
}

// Takes the socket out of the looper's schedule and registration before its memory goes.
PSocket::~PSocket() { close(); }

bool PSocket::onSockRead() { return true; }
bool PSocket::onSockWrite() { return true; }
void PSocket::onSockSchedule() {}
void PSocket::onSockError() {}
const char* PSocket::getName() { return m_name; }

bool PSocket::create(int type, const char* ip, unsigned short port, bool reuseAddr, int protocol) {
    // The event bits go with the old descriptor, so addEvent() is needed again after every
    // create().
    releaseFd();
    m_fd = ls_sock_create(AF_INET, type, protocol);
    if (m_fd < 0) {
        // Any negative result becomes -1, the one value releaseFd() recognises as no descriptor.
        m_fd = -1;
        return false;
    }
    // The option has to be set before the bind to have an effect on it.
    if (reuseAddr) {
        int on = 1;
        ls_sock_setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    // A null ip keeps INADDR_ANY; text that is not a dotted IPv4 address fails the same way as a
    // refused bind.
    bool ok = ip == nullptr || inet_pton(AF_INET, ip, &addr.sin_addr) == 1;
    if (!ok || ls_sock_bind(m_fd, (struct sockaddr*)&addr, sizeof(addr)) != 0) {
        LOGE("bind port err, port: %d", port);
        ls_sock_close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

bool PSocket::createAny(int type, unsigned short port, bool reuseAddr) {
    return create(type, nullptr, port, reuseAddr, 0);
}

bool PSocket::connect(unsigned ip, unsigned short port) {
    // The peer is recorded before the attempt, so it stays set even when the connect fails.
    m_peerIp = ip;
    m_peerPort = port;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = ip;
    return ls_sock_connect(m_fd, (struct sockaddr*)&addr, sizeof(addr));
}

int PSocket::getSockError() {
    if (m_fd < 0) return -1;
    int err = 0;
    socklen_t len = sizeof(err);
    if (ls_sock_getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
    if (err != 0) return err;
    // A read on a refused stream takes its error away: a stream socket
    // without a peer has not connected, whatever SO_ERROR says now.
    int type = 0;
    len = sizeof(type);
    // Only stream sockets go on to the peer check: an unconnected datagram socket is normal and
    // counts as no error.
    if (ls_sock_getsockopt(m_fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return 0;
    struct sockaddr_in peer;
    socklen_t peerLen = sizeof(peer);
    // Only ENOTCONN is taken as a failed connect; getpeername() failing for another reason still
    // gives 0.
    if (getpeername(m_fd, (struct sockaddr*)&peer, &peerLen) != 0 && errno == ENOTCONN) return ENOTCONN;
    return 0;
}

// The fd passed in must not be the one already held, since releaseFd() would close it first. The
// new descriptor starts with no event bits.
void PSocket::attach(int fd, unsigned ip, unsigned short port) {
    releaseFd();
    m_fd = fd;
    m_peerIp = ip;
    m_peerPort = port;
}

int PSocket::accept(struct sockaddr_in* addr) {
    socklen_t len = sizeof(struct sockaddr_in);
    return ls_sock_accept(m_fd, (struct sockaddr*)addr, &len);
}

bool PSocket::listen(int backlog) { return m_fd >= 0 && ::listen(m_fd, backlog) == 0; }

bool PSocket::setNonBlocking() { return ls_sock_setblocking(m_fd, false); }

void PSocket::releaseFd() {
    // The loop skips a socket whose entry of the turn under way is cleared.
    if (m_loop.turnEntry != nullptr) {
        // The link is cut on both sides, so the loop's entry no longer points at a socket that may
        // be deleted before its turn comes.
        m_loop.turnEntry->fd = -1;
        m_loop.turnEntry->socket = nullptr;
        m_loop.turnEntry = nullptr;
    }
    m_events = 0;
    // Unregistering comes before the close: once closed, the number may be given by the kernel to
    // the next descriptor opened.
    if (m_looper != nullptr) m_looper->sockets().remove(this);
    if (m_fd != -1) {
        ls_sock_close(m_fd);
        m_fd = -1;
    }
}

void PSocket::close() {
    cancelSchedule();
    releaseFd();
}

bool PSocket::addEvent(unsigned bits) {
    if (bits > 7) return false;
    // With EVENT_READ (1) set, adding EVENT_WRITE (2) gives 3 and updates the registration. Asking
    // again for bits already set returns true without a call to the looper.
    int now = m_events | (int)bits;
    if (now == m_events) return true;
    if (m_events == 0) {
        // m_events is still 0 when the looper refuses, so a later addEvent() tries to register
        // again.
        if (!m_looper->sockets().add(this)) return false;
    } else {
        m_looper->sockets().update(this, now);
    }
    m_events = now;
    return true;
}

void PSocket::delEvent(int bits) {
    if (bits > 7 || bits < 0 || (m_events & bits) == 0) return;
    // From 3, removing 2 leaves 1 and only updates the looper; removing 1 next leaves 0 and
    // unregisters the socket, with the descriptor still open.
    m_events &= ~bits;
    if (m_events != 0) m_looper->sockets().update(this, m_events);
    else m_looper->sockets().remove(this);
}

void PSocket::schedule(unsigned ms) {
    // A pending schedule wins even if the new one would be sooner; call cancelSchedule() first to
    // move it.
    if (m_loop.due != 0) return;
    int64_t due = getJiffies() + ms;
    // Due 0 means "none": a schedule in the clock's first millisecond still
    // counts.
    if (due <= 0) due = 1;
    m_loop.due = due;
    m_looper->addSchedule(this);
}

void PSocket::cancelSchedule() {
    if (m_loop.due == 0) return;
    m_looper->removeSchedule(this);
    // Clearing due is what lets the next schedule() through.
    m_loop.due = 0;
}

int64_t PSocket::getJiffies() { return m_looper->getJiffies(); }

// Tells which port the kernel picked after a create() with port 0.
unsigned short PSocket::getLocalPort() {
    if (m_fd < 0) return 0;
    struct sockaddr_in addr;
    socklen_t len = sizeof(addr);
    if (getsockname(m_fd, (struct sockaddr*)&addr, &len) != 0) return 0;
    return ntohs(addr.sin_port);
}

void PSocket::setSendBufSize(int bytes) {
    if (m_fd >= 0) ls_sock_setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
}

void PSocket::setRecvBufSize(int bytes) {
    if (m_fd >= 0) ls_sock_setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
}

// Linux reports double the size that was set, so the result need not equal what setSendBufSize()
// was given.
int PSocket::getSendBufSize() {
    int v = 0;
    socklen_t len = sizeof(v);
    if (m_fd < 0 || ls_sock_getsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &v, &len) != 0) return 0;
    return v;
}

int PSocket::getRecvBufSize() {
    int v = 0;
    socklen_t len = sizeof(v);
    if (m_fd < 0 || ls_sock_getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &v, &len) != 0) return 0;
    return v;
}

bool PSocket::setMulticastLoop(bool on) {
    unsigned char v = on ? 1 : 0;
    return m_fd >= 0 && ls_sock_setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &v, sizeof(v)) == 0;
}

bool PSocket::setMulticastIf(unsigned ip) { return m_fd >= 0 && ls_sock_setmulticastif(m_fd, ip) == 0; }

void PSocket::setName(const char* name) {
    if (name == nullptr) name = "";
    // The name is passed as an argument, not as the format, so a percent sign in it is copied as
    // it stands.
    snprintf(m_name, sizeof(m_name), "%s", name);
}

int PSocket::read(void* buf, int size, bool* closed) {
    // Set before the descriptor check, so the caller's flag has a value even when -1 is returned.
    if (closed != nullptr) *closed = false;
    if (m_fd < 0) return -1;
    return ls_sock_recv(m_fd, buf, size, 0, closed);
}

int PSocket::write(const void* data, int len) {
    if (m_fd < 0) return -1;
    return ls_sock_send(m_fd, data, len, 0);
}

int PSocket::readFrom(void* buf, int size, unsigned& ip, unsigned short& port) {
    if (m_fd < 0) return -1;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    socklen_t len = sizeof(addr);
    int n = ls_sock_recvfrom(m_fd, buf, size, 0, (struct sockaddr*)&addr, &len);
    // Without a datagram the caller's ip and port keep their old values.
    if (n > 0) {
        ip = addr.sin_addr.s_addr;
        port = ntohs(addr.sin_port);
    }
    return n;
}

int PSocket::readFromMany(char* const* bufs, int size, int count, int* lens, unsigned* ips,
                          unsigned short* ports) {
    if (m_fd < 0) return -1;
    struct sockaddr_in from[32];
    // Limits the call to the 32 sender slots in from; a caller with more buffers has to call again
    // for the rest.
    if (count > 32) count = 32;
    int n = ls_sock_recvmany(m_fd, bufs, size, count, lens, from);
    // A negative n skips the loop and is returned as the error.
    for (int i = 0; i < n; ++i) {
        ips[i] = from[i].sin_addr.s_addr;
        ports[i] = ntohs(from[i].sin_port);
    }
    return n;
}

int PSocket::writeToMany(const char* const* bufs, const int* lens, int count, const unsigned* ips,
                         const unsigned short* ports) {
    // The result is a count of datagrams sent, so a missing descriptor gives 0 here and not -1.
    if (m_fd < 0) return 0;
    const int kMax = 32;
    struct sockaddr_in to[kMax];
    int sent = 0;
    // A call stops at the first datagram the kernel refuses: that one is
    // skipped and the next call starts after it; nothing taken at all
    // means the buffer is full.
    for (int at = 0; at < count;) {
        // 70 datagrams go out as 32, 32 and 6. If the first call takes only 10, the next starts at
        // datagram 10; when that one is refused, k is negative and at moves on to 11 without
        // adding to sent.
        int n = count - at < kMax ? count - at : kMax;
        for (int i = 0; i < n; ++i) {
            memset(&to[i], 0, sizeof(to[i]));
            to[i].sin_family = AF_INET;
            to[i].sin_port = htons(ports[at + i]);
            to[i].sin_addr.s_addr = ips[at + i];
        }
        int k = ls_sock_sendmany(m_fd, bufs + at, lens + at, n, to);
        if (k == 0) break;
        if (k < 0) {
            at++;
            continue;
        }
        sent += k;
        at += k;
    }
    return sent;
}

// The destination is given per call and m_peerIp and m_peerPort stay untouched, so one socket can
// send to many peers.
int PSocket::write2(const void* data, int len, unsigned ip, unsigned short port) {
    if (m_fd < 0) return -1;
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = ip;
    return ls_sock_sendto(m_fd, data, len, 0, (struct sockaddr*)&addr, sizeof(addr));
}
