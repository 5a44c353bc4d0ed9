// The asynchronous HTTP client against Python's http.server, against a
// capturing server that shows the request bytes and answers canned ones,
// and with names resolved through a dnsmasq of the test. Loopback only.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "needs.h"
#include "adnser.h"
#include "clientpeers.h"
#include "httprequest.h"

namespace {

// Short limits so that the time-out cases end in seconds.
class TestRequest : public HttpRequest {
public:
    // The three limits are set in the constructor, so they are in place before the first
    // prepareGet or send. A refused or stalled peer then ends the request after a second or two.
    explicit TestRequest(EventLooper* looper) : HttpRequest(looper) {
        m_limits.connectMs = 1000;
        m_limits.sendStallMs = 2000;
        m_limits.recvIdleMs = 2000;
    }
};

// Records what the request reports and deletes it at the end, as a real
// receiver does.
class Receiver : public HttpCallback {
public:
    // Called on the loop thread. It returns true while the request is to go on, and false once it
    // has deleted the request. After the header only status 200 or 206 goes on; a 404 falls
    // through to the delete, so its event list holds the header event alone.
    bool onHttpEvent(HttpRequest* req, int event) override {
        std::lock_guard<std::mutex> g(mu);
        // An event is skipped only when it and the last recorded one are both data events, so
        // header, data, data, data, complete is kept as H, D, C. The empty test comes first
        // because back() on an empty vector is undefined.
        if (events.empty() || event != HTTP_EVENT_DATA || events.back() != HTTP_EVENT_DATA) events.push_back(event);
        if (event == HTTP_EVENT_HEADER) {
            // Status, header and length are copied out here because the tests look at them after
            // the request object has been deleted.
            status = req->getStatusCode();
            header = req->getResponseHeader();
            contentLength = req->getContentLength();
            if (status == 200 || status == 206) return true;
        } else if (event == HTTP_EVENT_DATA) {
            char buf[16384];
            // One data event may stand for more bytes than the buffer holds, so the loop reads
            // until readData returns 0 or less. A negative result only sets readError; the request
            // still lives until its final event.
            int n;
            while ((n = req->readData(buf, sizeof(buf))) > 0) body.append(buf, (size_t)n);
            if (n < 0) readError = true;
            return true;
        }
        // The request goes from inside its own callback, so req must not be touched after this
        // line. done is set last and under the lock: a test that sees it finds all the other
        // fields complete.
        delete req;
        done = true;
        return false;
    }
    // The test thread polls this while the callback writes on the loop thread, hence the lock.
    // Once it has returned true the callback changes nothing more, and the fields can be read
    // without the mutex.
    bool isDone() {
        std::lock_guard<std::mutex> g(mu);
        return done;
    }

    std::mutex mu;
    std::vector<int> events;  // repeated data events counted once
    // Stays 0 when the request ends without a header event, which the cases with an error before
    // the header count on.
    int status = 0;
    std::string header;
    // Starts at -2 to differ from -1, the value a test expects for an answer without a
    // Content-Length.
    int64_t contentLength = -2;
    std::string body;
    bool readError = false;
    bool done = false;
};

std::string sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < len; i++) {
        // High half of the byte first, then the low half: 0xa3 gives index 10 and then 3, so "a3".
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Python's http.server with the paths of httppeer.py.
class PythonHttpServer {
public:
    // Starts the script as a child whose standard output is a pipe, then takes the first line it
    // prints as the port number. False means that the pipe or the fork failed, or that no positive
    // number came.
    bool start(const std::string& dir, const std::string& address) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        // Built before the fork, so that the child has nothing to allocate: in a process with
        // several threads another one may hold the allocator's lock at the moment of the fork.
        const std::string script = std::string(TAVIK_TEST_DATA) + "/httppeer.py";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl("/usr/bin/python3", "python3", script.c_str(), dir.c_str(), address.c_str(), (char*)nullptr);
            // Reached only when the first exec failed, as a successful one does not return. This
            // one looks for python3 in the PATH.
            execlp("python3", "python3", script.c_str(), dir.c_str(), address.c_str(), (char*)nullptr);
            // _exit leaves without running the exit handlers or flushing the stdio buffers copied
            // from the test process. The pipe then closes with no line in it, and start returns
            // false.
            _exit(127);
        }
        // The parent has to drop its own write end. With it open, a child that died early would
        // not give an end of file, and the read below would sit out its whole time-out.
        close(fds[1]);
        if (pid_ < 0) return false;
        std::string line;
        // Each poll waits up to 30 seconds for one more byte. The loop ends at the newline, at the
        // end of the stream or at the time-out, and atoi turns an empty line into port 0.
        struct pollfd p = {fds[0], POLLIN, 0};
        char c;
        while (poll(&p, 1, 30000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        port_ = atoi(line.c_str());
        return port_ > 0;
    }
    ~PythonHttpServer() {
        // The test for a positive pid matters: pid_ is -1 before start and after a failed fork,
        // and kill(-1, ...) would signal every process the user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Accepts connections one by one, keeps each request's bytes (header and
// a Content-Length body) and answers with `reply`, then closes.
class CaptureServer {
public:
    // Port 0 lets the kernel choose a free port, which getsockname then reads back for port(). A
    // fixed port is used as given.
    bool start(const std::string& address, int port, const std::string& reply) {
        reply_ = reply;
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        struct sockaddr_in a = loopbackAddr(address, port);
        if (bind(fd_, (struct sockaddr*)&a, sizeof(a)) != 0 || listen(fd_, 8) != 0) return false;
        socklen_t len = sizeof(a);
        getsockname(fd_, (struct sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        // The thread starts last: serve() reads fd_ and reply_ without a lock, which works because
        // neither changes once it runs.
        thread_ = std::thread([this] { serve(); });
        return true;
    }
    ~CaptureServer() {
        // serve() sees the flag after at most one 50 ms poll or after the connection in hand. The
        // join comes before the close so that the thread cannot use a descriptor number that has
        // been closed. If start failed there is no thread to join.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> g(mu_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) != 1) continue;
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            std::string req = readRequest(c);
            {
                // The request is stored before the reply is written, so a test whose request has
                // been completed by the reply finds it in requests().
                std::lock_guard<std::mutex> g(mu_);
                requests_.push_back(req);
            }
            // An empty reply_ closes the connection without a single byte, which is a case of its
            // own in the tests of malformed answers.
            if (!reply_.empty() && write(c, reply_.data(), reply_.size()) < 0) perror("write");
            close(c);
        }
    }
    // Reads until `want` bytes are there. `want` is npos until the blank line shows up, then
    // becomes the header length plus the body length. A peer that closes, fails or stays silent
    // for 5 seconds ends the loop, and what came so far is returned.
    static std::string readRequest(int c) {
        std::string req;
        size_t want = std::string::npos;
        char buf[4096];
        while (req.size() < want) {
            struct pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, 5000) != 1) break;
            ssize_t n = read(c, buf, sizeof(buf));
            if (n <= 0) break;
            req.append(buf, (size_t)n);
            size_t end = req.find("\r\n\r\n");
            if (end != std::string::npos && want == std::string::npos) {
                size_t cl = req.find("Content-Length:");
                // 4 is the blank line's length and 15 that of "Content-Length:". With a header
                // ending at offset 60 and a length of 5, 69 bytes are wanted. The test cl < end
                // keeps the same text inside a body from being taken for the header.
                want = end + 4 + (cl != std::string::npos && cl < end ? (size_t)atoi(req.c_str() + cl + 15) : 0);
            }
        }
        return req;
    }

    std::string reply_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<std::string> requests_;
};

class HttpClientTest : public ::testing::Test {
protected:
    // Each test gets a directory of its own with big.bin in it, and a running loop. The Python
    // server is not started here, since many tests do without it; those that need it call
    // startPython.
    void SetUp() override {
        char tmpl[] = "/tmp/tavik-http-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Not a multiple of any buffer size, so the last piece is short.
        std::mt19937 gen(12345);
        // 5242887 bytes. The generator has a fixed seed, so each run sends the same data.
        big_.resize(5 * 1024 * 1024 + 7);
        for (char& c : big_) c = (char)(gen() & 0xff);
        FILE* f = fopen((dir_ + "/big.bin").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(fwrite(big_.data(), 1, big_.size(), f), big_.size());
        fclose(f);
        ASSERT_TRUE(looper_.startLooper());
    }
    // The loop stops before anything it may be using goes away. rmdir removes only an empty
    // directory, so big.bin has to go first.
    void TearDown() override {
        looper_.stopLooper();
        unlink((dir_ + "/big.bin").c_str());
        rmdir(dir_.c_str());
        ADnser::clearCache();
    }

    void startPython() { ASSERT_TRUE(python_.start(dir_, "127.0.0.1")) << "python3 http.server did not start"; }
    std::string pythonUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(python_.port()) + path;
    }

    // Sends a GET on the loop; false when prepare or send refused it.
    bool get(Receiver* rx, const std::string& url, int64_t start = 0, int64_t len = 0) {
        // Requests are created and sent on the loop thread. ok is read after run() has returned,
        // which relies on run() waiting for the lambda.
        bool ok = false;
        looper_.run([&] {
            TestRequest* req = new TestRequest(&looper_);
            req->setCallback(rx);
            ok = req->prepareGet(url.c_str(), start, len) && req->send();
            // A refused request reports no event that would let the receiver delete it, so it is
            // deleted here. After a successful send it belongs to the receiver.
            if (!ok) delete req;
        });
        return ok;
    }
    // To be called before looking at the receiver's fields: until isDone() is true the loop thread
    // may still be writing them.
    void finish(Receiver* rx) { ASSERT_TRUE(waitUntil([&] { return rx->isDone(); })) << "the request never ended"; }

    std::string dir_;
    std::string big_;
    ClientLooper looper_;
    PythonHttpServer python_;
};

// One-letter names keep the expected event lists readable: {H, D, X} is header, data, then closed
// by the peer.
const int H = HttpCallback::HTTP_EVENT_HEADER;
const int D = HttpCallback::HTTP_EVENT_DATA;
const int C = HttpCallback::HTTP_EVENT_COMPLETE;
const int X = HttpCallback::HTTP_EVENT_CLOSED;
const int E = HttpCallback::HTTP_EVENT_ERROR;

// ---- against Python's http.server ----

TEST_F(HttpClientTest, MultiMegabyteBodyArrivesIntact) {
    startPython();
    Receiver rx;
    ASSERT_TRUE(get(&rx, pythonUrl("/big.bin")));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{H, D, C}));
    EXPECT_EQ(rx.status, 200);
    EXPECT_EQ(rx.contentLength, (int64_t)big_.size());
    EXPECT_EQ(rx.body.size(), big_.size());
    EXPECT_EQ(sha256(rx.body), sha256(big_));
}

TEST_F(HttpClientTest, ReportsStatusAndHeaders) {
    startPython();
    Receiver rx;
    ASSERT_TRUE(get(&rx, pythonUrl("/headers")));
    finish(&rx);
    EXPECT_EQ(rx.status, 200);
    EXPECT_NE(rx.header.find("\r\nX-Tavik-Test: yes\r\n"), std::string::npos) << rx.header;
    EXPECT_EQ(rx.header.compare(0, 9, "HTTP/1.0 "), 0);
    EXPECT_EQ(rx.header.substr(rx.header.size() - 4), "\r\n\r\n");
    EXPECT_EQ(rx.body, "hello");
    EXPECT_EQ(rx.events, (std::vector<int>{H, D, C}));
}

// The receiver gives up at the header for a status other than 200 or 206, so neither a data nor a
// complete event follows.
TEST_F(HttpClientTest, NotFoundGivesTheHeaderEventOnly) {
    startPython();
    Receiver rx;
    ASSERT_TRUE(get(&rx, pythonUrl("/no-such-file")));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{H}));
    EXPECT_EQ(rx.status, 404);
}

// Without a Content-Length only the close marks the end, so the last event is X instead of C and
// the length is reported as -1. The digest shows that nothing was lost at the close.
TEST_F(HttpClientTest, CloseDelimitedBodyEndsWithTheClosedEvent) {
    startPython();
    Receiver rx;
    ASSERT_TRUE(get(&rx, pythonUrl("/close/big.bin")));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{H, D, X}));
    EXPECT_EQ(rx.contentLength, -1);
    EXPECT_EQ(sha256(rx.body), sha256(big_));
}

// With nothing to read, the complete event comes alone. A receiver must therefore not count on a
// header event before it.
TEST_F(HttpClientTest, EmptyBodyCompletesWithoutHeaderEvent) {
    startPython();
    Receiver rx;
    ASSERT_TRUE(get(&rx, pythonUrl("/empty")));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{C}));
}

// The header is reported as usual and the error comes after it, so a receiver may already have
// seen status 200 when the request fails.
TEST_F(HttpClientTest, ChunkedBodyFails) {
    startPython();
    Receiver rx;
    ASSERT_TRUE(get(&rx, pythonUrl("/chunked")));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{H, E}));
}

TEST_F(HttpClientTest, ServerStallingBeforeTheHeaderTimesOut) {
    startPython();
    Receiver rx;
    ASSERT_TRUE(get(&rx, pythonUrl("/stall-header")));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{E}));
}

// The bytes that came before the stall are delivered, and the error event comes only once the
// limit set in TestRequest has passed.
TEST_F(HttpClientTest, ServerStallingInTheBodyTimesOut) {
    startPython();
    Receiver rx;
    ASSERT_TRUE(get(&rx, pythonUrl("/stall-body")));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{H, D, E}));
    EXPECT_EQ(rx.body, "0123456789");
}

TEST_F(HttpClientTest, PostSendsItsBody) {
    startPython();
    Receiver rx;
    std::string payload = "<s:Envelope>" + std::string(5000, 'x') + "</s:Envelope>";
    bool ok = false;
    looper_.run([&] {
        TestRequest* req = new TestRequest(&looper_);
        req->setCallback(&rx);
        // Content-Length is added by the caller, here 12 + 5000 + 13 = 5025. The && chain stops at
        // the first step that refuses, and the request is then deleted below.
        ok = req->preparePost(pythonUrl("/echo").c_str(), payload.data(), (int)payload.size()) &&
             req->addIntHeader("Content-Length", (int)payload.size()) && req->send();
        if (!ok) delete req;
    });
    ASSERT_TRUE(ok);
    finish(&rx);
    EXPECT_EQ(rx.status, 200);
    EXPECT_EQ(rx.body, payload);
    EXPECT_EQ(rx.events, (std::vector<int>{H, D, C}));
}

// ---- connecting ----

int refusedPort() {
    // Binding to port 0 and closing without listen() yields a number nobody listens on. A connect
    // to it is refused, and a test can still bind it later.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopbackAddr("127.0.0.1", 0);
    bind(fd, (struct sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, (struct sockaddr*)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

TEST_F(HttpClientTest, RefusedPortFails) {
    Receiver rx;
    ASSERT_TRUE(get(&rx, "http://127.0.0.1:" + std::to_string(refusedPort()) + "/"));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{E}));
}

// A refused connect is a failed attempt, not a connection: the next
// attempt reaches the server that has started meanwhile.
TEST_F(HttpClientTest, RefusedConnectIsRetried) {
    int port = refusedPort();
    Receiver rx;
    // get() succeeds although nobody listens yet: the outcome of connecting is reported later, by
    // an event.
    ASSERT_TRUE(get(&rx, "http://127.0.0.1:" + std::to_string(port) + "/late"));
    CaptureServer late;
    ASSERT_TRUE(late.start("127.0.0.1", port, "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{H, D, C}));
    EXPECT_EQ(rx.body, "ok");
}

// ---- request bytes ----

struct RequestCase {
    const char* what;
    // Gets the base URL without a slash at its end, so each case adds its own path or, for the
    // default path, none.
    std::function<bool(HttpRequest*, const std::string& base)> prepare;
    std::string expected;  // with "{host}" for "127.0.0.1:<port>"
};

TEST_F(HttpClientTest, WritesRequestsAsSpecified) {
    const std::string body = "hello";
    // The bytes are compared exactly, so the order of the header lines and the missing space after
    // the colon count. A range's end is inclusive: 50 bytes from 100 end at 100 + 50 - 1 = 149,
    // and length 0 leaves the end open.
    std::vector<RequestCase> cases = {
        {"plain GET", [](HttpRequest* r, const std::string& b) { return r->prepareGet((b + "/x").c_str(), 0, 0); },
         "GET /x HTTP/1.1\r\nHost:{host}\r\n\r\n"},
        {"GET without a path", [](HttpRequest* r, const std::string& b) { return r->prepareGet(b.c_str(), 0, 0); },
         "GET / HTTP/1.1\r\nHost:{host}\r\n\r\n"},
        {"range from 100 to the end",
         [](HttpRequest* r, const std::string& b) { return r->prepareGet((b + "/f").c_str(), 100, 0); },
         "GET /f HTTP/1.1\r\nHost:{host}\r\nRange: bytes=100-\r\n\r\n"},
        {"range of 50 bytes from 100",
         [](HttpRequest* r, const std::string& b) { return r->prepareGet((b + "/f").c_str(), 100, 50); },
         "GET /f HTTP/1.1\r\nHost:{host}\r\nRange: bytes=100-149\r\n\r\n"},
        {"header set twice keeps one line with the second value",
         [](HttpRequest* r, const std::string& b) {
             // The second X-A replaces the value where the first one stood, so the line stays
             // ahead of Accept.
             return r->prepareGet((b + "/h").c_str(), 0, 0) && r->addHeader("X-A", "1") &&
                    r->addHeader("Accept", "*/*") && r->addHeader("X-A", "22");
         },
         "GET /h HTTP/1.1\r\nHost:{host}\r\nX-A:22\r\nAccept:*/*\r\n\r\n"},
        {"POST with its body",
         [&body](HttpRequest* r, const std::string& b) {
             return r->preparePost((b + "/soap").c_str(), body.data(), (int)body.size()) &&
                    r->addHeader("SOAPAction", "\"urn:x#Y\"") && r->addIntHeader("Content-Length", 5);
         },
         "POST /soap HTTP/1.0\r\nHost:{host}\r\nSOAPAction:\"urn:x#Y\"\r\nContent-Length:5\r\n\r\nhello"},
    };
    CaptureServer server;
    ASSERT_TRUE(server.start("127.0.0.1", 0, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"));
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(cases[i].what);
        Receiver rx;
        bool ok = false;
        looper_.run([&] {
            TestRequest* req = new TestRequest(&looper_);
            req->setCallback(&rx);
            ok = cases[i].prepare(req, "http://" + host) && req->send();
            if (!ok) delete req;
        });
        ASSERT_TRUE(ok);
        finish(&rx);
        EXPECT_EQ(rx.events, (std::vector<int>{C}));
        // One connection for each case so far: a request sent twice would show up here as a
        // surplus entry, and would shift the index used below.
        ASSERT_EQ(server.requests().size(), i + 1);
        std::string expected = cases[i].expected;
        expected.replace(expected.find("{host}"), 6, host);
        EXPECT_EQ(server.requests()[i], expected);
    }
}

TEST_F(HttpClientTest, ParsesUrls) {
    struct UrlCase {
        std::string url;
        bool ok;
    };
    // Both strings have the greatest length accepted. One more character, in the last two cases,
    // makes 63 for the host or 1023 for the path, and prepareGet refuses.
    const std::string host62(62, 'h');
    const std::string path1022 = "/" + std::string(1021, 'p');
    // A port is looked for only ahead of the first slash, so "/a:99999" is a plain path. Where
    // there is a port it has to be all digits and within 1 to 65535; the scheme is matched in
    // lower case only.
    std::vector<UrlCase> cases = {
        {"host", true},
        {"host:8080", true},
        {"http://host/a:b", true},
        {"http://host/a:99999", true},
        {"https://host/x", true},
        {"httpca://host", true},
        {"http://host:1/", true},
        {"http://host:65535/", true},
        {"http://" + host62 + "/", true},
        {"http://h" + path1022, true},
        {"ftp://host/x", false},
        {"HTTP://host/x", false},
        {"http://host:0/", false},
        {"http://host:65536/", false},
        {"http://host:123456/", false},
        {"http://host:/", false},
        {"http://host:-1/", false},
        {"http://host:8x/", false},
        {"http://host: 80/", false},
        {"http://:80/", false},
        {"http:///x", false},
        {"", false},
        {"http://" + host62 + "h/", false},
        {"http://h" + path1022 + "p", false},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.url);
        bool ok = false;
        looper_.run([&] {
            // A local object is enough here, as nothing is sent and no event can outlive the
            // lambda.
            TestRequest req(&looper_);
            ok = req.prepareGet(c.url.c_str(), 0, 0);
        });
        EXPECT_EQ(ok, c.ok);
    }
    // Both start as true, so the checks below also fail when the lambda did not run.
    bool negative = true;
    bool twice = true;
    looper_.run([&] {
        TestRequest a(&looper_);
        negative = a.prepareGet("http://host/", -1, 0) || a.prepareGet("http://host/", 0, -1);
        TestRequest b(&looper_);
        twice = b.prepareGet("http://host/", 0, 0) && b.prepareGet("http://host/", 0, 0);
    });
    EXPECT_FALSE(negative);
    EXPECT_FALSE(twice) << "a request object serves one request";
}

// ---- hostile responses ----

TEST_F(HttpClientTest, SurvivesMalformedResponses) {
    struct ResponseCase {
        const char* what;
        std::string reply;
        std::vector<int> events;
        // Compared only when a header event comes first; -1 stands for a status line that could
        // not be read.
        int status;
        std::string body;
    };
    // The events tell how far each answer got. Surplus bytes are cut at the announced length, so
    // "helloEXTRA" with length 5 gives "hello" and a normal end. A body that stops short ends with
    // X, not C, which is how a receiver can tell that it is incomplete.
    std::vector<ResponseCase> cases = {
        {"status of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", {H}, -1, ""},
        {"no status line", "HELLO\r\n\r\n", {H}, -1, ""},
        {"header without its blank line", "HTTP/1.1 200 OK\r\nX: " + std::string(3000, 'x'), {E}, 0, ""},
        {"close inside the header", "HTTP/1.1 200 OK\r\nContent-", {E}, 0, ""},
        {"close before any byte", "", {E}, 0, ""},
        {"Content-Length not a number", "HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n12", {E}, 0, ""},
        {"Content-Length negative", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", {E}, 0, ""},
        {"bytes after the announced length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", {H, D, C},
         200, "hello"},
        {"body shorter than announced", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nhello", {H, D, X}, 200,
         "hello"},
        {"header name in lower case", "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok", {H, D, C}, 200, "ok"},
        {"partial content", "HTTP/1.1 206 Partial Content\r\nContent-Length: 3\r\n\r\nabc", {H, D, C}, 206, "abc"},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new server for each case, because the reply is fixed when it starts.
        CaptureServer server;
        ASSERT_TRUE(server.start("127.0.0.1", 0, c.reply));
        Receiver rx;
        ASSERT_TRUE(get(&rx, "http://127.0.0.1:" + std::to_string(server.port()) + "/r"));
        finish(&rx);
        EXPECT_EQ(rx.events, c.events);
        if (c.events[0] == H) {
            EXPECT_EQ(rx.status, c.status);
        }
        EXPECT_EQ(rx.body, c.body);
    }
}

// ---- names, through a dnsmasq of the test ----

class HttpClientDnsTest : public HttpClientTest {
protected:
    void SetUp() override {
        HttpClientTest::SetUp();
        address_ = pickNameServerAddress();
        TAVIK_NEED(!address_.empty(), "root inside scripts/netns, for a name server on port 53");
        TAVIK_NEED(haveSystemProgram("dnsmasq"), "dnsmasq");
        // Made here and not as a plain member because the address is known only now. It has to be
        // in place before a test's first lookup.
        resolv_.reset(new ResolverFile({address_}));
        ASSERT_TRUE(dnsmasq_.start(address_, {"--host-record=web.test,127.0.0.1"}));
    }
    std::string address_;
    std::unique_ptr<ResolverFile> resolv_;
    Dnsmasq dnsmasq_;
};

TEST_F(HttpClientDnsTest, ResolvesTheHostThroughTheNameServer) {
    startPython();
    Receiver rx;
    ASSERT_TRUE(get(&rx, "http://web.test:" + std::to_string(python_.port()) + "/big.bin"));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{H, D, C}));
    EXPECT_EQ(sha256(rx.body), sha256(big_));
}

// The test's dnsmasq has a record for web.test alone. The failed lookup arrives as an event; get()
// itself still succeeds.
TEST_F(HttpClientDnsTest, NonexistentHostFails) {
    Receiver rx;
    ASSERT_TRUE(get(&rx, "http://nonexistent.test/"));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{E}));
}

// A ':' in the path is not a port: the request goes to port 80 and the
// path keeps its colon.
TEST_F(HttpClientDnsTest, PortIsTakenOnlyBeforeThePath) {
    CaptureServer server;
    // A URL without a port means port 80, so the server has to listen on exactly that one. The
    // expected Host line then carries no port either.
    ASSERT_TRUE(server.start(address_, 80, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"));
    Receiver rx;
    ASSERT_TRUE(get(&rx, "http://" + address_ + "/a:8080/b"));
    finish(&rx);
    EXPECT_EQ(rx.events, (std::vector<int>{C}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0], "GET /a:8080/b HTTP/1.1\r\nHost:" + address_ + "\r\n\r\n");
}

}  // namespace
