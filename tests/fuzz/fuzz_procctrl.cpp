// Process-control frames as the master process sends them: the engine's
// ProcCtrlChannel connects to a master played by this target on loopback
// TCP, which writes the input as it is (frame headers, lengths, JSON
// payloads) and then closes. The receiver answers every greeting the way
// the engine's worker does. The first byte cuts the rest into pieces of
// that size (0: at once; at most 64 pieces), each read by the channel
// before the next is written, so that headers and payloads arrive split
// anywhere.
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <atomic>

#include "fuzzquiet.h"
#include "fuzzsockets.h"
#include "jsondocument.h"
#include "procctrlcallback.h"
#include "procctrlchannel.h"
#include "runlooper.h"

namespace {

// The worker's side: a greeting answered with the worker id, a frame of
// type 2 taken as the order to quit.
class Receiver : public ProcCtrlCallback {
public:
    bool onCtrlConnected(ProcCtrlChannel* ch, JsonDocument*) override {
        char text[64];
        int len = snprintf(text, sizeof(text), "{\"workerId\": %d}", ch->getWorkerId());
        ch->send(0, 0, text, len);
        return true;
    }
    void onCtrlClosed(ProcCtrlChannel*) override { closed = true; }
    bool onCtrlMessage(ProcCtrlChannel*, int type, unsigned, JsonDocument*) override {
        if (type == 2) quits++;
        return true;
    }
    std::atomic<bool> closed{false};
    int quits = 0;
};

struct Rig {
    RunLooper looper;
    Receiver receiver;
    ProcCtrlChannel* channel = nullptr;
    int listenFd = -1;
    uint16_t port = 0;
    bool started = false;

    Rig() {
        signal(SIGPIPE, SIG_IGN);
        listenFd = fuzzBindLoopback(SOCK_STREAM, &port);
        looper.startLooper();
        looper.run([&] {
            channel = new ProcCtrlChannel(&looper);
            channel->setCtrlCb(&receiver);
        });
    }

    // A new connection from the channel, accepted; -1 when none came.
    int connect() {
        receiver.closed = false;
        looper.run([&] {
            if (!started) channel->start("127.0.0.1", port, 7);
            else channel->doConnect();
            started = true;
        });
        return fuzzAccept(listenFd, 2000);
    }
};

Rig* rig() {
    static Rig* r = new Rig();
    return r;
}

void writeAll(int fd, const uint8_t* data, size_t size) {
    size_t off = 0;
    while (off < size) {
        ssize_t n = send(fd, data + off, size - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += (size_t)n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size < 1 || size > 65536) return 0;
    Rig* r = rig();
    if (r->listenFd < 0) return 0;
    int conn = r->connect();
    if (conn < 0) abort();  // the channel did not connect
    int chFd = -1;
    r->looper.run([&] { chFd = r->channel->getFd(); });
    // At most 64 pieces: each costs a turn of the loop.
    size_t piece = data[0] == 0 ? size : data[0];
    if (piece < size / 64) piece = size / 64;
    for (size_t off = 1; off < size && !r->receiver.closed; off += piece) {
        size_t n = size - off < piece ? size - off : piece;
        writeAll(conn, data + off, n);
        fuzzConsumed(r->looper, chFd, 200);
    }
    shutdown(conn, SHUT_WR);
    // The channel closes on the master's close at the latest.
    int64_t end = monotonicMs() + 5000;
    while (!r->receiver.closed) {
        if (monotonicMs() > end) {
            fprintf(stderr, "process-control channel still open after the master closed\n");
            abort();
        }
        char sink[4096];
        while (recv(conn, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
        }
        sched_yield();
    }
    r->looper.run([] {});
    close(conn);
    return 0;
}
