/*
 * Runs timers, posted tasks and readable descriptors on one thread around poll(), and holds
 * helpers for UDP sockets and printed lines. Each turn of run() looks for a stop, runs the due
 * timers, waits at most a second, then runs posted tasks before descriptor tasks. post() and
 * stop() may come from other threads: they use the lock, and a pipe wakes the wait. Descriptors
 * and timers have no lock, so they belong to the loop's thread. simSendUdp() sends only to
 * loopback or the one private network that simSetLabNet() sets.
 */
#include "simloop.h"

#include <arpa/inet.h>
#include <stdlib.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

SimLoop::SimLoop() : nextTimer_(1), stopping_(false) {
    if (pipe(wake_) != 0) {
        wake_[0] = wake_[1] = -1;
        return;
    }
    // drainWake() reads until the pipe is empty, and post() must not block on a full one.
    fcntl(wake_[0], F_SETFL, O_NONBLOCK);
    fcntl(wake_[1], F_SETFL, O_NONBLOCK);
}

// Closes the pipe alone; descriptors passed to addFd() remain their owner's to close.
SimLoop::~SimLoop() {
    if (wake_[0] >= 0) close(wake_[0]);
    if (wake_[1] >= 0) close(wake_[1]);
}

// The monotonic clock keeps timers steady when the wall clock is changed.
int64_t SimLoop::nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void SimLoop::addFd(int fd, Task onReadable) { fds_[fd] = std::move(onReadable); }

void SimLoop::removeFd(int fd) { fds_.erase(fd); }

int SimLoop::addTimer(int ms, Task task, bool repeat) {
    int id = nextTimer_++;
    timers_[id] = Timer{nowMs() + ms, ms, repeat, std::move(task)};
    return id;
}

void SimLoop::cancelTimer(int id) { timers_.erase(id); }

void SimLoop::post(Task task) {
    {
        std::lock_guard<std::mutex> g(lock_);
        posted_.push_back(std::move(task));
    }
    // Written after the task is queued; the other way round, the loop could use up the byte, find
    // no task and go back to sleep.
    char c = 1;
    if (write(wake_[1], &c, 1) < 0) {
        // A full pipe already holds a wake-up; nothing is lost.
    }
}

// The flag is seen at the start of the next turn, and the empty task ends the current wait.
void SimLoop::stop() {
    {
        std::lock_guard<std::mutex> g(lock_);
        stopping_ = true;
    }
    post([] {});
}

void SimLoop::drainWake() {
    char buf[64];
    // The pipe is emptied before the tasks are taken: a post in between costs one needless wake-up
    // but is never missed.
    while (read(wake_[0], buf, sizeof(buf)) > 0) {
    }
    std::vector<Task> tasks;
    {
        std::lock_guard<std::mutex> g(lock_);
        tasks.swap(posted_);
    }
    // Runs without the lock, so a task may call post(); what it posts waits for the next turn.
    for (Task& t : tasks) t();
}

void SimLoop::runDueTimers() {
    int64_t now = nowMs();
    // Ids are collected first because tasks may add or cancel timers while this runs.
    std::vector<int> due;
    for (auto& it : timers_)
        if (it.second.due <= now) due.push_back(it.first);
    for (int id : due) {
        auto it = timers_.find(id);
        if (it == timers_.end()) continue;  // cancelled by an earlier task
        // A copy, so that a task cancelling its own timer doesn't destroy the function being run.
        Task task = it->second.task;
        if (it->second.repeat) {
            // Counted from now, so missed ticks are dropped: with interval 100, a timer due at
            // 1000 and seen at 1250 is next due at 1350.
            it->second.due = now + it->second.interval;
        } else {
            timers_.erase(it);
        }
        task();
    }
}

// Overdue timers give 0, one due in 250 ms gives 250, and no timers give 1000.
int SimLoop::waitMs() const {
    int64_t now = nowMs();
    int64_t wait = 1000;
    for (auto& it : timers_)
        if (it.second.due - now < wait) wait = it.second.due - now;
    return wait < 0 ? 0 : (int)wait;
}

bool SimLoop::run() {
    if (wake_[0] < 0) return false;
    for (;;) {
        {
            std::lock_guard<std::mutex> g(lock_);
            if (stopping_) {
                stopping_ = false;
                return true;
            }
        }
        runDueTimers();
        std::vector<struct pollfd> polls;
        polls.push_back({wake_[0], POLLIN, 0});
        for (auto& it : fds_) polls.push_back({it.first, POLLIN, 0});
        int n = poll(polls.data(), polls.size(), waitMs());
        // A timeout or an interrupted wait just starts the next turn.
        if (n <= 0) continue;
        if (polls[0].revents != 0) drainWake();
        for (size_t i = 1; i < polls.size(); ++i) {
            // Hang-ups and errors also run the task, not only readable data.
            if (polls[i].revents == 0) continue;
            auto it = fds_.find(polls[i].fd);
            if (it == fds_.end()) continue;  // removed during this turn
            Task task = it->second;
            task();
        }
    }
}

int simBindUdp(const char* who, const std::string& host, int port, uint32_t* boundIp, uint16_t* boundPort) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    if (fd < 0 || inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1 ||
        bind(fd, (struct sockaddr*)&a, sizeof(a)) != 0) {
        fprintf(stderr, "%s: cannot bind %s:%d: %s\n", who, host.c_str(), port, strerror(errno));
        if (fd >= 0) close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, O_NONBLOCK);
    socklen_t len = sizeof(a);
    // Reads back the real port, which the system picks when `port` is 0. The address is returned
    // in network order, the port in host order.
    getsockname(fd, (struct sockaddr*)&a, &len);
    *boundIp = a.sin_addr.s_addr;
    *boundPort = ntohs(a.sin_port);
    return fd;
}

namespace {

// The lab network, host order; mask 0: none.
std::atomic<uint32_t> gLabNet(0), gLabMask(0);

}  // namespace

bool simSetLabNet(const std::string& cidr, std::string* error) {
    size_t slash = cidr.find('/');
    struct in_addr a;
    int bits = slash == std::string::npos ? -1 : atoi(cidr.c_str() + slash + 1);
    if (slash == std::string::npos || bits < 8 || bits > 30 ||
        inet_pton(AF_INET, cidr.substr(0, slash).c_str(), &a) != 1) {
        *error = "lab network must be ADDRESS/BITS with 8 to 30 bits";
        return false;
    }
    uint32_t mask = 0xffffffffu << (32 - bits);
    uint32_t net = ntohl(a.s_addr) & mask;
    bool isPrivate = ((net >> 24) == 10) || ((net >> 20) == 0xac1 && bits >= 12) ||
                     ((net >> 16) == 0xc0a8 && bits >= 16);
    if (!isPrivate) {
        *error = "lab network must lie in 10.0.0.0/8, 172.16.0.0/12 or 192.168.0.0/16";
        return false;
    }
    // Stored before the mask, so a reader that sees the first mask also sees its network.
    gLabNet = net;
    gLabMask = mask;
    return true;
}

bool simAddressAllowed(uint32_t ip) {
    uint32_t h = ntohl(ip);
    if ((h >> 24) == 127) return true;
    uint32_t mask = gLabMask.load();
    // Without the test for 0, an unset network would match every address.
    return mask != 0 && (h & mask) == gLabNet.load();
}

// Takes the address in network order and the port in host order; a refused address gives false and
// nothing is sent.
bool simSendUdp(int fd, const void* data, size_t len, uint32_t ip, uint16_t port) {
    if (!simAddressAllowed(ip)) return false;
    struct sockaddr_in to;
    memset(&to, 0, sizeof(to));
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = htons(port);
    return sendto(fd, data, len, 0, (struct sockaddr*)&to, sizeof(to)) == (ssize_t)len;
}

std::string simAddrText(uint32_t ip, uint16_t port) {
    char buf[32];
    struct in_addr a;
    a.s_addr = ip;
    snprintf(buf, sizeof(buf), "%s:%u", inet_ntoa(a), port);
    return buf;
}

void simSayV(const char* fmt, va_list ap) {
    vprintf(fmt, ap);
    printf("\n");
    // Flushed so that a program reading the output through a pipe gets the line at once.
    fflush(stdout);
}

// The socket must be non-blocking, as the loop ends only when recvfrom() fails. Datagrams over
// 2048 bytes are cut, and empty ones are still handed on.
void simReadUdp(int fd, const SimDatagramHandler& onDatagram) {
    uint8_t buf[2048];
    for (;;) {
        struct sockaddr_in from;
        socklen_t len = sizeof(from);
        ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (struct sockaddr*)&from, &len);
        if (n < 0) return;
        onDatagram(buf, (size_t)n, from.sin_addr.s_addr, ntohs(from.sin_port));
    }
}

void SimSpeaker::say(const char* fmt, ...) const {
    if (quiet_) return;
    va_list ap;
    va_start(ap, fmt);
    simSayV(fmt, ap);
    va_end(ap);
}
