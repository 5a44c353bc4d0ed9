// engine-host against the simulator's tracker and source, each behind a
// relay (udprelay.h) that the engine takes for the server itself: the test
// sends datagrams from the tracker's and the source's own addresses, made
// from what those servers really sent in the running session (its stream
// and session ids included).
//
// - Mutated copies of those datagrams never end or stop the stream: only a
//   bare KILL of the session does, and the mutations that would make one
//   are left out (nothing on the wire tells it from the tracker's; README,
//   limits).
// - A flood of bad datagrams costs a few log lines, not one per datagram.
// - The scheduling setting takes effect: the source sees the requests of
//   the rules chosen.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "closedport.h"
#include "swarmharness.h"
#include "udprelay.h"

namespace {

typedef std::vector<uint8_t> Bytes;
const uint16_t kStream = 101;
const uint8_t kLiveTypes[] = {0, 1, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 21, 22};

uint16_t get16(const Bytes& b, size_t at) { return (uint16_t)(b[at] | b[at + 1] << 8); }
void put16(Bytes* b, size_t at, uint16_t v) {
    (*b)[at] = (uint8_t)v;
    (*b)[at + 1] = (uint8_t)(v >> 8);
}

// A mutated copy of a real datagram, as a fuzzer makes them: one to three
// changes (a bit, a byte, the type, the flags, the length, a copied span,
// bytes cut or added), and mostly a payload length that fits the result,
// so that the datagram gets past the first check.
Bytes mutate(const Bytes& seed, std::mt19937& rng) {
    Bytes b = seed;
    auto pick = [&rng](size_t n) { return n == 0 ? 0 : (size_t)(rng() % n); };
    int changes = 1 + (int)pick(3);
    for (int i = 0; i < changes && !b.empty(); ++i) {
        switch (pick(7)) {
            case 0:
                b[pick(b.size())] ^= (uint8_t)(1u << pick(8));
                break;
            case 1:
                b[pick(b.size())] = (uint8_t)rng();
                break;
            case 2:
                b[0] = kLiveTypes[pick(sizeof(kLiveTypes))];
                break;
            case 3:
                if (b.size() >= 3) put16(&b, 1, pick(2) ? (uint16_t)rng() : 0);
                break;
            case 4:
                b.resize(pick(b.size() + 1));
                break;
            case 5:
                for (size_t n = 1 + pick(64); n > 0 && b.size() < 1500; --n) b.push_back((uint8_t)rng());
                break;
            case 6: {
                size_t from = pick(b.size()), to = pick(b.size()), n = pick(32);
                for (size_t k = 0; k < n && from + k < b.size() && to + k < b.size(); ++k) b[to + k] = b[from + k];
                break;
            }
        }
    }
    if (b.size() >= 15 && pick(4) != 0) put16(&b, 3, (uint16_t)(b.size() - 15));
    return b;
}

// A bare KILL or LEAVE header: what the tracker or a source sends to end a
// session. Nothing tells a mutation that makes one from the real thing.
bool isBareEnd(const Bytes& b) {
    return b.size() == 15 && (b[0] == 14 || b[0] == 12) && get16(b, 1) == 0 && get16(b, 3) == 0;
}

// engine-host's output: status lines, log lines and the control port.
class Engine {
public:
    explicit Engine(const std::vector<std::string>& argv) : child_(argv) {}
    void pump() {
        for (const std::string& line : child_.availableLines()) {
            if (line.compare(0, 7, "engine:") == 0) {
                status_ = line;
            } else if (line[0] == '[') {
                logLines_++;
                if (line.find(" killed") != std::string::npos || line.find("kill from") != std::string::npos)
                    killed_ = true;
                for (const std::string& w : watched_)
                    if (line.find(w) != std::string::npos) seen_.push_back(line);
            }
            size_t at = line.find("control http://127.0.0.1:");
            if (at != std::string::npos) httpPort_ = atoi(line.c_str() + at + 25);
        }
    }
    void watch(const std::string& text) { watched_.push_back(text); }
    // The log lines that held a watched text, in order.
    const std::vector<std::string>& seen() {
        pump();
        return seen_;
    }
    int64_t logLines() {
        pump();
        return logLines_;
    }
    const std::string& status() {
        pump();
        return status_;
    }
    int httpPort() {
        pump();
        return httpPort_;
    }
    bool killed() {
        pump();
        return killed_;
    }
    ChildProcess& child() { return child_; }

private:
    ChildProcess child_;
    std::string status_;
    int64_t logLines_ = 0;
    bool killed_ = false;
    int httpPort_ = 0;
    std::vector<std::string> watched_, seen_;
};

// A player reading the engine's TS output.
class Reader {
public:
    bool open(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = loopbackAddress(port);
        const std::string req = "GET /ctrl/play?streamid=101&getdata=1 HTTP/1.0\r\n\r\n";
        return fd_ >= 0 && connect(fd_, (struct sockaddr*)&sa, sizeof(sa)) == 0 &&
               send(fd_, req.data(), req.size(), MSG_NOSIGNAL) == (ssize_t)req.size();
    }
    ~Reader() {
        if (fd_ >= 0) close(fd_);
    }
    // Reads what is there (waiting up to `ms`); false once the engine has
    // closed the connection.
    bool read(int ms) {
        struct pollfd p = {fd_, POLLIN, 0};
        if (closed_ || poll(&p, 1, ms) <= 0) return !closed_;
        char buf[65536];
        ssize_t n = recv(fd_, buf, sizeof(buf), MSG_DONTWAIT);
        if (n == 0) closed_ = true;
        if (n > 0) bytes_ += n;
        return !closed_;
    }
    int64_t bytes() const { return bytes_; }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    int64_t bytes_ = 0;
    bool closed_ = false;
};

class HostileDatagramsTest : public ::testing::Test {
protected:
    // The simulator, the two relays and engine-host (with `config`, if any,
    // as its settings file), the engine reading the source's stream; what
    // ran before is stopped first.
    void startAll(const std::string& config = "") {
        stopAll();
        sim_.reset(new SwarmSim());
        trackerRelay_.reset(new UdpRelay());
        sourceRelay_.reset(new UdpRelay());
        reader_.reset(new Reader());
        ASSERT_TRUE(trackerRelay_->ok() && sourceRelay_->ok());
        sim_->listSources = false;
        std::string error;
        ASSERT_TRUE(sim_->start({}, &error)) << error;
        trackerRelay_->start(sim_->tracker().port());
        sourceRelay_->start(sim_->source().port());
        SwarmSim* sim = sim_.get();
        uint16_t listedAt = sourceRelay_->port();
        sim_->loop().post([sim, listedAt] {
            sim->tracker().addListedPeer(kStream, htonl(INADDR_LOOPBACK), listedAt, sim->source().peerType());
        });
        std::vector<std::string> argv = {std::string(TAVIK_BIN_DIR) + "/engine-host", "--stun", "127.0.0.1:1",
                                         "--tracker", "127.0.0.1:" + std::to_string(trackerRelay_->port()),
                                         "--http-port", "0", "--stream", std::to_string(kStream)};
        if (!config.empty()) {
            std::string path = std::string(TAVIK_TEST_BUILD_DIR) + "/hostile-" + std::to_string(getpid()) + ".conf";
            std::ofstream(path) << config;
            argv.insert(argv.begin(), {"/usr/bin/env", "TAVIK_ENGINE_CONFIG=" + path});
        }
        engine_.reset(new Engine(argv));
        engine_->watch("scheduling");
        engine_->watch("more lines like");
        ASSERT_TRUE(waitUntil([this] { return engine_->httpPort() > 0; }, waitMs(10000)));
        ASSERT_TRUE(reader_->open(engine_->httpPort()));
    }
    void stopAll() {
        if (engine_) engine_->child().terminate(10000);
        engine_.reset();
        if (sim_) sim_->stop();
        reader_.reset();
        trackerRelay_.reset();
        sourceRelay_.reset();
        sim_.reset();
    }
    void TearDown() override { stopAll(); }
    // Reads the stream and the engine's output for `ms`.
    void follow(int ms) {
        int64_t end = monotonicMs() + ms;
        while (monotonicMs() < end) {
            reader_->read(20);
            engine_->pump();
        }
    }
    // Playing, with the tracker's REPORT answered at least once and the
    // source's chunks, CONNECT OK and answers captured.
    void waitStreaming() {
        int64_t end = monotonicMs() + waitMs(30000);
        while (monotonicMs() < end && !(reader_->bytes() > 0 && trackerRelay_->capturedType(5) &&
                                        sourceRelay_->capturedType(1) && sourceRelay_->capturedType(9)))
            follow(100);
        ASSERT_GT(reader_->bytes(), 0) << engine_->status();
        ASSERT_TRUE(trackerRelay_->capturedType(5)) << "no REPORT RSP seen";
        ASSERT_TRUE(sourceRelay_->capturedType(9)) << "no chunk seen";
    }

    std::unique_ptr<SwarmSim> sim_;
    std::unique_ptr<UdpRelay> trackerRelay_, sourceRelay_;
    std::unique_ptr<Engine> engine_;
    std::unique_ptr<Reader> reader_;
};

TEST_F(HostileDatagramsTest, MutatedTrackerAndSourceDatagramsNeverStopTheStream) {
    startAll();
    waitStreaming();
    std::vector<Bytes> fromTracker = trackerRelay_->captured(), fromSource = sourceRelay_->captured();
    std::mt19937 rng(20240917);
    const int kDatagrams = 30000;
    int64_t logBefore = engine_->logLines(), start = monotonicMs();
    for (int sent = 0; sent < kDatagrams;) {
        for (int burst = 0; burst < 100; ++burst, ++sent) {
            bool tracker = (rng() & 1) != 0;
            const std::vector<Bytes>& seeds = tracker ? fromTracker : fromSource;
            Bytes b;
            do b = mutate(seeds[rng() % seeds.size()], rng);
            while (isBareEnd(b));
            (tracker ? trackerRelay_ : sourceRelay_)->sendToEngine(b);
        }
        follow(20);
        if (engine_->killed()) break;
    }
    int64_t during = monotonicMs() - start;
    int64_t bytesAfter = reader_->bytes();
    follow(4000);
    printf("[ figures  ] %d mutated datagrams in %lld ms; %lld log lines\n", kDatagrams, (long long)during,
           (long long)(engine_->logLines() - logBefore));
    EXPECT_FALSE(engine_->killed()) << engine_->status();
    EXPECT_FALSE(reader_->closed()) << "the engine closed the player's connection";
    EXPECT_GT(reader_->bytes(), bytesAfter) << "no stream in the 4 s after: " << engine_->status();
    EXPECT_NE(std::string::npos, engine_->status().find("tracker connected")) << engine_->status();
    EXPECT_NE(std::string::npos, engine_->status().find("killed 0")) << engine_->status();
}

// Each kind of bad datagram, sent many times over, is logged once and then
// counted; the count comes at the end of the interval (3 s here).
TEST_F(HostileDatagramsTest, FloodOfBadDatagramsCostsAFewLogLines) {
    startAll("log_repeat_ms = 3000\n");
    waitStreaming();
    std::vector<Bytes> chunks, reports;
    for (const Bytes& b : sourceRelay_->captured())
        if (b[0] == 9) chunks.push_back(b);
    for (const Bytes& b : trackerRelay_->captured())
        if (b[0] == 5) reports.push_back(b);
    Bytes badLength = chunks.front();
    put16(&badLength, 3, (uint16_t)(get16(badLength, 3) + 1));
    Bytes killWithItems = reports.front();
    killWithItems[0] = 14;
    Bytes connectOkAgain = sourceRelay_->captured().front();
    for (const Bytes& b : sourceRelay_->captured())
        if (b[0] == 1) connectOkAgain = b;
    Bytes upnpAnswer = chunks.front();
    upnpAnswer[0] = 22;
    struct Case {
        const char* name;
        UdpRelay* from;
        Bytes datagram;
    } cases[] = {
        {"a length that disagrees with the datagram", sourceRelay_.get(), badLength},
        {"a KILL carrying a reply's items", trackerRelay_.get(), killWithItems},
        {"the source's CONNECT OK once more", sourceRelay_.get(), connectOkAgain},
        {"a UPnP answer nobody waits for", sourceRelay_.get(), upnpAnswer},
    };
    const int kEach = 3000;
    for (const Case& c : cases) {
        follow(300);
        int64_t before = engine_->logLines();
        for (int sent = 0; sent < kEach; sent += 100) {
            for (int i = 0; i < 100; ++i) c.from->sendToEngine(c.datagram);
            follow(20);
        }
        follow(300);
        int64_t lines = engine_->logLines() - before;
        printf("[ figures  ] %s: %d datagrams, %lld log lines\n", c.name, kEach, (long long)lines);
        // The first line of each place the kind reaches (up to four), the
        // counts of the kinds before it as their interval ends, and what
        // the engine logs anyway meanwhile.
        EXPECT_LE(lines, 12) << c.name;
    }
    follow(3500);
    bool summarised = false;
    for (const std::string& line : engine_->seen())
        if (line.find("more lines like \"err packet\"") != std::string::npos) summarised = true;
    EXPECT_TRUE(summarised) << "no count of the datagrams left out of the log";
    EXPECT_FALSE(engine_->killed());
}

// A settings file's scheduling takes effect, as the source sees it: the
// classic rules fill a table of requests (up to 24 at an empty window) in
// one datagram; the swarm rules keep to source_max_requests. A misspelt
// value once meant classic.
TEST_F(HostileDatagramsTest, SchedulingSettingChangesTheRequestsTheSourceSees) {
    struct Case {
        const char* config;
        const char* line;  // the engine's own word for the rules
        int fewest, most;  // entries in the largest request the source got
    } cases[] = {
        {"scheduling = classic\n", "stream 101: classic scheduling", 9, 30},
        {"scheduling = swarm\nsource_max_requests = 3\n", "stream 101: swarm scheduling", 1, 3},
        // A misspelt value is refused: the default, swarm, with its cap.
        {"scheduling = clasic\nsource_max_requests = 3\n", "stream 101: swarm scheduling", 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        startAll(c.config);
        waitStreaming();
        follow(2000);
        int largest = sourceRelay_->largestFromEngine(8);
        printf("[ figures  ] %s: at most %d requests in one datagram to the source\n", c.line, largest / 9);
        ASSERT_GE(largest, 9);
        EXPECT_EQ(0, largest % 9) << "a request to a source is entries only";
        EXPECT_GE(largest / 9, c.fewest);
        EXPECT_LE(largest / 9, c.most);
        bool said = false;
        for (const std::string& line : engine_->seen()) said = said || line.find(c.line) != std::string::npos;
        EXPECT_TRUE(said) << c.line;
    }
}

}  // namespace
