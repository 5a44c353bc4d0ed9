// A slow HTTP server for tests: on 127.0.0.1 (a port of its own), it reads
// each request's header, answers "200 OK" with a Content-Length of
// `bodyBytes`, then sends the body one byte every `intervalMs` (a server
// that never stalls long enough for an idle limit, and never ends).
// Connections are served one at a time on the server's thread.
#ifndef TAVIK_TESTS_TRICKLESERVER_H
#define TAVIK_TESTS_TRICKLESERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

class TrickleServer {
public:
    TrickleServer(size_t bodyBytes, int intervalMs) : m_bodyBytes(bodyBytes), m_intervalMs(intervalMs) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (m_listen < 0 || bind(m_listen, (sockaddr*)&a, sizeof(a)) != 0 || listen(m_listen, 8) != 0 ||
            getsockname(m_listen, (sockaddr*)&a, &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~TrickleServer() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) close(m_listen);
    }
    TrickleServer(const TrickleServer&) = delete;
    TrickleServer& operator=(const TrickleServer&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Body bytes sent so far, over every connection.
    size_t bytesSent() const { return m_sent.load(); }

private:
    // Waits up to `ms` for `fd` to be readable; false when stopping.
    bool waitReadable(int fd, int ms) {
        pollfd p = {fd, POLLIN, 0};
        return !m_stop.load() && poll(&p, 1, ms) > 0;
    }
    void run() {
        while (!m_stop.load()) {
            if (!waitReadable(m_listen, 50)) continue;
            int c = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            serve(c);
            close(c);
        }
    }
    void serve(int c) {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!waitReadable(c, 50)) {
                if (m_stop.load()) return;
                continue;
            }
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0) return;
            request.append(buf, (size_t)n);
        }
        std::string header =
            "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: " + std::to_string(m_bodyBytes) +
            "\r\n\r\n";
        if (send(c, header.data(), header.size(), MSG_NOSIGNAL) != (ssize_t)header.size()) return;
        for (size_t i = 0; i < m_bodyBytes && !m_stop.load(); ++i) {
            if (send(c, "G", 1, MSG_NOSIGNAL) != 1) return;
            ++m_sent;
            // Sleeps in short steps; a closed connection ends the body.
            for (int waited = 0; waited < m_intervalMs && !m_stop.load(); waited += 20) {
                pollfd p = {c, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && recv(c, buf, sizeof(buf), MSG_DONTWAIT) <= 0) return;
            }
        }
    }

    size_t m_bodyBytes;
    int m_intervalMs;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<size_t> m_sent{0};
    std::thread m_thread;
};

#endif
