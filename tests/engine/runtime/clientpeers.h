// Peers for the resolver and HTTP client tests, all on loopback:
// - ClientLooper: a looper that runs closures on its thread and forwards
//   owned timers to their service, as the engine's worker does;
// - a per-process loopback address for a name server on port 53 (so test
//   processes run in parallel), and a resolver file naming it, installed
//   through the engine settings (the machine's own is never read);
// - Dnsmasq: a real name server started on that address;
// - HostileDnsPeer: a UDP socket on that address answering canned bytes.
// Port 53 needs root (CI runs as root inside a private network namespace);
// without it the tests skip, or fail under CI (needs.h).
#ifndef TAVIK_TESTS_CLIENTPEERS_H
#define TAVIK_TESTS_CLIENTPEERS_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dnswire.h"
#include "enginesettings.h"
#include "eventlooper.h"
#include "runlooper.h"
#include "serviceinterface.h"

// Liveness waits only: long enough for a loaded sanitizer build.
const std::chrono::seconds kClientLiveness(30);

inline bool waitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(kClientLiveness)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Runs closures on its thread (waiting at most 30 s) and hands owned
// timers to their service.
typedef RunLooper ClientLooper;

inline struct sockaddr_in loopbackAddr(const std::string& ip, int port) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
}

// A loopback address of this process's own whose port 53 is free, or ""
// when binding port 53 is not allowed (not root): the caller skips.
inline std::string pickNameServerAddress() {
    unsigned pid = (unsigned)getpid();
    for (unsigned i = 0; i < 64; i++) {
        unsigned n = pid + i * 7919;
        std::string ip = "127.53." + std::to_string(n / 250 % 250 + 1) + "." + std::to_string(n % 250 + 1);
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = loopbackAddr(ip, 53);
        int r = bind(fd, (struct sockaddr*)&a, sizeof(a));
        int err = errno;
        close(fd);
        if (r == 0) return ip;
        if (err == EACCES || err == EPERM) return "";
    }
    return "";
}

// A resolver file listing `servers`, installed as the engine's resolver
// configuration for as long as it lives.
class ResolverFile {
public:
    explicit ResolverFile(const std::vector<std::string>& servers) {
        char tmpl[] = "/tmp/tavik-resolv-XXXXXX";
        int fd = mkstemp(tmpl);
        path_ = tmpl;
        std::string text = "# test name servers\n";
        for (const std::string& s : servers) text += "nameserver " + s + "\n";
        if (fd >= 0) {
            if (write(fd, text.data(), text.size()) < 0) perror("write");
            close(fd);
        }
        previous_ = engineSettings().resolvConf;
        setEngineSetting("resolv_conf", path_);
    }
    ~ResolverFile() {
        setEngineSetting("resolv_conf", previous_);
        unlink(path_.c_str());
    }

private:
    std::string path_;
    std::string previous_;
};

// Sends one A query from a socket of the test and returns the answer's
// bytes (empty on time-out). Written here, apart from the engine's code.
inline std::vector<uint8_t> probeDns(const std::string& server, const std::string& name, int timeoutMs) {
    DnsWire q;
    q.header(0x42, 0x24, 0x0100, 1, 0).question(name);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a = loopbackAddr(server, 53);
    sendto(fd, q.b.data(), q.b.size(), 0, (struct sockaddr*)&a, sizeof(a));
    struct pollfd p = {fd, POLLIN, 0};
    std::vector<uint8_t> out;
    if (poll(&p, 1, timeoutMs) == 1) {
        uint8_t buf[2048];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n > 0) out.assign(buf, buf + n);
    }
    close(fd);
    return out;
}

// dnsmasq on `address`:53 answering only from its own records: names under
// "test" that it does not know get "no such name"; nothing is forwarded.
class Dnsmasq {
public:
    // `records`: extra options (--host-record=..., --cname=...).
    bool start(const std::string& address, const std::vector<std::string>& records) {
        address_ = address;
        std::vector<std::string> args = {"dnsmasq",
                                         "--keep-in-foreground",
                                         "--conf-file=/dev/null",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--no-poll",
                                         "--listen-address=" + address,
                                         "--port=53",
                                         "--bind-interfaces",
                                         "--local=/test/",
                                         "--local-ttl=300",
                                         "--user=root",
                                         "--group=",  // no group change: a user namespace forbids it
                                         "--pid-file=",
                                         "--log-facility=-",
                                         "--host-record=ready.test,127.0.0.9"};
        args.insert(args.end(), records.begin(), records.end());
        // Everything the child needs is made before fork: other threads
        // may hold the allocator's lock.
        std::vector<char*> argv;
        for (std::string& s : args) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            int null = open("/dev/null", O_RDWR);
            dup2(null, 1);
            dup2(null, 2);
            execvp("dnsmasq", argv.data());
            execv("/usr/sbin/dnsmasq", argv.data());
            _exit(127);
        }
        if (pid_ < 0) return false;
        // Ready once it answers.
        return waitUntil([&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return !probeDns(address_, "ready.test", 200).empty();
        }) && pid_ > 0;
    }
    ~Dnsmasq() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    std::string address_;
    pid_t pid_ = -1;
};

// A name server that answers with canned bytes. For each query the
// responder gives the datagrams to send back, in order; a datagram marked
// foreign goes out from another port of the same address.
class HostileDnsPeer {
public:
    struct Reply {
        std::vector<uint8_t> bytes;
        bool foreign;
    };
    struct Query {
        std::vector<uint8_t> bytes;
        struct sockaddr_in from;
    };
    typedef std::function<std::vector<Reply>(const std::vector<uint8_t>& query)> Responder;

    bool start(const std::string& address, Responder responder) {
        responder_ = responder;
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        foreignFd_ = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = loopbackAddr(address, 53);
        struct sockaddr_in f = loopbackAddr(address, 0);
        if (bind(fd_, (struct sockaddr*)&a, sizeof(a)) != 0) return false;
        if (bind(foreignFd_, (struct sockaddr*)&f, sizeof(f)) != 0) return false;
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~HostileDnsPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        if (foreignFd_ >= 0) close(foreignFd_);
    }

    std::vector<Query> queries() {
        std::lock_guard<std::mutex> g(mu_);
        return queries_;
    }
    // Sends a datagram to where query `i` came from.
    void answer(int i, const std::vector<uint8_t>& bytes) {
        Query q = queries()[(size_t)i];
        sendto(fd_, bytes.data(), bytes.size(), 0, (struct sockaddr*)&q.from, sizeof(q.from));
    }

private:
    void serve() {
        while (!stop_) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            uint8_t buf[2048];
            Query q;
            socklen_t len = sizeof(q.from);
            ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, (struct sockaddr*)&q.from, &len);
            if (n <= 0) continue;
            q.bytes.assign(buf, buf + n);
            {
                std::lock_guard<std::mutex> g(mu_);
                queries_.push_back(q);
            }
            for (const Reply& r : responder_(q.bytes)) {
                int fd = r.foreign ? foreignFd_ : fd_;
                sendto(fd, r.bytes.data(), r.bytes.size(), 0, (struct sockaddr*)&q.from, sizeof(q.from));
                // Apart, so they arrive as separate readiness turns too.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    }

    Responder responder_;
    int fd_ = -1;
    int foreignFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Query> queries_;
};

#endif
