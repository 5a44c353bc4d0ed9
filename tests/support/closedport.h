// Loopback ports for tests.
//
// loopbackAddress: 127.0.0.1 at a port. loopbackPortAnswers: whether a TCP
// connection to it is accepted.
//
// closedLoopbackPort: a port where nothing listens, for tests of refused
// connections: the kernel picks a free port, which is closed again at once.
//
// unusedServerPort: a port for a server that a program under test binds
// later. It lies above the engines' datagram ports and below the kernel's
// range of ephemeral ports, so that no connection of a test running beside
// this one can take it as its own local port in the meantime (a port
// picked from that range was taken that way, and the server could not
// listen). It is free for TCP and UDP when returned; tests running at once
// pick at random, so two rarely get the same one.
//
// Any thread.
#ifndef TAVIK_TESTS_CLOSEDPORT_H
#define TAVIK_TESTS_CLOSEDPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <random>

inline struct sockaddr_in loopbackAddress(int port) {
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    return sa;
}

inline bool loopbackPortAnswers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    struct sockaddr_in sa = loopbackAddress(port);
    bool ok = connect(fd, (struct sockaddr*)&sa, sizeof(sa)) == 0;
    close(fd);
    return ok;
}

inline int closedLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = loopbackAddress(0);
    socklen_t len = sizeof(sa);
    bind(fd, (struct sockaddr*)&sa, sizeof(sa));
    getsockname(fd, (struct sockaddr*)&sa, &len);
    close(fd);
    return ntohs(sa.sin_port);
}

inline bool loopbackPortBindable(int type, int port) {
    int fd = socket(AF_INET, type, 0);
    if (fd < 0) return false;
    struct sockaddr_in sa = loopbackAddress(port);
    bool ok = bind(fd, (struct sockaddr*)&sa, sizeof(sa)) == 0;
    close(fd);
    return ok;
}

inline int unusedServerPort() {
    const int kFloor = 25000;  // the engines' datagram ports end below
    int ephemeralLow = 32768;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (fscanf(f, "%d", &ephemeralLow) != 1) ephemeralLow = 32768;
        fclose(f);
    }
    if (ephemeralLow - kFloor < 1000) return closedLoopbackPort();
    std::mt19937 pick((unsigned)getpid() ^ (unsigned)time(nullptr) ^ (unsigned)clock());
    for (int tries = 0; tries < 500; ++tries) {
        int port = kFloor + (int)(pick() % (unsigned)(ephemeralLow - kFloor));
        if (loopbackPortBindable(SOCK_STREAM, port) && loopbackPortBindable(SOCK_DGRAM, port)) return port;
    }
    return closedLoopbackPort();
}

#endif
