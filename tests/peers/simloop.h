// The operator simulator's event loop: poll() over the sockets of every
// simulated server, timers, and closures posted from other threads. It
// shares no code with the engine's loop on purpose.
//
// Threads: run() on one thread (the simulator's main thread, or a test's
// helper thread); post() and stop() from any thread; everything else only
// on the loop's thread or before run().
#ifndef TAVIK_SIM_SIMLOOP_H
#define TAVIK_SIM_SIMLOOP_H

#include <netinet/in.h>
#include <stdarg.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <map>
#include <mutex>
#include <vector>

// Opens a non-blocking UDP socket bound to host:port (port 0: any free
// one). Returns the descriptor and fills the bound address (network order)
// and port; -1 after printing why, prefixed with `who`, on stderr.
int simBindUdp(const char* who, const std::string& host, int port, uint32_t* boundIp, uint16_t* boundPort);

// Sends one datagram to ip:port (network-order address). Anything outside
// 127.0.0.0/8 (and the lab network, when one is set) is refused: test
// traffic stays on this machine. True when the datagram went out whole.
bool simSendUdp(int fd, const void* data, size_t len, uint32_t ip, uint16_t port);
// A private network ("10.77.0.0/16") that a NAT test built itself out of
// network namespaces joined by veth: its addresses are allowed besides
// loopback. Only 10/8, 172.16/12 and 192.168/16 are taken; false (with a
// message in `error`) otherwise. Call before any server sends.
bool simSetLabNet(const std::string& cidr, std::string* error);
// Loopback, or inside the lab network.
bool simAddressAllowed(uint32_t ip);
// "a.b.c.d:port" for messages.
std::string simAddrText(uint32_t ip, uint16_t port);
// A module's console line: the formatted text and a newline on standard
// output, flushed at once (tests read it through a pipe).
void simSayV(const char* fmt, va_list ap);
// Reads every datagram waiting on the non-blocking UDP socket fd and hands
// each to `onDatagram` (bytes, length, sender address in network order,
// sender port in host order). Datagrams longer than 2048 bytes are cut.
typedef std::function<void(const uint8_t*, size_t, uint32_t, uint16_t)> SimDatagramHandler;
void simReadUdp(int fd, const SimDatagramHandler& onDatagram);

// A module's console: say() prints one line through simSayV unless the
// module was started quiet.
class SimSpeaker {
public:
    explicit SimSpeaker(bool quiet) : quiet_(quiet) {}
    void say(const char* fmt, ...) const __attribute__((format(printf, 2, 3)));

private:
    bool quiet_;
};

class SimLoop {
public:
    typedef std::function<void()> Task;

    SimLoop();
    ~SimLoop();
    SimLoop(const SimLoop&) = delete;
    SimLoop& operator=(const SimLoop&) = delete;

    // Calls `onReadable` whenever fd is readable, until removeFd.
    void addFd(int fd, Task onReadable);
    void removeFd(int fd);
    // Runs `task` after ms, again every ms when repeat is set; returns an
    // id for cancelTimer. Linear in the number of timers (a handful).
    int addTimer(int ms, Task task, bool repeat);
    void cancelTimer(int id);

    // Runs `task` on the loop's thread at its next turn.
    void post(Task task);
    // Ends run() at its next turn.
    void stop();
    // Runs until stop(). False when the loop could not be set up.
    bool run();

    // Milliseconds of a monotonic clock.
    static int64_t nowMs();

private:
    struct Timer {
        int64_t due;
        int interval;
        bool repeat;
        Task task;
    };
    void runDueTimers();
    int waitMs() const;
    void drainWake();

    int wake_[2];
    std::map<int, Task> fds_;
    std::map<int, Timer> timers_;
    int nextTimer_;
    std::mutex lock_;  // guards posted_ and stopping_
    std::vector<Task> posted_;
    bool stopping_;
};

#endif
