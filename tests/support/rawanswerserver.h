// A loopback HTTP server for tests that answers every request with the
// same bytes, given whole (status line, headers and body as the test wrote
// them): answers no well-behaved server sends, such as a header line of
// megabytes. It reads each request's head and its Content-Length body
// first, sends the answer (stopping quietly when the client hangs up) and
// closes the connection. Connections are served one at a time on the
// server's thread.
#ifndef TAVIK_TESTS_RAWANSWERSERVER_H
#define TAVIK_TESTS_RAWANSWERSERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

class RawAnswerServer {
public:
    explicit RawAnswerServer(std::string answer) : m_answer(std::move(answer)) {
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
    ~RawAnswerServer() {
        m_stop.store(true);
        if (m_thread.joinable()) m_thread.join();
        if (m_listen >= 0) close(m_listen);
    }
    RawAnswerServer(const RawAnswerServer&) = delete;
    RawAnswerServer& operator=(const RawAnswerServer&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>": an API base or the start of a URL.
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // Requests whose head was read in full.
    int requestCount() const { return m_requests.load(); }

private:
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
    // Reads until `request` holds `size` bytes; false when the client left.
    bool readUntil(int c, std::string* request, size_t size) {
        char buf[4096];
        while (request->size() < size) {
            if (!waitReadable(c, 50)) {
                if (m_stop.load()) return false;
                continue;
            }
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0) return false;
            request->append(buf, (size_t)n);
        }
        return true;
    }
    void serve(int c) {
        std::string request;
        size_t end;
        while ((end = request.find("\r\n\r\n")) == std::string::npos) {
            if (request.size() > (64u << 10) || !readUntil(c, &request, request.size() + 1)) return;
        }
        size_t bodyBytes = 0;
        for (size_t at = request.find("\r\n"); at != std::string::npos && at < end;
             at = request.find("\r\n", at + 2)) {
            static const char kLength[] = "content-length:";
            if (strncasecmp(request.c_str() + at + 2, kLength, sizeof(kLength) - 1) == 0)
                bodyBytes = strtoul(request.c_str() + at + 2 + sizeof(kLength) - 1, nullptr, 10);
        }
        if (!readUntil(c, &request, end + 4 + bodyBytes)) return;
        ++m_requests;
        for (size_t sent = 0; sent < m_answer.size() && !m_stop.load();) {
            ssize_t n = send(c, m_answer.data() + sent, m_answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += (size_t)n;
        }
    }

    std::string m_answer;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

#endif
