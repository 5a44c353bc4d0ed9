// A slow HTTP server for tests: on 127.0.0.1 (a port of its own), it reads
// each request's header, answers "200 OK" with a Content-Length of
// `bodyBytes`, then sends the body one byte every `intervalMs` (a server
// that never stalls long enough for an idle limit, and never ends).
// Connections are served one at a time on the server's thread.
#ifndef TAVIK_TESTS_TRICKLESERVER_H
#define TAVIK_TESTS_TRICKLESERVER_H

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

#include "loopbackserver.h"

class TrickleServer : public LoopbackServer {
public:
    TrickleServer(size_t bodyBytes, int intervalMs) : m_bodyBytes(bodyBytes), m_intervalMs(intervalMs) { start(); }
    ~TrickleServer() override { stop(); }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port()) + path;
    }
    // Body bytes sent so far, over every connection.
    size_t bytesSent() const { return m_sent.load(); }

private:
    void serve(int c) override {
        std::string request;
        char buf[1024];
        while (request.find("\r\n\r\n") == std::string::npos) {
            if (!waitReadable(c, 50)) {
                if (stopping()) return;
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
        for (size_t i = 0; i < m_bodyBytes && !stopping(); ++i) {
            if (send(c, "G", 1, MSG_NOSIGNAL) != 1) return;
            ++m_sent;
            // Sleeps in short steps; a closed connection ends the body.
            for (int waited = 0; waited < m_intervalMs && !stopping(); waited += 20) {
                pollfd p = {c, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && recv(c, buf, sizeof(buf), MSG_DONTWAIT) <= 0) return;
            }
        }
    }

    size_t m_bodyBytes;
    int m_intervalMs;
    std::atomic<size_t> m_sent{0};
};

#endif
