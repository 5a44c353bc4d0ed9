// The embedded HTTP server driven by real clients: curl (HTTP/1.0) for
// actions, parameters, headers, the default action and static files; raw
// sockets for malformed, over-long and truncated requests, slow readers and
// a thousand connections at once. Expected answers are spelled out byte for
// byte here, not produced by the server's code.
#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <atomic>
#include <climits>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "needs.h"
#include "enginesettings.h"
#include "httpaction.h"
#include "httpconnection.h"
#include "httpfileaction.h"
#include "httpserver.h"
#include "looperhelpers.h"
#include "testfiles.h"

namespace {

// The whole answer: no Content-Length and no body, so the client knows its end by the close.
const std::string k404 = "HTTP/1.0 404 Not Found\r\nServer: livestreamer\r\n\r\n";

// ---------------------------------------------------------------- actions

// Answers 200 with a body that a test-supplied function computes on the
// loop thread from the connection.
class ReplyAction : public HttpAction {
public:
    explicit ReplyAction(const char* path) { setPath(path); }

    // This action hangs no state on its connections, so there is nothing to free and the call is
    // only counted.
    void destoryData(void* data) override {
        (void)data;
        destroyed++;
    }
    // The length is set before the first send, since it belongs in the header. The send of zero
    // bytes goes ahead of the body and is the only one when the body is empty. false is returned
    // after close(); the actions that keep their connection return true.
    bool doService(HttpConnection* conn, void* data) override {
        (void)data;
        served++;
        std::string body;
        {
            std::lock_guard<std::mutex> g(mu);
            // The function runs with the lock held, so setReply cannot replace it halfway through.
            // Without one the answer is the action's own path, such as "/ctrl", which tells a test
            // which action was reached.
            body = reply ? reply(conn) : std::string(getPath());
        }
        conn->setContentLength((int64_t)body.size());
        conn->send(nullptr, 0);
        if (!body.empty()) conn->send(body.data(), (int)body.size());
        conn->close();
        return false;
    }
    void setReply(std::function<std::string(HttpConnection*)> fn) {
        std::lock_guard<std::mutex> g(mu);
        reply = std::move(fn);
    }

    // Counted on the loop thread and read by the test thread, hence atomic.
    std::atomic<int> served{0};
    std::atomic<int> destroyed{0};

private:
    std::mutex mu;
    std::function<std::string(HttpConnection*)> reply;
};

// Streams `total` bytes of a counting pattern, driven by write events, as the
// live output does; counts how often its state is freed.
class StreamAction : public HttpAction {
public:
    // How far the stream has got. It hangs on the connection as private data, because each write
    // event enters doService anew.
    struct State {
        long long sent = 0;
    };
    StreamAction() { setPath("/stream"); }

    // The only place where a State is freed, however the connection ends. doService never deletes
    // it, or it would be freed twice.
    void destoryData(void* data) override {
        destroyed++;
        delete static_cast<State*>(data);
    }
    bool doService(HttpConnection* conn, void* data) override {
        State* st = static_cast<State*>(data);
        // The first call for a connection has no data yet. The new state is handed to the
        // connection at once, before any send can fail, so that destoryData frees it on each way
        // out; later calls get it back as `data`.
        if (st == nullptr) {
            st = new State;
            conn->setPrivateData(st);
            conn->setContentLength(total);
        }
        char block[8192];
        while (st->sent < total) {
            int len = (int)std::min<long long>(sizeof(block), total - st->sent);
            // Each byte depends on its offset in the whole stream, not in the block: offset 255
            // gives 255 and offset 256 gives 0 again. The tail of a block that went out only in
            // part can thus be made anew in the next call.
            for (int i = 0; i < len; ++i) block[i] = (char)((st->sent + i) & 0xff);
            int n = conn->send(block, len);
            if (n < 0) {
                conn->close();
                return false;
            }
            st->sent += n;
            // Fewer bytes taken than offered means that the socket is full for now. Only the taken
            // ones were added to `sent`; the write event brings the next call, and true keeps the
            // connection until then.
            if (n < len) {
                conn->addEvent(PSocket::EVENT_WRITE);
                return true;
            }
        }
        conn->close();
        return false;
    }

    // 64 MiB, far more than the socket buffers hold, so that a client leaving after 200000 bytes
    // finds the server still in the middle of the stream.
    long long total = 64LL << 20;
    std::atomic<int> destroyed{0};
};

// Keeps the connection without answering.
class HoldAction : public HttpAction {
public:
    HoldAction() { setPath("/hold"); }
    void destoryData(void* data) override {
        (void)data;
        destroyed++;
    }
    // true without any send or event leaves the connection open until the client goes or the
    // server is deleted. `served` shows a test that the request has arrived.
    bool doService(HttpConnection* conn, void* data) override {
        (void)conn;
        (void)data;
        served++;
        return true;
    }
    std::atomic<int> served{0};
    std::atomic<int> destroyed{0};
};

// ---------------------------------------------------------------- clients

void writeFile(const std::string& path, const std::string& data) {
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    // For empty data the write is left out, but fopen has already created the file, which is what
    // the empty-file case needs.
    size_t n = data.empty() ? 0 : fwrite(data.data(), 1, data.size(), f);
    fclose(f);
    ASSERT_EQ(n, data.size()) << path;
}

std::string sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    std::string hex;
    // Two hex digits and the terminating NUL. The leading zero counts: byte 10 has to become "0a"
    // for the digests to be as long as each other.
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        snprintf(b, sizeof(b), "%02x", md[i]);
        hex += b;
    }
    return hex;
}

struct CurlResult {
    int code = 0;         // HTTP status, 0 when curl got none
    std::string headers;  // raw response header
    std::string body;
};

// One curl --http1.0 request; extra holds further quoted arguments.
CurlResult curl(const std::string& dir, const std::string& url, const std::string& extra = "") {
    std::string hdr = dir + "/curl.hdr";
    std::string body = dir + "/curl.body";
    // The output files have fixed names within the directory, so those of an earlier request are
    // removed: a curl that gets no answer must not leave old contents to be read as its result. It
    // also means that two calls for one directory cannot overlap.
    unlink(hdr.c_str());
    unlink(body.c_str());
    // --path-as-is keeps "/../" as written, where curl would otherwise resolve it itself, and -g
    // keeps brackets and braces literal. Header and body go to files, so standard output holds
    // only the status code that popen reads.
    std::string cmd = "curl --http1.0 -sS --max-time 60 --path-as-is -g -D " + shellQuote(hdr) + " -o " +
                      shellQuote(body) + " -w '%{http_code}' " + extra + " " + shellQuote(url);
    CurlResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char out[64] = {};
    size_t n = fread(out, 1, sizeof(out) - 1, p);
    out[n] = '\0';
    pclose(p);
    // Without an answer curl prints 000, which becomes 0; so does empty output when curl could not
    // run.
    r.code = atoi(out);
    r.headers = readFile(hdr);
    r.body = readFile(body);
    return r;
}

int connectTo(int port, const char* ip = "127.0.0.1") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    if (connect(fd, (struct sockaddr*)&a, sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// send() may take only part of the data, so it goes on from the offset reached. A false result
// also covers a server that closed early, which is normal in the tests of over-long requests.
bool sendAll(int fd, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error result; otherwise
        // SIGPIPE could end the test program.
        ssize_t n = send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += (size_t)n;
    }
    return true;
}

// Reads until the server closes (true) or the liveness time-out (false).
bool readToClose(int fd, std::string* out) {
    // The deadline is fixed once and the rest is worked out before each poll, so a server that
    // sends a byte now and then cannot stretch the wait.
    auto end = std::chrono::steady_clock::now() + kLiveness;
    char buf[65536];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || poll(&p, 1, left) <= 0) return false;
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0) return true;
        // A reset counts as a close: a server that closes a socket with unread input makes the
        // kernel send one, for example after an over-long request.
        if (n < 0) return errno == ECONNRESET;
        out->append(buf, (size_t)n);
    }
}

// Sends raw bytes on a fresh connection and returns everything the server
// wrote before closing; "<open>" when it did not close in time.
std::string rawExchange(int port, const std::string& request) {
    int fd = connectTo(port);
    if (fd < 0) return "<no connect>";
    // The result is not looked at, because the server may close while a long request is still
    // being sent. What it wrote before closing is what the callers compare.
    sendAll(fd, request);
    std::string out;
    bool closed = readToClose(fd, &out);
    close(fd);
    return closed ? out : "<open>";
}

// Counts the entries of /proc/self/fd without "." and "..". With descriptors 0, 1 and 2 open there
// are four entries, one of them the directory stream, and the result is 3.
int openFdCount() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return -1;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n - 1;  // the directory stream itself
}

// ---------------------------------------------------------------- fixture

class HttpServerTest : public ::testing::Test {
protected:
    // The server runs in this same process, where a client that leaves during an answer could
    // otherwise end the whole test run by SIGPIPE.
    static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }

    // The tree has one file for each border the file action has to keep: in www, inside the root
    // but outside www, and beside the root. root-sibling begins with the root's own name, so a
    // check that compares only the prefix of a path would let it through.
    void SetUp() override {
        char tmpl[] = "/tmp/tavik-http-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        base = tmpl;
        root = base + "/root";
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/www").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((root + "/www/sub").c_str(), 0755), 0);
        writeFile(root + "/www/small.txt", "hello, static world\n");
        writeFile(root + "/www/empty.txt", "");
        writeFile(root + "/www/sub/deep.txt", "deep\n");
        writeFile(root + "/secret.txt", "inside root, outside www\n");
        writeFile(base + "/outside.txt", "outside the root\n");
        ASSERT_EQ(symlink((base + "/outside.txt").c_str(), (root + "/www/link.txt").c_str()), 0);
        // Opening a FIFO for reading normally blocks until there is a writer, which would hold up
        // the whole loop.
        ASSERT_EQ(mkfifo((root + "/www/fifo").c_str(), 0644), 0);
        // Directory links: out of the root, to the system, and inside www.
        ASSERT_EQ(symlink(base.c_str(), (root + "/www/up").c_str()), 0);
        ASSERT_EQ(symlink("/etc", (root + "/www/etc").c_str()), 0);
        ASSERT_EQ(symlink("sub", (root + "/www/sublink").c_str()), 0);
        ASSERT_EQ(mkdir((base + "/root-sibling").c_str(), 0755), 0);
        writeFile(base + "/root-sibling/x.txt", "sibling\n");

        // The root goes without "/www": the action appends the request's full path, so
        // /www/small.txt is root + "/www/small.txt".
        ASSERT_TRUE(fileAction.setRoot(root.c_str()));
        fileAction.setPath("/www");
        ASSERT_TRUE(looper.startLooper());
    }

    void TearDown() override {
        // The server is deleted on the loop thread, so this has to come while the loop still runs.
        stopServer();
        looper.stopLooper();
        std::string cmd = "rm -rf " + shellQuote(base);
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Starts a server on an ephemeral loopback port with the given actions.
    void startServer(std::vector<HttpAction*> actions, HttpAction* def, const char* bind = "127.0.0.1") {
        // Creating, registering and starting happen in one go on the loop thread, so no request
        // can arrive before the actions are in place. Port 0 makes the kernel choose, and `port`
        // then tells the clients where to connect. A null `def` means no default action.
        bool ok = false;
        ASSERT_TRUE(looper.run([&] {
            server = new HttpServer(&looper);
            for (HttpAction* a : actions) server->addAction(a);
            server->setDefaultAction(def);
            ok = server->start(bind, 0);
            port = server->getLocalPort();
        }));
        ASSERT_TRUE(ok);
        ASSERT_GT(port, 0);
    }

    void stopServer() {
        // Tests may stop the server themselves; the null pointer then makes the call in TearDown
        // do nothing.
        if (server == nullptr) return;
        looper.run([&] {
            delete server;
            server = nullptr;
        });
    }

    // Counted on the loop thread, where connections come and go. Without a server the result is
    // -1, so waiting for 0 cannot succeed by mistake.
    int connections() {
        int n = -1;
        looper.run([&] { n = server != nullptr ? server->connectionCount() : -1; });
        return n;
    }

    std::string url(const std::string& target) { return "http://127.0.0.1:" + std::to_string(port) + target; }

    TestLooper looper;
    // Deleted through the loop by stopServer, before the actions below, which are destroyed only
    // with the fixture.
    HttpServer* server = nullptr;
    int port = 0;
    std::string base, root;
    HttpFileAction fileAction;
    ReplyAction ctrl{"/ctrl"};
    ReplyAction def{"default"};
    HoldAction hold;
    StreamAction stream;
};

// ---------------------------------------------------------------- routing

TEST_F(HttpServerTest, RoutesByFirstSegmentElseDefault) {
    startServer({&ctrl, &fileAction, &hold}, &def);
    auto name = [](HttpConnection* c) {
        char out[64];
        // The file name is what follows the last slash of the path, with the query left out;
        // "/ctrl/" gives an empty one.
        c->getFileName(out, sizeof(out));
        return std::string("file=") + out;
    };
    ctrl.setReply([&](HttpConnection* c) { return "ctrl " + name(c); });
    def.setReply([&](HttpConnection* c) { return "default " + name(c) + " path=" + c->getPath(); });

    // An action is chosen only when a second slash closes the first segment: "/www" alone goes to
    // the default although it is registered. For "/ctrl/a/b/stat?x=/y" the key is /ctrl and the
    // file name stat, as slashes after the '?' do not count.
    struct Case {
        const char* what;
        const char* target;
        const char* body;
    } cases[] = {
        {"root", "/", "default file= path=/"},
        {"one segment", "/m3u8", "default file=m3u8 path=/m3u8"},
        {"a registered name alone is one segment", "/www", "default file=www path=/www"},
        {"registered action", "/ctrl/play?streamid=5", "ctrl file=play"},
        {"registered, empty file name", "/ctrl/", "ctrl file="},
        {"deeper path keeps the first segment", "/ctrl/a/b/stat?x=/y", "ctrl file=stat"},
        {"unregistered first segment", "/foo/bar", "default file=bar path=/foo/bar"},
        {"the key is case-sensitive", "/CTRL/play", "default file=play path=/CTRL/play"},
        {"a slash in the query does not route", "/m3u8?a=/ctrl/x", "default file=m3u8 path=/m3u8?a=/ctrl/x"},
    };
    for (const Case& c : cases) {
        CurlResult r = curl(base, url(c.target));
        EXPECT_EQ(r.code, 200) << c.what;
        EXPECT_EQ(r.body, c.body) << c.what;
    }
}

TEST_F(HttpServerTest, AnswersWithTheServersOwnStatusLineAndHeader) {
    startServer({&ctrl}, &def);
    ctrl.setReply([](HttpConnection*) { return std::string("ok"); });
    // Sent over a raw socket to compare each byte, including that the body follows the blank line
    // directly and that the server closes afterwards.
    EXPECT_EQ(rawExchange(port, "GET /ctrl/x HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: 2\r\n\r\nok");
    // HTTP/1.1 clients get the same HTTP/1.0 answer and the close.
    EXPECT_EQ(rawExchange(port, "GET /ctrl/x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: 2\r\n\r\nok");
}

TEST_F(HttpServerTest, StatusLineCarriesEachStatussOwnReason) {
    startServer({&ctrl}, &def);
    struct Case {
        int code;
        std::string line;  // as curl saw it
    } cases[] = {
        {200, "HTTP/1.0 200 OK"},
        {206, "HTTP/1.0 206 Partial Content"},
        {400, "HTTP/1.0 400 Bad Request"},
        {403, "HTTP/1.0 403 Forbidden"},
        {404, "HTTP/1.0 404 Not Found"},
        {416, "HTTP/1.0 416 Range Not Satisfiable"},
        {503, "HTTP/1.0 503 Service Unavailable"},
        {299, "HTTP/1.0 299 "},  // no registered phrase: an empty one
    };
    for (const Case& c : cases) {
        // A copy captured by value, as the reply stays installed in ctrl after this turn of the
        // loop has ended.
        int code = c.code;
        ctrl.setReply([code](HttpConnection* conn) {
            // A header added first stays after the new status line.
            conn->addHeader("X-Before", "1");
            conn->setStatus(code);
            return std::string("ok");
        });
        CurlResult r = curl(base, url("/ctrl/x"));
        EXPECT_EQ(r.code, c.code);
        // setStatus replaces the first line only: Server and the header added before it keep their
        // place, and Content-Length, set last by the action, closes the list.
        EXPECT_EQ(r.headers, c.line + "\r\nServer: livestreamer\r\nX-Before: 1\r\nContent-Length: 2\r\n\r\n");
    }
    // The server's own answers.
    EXPECT_EQ(curl(base, url("/ctrl/" + std::string(600, 'a'))).headers,
              "HTTP/1.0 404 Not Found\r\nServer: livestreamer\r\n\r\n");
    // The Host that curl sends would be accepted; the foreign Origin alone brings the 403.
    EXPECT_EQ(curl(base, url("/ctrl/x"), "-H 'Origin: http://example.com'").headers,
              "HTTP/1.0 403 Forbidden\r\nServer: livestreamer\r\n\r\n");
}

TEST_F(HttpServerTest, NoActionAndNoDefaultAnswers404NotFound) {
    startServer({&ctrl}, nullptr);
    // 606 characters under a registered segment: the length is refused before any action is looked
    // at, which the count of 0 below confirms.
    std::string longPath = "/ctrl/" + std::string(600, 'p');
    struct Case {
        const char* what;
        std::string request;
    } cases[] = {
        {"unregistered segment", "GET /foo/bar HTTP/1.0\r\n\r\n"},
        {"one segment without a default", "GET /m3u8 HTTP/1.0\r\n\r\n"},
        {"root without a default", "GET / HTTP/1.0\r\n\r\n"},
        {"path without a slash", "GET m3u8 HTTP/1.0\r\n\r\n"},
        {"empty target", "GET  HTTP/1.0\r\n\r\n"},
        {"path over 511 characters", "GET " + longPath + " HTTP/1.0\r\n\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(rawExchange(port, c.request), k404) << c.what;
    EXPECT_EQ(curl(base, url("/foo/bar")).code, 404);
    EXPECT_EQ(ctrl.served, 0);
    // Polled, because the client can see the close a moment before the server's own count goes
    // down.
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
}

// The default action gets no request whose target lacks the leading slash, so actions can rely on
// a path that starts with one.
TEST_F(HttpServerTest, PathWithoutSlashIs404EvenWithDefault) {
    startServer({&ctrl}, &def);
    EXPECT_EQ(rawExchange(port, "GET m3u8 HTTP/1.0\r\n\r\n"), k404);
    EXPECT_EQ(def.served, 0);
}

TEST_F(HttpServerTest, ClosesMalformedRequestsWithoutAnswer) {
    startServer({&ctrl}, &def);
    std::string pad(5000, 'p');
    // Each case expects the empty string: a close without a byte. rawExchange reports a server
    // that kept the connection as "<open>", so silence alone does not pass. The first line with
    // its "X-Pad: " takes 29 bytes, so 4095 - 29 more make the request exactly 4095 long. The case
    // with a NUL gives its length, since a string made from the bare literal would end there.
    struct Case {
        const char* what;
        std::string request;
    } cases[] = {
        {"POST", "POST /ctrl/x HTTP/1.0\r\nContent-Length: 0\r\n\r\n"},
        {"lower-case method", "get /ctrl/x HTTP/1.0\r\n\r\n"},
        {"HEAD", "HEAD /ctrl/x HTTP/1.0\r\n\r\n"},
        {"no HTTP on the request line", "GET /ctrl/x\r\n\r\n"},
        {"HTTP only in a later header line", "GET /ctrl/x\r\nVia: 1.0 HTTP proxy\r\n\r\n"},
        {"target of 1026 characters", "GET /ctrl/" + std::string(1020, 'a') + " HTTP/1.0\r\n\r\n"},
        {"NUL inside the request line", std::string("GET /ctrl/\0x HTTP/1.0\r\n\r\n", 26)},
        {"exactly 4095 bytes without the blank line",
         "GET /ctrl/x HTTP/1.0\r\nX-Pad: " + std::string(4095 - 29, 'p')},
        {"5000 bytes without the blank line", "GET /ctrl/x HTTP/1.0\r\nX-Pad: " + pad},
    };
    for (const Case& c : cases) EXPECT_EQ(rawExchange(port, c.request), "") << c.what;
    EXPECT_EQ(ctrl.served + def.served, 0);
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
    // A target of exactly 1025 characters is still taken.
    ctrl.setReply([](HttpConnection* c) { return std::to_string(strlen(c->getPath())); });
    // 10 + 1015 = 1025 characters, one less than the refused target above. The limit of 511 does
    // not apply to it, because the part ahead of the '?' is short; getPath returns the target with
    // its query.
    std::string longest = "/ctrl/x?a=" + std::string(1015, 'a');
    ASSERT_EQ(longest.size(), 1025u);
    EXPECT_EQ(curl(base, url(longest)).body, "1025");
}

TEST_F(HttpServerTest, RoutesHeaderArrivingInPieces) {
    startServer({&ctrl}, &def);
    ctrl.setReply([](HttpConnection* c) { return std::string(c->getPath()); });
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    std::string host = "\nHost: localhost:" + std::to_string(port) + "\r\n\r";
    // Cut at the awkward places: within the path, between the '\r' and '\n' of the first line, and
    // just before the very last '\n'. The server has to find the blank line across separate reads.
    const char* pieces[] = {"GET /ctrl/pie", "ce?a=1 HTTP/1.0\r", host.c_str(), "\n"};
    for (const char* p : pieces) {
        // Nothing may come back before the blank line is complete.
        struct pollfd pf = {fd, POLLIN, 0};
        // The wait has two uses: no answer may come early, and the pause keeps the pieces from
        // arriving together in one read.
        EXPECT_EQ(poll(&pf, 1, 50), 0);
        ASSERT_TRUE(sendAll(fd, p));
    }
    std::string out;
    EXPECT_TRUE(readToClose(fd, &out));
    close(fd);
    EXPECT_EQ(out, "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: 15\r\n\r\n/ctrl/piece?a=1");
    EXPECT_EQ(ctrl.served, 1);
}

TEST_F(HttpServerTest, DropsTruncatedRequests) {
    startServer({&ctrl, &hold}, &def);
    // Connect and leave at once.
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    close(fd);
    // Half a request line, then the end of the stream.
    fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /ctrl/x HTT"));
    // Ends only the sending side, so the server sees the end of the stream while the client can
    // still read what comes back, which has to be nothing.
    shutdown(fd, SHUT_WR);
    std::string out;
    EXPECT_TRUE(readToClose(fd, &out));
    EXPECT_EQ(out, "");
    close(fd);
    // A full request line but no blank line, then a reset.
    fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /hold/x HTTP/1.0\r\nHost: x\r\n"));
    // Lingering switched on with a time of zero makes close() send a reset instead of the normal
    // end.
    struct linger lg = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
    close(fd);
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
    EXPECT_EQ(ctrl.served + def.served + hold.served, 0);
    // No action is chosen before the header is complete, so there is none to tell about the end of
    // this connection.
    EXPECT_EQ(hold.destroyed, 0);
}

// ---------------------------------------------------------------- parameters

TEST_F(HttpServerTest, ReadsQueryParametersIntoBoundedBuffers) {
    startServer({&ctrl}, &def);
    // The first place in the target where "name=" occurs decides, and it has to follow '?' or '&'.
    // In "?xstreamid=3&streamid=12" that place lies inside another name, so the parameter counts
    // as absent although it comes later. Values are percent-decoded after being split at '&', so
    // %26 is data, and a '%' without two characters after it ends the value.
    struct Case {
        const char* what;
        std::string target;
        const char* name;
        int size;
        std::string expect;  // "found:" or "absent:" and the output
    } cases[] = {
        {"plain", "/ctrl/play?streamid=12&x=1", "streamid", 32, "found:12"},
        {"last parameter", "/ctrl/play?x=1&streamid=12", "streamid", 32, "found:12"},
        {"first match inside another name hides a later one", "/ctrl/play?xstreamid=3&streamid=12", "streamid", 32,
         "absent:dflt"},
        {"first match in the path hides the query", "/ctrl/streamid=4?streamid=5", "streamid", 32, "absent:dflt"},
        {"repeated: the first wins", "/ctrl/play?a=1&a=2", "a", 32, "found:1"},
        {"missing", "/ctrl/play?x=1", "streamid", 32, "absent:dflt"},
        {"no query", "/ctrl/play", "streamid", 32, "absent:dflt"},
        {"name without '='", "/ctrl/play?a&b=2", "a", 32, "absent:dflt"},
        {"empty value", "/ctrl/play?a=&b=2", "a", 32, "found:"},
        {"percent-encoded, either case", "/ctrl/play?v=%41%62%2f%2F", "v", 32, "found:Ab//"},
        {"plus stays plus", "/ctrl/play?v=a+b", "v", 32, "found:a+b"},
        {"encoded ampersand is data", "/ctrl/play?v=a%26b&w=1", "v", 32, "found:a&b"},
        {"'%' and one character before '&' ends the value", "/ctrl/play?v=ab%4&w=1", "v", 32, "found:ab"},
        {"'%' and one character at the end ends the value", "/ctrl/play?v=ab%4", "v", 32, "found:ab"},
        {"'%' last ends the value", "/ctrl/play?v=ab%", "v", 32, "found:ab"},
        {"31 characters fit in 32 bytes", "/ctrl/play?v=" + std::string(31, 'a'), "v", 32,
         "found:" + std::string(31, 'a')},
        {"32 characters do not fit: absent", "/ctrl/play?v=" + std::string(32, 'a'), "v", 32, "absent:dflt"},
        {"the decoded length counts", "/ctrl/play?v=" + [] {
             // 31 times "%41" are 93 characters in the request but 31 after decoding, which fit in
             // 32 bytes together with the NUL.
             std::string s;
             for (int i = 0; i < 31; ++i) s += "%41";
             return s;
         }(),
         "v", 32, "found:" + std::string(31, 'A')},
        {"a kilobyte into 32 bytes: absent", "/ctrl/play?v=" + std::string(1000, 'b'), "v", 32, "absent:dflt"},
        {"the default is cut to the buffer", "/ctrl/play", "v", 3, "absent:df"},
    };
    for (const Case& c : cases) {
        ctrl.setReply([&](HttpConnection* conn) {
            // Eight bytes more than getParam is told about, filled with 'X'. If one of them has
            // changed, the answer is "overrun" and the case fails.
            std::vector<char> out((size_t)c.size + 8, 'X');
            // An absent parameter still fills the buffer, with the default cut to fit: "dflt" into
            // 3 bytes leaves "df" and the NUL.
            bool found = conn->getParam(c.name, out.data(), c.size, "dflt");
            // Nothing beyond the buffer is touched.
            for (size_t i = (size_t)c.size; i < out.size(); ++i)
                if (out[i] != 'X') return std::string("overrun");
            return std::string(found ? "found:" : "absent:") + out.data();
        });
        CurlResult r = curl(base, url(c.target));
        EXPECT_EQ(r.code, 200) << c.what;
        EXPECT_EQ(r.body, c.expect) << c.what;
    }
}

TEST_F(HttpServerTest, ReadsIntegerParameters) {
    startServer({&ctrl}, &def);
    // Numbers are read up to the first character that does not fit, so "12abc" is 12 and "abc" is
    // found with value 0. Values out of range stop at the type's limit: 9000000000 gives
    // 2147483647 as int and itself as int64. Text of more than 255 characters counts as missing,
    // even when it is only leading zeros.
    struct Case {
        const char* what;
        std::string query;
        std::string expect;  // int result, int64 result
    } cases[] = {
        {"plain", "n=42", "1:42 1:42"},
        {"negative", "n=-7", "1:-7 1:-7"},
        {"encoded digits", "n=%34%32", "1:42 1:42"},
        {"digits then letters", "n=12abc", "1:12 1:12"},
        {"no digits", "n=abc", "1:0 1:0"},
        {"missing gives the defaults", "m=1", "0:-1 0:-2"},
        {"beyond 32 bits", "n=9000000000", "1:2147483647 1:9000000000"},
        {"below 32 bits", "n=-9000000000", "1:-2147483648 1:-9000000000"},
        {"beyond 64 bits", "n=99999999999999999999", "1:2147483647 1:9223372036854775807"},
        {"255 characters fit", "n=" + std::string(254, '0') + "5", "1:5 1:5"},
        {"256 characters do not: defaults", "n=" + std::string(255, '0') + "5", "0:-1 0:-2"},
    };
    for (const Case& c : cases) {
        ctrl.setReply([](HttpConnection* conn) {
            int i = 0;
            int64_t l = 0;
            // The two defaults differ, so the answer shows that each call gave back its own.
            bool fi = conn->getIntParam("n", &i, -1);
            bool fl = conn->getInt64Param("n", &l, -2);
            return std::to_string(fi) + ":" + std::to_string(i) + " " + std::to_string(fl) + ":" + std::to_string(l);
        });
        CurlResult r = curl(base, url("/ctrl/x?" + c.query));
        EXPECT_EQ(r.body, c.expect) << c.what;
    }
}

TEST_F(HttpServerTest, ReadsRequestHeadersIntoBoundedBuffers) {
    startServer({&ctrl}, &def);
    // Same rule as for parameters: a value that does not fit whole with its NUL is absent, never
    // cut. In curl's syntax a header written with ';' is sent with an empty value. The value of
    // 3000 characters is long but keeps the whole request below the size at which the server would
    // close.
    struct Case {
        const char* what;
        std::string curlArgs;
        const char* name;
        int size;
        std::string expect;
    } cases[] = {
        {"leading spaces skipped", "-H 'Range:   bytes=10-'", "Range", 32, "found:bytes=10-"},
        {"the name is case-sensitive", "-H 'Range: bytes=10-'", "range", 32, "absent:dflt"},
        {"a prefix of a name does not match", "-H 'Range: bytes=10-'", "Rang", 32, "absent:dflt"},
        {"missing", "", "Range", 32, "absent:dflt"},
        {"a client's own header", "-A tavik-test", "User-Agent", 32, "found:tavik-test"},
        {"empty value", "-H 'X-Empty;'", "X-Empty", 32, "found:"},
        {"31 characters fit in 32 bytes", "-H 'X-Long: " + std::string(31, 'v') + "'", "X-Long", 32,
         "found:" + std::string(31, 'v')},
        {"32 characters do not: absent", "-H 'X-Long: " + std::string(32, 'v') + "'", "X-Long", 32, "absent:dflt"},
        {"three kilobytes into 32 bytes: absent", "-H 'X-Long: " + std::string(3000, 'v') + "'", "X-Long", 32,
         "absent:dflt"},
    };
    for (const Case& c : cases) {
        ctrl.setReply([&](HttpConnection* conn) {
            // Eight guard bytes past the stated size again, to notice a write beyond it.
            std::vector<char> out((size_t)c.size + 8, 'X');
            bool found = conn->getHeader(c.name, out.data(), c.size, "dflt");
            for (size_t i = (size_t)c.size; i < out.size(); ++i)
                if (out[i] != 'X') return std::string("overrun");
            return std::string(found ? "found:" : "absent:") + out.data();
        });
        CurlResult r = curl(base, url("/ctrl/h"), c.curlArgs);
        EXPECT_EQ(r.code, 200) << c.what;
        EXPECT_EQ(r.body, c.expect) << c.what;
    }
}

TEST_F(HttpServerTest, HeaderLookupStopsAtTheBlankLine) {
    startServer({&ctrl}, &def);
    ctrl.setReply([](HttpConnection* conn) {
        char out[32];
        bool a = conn->getHeader("X-In", out, sizeof(out), nullptr);
        // Copied before the second lookup, which writes to the same buffer.
        std::string in = a ? out : "-";
        bool b = conn->getHeader("X-After", out, sizeof(out), nullptr);
        return in + " " + (b ? out : "-");
    });
    // X-After comes behind the blank line and looks just like a header. A search over all received
    // bytes would find it, and the body would be "1 2" instead of "1 -".
    std::string out = rawExchange(port, "GET /ctrl/x HTTP/1.0\r\nX-In: 1\r\n\r\nX-After: 2\r\n");
    EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "1 -");
}

TEST_F(HttpServerTest, ResponseHeaderRefusesWhatDoesNotFit) {
    startServer({&ctrl}, &def);
    ctrl.setReply([](HttpConnection* conn) {
        std::string r;
        // Each call adds one digit, so the body "00011" says which were taken: the statuses 1000
        // and 99 and the header of 5000 characters are refused, 503 and X-Ok accepted. A refused
        // call leaves the header as it was, which the complete answer below confirms.
        r += conn->setStatus(1000) ? "1" : "0";
        r += conn->setStatus(99) ? "1" : "0";
        r += conn->addHeader("X-Big", std::string(5000, 'b').c_str()) ? "1" : "0";
        r += conn->setStatus(503) ? "1" : "0";
        r += conn->addHeader("X-Ok", "1") ? "1" : "0";
        return r;
    });
    EXPECT_EQ(rawExchange(port, "GET /ctrl/x HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 503 Service Unavailable\r\nServer: livestreamer\r\nX-Ok: 1\r\nContent-Length: "
              "5\r\n\r\n00011");

    // Fill the header to its limit: it stays well formed and under 4 KB.
    ctrl.setReply([](HttpConnection* conn) {
        // Adds until a line is refused and answers with the number accepted. The Content-Length
        // line comes only after this, so there has to be room left for it.
        int n = 0;
        while (conn->addHeader("X-Fill", std::string(100, 'f').c_str())) n++;
        return std::to_string(n);
    });
    std::string out = rawExchange(port, "GET /ctrl/x HTTP/1.0\r\n\r\n");
    size_t end = out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_LE(end + 4, 4095u);
    // One line takes 8 + 100 + 2 = 110 bytes. The other 40 allow for Content-Length and the blank
    // line, which come after the last filler.
    EXPECT_GT(end + 4, 4095u - 110 - 40);  // it really was filled
    EXPECT_EQ(out.substr(0, 39), "HTTP/1.0 200 OK\r\nServer: livestreamer\r\n");
    // Every line that was accepted went out whole.
    size_t lines = 0;
    // The search starts at the line break in front of each name and goes on one character later.
    // It ends when the next hit lies beyond the header or there is none, as npos is greater than
    // `end`.
    for (size_t p = out.find("\r\nX-Fill: "); p < end; p = out.find("\r\nX-Fill: ", p + 1)) lines++;
    EXPECT_EQ(out.substr(end + 4), std::to_string(lines));
}

// ---------------------------------------------------------------- static files

TEST_F(HttpServerTest, ServesStaticFilesWithLengthAndNoType) {
    startServer({&fileAction, &ctrl}, &def);
    CurlResult r = curl(base, url("/www/small.txt"));
    EXPECT_EQ(r.code, 200);
    EXPECT_EQ(r.body, "hello, static world\n");
    EXPECT_EQ(r.headers, "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: 20\r\n\r\n");
    EXPECT_EQ(curl(base, url("/www/sub/deep.txt")).body, "deep\n");
    // The doubled slash and the "." segment name the same file and are accepted, unlike "..",
    // which is refused wherever it stands.
    EXPECT_EQ(curl(base, url("/www//sub/./deep.txt")).body, "deep\n");
    // A raw request, since the whole answer is compared: an empty file still gets its header, with
    // length 0.
    EXPECT_EQ(rawExchange(port, "GET /www/empty.txt HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(curl(base, url("/www/missing.txt")).code, 404);
}

TEST_F(HttpServerTest, ServesMultiMegabyteFileIntact) {
    // 9437307 bytes, larger than the send buffer can grow, so the file has to go out over several
    // write events. The odd 123 bytes make the last piece a short one.
    std::string data(9 * 1024 * 1024 + 123, '\0');
    uint32_t x = 12345;
    for (char& c : data) {
        // A simple generator with a fixed start. Unsigned arithmetic wraps by definition, so the
        // contents are the same on each run, and the top byte is taken because the low bits repeat
        // soonest.
        x = x * 1103515245u + 12345u;
        c = (char)(x >> 24);
    }
    writeFile(root + "/www/big.bin", data);
    startServer({&fileAction}, nullptr);
    CurlResult r = curl(base, url("/www/big.bin"));
    EXPECT_EQ(r.code, 200);
    EXPECT_NE(r.headers.find("Content-Length: " + std::to_string(data.size()) + "\r\n"), std::string::npos);
    EXPECT_EQ(r.body.size(), data.size());
    EXPECT_EQ(sha256(r.body), sha256(data));
}

TEST_F(HttpServerTest, RefusesTraversalAndAnythingButRegularFiles) {
    startServer({&fileAction}, nullptr);
    std::string longName = "/www/" + std::string(600, 'n');
    struct Case {
        const char* what;
        std::string target;
    } cases[] = {
        {"dot-dot after the action", "/www/../secret.txt"},
        {"dot-dot deeper", "/www/sub/../../secret.txt"},
        {"dot-dot in the query", "/www/a?/../../secret.txt"},
        {"dot-dot in a query value", "/www/small.txt?x=/../../secret.txt"},
        {"dot-dot as the last segment", "/www/sub/.."},
        {"encoded dots are a name, not a parent", "/www/%2e%2e/secret.txt"},
        {"encoded dots, upper case", "/www/%2E%2E/secret.txt"},
        {"a directory", "/www/sub"},
        {"a directory with a slash", "/www/sub/"},
        {"the action's own directory", "/www/"},
        {"a symlink out of the root", "/www/link.txt"},
        {"a directory symlink out of the root", "/www/up/outside.txt"},
        {"a directory symlink to /etc", "/www/etc/passwd"},
        {"a directory symlink inside www", "/www/sublink/deep.txt"},
        {"a directory symlink, doubled slashes", "/www//up//outside.txt"},
        {"a FIFO", "/www/fifo"},
        {"a missing file", "/www/missing.txt"},
        {"a file name over 511 characters", longName},
    };
    for (const Case& c : cases) EXPECT_EQ(rawExchange(port, "GET " + c.target + " HTTP/1.0\r\n\r\n"), k404) << c.what;
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
}

TEST_F(HttpServerTest, FileActionAsDefaultStaysInsideRoot) {
    // As the default, the file action gets targets that no registered action claims. It still
    // appends the whole path to its root, so /www/small.txt is found here too.
    startServer({}, &fileAction);
    // root + "-sibling/x.txt" would name a file beside the root.
    EXPECT_EQ(rawExchange(port, "GET -sibling/x.txt HTTP/1.0\r\n\r\n"), k404);
    EXPECT_EQ(curl(base, url("/www/small.txt")).body, "hello, static world\n");
}

TEST_F(HttpServerTest, SlowReaderGetsWholeFileWhileOthersAreServed) {
    // Larger than the most a loopback send buffer grows to (4 MB).
    std::string data(12 * 1024 * 1024, '\0');
    // The added i / 4096 shifts the pattern from one 4096-byte block to the next, so a
    // neighbouring block sent twice or left out changes the digest.
    for (size_t i = 0; i < data.size(); ++i) data[i] = (char)(i * 7 + i / 4096);
    writeFile(root + "/www/big.bin", data);
    startServer({&fileAction}, nullptr);

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    // Set before connect(), because the receive window is agreed on while connecting. With a small
    // window the server's send buffer soon fills up.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, (struct sockaddr*)&a, sizeof(a)), 0);
    ASSERT_TRUE(sendAll(fd, "GET /www/big.bin HTTP/1.0\r\n\r\n"));
    // Not reading yet: the server's writes now block and wait for write
    // events; the loop must go on serving others.
    EXPECT_TRUE(eventually([&] { return connections() == 1; }));
    // Five answers while the large one is stuck: a server that waited in send() would leave these
    // curls hanging until their time-out.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(curl(base, url("/www/small.txt")).code, 200);

    std::string out;
    char buf[2048];
    for (;;) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        out.append(buf, (size_t)n);
        // A pause of one millisecond whenever the count of whole 2048-byte pieces is a multiple of
        // 64, about every 128 KiB, keeps the reader slower than the server.
        if ((out.size() / sizeof(buf)) % 64 == 0) usleep(1000);
    }
    close(fd);
    size_t end = out.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(out.substr(0, end + 4),
              "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: " + std::to_string(data.size()) + "\r\n\r\n");
    EXPECT_EQ(sha256(out.substr(end + 4)), sha256(data));
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
}

// ---------------------------------------------------------------- lifetime

TEST_F(HttpServerTest, ClientLeavingMidStreamFreesStateOnce) {
    startServer({&stream, &hold}, nullptr);
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /stream/live HTTP/1.0\r\n\r\n"));
    std::string got;
    char buf[65536];
    // Reading this much shows that the stream is well under way. The close that follows leaves
    // unread data behind, so the server's next sends fail while a State exists.
    while (got.size() < 200000) {
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        ASSERT_GT(n, 0);
        got.append(buf, (size_t)n);
    }
    close(fd);
    // Exactly one call is waited for. It is compared again at the end of the test, where a second,
    // later one would show.
    EXPECT_TRUE(eventually([&] { return stream.destroyed == 1 && connections() == 0; }));

    // A held connection: its state goes when the client goes.
    fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /hold/x HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(eventually([&] { return hold.served == 1; }));
    // The request has been served but its client is still there, so its end must not have been
    // reported yet.
    EXPECT_EQ(hold.destroyed, 0);
    close(fd);
    EXPECT_TRUE(eventually([&] { return hold.destroyed == 1 && connections() == 0; }));

    // Routing 404s have no action, so no destoryData runs for them.
    EXPECT_EQ(rawExchange(port, "GET /nothing/here HTTP/1.0\r\n\r\n"), k404);
    EXPECT_EQ(hold.destroyed + stream.destroyed, 2);
    EXPECT_EQ(stream.destroyed, 1);
}

TEST_F(HttpServerTest, StoppingTheServerFreesHeldConnections) {
    startServer({&hold}, nullptr);
    int fds[3];
    for (int& fd : fds) {
        fd = connectTo(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, "GET /hold/x HTTP/1.0\r\n\r\n"));
    }
    EXPECT_TRUE(eventually([&] { return hold.served == 3; }));
    // The delete runs on the loop thread and is over when this returns, so the count can be
    // compared at once, without polling.
    stopServer();
    EXPECT_EQ(hold.destroyed, 3);
    for (int fd : fds) {
        std::string out;
        EXPECT_TRUE(readToClose(fd, &out));
        close(fd);
    }
}

// An action may go before its server: the server then routes as if it had
// never been registered, closes the connections it held, and its own end
// touches nothing of it. A server that goes first lets its actions go.
TEST_F(HttpServerTest, ActionDestroyedBeforeTheServerIsForgotten) {
    // On the heap, unlike the fixture's actions, so that they can go while the server is running.
    HoldAction* gone = new HoldAction();
    ReplyAction* goneDefault = new ReplyAction("gone-default");
    startServer({gone, &ctrl}, goneDefault);
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(sendAll(fd, "GET /hold/x HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(eventually([&] { return gone->served == 1; }));
    EXPECT_FALSE(gone->setPath("/other")) << "the path is the key of a registered action";

    // Deleted on the loop thread, where the server uses its actions, so that no request can be
    // inside one of them at the time.
    ASSERT_TRUE(looper.run([&] {
        delete gone;
        delete goneDefault;
    }));
    std::string out;
    EXPECT_TRUE(readToClose(fd, &out)) << "the held connection is closed with its action";
    close(fd);
    EXPECT_EQ(connections(), 0);
    EXPECT_EQ(rawExchange(port, "GET /hold/x HTTP/1.0\r\n\r\n"), k404);
    // The default action is gone as well, so "/" has nobody to answer it. ctrl, which was not
    // deleted, is still found below.
    EXPECT_EQ(rawExchange(port, "GET / HTTP/1.0\r\n\r\n"), k404);
    EXPECT_EQ(curl(base, url("/ctrl/x")).code, 200);

    // The server goes first: the actions it held can serve another one.
    stopServer();
    // A server that goes clears the link in its actions. They are not owned by it and can be
    // registered with the next one.
    EXPECT_EQ(ctrl.getServer(), nullptr);
    startServer({&ctrl}, &def);
    CurlResult r = curl(base, url("/ctrl/x"));
    EXPECT_EQ(r.code, 200);
    // The path is ReplyAction's answer when no function is set, so it shows which action was
    // reached.
    EXPECT_EQ(r.body, "/ctrl");
    EXPECT_EQ(curl(base, url("/")).body, "default");
}

TEST_F(HttpServerTest, StartFailsOnAPortInUse) {
    startServer({&ctrl}, &def);
    // Starts as true, so the check also fails if the lambda did not run.
    bool ok = true;
    ASSERT_TRUE(looper.run([&] {
        HttpServer second(&looper);
        ok = second.start("127.0.0.1", port);
    }));
    EXPECT_FALSE(ok);
    // The failed start of the second server, and its end, must leave the first one listening.
    EXPECT_EQ(curl(base, url("/ctrl/x")).code, 200);
}

TEST_F(HttpServerTest, ThousandConnectionsExcessRefusedServerKeepsServing) {
    const int kClients = 1000;
    const int kHighFd = 1100;
    struct rlimit rl;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
    // The clients lie from 1100 upwards, a thousand of them, and 64 are spare: 2164 in all.
    rlim_t need = kHighFd + kClients + 64;
    if (rl.rlim_cur < need) {
        TAVIK_NEED(rl.rlim_max >= need, "a descriptor limit of " << need);
        rl.rlim_cur = need;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &rl), 0);
    }
    startServer({&fileAction}, nullptr);
    // Taken with the listener already open and no client yet, so that the last check of the test
    // finds descriptors that were not closed again.
    int baseline = openFdCount();

    // Every client sends the start of a request (without the blank line) as
    // soon as it is connected, and ends up refused (closed by the server at
    // once) or held (open, its request incomplete). Clients connect in waves
    // no larger than the listen backlog, each wave once the server has taken
    // the one before, so that the kernel's accept queue does not overflow
    // into slow SYN retries; all of them are open at the same time in the
    // end.
    const int kWave = 4;
    const std::string head = "GET /www/small.txt HTTP/1.0\r\n";
    std::vector<int> fds;
    std::vector<char> refused(kClients, 0);
    std::vector<char> sent(kClients, 0);
    // One non-blocking step of client i; true once it has sent or is refused.
    auto step = [&](int i) {
        // Tried again on each round until the request is out. While the connect is still under way
        // send() fails with EAGAIN or ENOTCONN, which settles nothing; other errors mean that the
        // server has refused the client.
        if (!refused[i] && !sent[i]) {
            ssize_t r = send(fds[i], head.data(), head.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (r == (ssize_t)head.size()) sent[i] = 1;
            else if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) refused[i] = 1;
        }
        // An incomplete request gets no answer, so a held client has nothing to read and recv()
        // gives EAGAIN. End of stream or another error means that the server closed it.
        if (!refused[i] && sent[i]) {
            char b;
            ssize_t r = recv(fds[i], &b, 1, MSG_DONTWAIT);
            if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) refused[i] = 1;
        }
        return refused[i] || sent[i];
    };
    // Every client so far has been taken by the server or refused.
    int held = 0;
    int nRefused = 0;
    auto settled = [&] {
        return eventually([&] {
            // Counted from zero on each try, since a client may turn from sent to refused between
            // two tries. The wave is settled when refused and held add up to all clients so far.
            nRefused = 0;
            for (int i = 0; i < (int)fds.size(); ++i) {
                step(i);
                nRefused += refused[i];
            }
            held = connections();
            return nRefused + held == (int)fds.size();
        });
    };
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int w = 0; w < kClients; w += kWave) {
        for (int i = w; i < w + kWave && i < kClients; ++i) {
            int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ASSERT_GE(s, 0);
            int r = connect(s, (struct sockaddr*)&a, sizeof(a));
            ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << strerror(errno);
            // Client ends live above the descriptors the server will use,
            // so that the loop's 200-socket table is what fills first.
            int high = fcntl(s, F_DUPFD_CLOEXEC, kHighFd);
            ASSERT_GE(high, kHighFd);
            // The duplicate keeps the connection open. Closing the original gives the low number
            // back for the server to use.
            close(s);
            fds.push_back(high);
        }
        ASSERT_TRUE(settled()) << nRefused << " refused, " << held << " held of " << fds.size();
    }
    EXPECT_GT(nRefused, 0);
    EXPECT_GT(held, 0);
    EXPECT_LE(held, EventLooper::kMaxSockets - 2);  // wake-up pipe and listener

    // The held ones are served normally once their blank line comes.
    int served = 0;
    for (int i = 0; i < kClients; ++i) {
        if (refused[i]) continue;
        int fl = fcntl(fds[i], F_GETFL);
        // Back to blocking mode: sendAll takes EAGAIN for a failure.
        fcntl(fds[i], F_SETFL, fl & ~O_NONBLOCK);
        ASSERT_TRUE(sendAll(fds[i], "\r\n"));
        std::string out;
        ASSERT_TRUE(readToClose(fds[i], &out));
        if (out == "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: 20\r\n\r\nhello, static world\n")
            served++;
    }
    // All clients that were held have to get the complete file; an answer cut short or altered is
    // not counted.
    EXPECT_EQ(served, held);
    for (int fd : fds) close(fd);
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
    // And new clients after the storm.
    EXPECT_EQ(curl(base, url("/www/small.txt")).body, "hello, static world\n");
    EXPECT_TRUE(eventually([&] { return openFdCount() == baseline; })) << openFdCount() << " vs " << baseline;
}

// ---------------------------------------------------------------- web pages

// A web page can make the user's browser send requests here: to its own
// name rebound to 127.0.0.1 (Host), or straight to 127.0.0.1 (Origin,
// Sec-Fetch-Site). Programs of this machine send neither, or our own name.
TEST_F(HttpServerTest, RefusesRequestsThatWebPagesMake) {
    startServer({&ctrl, &fileAction}, &def);
    ctrl.setReply([](HttpConnection*) { return std::string("ok"); });
    const std::string p = std::to_string(port);
    const std::string ok = "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: 2\r\n\r\nok";
    const std::string k403 = "HTTP/1.0 403 Forbidden\r\nServer: livestreamer\r\n\r\n";
    // A Host has to name this machine, in any case of letters; its port may be missing but must
    // not be another one. An Origin has to be http with our own address and port, so "null" and
    // https are refused. Of the Sec-Fetch-Site values only same-origin and none pass. A header
    // that is not there is no reason to refuse.
    struct Case {
        const char* what;
        std::string headers;
        bool allowed;
    } cases[] = {
        {"no headers (HTTP/1.0 player)", "", true},
        {"our address", "Host: 127.0.0.1:" + p + "\r\n", true},
        {"localhost", "Host: localhost:" + p + "\r\n", true},
        {"localhost in capitals", "Host: LocalHost:" + p + "\r\n", true},
        {"IPv6 loopback", "Host: [::1]:" + p + "\r\n", true},
        {"a rebound name", "Host: attacker.example:" + p + "\r\n", false},
        {"a rebound name, header in lower case", "host: attacker.example:" + p + "\r\n", false},
        {"our address without the port", "Host: 127.0.0.1\r\n", true},
        {"a rebound name without the port", "Host: attacker.example\r\n", false},
        {"our address, another port", "Host: 127.0.0.1:" + std::to_string(port + 1) + "\r\n", false},
        {"localhost with a dot", "Host: localhost.:" + p + "\r\n", false},
        {"empty host", "Host: \r\n", false},
        {"a page elsewhere", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://attacker.example\r\n", false},
        {"a sandboxed page", "Host: 127.0.0.1:" + p + "\r\nOrigin: null\r\n", false},
        {"our origin over https", "Host: 127.0.0.1:" + p + "\r\nOrigin: https://127.0.0.1:" + p + "\r\n", false},
        {"our own origin", "Host: 127.0.0.1:" + p + "\r\nOrigin: http://127.0.0.1:" + p + "\r\n", true},
        {"cross-site fetch", "Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: cross-site\r\n", false},
        {"same-site fetch", "Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: same-site\r\n", false},
        {"same-origin fetch", "Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: same-origin\r\n", true},
        {"typed into the address bar", "Host: 127.0.0.1:" + p + "\r\nSec-Fetch-Site: none\r\n", true},
    };
    for (const Case& c : cases) {
        // The counter runs on over all cases, so only the difference tells whether this request
        // reached the action.
        int before = ctrl.served;
        EXPECT_EQ(rawExchange(port, "GET /ctrl/x HTTP/1.1\r\n" + c.headers + "\r\n"), c.allowed ? ok : k403)
            << c.what;
        // A refused request never reaches the action.
        EXPECT_EQ(ctrl.served - before, c.allowed ? 1 : 0) << c.what;
    }
    // Static files are refused the same way; curl as a browser would send.
    EXPECT_EQ(curl(base, url("/www/small.txt"), "-H 'Origin: http://attacker.example'").code, 403);
    // A Host given with -H replaces the one curl would send itself, although the connection still
    // goes to 127.0.0.1.
    EXPECT_EQ(curl(base, url("/www/small.txt"), "-H 'Host: attacker.example'").code, 403);
    EXPECT_EQ(curl(base, "http://localhost:" + p + "/www/small.txt").body, "hello, static world\n");
    EXPECT_EQ(curl(base, url("/www/small.txt")).body, "hello, static world\n");
}

// ---------------------------------------------------------------- idle clients

// Raises the soft descriptor limit for tests that hold many client sockets
// above kHighFd; false when the hard limit does not allow it.
bool raiseFdLimit(rlim_t need) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
    // A limit that is already high enough is left alone. Otherwise only the soft limit rises,
    // which needs no privilege up to the hard limit, and it stays raised for the rest of the
    // process.
    if (rl.rlim_cur >= need) return true;
    if (rl.rlim_max < need) return false;
    rl.rlim_cur = need;
    return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}

// A connected client socket moved to a descriptor at or above `high`, so
// that the server's own descriptors stay low.
int highClient(int port, int high) {
    int s = connectTo(port);
    if (s < 0) return -1;
    // Takes the lowest free number from `high` upwards. The connection lives on in the duplicate
    // when the original is closed; -1 comes back when there is none to be had.
    int fd = fcntl(s, F_DUPFD_CLOEXEC, high);
    close(s);
    return fd;
}

// The peer has closed (or reset) the connection, without waiting.
bool closedByServer(int fd) {
    // Takes one byte off the socket if there is one, and then reports the connection as open. It
    // can be asked again after a close: recv() does not go back to EAGAIN once the stream has
    // ended.
    char b;
    ssize_t r = recv(fd, &b, 1, MSG_DONTWAIT);
    return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Changes the process-wide setting for one scope. The destructor restores it even when a failed
// ASSERT leaves the test early, so that later tests do not inherit the short time-out.
struct HeaderTimeoutSetting {
    explicit HeaderTimeoutSetting(int ms) : saved(engineSettings().httpHeaderTimeoutMs) {
        engineSettings().httpHeaderTimeoutMs = ms;
    }
    ~HeaderTimeoutSetting() { engineSettings().httpHeaderTimeoutMs = saved; }
    int saved;
};

TEST_F(HttpServerTest, IdleConnectionsNeitherLockOutRequestsNorStay) {
    const int kIdle = 200;
    const int kHighFd = 1100;
    TAVIK_NEED(raiseFdLimit(kHighFd + kIdle + 64), "a descriptor limit of " << kHighFd + kIdle + 64);
    // In place before the server starts. Three seconds leave room for the wait of 1.2 seconds
    // further down, so that the idle connections are still there when the new request arrives.
    HeaderTimeoutSetting timeout(3000);
    startServer({&ctrl, &hold}, &def);
    ctrl.setReply([](HttpConnection*) { return std::string("ok"); });
    const std::string ok = "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: 2\r\n\r\nok";

    // A reader whose request is complete is not an idle connection.
    int reader = highClient(port, kHighFd + kIdle + 10);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(sendAll(reader, "GET /hold/x HTTP/1.0\r\n\r\n"));
    // Enough never-finished requests to fill the loop's socket table.
    std::vector<int> idle;
    for (int i = 0; i < kIdle; ++i) {
        int fd = highClient(port, kHighFd + i);
        ASSERT_GE(fd, 0);
        // The result is not checked: once the table is full the server closes some of these
        // clients at once, and the send may fail. The missing blank line is what keeps the others
        // idle.
        sendAll(fd, "GET /ctrl/x HTTP/1.0\r\nHost: 127.0.0.1\r\n");
        idle.push_back(fd);
    }
    ASSERT_TRUE(eventually([&] { return hold.served == 1; }));
    // The table is full of them; once they have waited a moment, a new
    // request is answered in place of one of them.
    ASSERT_TRUE(eventually([&] {
        // The server's own count and the clients it closed have to add up to 201, the idle ones
        // and the reader. Until then some clients are still waiting to be accepted.
        int closed = 0;
        for (int fd : idle) closed += closedByServer(fd);
        return connections() + closed == kIdle + 1;
    }));
    usleep(1200 * 1000);
    // The table has no free place at this point, so an answer is possible only if the server gives
    // up one of the idle connections for it.
    EXPECT_EQ(rawExchange(port, "GET /ctrl/x HTTP/1.0\r\n\r\n"), ok);
    EXPECT_EQ(curl(base, url("/ctrl/x")).body, "ok");
    // When the time-out has passed, every idle one is closed; the reader
    // stays.
    EXPECT_TRUE(eventually([&] {
        for (int fd : idle)
            if (!closedByServer(fd)) return false;
        return true;
    }));
    // The one left is the reader. Its header was complete, so the header time-out does not apply
    // to it however long it waits.
    EXPECT_TRUE(eventually([&] { return connections() == 1; }));
    EXPECT_FALSE(closedByServer(reader));
    EXPECT_EQ(hold.destroyed, 0);
    for (int fd : idle) close(fd);
    close(reader);
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
}

// Every one of a thousand clients that connect at the same moment gets its
// answer or is refused at once; none is left waiting.
TEST_F(HttpServerTest, ThousandSimultaneousRequestsAnsweredOrRefused) {
    const int kClients = 1000;
    const int kHighFd = 1100;
    TAVIK_NEED(raiseFdLimit(kHighFd + kClients + 64), "a descriptor limit of " << kHighFd + kClients + 64);
    startServer({&fileAction}, nullptr);
    const std::string answer = "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: 20\r\n\r\nhello, static world\n";
    const std::string request = "GET /www/small.txt HTTP/1.0\r\n\r\n";
    // A client goes from connecting to sent to done. What is in `got` at the end tells an answered
    // client from a refused one.
    struct Client {
        int fd = -1;
        bool sent = false;
        bool done = false;
        std::string got;
    };
    std::vector<Client> clients(kClients);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (Client& c : clients) {
        // Non-blocking, so that the loop does not wait for one connect before starting the next,
        // and the thousand reach the server almost together.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        int r = connect(s, (struct sockaddr*)&a, sizeof(a));
        ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << strerror(errno);
        c.fd = fcntl(s, F_DUPFD_CLOEXEC, kHighFd);
        ASSERT_GE(c.fd, kHighFd);
        close(s);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int left = kClients;
    while (left > 0 && std::chrono::steady_clock::now() < deadline) {
        std::vector<struct pollfd> pf;
        // Runs parallel to pf: poll() knows only descriptors, and entry i here is the client of
        // pf[i]. Both are rebuilt on each round without the clients that are done.
        std::vector<Client*> who;
        for (Client& c : clients) {
            if (c.done) continue;
            // Waits for room to write until the request is out, which also covers the connect
            // still under way, and then for the answer.
            pf.push_back({c.fd, (short)(c.sent ? POLLIN : POLLOUT), 0});
            who.push_back(&c);
        }
        if (poll(pf.data(), pf.size(), 200) <= 0) continue;
        for (size_t i = 0; i < pf.size(); ++i) {
            Client& c = *who[i];
            if (pf[i].revents == 0) continue;
            if (!c.sent) {
                // A refused client often shows up here, as an error of send(). It is then done
                // with nothing received, which counts as refused below.
                ssize_t n = send(c.fd, request.data(), request.size(), MSG_NOSIGNAL);
                if (n == (ssize_t)request.size()) c.sent = true;
                else if (n < 0 && errno != EAGAIN) c.done = true;
            } else {
                char buf[512];
                ssize_t n = recv(c.fd, buf, sizeof(buf), 0);
                if (n > 0) c.got.append(buf, (size_t)n);
                else if (n == 0 || errno != EAGAIN) c.done = true;
            }
            // Counted once for each client, since those that are done are left out of the next
            // round.
            if (c.done) left--;
        }
    }
    int answered = 0, refused = 0;
    for (Client& c : clients) {
        // Only the complete answer counts as answered and only an empty one as refused. An answer
        // cut off halfway is neither, so the sum below falls short of 1000.
        if (c.done && c.got == answer) answered++;
        else if (c.done && c.got.empty()) refused++;
        close(c.fd);
    }
    EXPECT_EQ(left, 0) << "clients left waiting";
    EXPECT_EQ(answered + refused, kClients) << "clients with a partial answer";
    // Without this lower bound a server that refused everybody would pass the test.
    EXPECT_GT(answered, EventLooper::kMaxSockets / 2);
    printf("burst of %d: %d answered, %d refused\n", kClients, answered, refused);
    EXPECT_TRUE(eventually([&] { return connections() == 0; }));
    EXPECT_EQ(curl(base, url("/www/small.txt")).body, "hello, static world\n");
}

// ---------------------------------------------------------------- binding

// An interface with a non-loopback address of this machine: a dummy link,
// or a veth pair where the dummy type is missing. Only inside the private
// network namespace of scripts/netns, and only as (namespace) root.
class LocalInterface {
public:
    bool add(const std::string& address) {
        // Links are changed only for root and only when the script has marked its namespace, so a
        // plain run as root does not touch the machine's own network. False lets the caller give
        // up the test.
        const char* inNs = getenv("TAVIK_IN_NETNS");
        if (geteuid() != 0 || inNs == nullptr || strcmp(inNs, "1") != 0) return false;
        // The pid keeps the names of parallel runs apart. At most 3 + 6 characters, or one more
        // for the peer, stay within Linux's limit of 15 for an interface name.
        name = "tvk" + std::to_string(getpid() % 1000000);
        std::string q = " 2>/dev/null";
        added = system(("ip link add " + name + " type dummy" + q).c_str()) == 0;
        if (!added) {
            added = system(("ip link add " + name + " type veth peer name " + name + "p" + q).c_str()) == 0;
            // A veth end has a carrier only while its peer is up too. The (void)! drops the result
            // of system() without a compiler warning.
            if (added) (void)!system(("ip link set " + name + "p up" + q).c_str());
        }
        if (!added) return false;
        return system(("ip addr add " + address + "/32 dev " + name + q).c_str()) == 0 &&
               system(("ip link set " + name + " up" + q).c_str()) == 0;
    }
    ~LocalInterface() {
        // `added` is set as soon as the link exists, so it is removed even when giving it the
        // address failed. Deleting one end of a veth pair removes the other as well.
        if (added) (void)!system(("ip link del " + name + " 2>/dev/null").c_str());
    }
    std::string name;
    bool added = false;
};

TEST_F(HttpServerTest, NonLoopbackAddressRefusedByDefault) {
    const char* kAddress = "10.253.0.1";
    LocalInterface link;
    TAVIK_NEED(link.add(kAddress), "root inside scripts/netns, for a dummy link");
    // The test is about the default, so it first makes sure that no earlier test has left another
    // address in the settings.
    ASSERT_EQ(engineSettings().httpBindAddress, "127.0.0.1");

    ctrl.setReply([](HttpConnection*) { return std::string("ok"); });
    bool ok = false;
    ASSERT_TRUE(looper.run([&] {
        server = new HttpServer(&looper);
        server->addAction(&ctrl);
        ok = server->start(0);  // the bind address comes from the settings
        port = server->getLocalPort();
    }));
    ASSERT_TRUE(ok);
    int fd = connectTo(port, kAddress);
    // Saved before any other call can change it. ECONNREFUSED shows that the address exists and
    // was reached but has no listener there; a missing address would give another error or a
    // time-out.
    int err = errno;
    EXPECT_LT(fd, 0);
    EXPECT_EQ(err, ECONNREFUSED);
    if (fd >= 0) close(fd);
    EXPECT_EQ(curl(base, url("/ctrl/x")).body, "ok");
    stopServer();

    // The setting opens it up: the same address then answers.
    engineSettings().httpBindAddress = "0.0.0.0";
    ASSERT_TRUE(looper.run([&] {
        server = new HttpServer(&looper);
        server->addAction(&ctrl);
        ok = server->start(0);
        port = server->getLocalPort();
    }));
    // Put back right after the start and before the next ASSERT, which could leave the test with
    // the wide setting still in force for the tests that follow.
    engineSettings().httpBindAddress = "127.0.0.1";
    ASSERT_TRUE(ok);
    fd = connectTo(port, kAddress);
    ASSERT_GE(fd, 0);
    // Sent without a Host header, so that the answer depends on the bind address alone.
    ASSERT_TRUE(sendAll(fd, "GET /ctrl/x HTTP/1.0\r\n\r\n"));
    std::string out;
    EXPECT_TRUE(readToClose(fd, &out));
    close(fd);
    EXPECT_EQ(out, "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Length: 2\r\n\r\nok");
}

}  // namespace
