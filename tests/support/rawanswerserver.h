// A loopback HTTP server for tests that answers every request with the
// same bytes, given whole (status line, headers and body as the test wrote
// them): answers no well-behaved server sends, such as a header line of
// megabytes. It reads each request's head and its Content-Length body
// first, sends the answer (stopping quietly when the client hangs up) and
// closes the connection. Connections are served one at a time on the
// server's thread.
#ifndef TAVIK_TESTS_RAWANSWERSERVER_H
#define TAVIK_TESTS_RAWANSWERSERVER_H

#include <stdlib.h>
#include <strings.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

#include "loopbackserver.h"

class RawAnswerServer : public LoopbackServer {
public:
    explicit RawAnswerServer(std::string answer) : m_answer(std::move(answer)) { start(); }
    ~RawAnswerServer() override { stop(); }

    // "http://127.0.0.1:<port>": an API base or the start of a URL.
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port()); }
    // Requests whose head was read in full.
    int requestCount() const { return m_requests.load(); }

private:
    // Reads until `request` holds `size` bytes; false when the client left.
    bool readUntil(int c, std::string* request, size_t size) {
        char buf[4096];
        while (request->size() < size) {
            if (!waitReadable(c, 50)) {
                if (stopping()) return false;
                continue;
            }
            ssize_t n = recv(c, buf, sizeof(buf), 0);
            if (n <= 0) return false;
            request->append(buf, (size_t)n);
        }
        return true;
    }
    void serve(int c) override {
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
        for (size_t sent = 0; sent < m_answer.size() && !stopping();) {
            ssize_t n = send(c, m_answer.data() + sent, m_answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += (size_t)n;
        }
    }

    std::string m_answer;
    std::atomic<int> m_requests{0};
};

#endif
