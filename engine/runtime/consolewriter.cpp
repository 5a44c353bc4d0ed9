#include "consolewriter.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The note must fit however long its tag and name are.
const int kMinCapacity = 256;

}  // namespace

ConsoleWriter::ConsoleWriter(int fd, int maxLine, const char* tag, const char* name)
    : m_fd(fd),
      m_way(WAY_NONE),
      m_ownFd(-1),
      m_dev(0),
      m_ino(0),
      m_rdev(0),
      m_tag(tag),
      m_name(name),
      m_pendingLen(0),
      m_capacity(maxLine < kMinCapacity ? kMinCapacity : maxLine),
      m_dropped(0) {
    m_pending = new char[m_capacity];
}

ConsoleWriter::~ConsoleWriter() {
    if (m_ownFd >= 0) close(m_ownFd);
    delete[] m_pending;
}

void ConsoleWriter::followOutput() {
    struct stat st;
    if (fstat(m_fd, &st) != 0) {
        m_way = WAY_NONE;  // closed: every line is dropped
        return;
    }
    if (m_way != WAY_NONE && st.st_dev == m_dev && st.st_ino == m_ino && st.st_rdev == m_rdev) return;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_rdev = st.st_rdev;
    if (m_ownFd >= 0) close(m_ownFd);
    m_ownFd = -1;
    if (S_ISREG(st.st_mode)) {
        m_way = WAY_FILE;
    } else if (S_ISSOCK(st.st_mode)) {
        m_way = WAY_SOCKET;
    } else {
        char path[64];
        snprintf(path, sizeof(path), "/proc/self/fd/%d", m_fd);
        m_ownFd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        m_way = m_ownFd >= 0 ? WAY_OWN_OPEN : WAY_POLL;
    }
}

int ConsoleWriter::writeNow(const char* data, int len) {
    followOutput();
    int done = 0;
    while (done < len && m_way != WAY_NONE) {
        size_t piece = (size_t)(len - done > PIPE_BUF ? PIPE_BUF : len - done);
        ssize_t n;
        if (m_way == WAY_SOCKET) {
            n = send(m_fd, data + done, piece, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else if (m_way == WAY_OWN_OPEN) {
            n = write(m_ownFd, data + done, piece);
        } else {
            struct pollfd p = {m_fd, POLLOUT, 0};
            if (m_way == WAY_POLL && (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0)) break;
            n = write(m_fd, data + done, piece);
        }
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += (int)n;
    }
    return done;
}

void ConsoleWriter::holdBack(const char* data, int len) {
    bool cut = len > m_capacity;
    if (cut) len = m_capacity;
    memcpy(m_pending, data, (size_t)len);
    if (cut) m_pending[len - 1] = '\n';  // the next line must not run on from it
    m_pendingLen = len;
}

bool ConsoleWriter::flushPending() {
    if (m_pendingLen == 0) return true;
    int n = writeNow(m_pending, m_pendingLen);
    m_pendingLen -= n;
    memmove(m_pending, m_pending + n, (size_t)m_pendingLen);
    return m_pendingLen == 0;
}

bool ConsoleWriter::flushBacklog() {
    if (!hasBacklog()) return true;
    // A pipe with a little room left in its last page takes a short write
    // while it is still full for anything longer: the backlog waits until
    // poll says the output takes data, so one note sums up one stall.
    struct pollfd p = {m_fd, POLLOUT, 0};
    if (poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
    if (!flushPending()) return false;
    if (m_dropped == 0) return true;
    char note[kMinCapacity];
    int n =
        snprintf(note, sizeof(note), "%s %llu log lines dropped: %s was full\n", m_tag, m_dropped, m_name);
    if (n < 0 || n >= (int)sizeof(note)) {
        n = (int)sizeof(note) - 1;
        note[n - 1] = '\n';
    }
    int w = writeNow(note, n);
    if (w == 0) return false;
    m_dropped = 0;
    // The note goes out whole before anything else.
    holdBack(note + w, n - w);
    return m_pendingLen == 0;
}

bool ConsoleWriter::writeLine(const char* line, int len) {
    if (!flushBacklog()) {
        m_dropped++;
        return false;
    }
    int w = writeNow(line, len);
    if (w == 0 && len > 0) {
        m_dropped++;
        return false;
    }
    // A line is never cut in the output: its end waits here.
    holdBack(line + w, len - w);
    return m_pendingLen == 0;
}
