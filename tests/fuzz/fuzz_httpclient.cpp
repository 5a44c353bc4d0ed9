// The engine's HTTP client (HttpRequest) against a server played by this
// target on loopback TCP: each input is one response (status line,
// headers, Content-Length, Transfer-Encoding, redirects, body), written
// after the request has been read, then the server closes. The receiver
// takes the body the way the engine's UPnP client does (appendHttpBody up
// to a cap) or in small reads, and deletes the request on its last event.
//
// Input: an options byte, a piece size (the response is written in pieces
// of that size, at most 64, each read before the next; 0: at once), then
// the response.
// Options: bit 0 POST instead of GET; bits 1-2 the Range asked (none, from
// 1000, 100 bytes from 0, 1 byte from 2^62); bit 3 small reads of 1 to 8
// bytes instead of appendHttpBody; bits 4-5 the body cap (64, 2048,
// 65536, none).
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <string>

#include "fuzzquiet.h"
#include "fuzzsockets.h"
#include "httprequest.h"
#include "runlooper.h"
#include "upnpccommand.h"

namespace {

class Receiver : public HttpCallback {
public:
    bool onHttpEvent(HttpRequest* req, int event) override {
        switch (event) {
            case HTTP_EVENT_HEADER:
                status = req->getStatusCode();
                if (status != 200 && status != 206) return finish(req);
                if ((size_t)req->getContentLength() > cap && req->getContentLength() >= 0) return finish(req);
                if ((int)strlen(req->getResponseHeader()) >= HttpRequest::kHeaderSize) abort();
                return true;
            case HTTP_EVENT_DATA:
                if (smallReads) {
                    char buf[8];
                    int n;
                    while ((n = req->readData(buf, 1 + (int)(body.size() % 8))) > 0) {
                        body.append(buf, (size_t)n);
                        if (body.size() > cap) return finish(req);
                    }
                    if (n < 0) return finish(req);
                    return true;
                }
                if (!appendHttpBody(req, &body, cap)) return finish(req);
                return true;
            default:
                if (event == HTTP_EVENT_COMPLETE && req->getContentLength() >= 0 &&
                    body.size() > (size_t)req->getContentLength())
                    abort();  // more body than announced
                return finish(req);
        }
    }
    bool finish(HttpRequest* req) {
        delete req;
        done = true;
        return false;
    }
    std::string body;
    size_t cap = 0;
    bool smallReads = false;
    int status = 0;
    std::atomic<bool> done{false};
};

struct Rig {
    RunLooper looper;
    Receiver receiver;
    int listenFd = -1;
    uint16_t port = 0;

    Rig() {
        signal(SIGPIPE, SIG_IGN);
        listenFd = fuzzBindLoopback(SOCK_STREAM, &port);
        looper.startLooper();
    }
};

Rig* rig() {
    static Rig* r = new Rig();
    return r;
}

const char kPostBody[] = "<s:Envelope><s:Body><u:GetExternalIPAddress/></s:Body></s:Envelope>";

// Reads the request (header and the POST body) or what comes within 1 s.
void readRequest(int fd, bool post) {
    std::string in;
    size_t want = std::string::npos;
    int64_t end = monotonicMs() + 1000;
    while (monotonicMs() < end) {
        size_t head = in.find("\r\n\r\n");
        if (head != std::string::npos && want == std::string::npos)
            want = head + 4 + (post ? sizeof(kPostBody) - 1 : 0);
        if (want != std::string::npos && in.size() >= want) return;
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) return;
        in.append(buf, (size_t)n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size < 2 || size > 65536) return 0;
    Rig* r = rig();
    if (r->listenFd < 0) return 0;
    uint8_t opts = data[0];
    // At most 64 pieces: each costs a turn of the loop.
    size_t piece = data[1] == 0 ? size : data[1];
    if (piece < size / 64) piece = size / 64;
    static const size_t kCaps[] = {64, 2048, 65536, (size_t)-1};
    Receiver& rx = r->receiver;
    rx.body.clear();
    rx.cap = kCaps[(opts >> 4) & 3];
    rx.smallReads = (opts & 8) != 0;
    rx.status = 0;
    rx.done = false;
    bool post = (opts & 1) != 0;
    int reqFd = -1;
    bool sent = false;
    r->looper.run([&] {
        HttpRequest* req = new HttpRequest(&r->looper);
        req->setCallback(&rx);
        std::string url = "http://127.0.0.1:" + std::to_string(r->port) + "/rootDesc.xml";
        static const int64_t kRanges[4][2] = {{0, 0}, {1000, 0}, {0, 100}, {(int64_t)1 << 62, 1}};
        bool ok;
        if (post) {
            ok = req->preparePost(url.c_str(), kPostBody, (int)sizeof(kPostBody) - 1) &&
                 req->addIntHeader("Content-Length", (int)sizeof(kPostBody) - 1) &&
                 req->addHeader("SOAPAction", "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"");
        } else {
            const int64_t* range = kRanges[(opts >> 1) & 3];
            ok = req->prepareGet(url.c_str(), range[0], range[1]);
        }
        sent = ok && req->send();
        if (!sent) {
            delete req;
            return;
        }
        reqFd = req->getFd();
    });
    if (!sent) abort();
    int conn = fuzzAccept(r->listenFd, 2000);
    if (conn < 0) abort();  // the request did not connect
    readRequest(conn, post);
    for (size_t off = 2; off < size && !rx.done; off += piece) {
        size_t n = size - off < piece ? size - off : piece;
        size_t at = 0;
        while (at < n) {
            ssize_t k = send(conn, data + off + at, n - at, MSG_NOSIGNAL);
            if (k <= 0) break;
            at += (size_t)k;
        }
        fuzzConsumed(r->looper, reqFd, 200);
    }
    shutdown(conn, SHUT_WR);
    // Every response ends in one last event once the server has closed.
    int64_t end = monotonicMs() + 5000;
    while (!rx.done) {
        if (monotonicMs() > end) {
            fprintf(stderr, "HTTP request still waiting after the server closed\n");
            abort();
        }
        sched_yield();
    }
    r->looper.run([] {});
    close(conn);
    return 0;
}
