// Outputs that nobody reads, for tests of programs that must never wait
// for their reader: a pipe, a socket, or a terminal (a pseudo-terminal in
// raw mode, so bytes pass unchanged). The reader's end is non-blocking, so
// a test can look at what came without waiting; the writer's end keeps
// its blocking flags, as a program's output has them.
#ifndef TAVIK_TEST_UNREADOUTPUT_H
#define TAVIK_TEST_UNREADOUTPUT_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

struct UnreadOutput {
    int reader = -1;
    int writer = -1;

    // `kind`: "pipe", "socket" or "terminal". False when it could not be
    // made.
    bool open(const std::string& kind) {
        int ends[2];
        if (kind == "pipe") {
            if (pipe(ends) != 0) return false;
            reader = ends[0];
            writer = ends[1];
        } else if (kind == "socket") {
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
            reader = ends[0];
            writer = ends[1];
        } else if (kind == "terminal") {
            reader = posix_openpt(O_RDWR | O_NOCTTY);
            if (reader < 0 || grantpt(reader) != 0 || unlockpt(reader) != 0) return false;
            const char* name = ptsname(reader);
            writer = name != nullptr ? ::open(name, O_RDWR | O_NOCTTY) : -1;
            struct termios raw;
            if (writer < 0 || tcgetattr(writer, &raw) != 0) return false;
            cfmakeraw(&raw);
            if (tcsetattr(writer, TCSANOW, &raw) != 0) return false;
        } else {
            return false;
        }
        fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) | O_NONBLOCK);
        // A program started with the writer's end must not hold a reader.
        fcntl(reader, F_SETFD, FD_CLOEXEC);
        return true;
    }
    // Writes `line` through a non-blocking description of the writer's end
    // of its own until the output takes no more: the output is full.
    bool fill(const std::string& line) {
        int fd = dup(writer);
        if (fd < 0) return false;
        // A pipe or terminal opened again gets flags of its own; a socket
        // is sent to without waiting.
        std::string path = "/proc/self/fd/" + std::to_string(writer);
        int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY);
        bool full = false;
        for (int i = 0; i < 1 << 20 && !full; ++i) {
            ssize_t n = own >= 0 ? write(own, line.data(), line.size())
                                 : send(fd, line.data(), line.size(), MSG_DONTWAIT);
            full = n <= 0;
        }
        if (own >= 0) ::close(own);
        ::close(fd);
        return full;
    }
    // What the output holds now.
    std::string drain() {
        std::string got;
        char buf[65536];
        ssize_t n;
        while ((n = read(reader, buf, sizeof(buf))) > 0) got.append(buf, (size_t)n);
        return got;
    }
    void close() {
        if (reader >= 0) ::close(reader);
        if (writer >= 0) ::close(writer);
        reader = writer = -1;
    }
};

#endif
