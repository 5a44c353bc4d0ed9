#include "consolerelay.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "consolewriter.h"

namespace {

// Longer lines go out in pieces of this size.
const int kMaxLine = 8192;
// The start of a line whose end does not come within this time goes out
// as it is (a prompt, a progress mark).
const int kUnfinishedLineMs = 100;
// While an output holds lines back or has dropped some, it is tried this
// often even when nothing new arrives (as the engine logger does).
const int kRetryMs = 200;
// Room for bursts while the relay thread is not scheduled.
const int kPipeBytes = 1 << 20;
const int kReadBytes = 65536;
// At the end: more than a full pipe holds, but bounded against a writer
// that never stops.
const int kFinalReads = 32;

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// One output and the pipe that stands in for it.
struct Route {
    int readEnd = -1;
    int writeEnd = -1;  // descriptor 1 or 2 (the first one served)
    int target = -1;    // the real output, a descriptor of our own
    ConsoleWriter* writer = nullptr;
    std::string carry;  // the start of a line whose end has not come
    int64_t carrySince = 0;
    bool open = true;  // false once every writer closed the pipe
};

struct Relay {
    Route routes[2];
    int count = 0;
    int wake[2] = {-1, -1};
    std::thread thread;
    bool finished = false;  // main thread only
};

Relay* g_relay = nullptr;

// Whether writing to `fd` can ever wait for someone.
bool mayWait(const struct stat& st) {
    if (S_ISREG(st.st_mode)) return false;
    struct stat null;
    return !(S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev);
}

void writePieces(Route& r, const char* data, size_t len) {
    while (len > 0) {
        size_t piece = len > (size_t)kMaxLine ? (size_t)kMaxLine : len;
        r.writer->writeLine(data, (int)piece);
        data += piece;
        len -= piece;
    }
}

// Hands the whole lines of `data` to the writer and keeps the rest.
void take(Route& r, const char* data, size_t len) {
    if (r.carry.empty()) r.carrySince = nowMs();
    r.carry.append(data, len);
    size_t start = 0;
    for (size_t nl; (nl = r.carry.find('\n', start)) != std::string::npos; start = nl + 1)
        writePieces(r, r.carry.data() + start, nl + 1 - start);
    r.carry.erase(0, start);
    if (r.carry.size() >= (size_t)kMaxLine) {
        writePieces(r, r.carry.data(), r.carry.size());
        r.carry.clear();
    }
    if (!r.carry.empty() && start > 0) r.carrySince = nowMs();
}

// Reads what the pipe holds now (at most `rounds` reads).
void readRoute(Route& r, int rounds) {
    static char buf[kReadBytes];
    for (int i = 0; i < rounds && r.open; ++i) {
        ssize_t n = read(r.readEnd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // EAGAIN: nothing more now
        if (n == 0) {
            r.open = false;
            return;
        }
        take(r, buf, (size_t)n);
    }
}

void flushCarry(Route& r) {
    if (r.carry.empty()) return;
    writePieces(r, r.carry.data(), r.carry.size());
    r.carry.clear();
}

void runRelay(Relay* relay) {
    for (;;) {
        struct pollfd fds[3];
        int n = 0;
        fds[n++] = {relay->wake[0], POLLIN, 0};
        int timeout = -1;
        int64_t now = nowMs();
        for (int i = 0; i < relay->count; ++i) {
            Route& r = relay->routes[i];
            fds[n++] = {r.open ? r.readEnd : -1, POLLIN, 0};
            if (r.writer->hasBacklog() && (timeout < 0 || timeout > kRetryMs)) timeout = kRetryMs;
            if (!r.carry.empty()) {
                int left = (int)(r.carrySince + kUnfinishedLineMs - now);
                if (left < 0) left = 0;
                if (timeout < 0 || left < timeout) timeout = left;
            }
        }
        // The thread must outlive a failing poll (out of memory): writers
        // would wait once the pipes filled.
        if (poll(fds, n, timeout) < 0 && errno != EINTR) usleep(10 * 1000);
        bool stopping = (fds[0].revents & POLLIN) != 0;
        now = nowMs();
        for (int i = 0; i < relay->count; ++i) {
            Route& r = relay->routes[i];
            // At the end, everything the pipe holds; otherwise one read a
            // turn, so that a busy output cannot starve the other.
            if (stopping || (fds[i + 1].revents & (POLLIN | POLLHUP)) != 0)
                readRoute(r, stopping ? kFinalReads : 1);
            if (stopping || (!r.carry.empty() && now - r.carrySince >= kUnfinishedLineMs)) flushCarry(r);
            if (r.writer->hasBacklog()) r.writer->flushBacklog();
        }
        if (stopping) return;
    }
}

// Puts a relay pipe in place of descriptor `fd` (the route's first).
bool openRoute(Route* r, int fd, const char* tag, const char* name) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    r->target = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (r->target < 0) {
        close(ends[0]);
        close(ends[1]);
        return false;
    }
    fcntl(ends[1], F_SETPIPE_SZ, kPipeBytes);  // a smaller pipe still works
    fcntl(ends[0], F_SETFL, O_NONBLOCK);       // the read end is ours alone
    r->readEnd = ends[0];
    r->writer = new ConsoleWriter(r->target, kMaxLine, tag, name);
    r->writeEnd = fd;
    dup2(ends[1], fd);
    close(ends[1]);
    return true;
}

}  // namespace

bool ConsoleRelay::install() {
    if (g_relay != nullptr) return true;
    // A closed 0, 1 or 2 would be taken by the next descriptor made (a
    // relay pipe's end among them): /dev/null holds its place.
    for (int fd = 0; fd <= STDERR_FILENO; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) return false;
    struct stat out, err;
    bool relayOut = fstat(STDOUT_FILENO, &out) == 0 && mayWait(out);
    bool relayErr = fstat(STDERR_FILENO, &err) == 0 && mayWait(err);
    if (!relayOut && !relayErr) return false;
    bool shared = relayOut && relayErr && out.st_dev == err.st_dev && out.st_ino == err.st_ino;

    Relay* relay = new Relay();
    if (pipe2(relay->wake, O_CLOEXEC) != 0) {
        delete relay;
        return false;
    }
    fflush(stdout);
    fflush(stderr);
    // A descriptor that could not get a relay stays as it was.
    bool outRelayed = relayOut && openRoute(&relay->routes[relay->count], STDOUT_FILENO, "[app:relay]",
                                            shared ? "standard output and error" : "standard output");
    if (outRelayed) {
        relay->count++;
        if (shared) dup2(STDOUT_FILENO, STDERR_FILENO);
    }
    if (relayErr && !(shared && outRelayed) &&
        openRoute(&relay->routes[relay->count], STDERR_FILENO, "[app:relay]", "standard error"))
        relay->count++;
    if (relay->count == 0) {
        close(relay->wake[0]);
        close(relay->wake[1]);
        delete relay;
        return false;
    }
    // Whole lines reach the relay as they are printed.
    if (outRelayed) setvbuf(stdout, nullptr, _IOLBF, 0);
    relay->thread = std::thread(runRelay, relay);
    g_relay = relay;
    atexit(&ConsoleRelay::finish);
    return true;
}

void ConsoleRelay::finish() {
    Relay* relay = g_relay;
    if (relay == nullptr || relay->finished) return;
    relay->finished = true;
    fflush(stdout);
    fflush(stderr);
    // From now on a full pipe refuses writes instead of making them wait.
    for (int i = 0; i < relay->count; ++i) {
        int flags = fcntl(relay->routes[i].writeEnd, F_GETFL);
        if (flags >= 0) fcntl(relay->routes[i].writeEnd, F_SETFL, flags | O_NONBLOCK);
    }
    char stop = 1;
    while (write(relay->wake[1], &stop, 1) < 0 && errno == EINTR) {
    }
    if (relay->thread.joinable()) relay->thread.join();
    // Left allocated (and reachable): threads that still print at exit
    // write into the pipes.
}
