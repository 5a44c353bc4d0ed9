// A loopback TCP port where nothing listens, for tests of refused
// connections: the kernel picks a free port, which is closed again at once.
//
// Any thread.
#ifndef TAVIK_TESTS_CLOSEDPORT_H
#define TAVIK_TESTS_CLOSEDPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

inline int closedLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    bind(fd, (struct sockaddr*)&sa, sizeof(sa));
    getsockname(fd, (struct sockaddr*)&sa, &len);
    close(fd);
    return ntohs(sa.sin_port);
}

#endif
