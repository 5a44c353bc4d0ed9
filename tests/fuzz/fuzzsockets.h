// Shared by the fuzz targets that feed engine sockets from the fuzzer's own
// loopback sockets: making them, sending, draining, and waiting until the
// engine's loop has read what was sent (its socket's queue is empty and the
// loop has finished the turn that read it). Loopback only.
#ifndef TAVIK_FUZZSOCKETS_H
#define TAVIK_FUZZSOCKETS_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <functional>

#include "monotonic.h"
#include "runlooper.h"

inline struct sockaddr_in fuzzLoopback(uint16_t port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// A socket of `type` bound to 127.0.0.1 on an ephemeral port (a listening
// one for SOCK_STREAM); -1 on failure.
inline int fuzzBindLoopback(int type, uint16_t* port) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a = fuzzLoopback(0);
    socklen_t len = sizeof(a);
    if (bind(fd, (struct sockaddr*)&a, sizeof(a)) != 0 || (type == SOCK_STREAM && listen(fd, 16) != 0) ||
        getsockname(fd, (struct sockaddr*)&a, &len) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

inline void fuzzSendTo(int fd, const void* data, size_t len, uint16_t port) {
    struct sockaddr_in a = fuzzLoopback(port);
    sendto(fd, data, len, MSG_DONTWAIT, (struct sockaddr*)&a, sizeof(a));
}

// Reads every datagram waiting on fd (none is waited for), handing each
// with its sender's port to fn when given.
inline void fuzzDrain(int fd, const std::function<void(const uint8_t*, size_t, uint16_t)>& fn = nullptr) {
    uint8_t buf[2048];
    for (;;) {
        struct sockaddr_in a;
        socklen_t len = sizeof(a);
        ssize_t n = recvfrom(fd, buf, sizeof(buf), MSG_DONTWAIT, (struct sockaddr*)&a, &len);
        if (n < 0) return;
        if (fn) fn(buf, (size_t)n, ntohs(a.sin_port));
    }
}

// Waits up to timeoutMs for a datagram on fd; its length, or -1.
inline int fuzzReceive(int fd, uint8_t* buf, size_t size, int timeoutMs, uint16_t* fromPort) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    struct sockaddr_in a;
    socklen_t len = sizeof(a);
    ssize_t n = recvfrom(fd, buf, size, MSG_DONTWAIT, (struct sockaddr*)&a, &len);
    if (n >= 0 && fromPort != nullptr) *fromPort = ntohs(a.sin_port);
    return (int)n;
}

// Accepts one connection on a listening fd within timeoutMs; -1 when none.
inline int fuzzAccept(int listenFd, int timeoutMs) {
    struct pollfd p = {listenFd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
    return accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

// Bytes in fd's receive queue; 0 when fd is no longer a socket.
inline int fuzzQueued(int fd) {
    int n = 0;
    if (fd < 0 || ioctl(fd, FIONREAD, &n) != 0) return 0;
    return n;
}

// Waits until the engine socket `fd` has nothing left to read and the loop
// has ended the turn that read it. False after timeoutMs (the engine does
// not read that socket).
inline bool fuzzConsumed(RunLooper& looper, int fd, int timeoutMs) {
    int64_t end = monotonicMs() + timeoutMs;
    for (;;) {
        if (fuzzQueued(fd) == 0) {
            looper.run([] {});
            if (fuzzQueued(fd) == 0) return true;
        }
        if (monotonicMs() > end) return false;
        sched_yield();
    }
}

// The descriptor of this process's socket of `type` bound to `port` (any
// local address), starting the search at *hint (kept up to date); -1.
inline int fuzzFindSocket(int type, uint16_t port, int* hint) {
    for (int i = 0; i < 1024; ++i) {
        int fd = (*hint + i) % 1024;
        int t = 0;
        socklen_t tl = sizeof(t);
        struct sockaddr_in a;
        socklen_t al = sizeof(a);
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &t, &tl) != 0 || t != type) continue;
        if (getsockname(fd, (struct sockaddr*)&a, &al) != 0 || a.sin_family != AF_INET) continue;
        if (ntohs(a.sin_port) != port) continue;
        *hint = fd;
        return fd;
    }
    return -1;
}

#endif
