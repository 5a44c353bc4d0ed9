// A UDP relay on loopback between one engine and one server (tracker or
// source). The engine is given the relay's port as the server's address,
// so whatever the relay sends comes, as the engine sees it, from the
// server. It forwards both ways, keeps the latest datagrams of each type
// the server sent (real captures of the running session, its ids and all),
// notes the largest payload the engine sent per type, and sends a test's
// datagrams to the engine from the server's address.
//
// Threads: its own for the forwarding; every public method from any
// thread.
#ifndef TAVIK_TEST_UDPRELAY_H
#define TAVIK_TEST_UDPRELAY_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

class UdpRelay {
public:
    typedef std::vector<uint8_t> Bytes;
    static const size_t kKeptPerType = 4;

    UdpRelay() {
        front_ = bindLoopback(&port_);
        uint16_t unused = 0;
        back_ = bindLoopback(&unused);
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }
    ~UdpRelay() {
        if (thread_.joinable()) {
            if (write(wake_[1], "x", 1) != 1) {
            }
            thread_.join();
        }
        for (int fd : {front_, back_, wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }
    UdpRelay(const UdpRelay&) = delete;
    UdpRelay& operator=(const UdpRelay&) = delete;

    // The port the engine is to take for the server's.
    uint16_t port() const { return port_; }
    bool ok() const { return front_ >= 0 && back_ >= 0 && wake_[0] >= 0; }
    // Starts forwarding to the server on 127.0.0.1:`upstream`.
    void start(uint16_t upstream) {
        upstream_ = upstream;
        thread_ = std::thread([this] { run(); });
    }

    // Sends `b` to the engine from the server's address; false until the
    // engine has sent something through the relay.
    bool sendToEngine(const Bytes& b) {
        struct sockaddr_in to;
        {
            std::lock_guard<std::mutex> g(lock_);
            if (engine_.sin_port == 0) return false;
            to = engine_;
        }
        return sendto(front_, b.data(), b.size(), 0, (struct sockaddr*)&to, sizeof(to)) == (ssize_t)b.size();
    }
    // What the server sent the engine: the latest kKeptPerType of each type.
    std::vector<Bytes> captured() const {
        std::lock_guard<std::mutex> g(lock_);
        std::vector<Bytes> all;
        for (const auto& kind : fromServer_) all.insert(all.end(), kind.second.begin(), kind.second.end());
        return all;
    }
    bool capturedType(uint8_t type) const {
        std::lock_guard<std::mutex> g(lock_);
        return fromServer_.count(type) != 0;
    }
    // The largest payload (bytes after the 15-byte header) the engine sent
    // in a datagram of `type`; -1 when it sent none.
    int largestFromEngine(uint8_t type) const {
        std::lock_guard<std::mutex> g(lock_);
        auto it = largestFromEngine_.find(type);
        return it == largestFromEngine_.end() ? -1 : it->second;
    }

private:
    static int bindLoopback(uint16_t* port) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd < 0 || bind(fd, (struct sockaddr*)&a, sizeof(a)) != 0 ||
            getsockname(fd, (struct sockaddr*)&a, &len) != 0) {
            if (fd >= 0) close(fd);
            return -1;
        }
        // A flood of test datagrams must not crowd out the real ones.
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        *port = ntohs(a.sin_port);
        return fd;
    }

    void run() {
        struct sockaddr_in server = {};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(upstream_);
        uint8_t buf[2048];
        for (;;) {
            struct pollfd p[3] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (poll(p, 3, 1000) < 0) continue;
            if (p[2].revents != 0) return;
            if (p[0].revents & POLLIN) {
                struct sockaddr_in from;
                socklen_t len = sizeof(from);
                ssize_t n = recvfrom(front_, buf, sizeof(buf), MSG_DONTWAIT, (struct sockaddr*)&from, &len);
                if (n > 0) {
                    {
                        std::lock_guard<std::mutex> g(lock_);
                        engine_ = from;
                        int payload = (int)n - 15;
                        auto it = largestFromEngine_.find(buf[0]);
                        if (it == largestFromEngine_.end() || it->second < payload) largestFromEngine_[buf[0]] = payload;
                    }
                    sendto(back_, buf, (size_t)n, 0, (struct sockaddr*)&server, sizeof(server));
                }
            }
            if (p[1].revents & POLLIN) {
                ssize_t n = recv(back_, buf, sizeof(buf), MSG_DONTWAIT);
                if (n > 0) {
                    struct sockaddr_in to;
                    {
                        std::lock_guard<std::mutex> g(lock_);
                        std::deque<Bytes>& kept = fromServer_[buf[0]];
                        kept.push_back(Bytes(buf, buf + n));
                        if (kept.size() > kKeptPerType) kept.pop_front();
                        to = engine_;
                    }
                    if (to.sin_port != 0) sendto(front_, buf, (size_t)n, 0, (struct sockaddr*)&to, sizeof(to));
                }
            }
        }
    }

    int front_ = -1, back_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0, upstream_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;  // guards what follows
    struct sockaddr_in engine_ = {};
    std::map<uint8_t, std::deque<Bytes> > fromServer_;
    std::map<uint8_t, int> largestFromEngine_;
};

#endif
