/*
 * Serves HTTP on a loopback address, one request per connection. An accept thread polls the
 * listening socket and gives each client a thread of its own, which reads the request, finds a
 * handler by method and path, sends the response and closes the socket. The lock guards the list
 * of open sockets and the list of connection threads, which stop() uses to wake and join whatever
 * is still running. Handlers run on the connection threads, so several can run at once.
 */
#include "simhttpserver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

const size_t kMaxHead = 64 * 1024;
const size_t kMaxBody = 16 * 1024 * 1024;

const char* reasonOf(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

// send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE that would end the process.
bool sendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += (size_t)n;
    }
    return true;
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because tolower is undefined for negative values other than
    // EOF, which a plain char above 127 can be.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)tolower(c); });
    return s;
}

// Reads the head and the body; false for a malformed or oversized request.
bool readRequest(int fd, SimHttpRequest* req) {
    std::string data;
    size_t headEnd = std::string::npos;
    char buffer[16384];
    while (headEnd == std::string::npos) {
        if (data.size() > kMaxHead) return false;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.append(buffer, (size_t)n);
        // Searches all the data again after each read, since the blank line may be split between
        // two reads.
        headEnd = data.find("\r\n\r\n");
    }
    // The loop tests the size only before reading, so the last read can carry the head past the
    // limit by up to one buffer; this catches that.
    if (headEnd > kMaxHead) return false;
    std::string head = data.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t sp1 = requestLine.find(' ');
    size_t sp2 = requestLine.find(' ', sp1 == std::string::npos ? 0 : sp1 + 1);
    if (sp1 == std::string::npos || sp2 == std::string::npos) return false;
    req->method = requestLine.substr(0, sp1);
    std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    // "/a?b=1" splits into path "/a" and query "b=1"; routes are matched on the path alone.
    size_t q = target.find('?');
    req->path = target.substr(0, q);
    req->query = q == std::string::npos ? std::string() : target.substr(q + 1);
    // Without header lines head is just the request line, and starting at its end skips the loop.
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        if (end == std::string::npos) end = head.size();
        std::string line = head.substr(pos, end - pos);
        size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            // Names are stored in lower case, so lookups must use lower case too. A repeated
            // header keeps its last value.
            req->headers[lower(line.substr(0, colon))] = value;
        }
        pos = end + 2;
    }
    size_t length = 0;
    auto cl = req->headers.find("content-length");
    if (cl != req->headers.end()) {
        char* endp = nullptr;
        // strtoull wraps "-1" to a huge number and returns its maximum on overflow, so both fail
        // the size limit. Without this header the body is taken as empty.
        unsigned long long v = strtoull(cl->second.c_str(), &endp, 10);
        if (endp == cl->second.c_str() || v > kMaxBody) return false;
        length = (size_t)v;
    }
    // The reads for the head may already have brought in the start of the body, or all of it.
    req->body = data.substr(headEnd + 4);
    while (req->body.size() < length) {
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        req->body.append(buffer, (size_t)n);
    }
    if (req->body.size() > length) req->body.resize(length);
    return true;
}

}  // namespace

bool simIsLoopback(const std::string& address) {
    struct in_addr a;
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) return false;
    return (ntohl(a.s_addr) >> 24) == 127;
}

SimHttpServer::SimHttpServer() : m_listenFd(-1), m_port(0), m_stopping(false) {}

SimHttpServer::~SimHttpServer() {
    stop();
}

// Register routes before start(): connection threads read the map without the lock. A second
// handler for the same method and path replaces the first.
void SimHttpServer::route(const std::string& method, const std::string& path, Handler handler) {
    m_routes[method + " " + path] = std::move(handler);
}

bool SimHttpServer::start(const std::string& address, int port) {
    if (!simIsLoopback(address)) {
        fprintf(stderr, "sim: refusing to listen on %s: loopback (127.0.0.0/8) only\n", address.c_str());
        return false;
    }
    if (port < 0 || port > 65535) {
        fprintf(stderr, "sim: bad port %d\n", port);
        return false;
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons((uint16_t)port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    socklen_t len = sizeof(sa);
    // With port 0 the system picks a free port, and getsockname writes it back into sa for m_port.
    if (bind(fd, (struct sockaddr*)&sa, sizeof(sa)) != 0 || listen(fd, 64) != 0 ||
        getsockname(fd, (struct sockaddr*)&sa, &len) != 0) {
        fprintf(stderr, "sim: cannot listen on %s:%d: %s\n", address.c_str(), port, strerror(errno));
        close(fd);
        return false;
    }
    m_address = address;
    // The accept thread reads m_listenFd and m_stopping, so both are set before it starts.
    m_listenFd = fd;
    m_port = ntohs(sa.sin_port);
    m_stopping = false;
    m_acceptThread = std::thread(&SimHttpServer::acceptLoop, this);
    return true;
}

void SimHttpServer::stop() {
    // A negative descriptor means not running, which makes a repeated stop(), or the destructor
    // after one, do nothing.
    if (m_listenFd < 0) return;
    m_stopping = true;
    // The accept thread ends first: after that no connection can be added, and nobody polls the
    // descriptor about to be closed.
    if (m_acceptThread.joinable()) m_acceptThread.join();
    close(m_listenFd);
    m_listenFd = -1;
    std::vector<Connection> connections;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // shutdown wakes threads blocked in recv or send but leaves the closing to serve(), which
        // owns the descriptor.
        for (int fd : m_openFds) shutdown(fd, SHUT_RDWR);
        connections.swap(m_connections);
    }
    // Joined without the lock, because each serve() needs it to finish; holding it here would
    // deadlock.
    for (Connection& c : connections) c.thread.join();
}

void SimHttpServer::acceptLoop() {
    while (!m_stopping) {
        struct pollfd p = {m_listenFd, POLLIN, 0};
        // The 50 ms timeout bounds how long the loop takes to notice m_stopping, and lets finished
        // threads be joined while no client connects.
        int ready = poll(&p, 1, 50);
        // Must run before the guard below is taken, as it locks the same non-recursive mutex.
        joinFinished();
        if (ready <= 0) continue;
        int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> guard(m_lock);
        m_openFds.push_back(fd);
        Connection c;
        // The flag is shared because the Connection moves between vectors while its thread runs;
        // the thread keeps its own reference.
        c.done = std::make_shared<std::atomic<bool>>(false);
        c.thread = std::thread(&SimHttpServer::serve, this, fd, c.done);
        m_connections.push_back(std::move(c));
    }
}

// Joins the threads of connections that have ended, so a long-running
// simulator does not keep their stacks.
void SimHttpServer::joinFinished() {
    std::vector<Connection> finished;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (size_t i = 0; i < m_connections.size();) {
            if (m_connections[i].done->load()) {
                // After an erase the next entry slides into position i, so i advances only when
                // nothing was removed.
                finished.push_back(std::move(m_connections[i]));
                m_connections.erase(m_connections.begin() + i);
            } else {
                ++i;
            }
        }
    }
    for (Connection& c : finished) c.thread.join();
}

// Sends the body one byte at a time with a pause of trickleMs after each. Once the response's
// trickling callback returns false, the rest goes out in one piece.
void SimHttpServer::trickle(int fd, const SimHttpResponse& resp) {
    for (size_t sent = 0; sent < resp.body.size() && !m_stopping;) {
        if (resp.trickling && !resp.trickling()) {
            sendAll(fd, resp.body.substr(sent));
            return;
        }
        if (!sendAll(fd, resp.body.substr(sent++, 1))) return;
        // Waits in short steps: a stop or the end of the trickle ends it.
        for (int waited = 0; waited < resp.trickleMs && !m_stopping; waited += 20) {
            if (resp.trickling && !resp.trickling()) break;
            struct pollfd p = {fd, POLLIN, 0};
            char byte;
            // Waits at most 20 ms at a time, so 50 ms become steps of 20, 20 and 10. A readable
            // socket whose recv gives 0 or an error has been closed; a stray byte from the client
            // is read and dropped.
            if (poll(&p, 1, std::min(20, resp.trickleMs - waited)) > 0 &&
                recv(fd, &byte, 1, MSG_DONTWAIT) <= 0)
                return;  // the client went away
        }
    }
}

void SimHttpServer::serve(int fd, std::shared_ptr<std::atomic<bool>> done) {
    SimHttpRequest req;
    SimHttpResponse resp;
    if (!readRequest(fd, &req)) {
        resp.status = 400;
        resp.body = "bad request";
    } else {
        auto it = m_routes.find(req.method + " " + req.path);
        // The fallback, when set, sees every well-formed request without a route, so the 404 is
        // sent only when there is none.
        if (it == m_routes.end() && m_fallback) {
            resp = m_fallback(req);
        } else if (it == m_routes.end()) {
            resp.status = 404;
            resp.body = "not found";
        } else {
            resp = it->second(req);
        }
    }
    // A dropped connection gets no bytes at all, not even a status line; the client just sees the
    // socket close.
    if (!resp.dropConnection) {
        char head[256];
        snprintf(head, sizeof(head),
                 "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
                 resp.status, reasonOf(resp.status), resp.contentType.c_str(), resp.body.size());
        if (sendAll(fd, head)) {
            if (resp.trickleMs > 0)
                trickle(fd, resp);
            else
                sendAll(fd, resp.body);
        }
    }
    {
        // Removing and closing happen under one lock. Otherwise stop() could shut down a
        // descriptor number that the system had already given to another socket.
        std::lock_guard<std::mutex> guard(m_lock);
        m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), fd), m_openFds.end());
        close(fd);
    }
    // Set last, after the final use of the lock, so that joinFinished() waits only for the thread
    // to return.
    done->store(true);
}
