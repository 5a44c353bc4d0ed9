// The tracker's replies as the engine reads them: the whole engine (its
// worker, started as the application starts it) joins stream 101 through a
// tracker played by this target on loopback UDP, and every reply kind the
// tracker client reads (CONNECT RSP with key exchange, chunk-window record,
// PAT and PMT, key list or time-shift key, peer list, pause and error bits;
// REPORT RSP; KILL) arrives on the engine's real UDP socket and goes through
// the worker's dispatch. Each input starts from a fresh join (live, or time
// shift when the first byte's bit 0 is set) whose CONNECT the tracker has
// read.
//
// The fuzzer cannot make what the engine decrypts, so most replies are
// given in the clear and encrypted here, the way the operator's tracker
// does: the key-exchange item's block with the session key that its server
// random gives together with the CONNECT's nonce, and the key list (or the
// time-shift key) with the session key of the reply (CONNECT RSP) or of
// the session (REPORT RSP). Peer-list addresses are put on 127.0.0.1.
//
// Input: an options byte, then operations, each an operation byte and its
// fields:
//   op & 3 == 0: a reply in the clear (u16 length mod 1501, the bytes),
//                encrypted as above;
//   op & 3 == 1: a datagram sent as it is (u16 length, the bytes), from a
//                stranger's address when op & 32;
//     both: op & 4 puts the stream id, op & 8 the payload length, op & 16
//     the session id the engine holds for the tracker (REPORT RSP, KILL).
//   op & 3 == 2: the engine's REPORT timer fires (a REPORT goes out when
//                the session stands);
//   op & 3 == 3: a speed sample (two u16, scaled) for the next REPORT.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "enginesettings.h"
#include "fuzzinput.h"
#include "fuzzquiet.h"
#include "fuzzsockets.h"
#include "main.h"
#include "psocket.h"
#include "simcrypto.h"
#include "simwire.h"
#include "streamerworker.h"
#include "trackerclient.h"

namespace {

const uint16_t kStream = 101;

// Runs closures on the worker's thread: one end of a socket pair watched
// by the worker's loop, registered before the loop starts.
class WorkerHook : public PSocket {
public:
    explicit WorkerHook(EventLooper* looper) : PSocket(looper) {}
    bool open() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return false;
        m_wake = fds[1];
        attach(fds[0], 0, 0);
        setSelfEvt(true);
        return addEvent(EVENT_READ);
    }
    bool onSockRead() override {
        char b[64];
        while (::recv(getFd(), b, sizeof(b), MSG_DONTWAIT) > 0) {
        }
        std::lock_guard<std::mutex> g(m_mu);
        if (m_fn != nullptr) {
            (*m_fn)();
            m_fn = nullptr;
            m_cv.notify_one();
        }
        return true;
    }
    void run(const std::function<void()>& fn) {
        std::unique_lock<std::mutex> lk(m_mu);
        m_fn = &fn;
        if (::send(m_wake, "x", 1, MSG_NOSIGNAL) != 1) abort();
        m_cv.wait(lk, [&] { return m_fn == nullptr; });
    }

private:
    int m_wake = -1;
    std::mutex m_mu;
    std::condition_variable m_cv;
    const std::function<void()>* m_fn = nullptr;
};

struct Rig {
    StreamerWorker* worker = nullptr;
    WorkerHook* hook = nullptr;
    SimSecrets secrets;
    int trackerFd = -1, strangerFd = -1;
    uint16_t trackerPort = 0, strangerPort = 0, enginePort = 0;
    bool ok = false;

    Rig() {
        trackerFd = fuzzBindLoopback(SOCK_DGRAM, &trackerPort);
        strangerFd = fuzzBindLoopback(SOCK_DGRAM, &strangerPort);
        if (trackerFd < 0 || strangerFd < 0) return;
        EngineSettings& s = engineSettings();
        s.httpPort = 0;
        s.clipServerHost = "127.0.0.1";
        worker = StreamerWorker::getInstance();
        hook = new WorkerHook(worker);
        if (!hook->open()) return;
        std::string tracker = "127.0.0.1:" + std::to_string(trackerPort);
        if (!startLivestreamer("127.0.0.1:1", tracker.c_str(), "127.0.0.1:1", "fuzz-user", "fuzz-key")) return;
        setLogLevel(LOG_LEVEL_ERROR + 1);
        int64_t end = monotonicMs() + 10000;
        while (!worker->getStatus().initialised && monotonicMs() < end) sched_yield();
        enginePort = worker->getStatus().udpPort;
        ok = enginePort != 0;
    }
};

Rig* rig() {
    static Rig* r = new Rig();
    return r;
}

// What the tracker knows of the engine's session.
struct Session {
    bool timeShift = false;
    uint64_t nonce = 0;
    uint8_t key[16] = {};     // the session key agreed last
    uint8_t offered[16] = {};  // the one the last CONNECT RSP carried
};

// Encrypts a reply given in the clear, item by item as its flags announce;
// stops at the first item that does not fit.
void encryptReply(Rig* r, Session* s, uint8_t* d, size_t len) {
    if (len < kSimHeaderSize) return;
    uint8_t type = d[0];
    uint16_t flags = simGet16(d + 1);
    if (type != 1 && type != 5) return;
    bool connect = type == 1;
    const uint8_t* listKey = s->key;
    size_t pos = kSimHeaderSize;
    if (connect && (flags & 0x0010)) {
        if (pos + 2 > len) return;
        size_t n = simGet16(d + pos);
        if (pos + 2 + n > len) return;
        if (n >= 28) {
            uint8_t* item = d + pos + 2;
            simSessionKey(r->secrets, s->nonce, item, s->offered);
            simAes(s->offered, item + 12, item + 12, 16, true);
            listKey = s->offered;
        }
        pos += 2 + n;
    }
    if (flags & 0x0004) pos += 28;
    if (connect && (flags & 0x0008)) pos += 376;
    if (flags & 0x0100) {
        if (s->timeShift) {
            if (pos + 20 > len) return;
            simAes(listKey, d + pos + 4, d + pos + 4, 16, true);
            pos += 20;
        } else {
            if (pos + 2 > len) return;
            size_t n = simGet16(d + pos);
            if (pos + 2 + n > len) return;
            simAes(listKey, d + pos + 2, d + pos + 2, n / 16 * 16, true);
            pos += 2 + n;
        }
    }
    if (flags & 0x0002) {
        if (pos + 2 > len) return;
        size_t n = simGet16(d + pos);
        if (pos + 2 + n > len) return;
        for (size_t e = pos + 2; e + 7 <= pos + 2 + n; e += 7) {
            static const uint8_t kLoopback[4] = {127, 0, 0, 1};
            memcpy(d + e, kLoopback, 4);
        }
    }
}

// Sends and waits until the engine has read the datagram.
void deliver(Rig* r, int fromFd, const uint8_t* d, size_t len) {
    uint64_t before = r->worker->getStatus().datagramsIn;
    fuzzSendTo(fromFd, d, len, r->enginePort);
    int64_t end = monotonicMs() + 2000;
    while (r->worker->getStatus().datagramsIn == before && monotonicMs() < end) sched_yield();
}

// A fresh join; false when no CONNECT came.
bool join(Rig* r, Session* s) {
    r->hook->run([&] { r->worker->stopStream(); });
    fuzzDrain(r->trackerFd);
    fuzzDrain(r->strangerFd);
    r->hook->run([&] { r->worker->startStream(kStream, "127.0.0.1", r->trackerPort, s->timeShift, s->timeShift); });
    uint8_t buf[2048];
    int64_t end = monotonicMs() + 5000;
    while (monotonicMs() < end) {
        int n = fuzzReceive(r->trackerFd, buf, sizeof(buf), 1000, nullptr);
        SimHeader h;
        SimReader rd;
        uint16_t version;
        uint8_t type;
        const uint8_t* block;
        size_t blockLen;
        SimIdentity id;
        if (n <= 0 || !rd.open(buf, (size_t)n, &h) || h.type != 0) continue;
        if (!rd.u16(&version) || !rd.u8(&type) || !rd.lengthBuf(&block, &blockLen)) continue;
        if (!simReadIdentity(r->secrets, block, blockLen, &id)) continue;
        s->nonce = id.nonce[id.selector];
        return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    if (size < 1 || size > 65536) return 0;
    Rig* r = rig();
    if (!r->ok) return 0;
    FuzzInput in = {data, size};
    Session s;
    s.timeShift = (in.u8() & 1) != 0;
    if (!join(r, &s)) abort();  // the engine did not send CONNECT
    uint8_t buf[1600];
    for (int ops = 0; ops < 32 && in.n > 0; ++ops) {
        uint8_t op = in.u8();
        switch (op & 3) {
            case 0:
            case 1: {
                size_t want = in.u16() % 1501, len = 0;
                while (len < want && in.n > 0) buf[len++] = in.u8();
                if (len >= kSimHeaderSize) {
                    if (op & 4) simPut16(buf + 5, kStream);
                    if (op & 8) simPut16(buf + 3, (uint16_t)(len - kSimHeaderSize));
                    if (op & 16) simPut64(buf + 7, r->worker->getStatus().trackerSessionId);
                }
                bool wasConnected = r->worker->getStatus().trackerConnected;
                if ((op & 3) == 0) encryptReply(r, &s, buf, len);
                deliver(r, (op & 3) == 1 && (op & 32) ? r->strangerFd : r->trackerFd, buf, len);
                if (!wasConnected && r->worker->getStatus().trackerConnected) memcpy(s.key, s.offered, 16);
                break;
            }
            case 2:
                r->hook->run([&] { r->worker->trackerClient().onTimer(TrackerClient::TIMER_REPORT); });
                break;
            default: {
                unsigned out = (unsigned)in.u16() * 100, inSpeed = (unsigned)in.u16() * 100;
                r->hook->run([&] { r->worker->trackerClient().addSpeedSample(out, inSpeed); });
                break;
            }
        }
        fuzzDrain(r->trackerFd);
        fuzzDrain(r->strangerFd);
    }
    return 0;
}
