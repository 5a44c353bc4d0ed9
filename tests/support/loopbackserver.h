// The frame of a test's own TCP server on 127.0.0.1 (a port of its own):
// a thread that accepts connections and hands them to serve() one at a
// time. A derived server calls start() once it is built and stop() first
// in its destructor, before the members serve() uses go away.
#ifndef TAVIK_TESTS_LOOPBACKSERVER_H
#define TAVIK_TESTS_LOOPBACKSERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

class LoopbackServer {
public:
    LoopbackServer() {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (m_listen < 0 || bind(m_listen, (sockaddr*)&a, sizeof(a)) != 0 || listen(m_listen, 8) != 0 ||
            getsockname(m_listen, (sockaddr*)&a, &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    virtual ~LoopbackServer() {
        stop();
        if (m_listen >= 0) close(m_listen);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int port() const { return m_port; }

protected:
    void start() {
        if (m_port != 0) m_thread = std::thread([this] { run(); });
    }
    void stop() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
    }
    bool stopping() const { return m_stop.load(); }
    // Waits up to `ms` for `fd` to be readable; false when stopping.
    bool waitReadable(int fd, int ms) const {
        pollfd p = {fd, POLLIN, 0};
        return !m_stop.load() && poll(&p, 1, ms) > 0;
    }
    // One connection, on the server's thread; it is closed afterwards.
    virtual void serve(int c) = 0;

private:
    void run() {
        while (!m_stop.load()) {
            if (!waitReadable(m_listen, 50)) continue;
            int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serve(c);
            close(c);
        }
    }

    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

#endif
