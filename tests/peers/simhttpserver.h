// A small HTTP/1.1 server for the simulated operator servers: it listens on
// a loopback address only, answers each connection's one request through a
// handler chosen by method and exact path, and closes the connection.
// Request heads are limited to 64 KiB and bodies (Content-Length only) to
// 16 MiB; anything else gets 400. Unknown paths get 404, or go to the
// fallback handler when one is set (servers of many paths, such as files
// named by date).
//
// Threads: one accepting thread and one thread per connection (a trickling
// answer asks its `trickling` there). route() and setFallback() before
// start(); stop() (any thread but a handler's) closes everything and joins
// the threads; handlers that block must be released first.
#ifndef TAVIK_SIMHTTPSERVER_H
#define TAVIK_SIMHTTPSERVER_H

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct SimHttpRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after "?", without it
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct SimHttpResponse {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    // Close the connection without answering (a server that drops).
    bool dropConnection = false;
    // Above 0: the body goes out one byte every trickleMs milliseconds
    // (a slow server) for as long as `trickling` (when set) answers true;
    // the rest then goes at once.
    int trickleMs = 0;
    std::function<bool()> trickling;
};

class SimHttpServer {
public:
    typedef std::function<SimHttpResponse(const SimHttpRequest&)> Handler;

    SimHttpServer();
    ~SimHttpServer();
    SimHttpServer(const SimHttpServer&) = delete;
    SimHttpServer& operator=(const SimHttpServer&) = delete;

    void route(const std::string& method, const std::string& path, Handler handler);
    // Answers every request that no route matches.
    void setFallback(Handler handler) { m_fallback = std::move(handler); }
    // Listens on `address` (127.0.0.0/8 only) and `port` (0: any free
    // port). False, with a message on stderr, when it cannot.
    bool start(const std::string& address, int port);
    void stop();
    int port() const { return m_port; }
    const std::string& address() const { return m_address; }

private:
    struct Connection {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void acceptLoop();
    void serve(int fd, std::shared_ptr<std::atomic<bool>> done);
    void trickle(int fd, const SimHttpResponse& resp);
    void joinFinished();

    std::map<std::string, Handler> m_routes;  // "METHOD path"
    Handler m_fallback;
    std::string m_address;
    int m_listenFd;
    int m_port;
    std::atomic<bool> m_stopping;
    std::thread m_acceptThread;
    std::mutex m_lock;
    std::vector<Connection> m_connections;
    std::vector<int> m_openFds;
};

// True for a dotted IPv4 address in 127.0.0.0/8.
bool simIsLoopback(const std::string& address);

#endif
