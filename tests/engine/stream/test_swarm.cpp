// Engines in a swarm, end to end on loopback: engine-host processes join
// the simulator's stream, fetch blocks from its test source and from each
// other, drop a peer that falls silent and try it again on the fail-count
// delay, fill their windows through 5 % loss at the source, and keep up
// with the live edge through 5 and 10 % loss.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <map>
#include <mutex>

#include "simwire.h"
#include "swarmharness.h"

namespace {

const uint16_t kStream = 101;

class SwarmTest : public ::testing::Test {
protected:
    void startSim(const std::vector<std::pair<std::string, std::string> >& extra = {}) {
        std::string error;
        ASSERT_TRUE(sim_.start(extra, &error)) << error;
    }
    EngineProcess* addEngine() {
        engines_.emplace_back(new EngineProcess(TAVIK_BIN_DIR, sim_.tracker().port(), kStream, sim_.stun().port()));
        return engines_.back().get();
    }
    // The engine holds every chunk from its play start up to `upTo`.
    bool filledTo(EngineProcess* e, int64_t upTo) {
        EngineFigures f = e->figures();
        return f.seen && f.end > f.start && f.finished >= upTo;
    }
    // Waits until the engine has placed its window and fetched everything
    // that existed then; returns false on the time-out.
    bool waitFilled(EngineProcess* e, int timeoutMs) {
        if (!waitUntil([&] { return e->figures().end > 0; }, timeoutMs)) return false;
        int64_t edge = (int64_t)sim_.edge();
        return waitUntil([&] { return filledTo(e, edge); }, timeoutMs);
    }
    void TearDown() override {
        for (auto& e : engines_) e->stop();
        sim_.stop();
    }

    SwarmSim sim_;
    std::vector<std::unique_ptr<EngineProcess> > engines_;
};

TEST_F(SwarmTest, OneEngineFillsItsWindowFromTheSource) {
    startSim();
    EngineProcess* e = addEngine();
    ASSERT_TRUE(waitFilled(e, 60000)) << e->lastLine();
    EngineFigures f = e->figures();
    EXPECT_GT(f.fromSources, 0) << e->lastLine();
    EXPECT_EQ(1, f.sources);
    SourceStats s = sim_.source().stats();
    EXPECT_EQ(1, s.connects);
    EXPECT_GE(s.chunksSent, f.finished - f.start - 64 * 8);
    // It keeps up with the live edge: requests past the edge are held by
    // the source and served as the chunks appear.
    int64_t later = (int64_t)sim_.edge() + (int64_t)(sim_.stream().chunksPerSecond() * 3);
    ASSERT_TRUE(waitUntil([&] { return (int64_t)sim_.edge() >= later; }, 10000));
    int64_t behind = (int64_t)(sim_.stream().chunksPerSecond() * 2);
    EXPECT_TRUE(waitUntil([&] { return filledTo(e, later - behind); }, 10000)) << e->lastLine();
    EXPECT_GT(sim_.source().stats().held, 0);
}

TEST_F(SwarmTest, FillsItsWindowWithFivePercentLossAtTheSource) {
    startSim({{"source-loss", "0.05"}, {"source-seed", "7"}});
    EngineProcess* e = addEngine();
    ASSERT_TRUE(waitFilled(e, 60000)) << e->lastLine();
    SourceStats s = sim_.source().stats();
    EXPECT_GT(s.dropped, 0);
    EXPECT_GT(s.chunksSent, 0);
}

// Reads an engine's TS output (a play request that asks for the data) as
// fast as it comes; body bytes only.
class OutputReader {
public:
    bool open(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)port);
        if (fd_ < 0 || connect(fd_, (struct sockaddr*)&a, sizeof(a)) != 0) return false;
        const char req[] = "GET /ctrl/play?streamid=101&getdata=1 HTTP/1.0\r\n\r\n";
        return send(fd_, req, sizeof(req) - 1, MSG_NOSIGNAL) == (ssize_t)sizeof(req) - 1;
    }
    ~OutputReader() {
        if (fd_ >= 0) close(fd_);
    }
    // Reads what arrives within `ms`.
    void readFor(int ms) {
        int64_t end = monotonicMs() + ms;
        char buf[65536];
        for (int64_t left; (left = end - monotonicMs()) > 0;) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, (int)left) <= 0) continue;
            ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) return;
            if (headerDone_) {
                body_ += n;
                continue;
            }
            header_.append(buf, (size_t)n);
            size_t at = header_.find("\r\n\r\n");
            if (at == std::string::npos) continue;
            headerDone_ = true;
            body_ += (int64_t)(header_.size() - at - 4);
        }
    }
    int64_t body() const { return body_; }

private:
    int fd_ = -1;
    bool headerDone_ = false;
    std::string header_;
    int64_t body_ = 0;
};

// A source that loses a share of its datagrams at random, as a lossy link
// would, and one engine read by a player: the engine delivers the stream at
// least as fast as it is produced, and its window keeps up with the live
// edge. Random loss is no sign that the source is past its capacity.
TEST(LossySourceTest, AnEngineKeepsUpThroughRandomLoss) {
    for (const char* loss : {"0.05", "0.10"}) {
        SwarmSim sim;
        std::string error;
        ASSERT_TRUE(sim.start({{"rate", "2000"}, {"source-loss", loss}, {"source-seed", "3"}}, &error))
            << error;
        EngineProcess e(TAVIK_BIN_DIR, sim.tracker().port(), kStream, sim.stun().port());
        ASSERT_TRUE(waitUntil([&] { return e.httpPort() != 0; }, 20000)) << e.lastLine();
        OutputReader reader;
        ASSERT_TRUE(reader.open(e.httpPort()));
        int64_t t0 = monotonicMs();
        // The engine's output is drained while reading: a full pipe would
        // stop it in its next log line.
        for (int i = 0; i < 150; ++i) {
            reader.readFor(100);
            e.drain();
        }
        double seconds = (double)(monotonicMs() - t0) / 1000;
        double delivered = (double)reader.body() / sim.stream().bytesPerSecond();
        // A player starts at the key chunk, 15-20 s behind the edge: an
        // engine that keeps up delivers that and the real time since.
        EXPECT_GE(delivered, seconds)
            << "loss " << loss << ": seconds of stream delivered in " << seconds << " s; " << e.lastLine();
        int64_t edge = (int64_t)sim.edge();
        int64_t behind = (int64_t)(sim.stream().chunksPerSecond() * 3);
        EXPECT_TRUE(waitUntil(
            [&] {
                EngineFigures f = e.figures();
                return f.seen && f.finished >= edge - behind;
            },
            10000))
            << "loss " << loss << ": behind the live edge; " << e.lastLine();
        EXPECT_GT(sim.source().stats().dropped, 0);
        e.stop();
        sim.stop();
    }
}

// A source with a finite upload rate sends no more than the rate allows
// (plus its bucket) and drops the rest; the engine asks again for what was
// dropped and still fills its window.
TEST_F(SwarmTest, ASourceWithAFiniteUploadRateDropsWhatIsPastIt) {
    const double kKbps = 2000;  // about 1.4 times the stream
    startSim({{"source-rate", "2000"}});
    EngineProcess* e = addEngine();
    ASSERT_TRUE(waitUntil([&] { return sim_.source().stats().chunksSent > 0; }, 20000)) << e->lastLine();
    SourceStats a = sim_.source().stats();
    int64_t aMs = monotonicMs();
    usleep(4000 * 1000);
    SourceStats b = sim_.source().stats();
    int64_t bMs = monotonicMs();
    // Bytes per ms times the ms between the readings, plus a full bucket
    // (100 ms of the rate).
    double allowed = kKbps / 8 * (double)(bMs - aMs + 100) + kKbps / 8 * 100;
    EXPECT_LE((double)(b.bytesSent - a.bytesSent), allowed);
    EXPECT_GT(b.rateDropped, 0) << "the window's first fill asks for more than the rate";
    EXPECT_TRUE(waitFilled(e, 90000)) << e->lastLine();
}

// With two sources listed, an engine connects to both and keeps taking
// chunks from each at the live edge, where either could take every new
// block alone.
TEST_F(SwarmTest, AnEngineUsesEverySourceListed) {
    startSim({{"sources", "2"}});
    EngineProcess* e = addEngine();
    ASSERT_TRUE(waitFilled(e, 60000)) << e->lastLine();
    EXPECT_EQ(2, e->figures().sources);
    std::vector<int64_t> before;
    for (auto& src : sim_.sources()) before.push_back(src->stats().chunksSent);
    auto everySourceSentMore = [&] {
        for (size_t i = 0; i < before.size(); ++i)
            if (sim_.sources()[i]->stats().chunksSent <= before[i]) return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(everySourceSentMore, waitMs(20000)));
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_GT(sim_.sources()[i]->stats().chunksSent, before[i]) << "source " << i << "; " << e->lastLine();
}

TEST_F(SwarmTest, FiveEnginesFetchFromEachOther) {
    startSim();
    const int kEngines = 5;
    for (int i = 0; i < kEngines - 1; ++i) {
        addEngine();
        usleep(700 * 1000);
    }
    for (auto& e : engines_) ASSERT_TRUE(waitFilled(e.get(), 90000)) << e->lastLine();
    // Once the others hold the stream, a late joiner takes its backlog
    // from the peers (listed to it at its connect) that announce it, and
    // at the live edge each engine asks the source for its share of the
    // new blocks and its peers for the rest. The tracker lists an engine as
    // symmetric (which no engine may reach) until a REPORT says what its
    // NAT test found: those come first.
    std::map<uint16_t, int> reported;
    auto collect = [&](size_t engines) {
        for (const TrackerEvent& ev : sim_.tracker().events())
            if (ev.kind == TrackerEvent::REPORT) reported[ev.port] = ev.peerType;
        size_t open = 0;
        for (auto& r : reported) open += r.second == 10;
        return open >= engines;
    };
    ASSERT_TRUE(waitUntil([&] { return collect(kEngines - 1); }, 30000));
    EngineProcess* late = addEngine();
    ASSERT_TRUE(waitFilled(late, 90000)) << late->lastLine();
    // Peers learn of each other through the tracker's lists (the first at
    // connect, then every fifth report): give the swarm time to form.
    auto fromPeers = [&] {
        int64_t n = 0;
        for (auto& e : engines_) n += e->figures().fromPeers;
        return n;
    };
    const int64_t kMeasurable = 8 * 8;  // eight blocks' worth
    EXPECT_TRUE(waitUntil([&] { return fromPeers() > kMeasurable; }, 90000));
    // An engine joins before its NAT test has decided, so the tracker lists
    // it as symmetric until its first REPORT: some pairs form a list later.
    EXPECT_TRUE(waitUntil(
        [&] {
            int n = 0;
            for (auto& e : engines_) n += e->figures().peers > 0;
            return n >= kEngines - 1;
        },
        90000));
    int64_t sources = 0, peers = 0, uploaded = 0;
    int connectedToPeers = 0;
    for (auto& e : engines_) {
        EngineFigures f = e->figures();
        sources += f.fromSources;
        peers += f.fromPeers;
        uploaded += f.toPeers;
        if (f.peers > 0) connectedToPeers++;
    }
    printf("swarm of %d: %lld chunks from the source, %lld from peers (%.1f %%), %lld uploaded\n", kEngines,
           (long long)sources, (long long)peers, 100.0 * (double)peers / (double)(sources + peers),
           (long long)uploaded);
    EXPECT_GE(connectedToPeers, kEngines - 1);
    EXPECT_GT(peers, kMeasurable);
    // The uploader's count reaches its status line a tick or two after the
    // receiver's.
    EXPECT_TRUE(waitUntil(
        [&] {
            int64_t n = 0;
            for (auto& e : engines_) n += e->figures().toPeers;
            return n > 0;
        },
        5000));
    // On loopback every reply of the NAT test comes through: each engine
    // counts itself open and says so in its REPORTs.
    EXPECT_TRUE(waitUntil([&] { return collect(kEngines); }, 20000));
    for (auto& e : engines_) EXPECT_EQ(10, e->figures().natType) << e->lastLine();
    for (auto& r : reported) EXPECT_EQ(10, r.second) << "engine on port " << r.first;
}

// Engines whose NAT test finds them behind symmetric NATs (the two ports of
// the server see different mappings) know of each other through the
// tracker, but the pair rules keep them apart: all comes from the source.
TEST_F(SwarmTest, EnginesBehindSymmetricNatsTakeOnlyFromTheSource) {
    startSim({{"stun-mapped-port2", "1"}});
    const int kEngines = 3;
    for (int i = 0; i < kEngines; ++i) {
        addEngine();
        usleep(700 * 1000);
    }
    for (auto& e : engines_) ASSERT_TRUE(waitFilled(e.get(), 90000)) << e->lastLine();
    // The last one was given the others at its connect.
    EngineProcess* last = engines_.back().get();
    ASSERT_TRUE(waitUntil([&] { return last->figures().candidates >= kEngines - 1; }, 30000)) << last->lastLine();
    // A few connect rounds (every 2 s) go by with the others as candidates.
    usleep(6000 * 1000);
    for (auto& e : engines_) {
        EngineFigures f = e->figures();
        EXPECT_EQ(13, f.natType) << e->lastLine();
        EXPECT_EQ(0, f.peers) << e->lastLine();
        EXPECT_EQ(0, f.fromPeers) << e->lastLine();
        EXPECT_EQ(1, f.sources) << e->lastLine();
    }
}

// A peer that answers CONNECT and then falls silent, seen from its side of
// the wire: the engine gives up on it after 12 s with LEAVE, tries it again
// after its fail count of seconds, resends CONNECT 9 times 290 ms apart,
// and then waits twice as long before the next try.
class SilentPeer {
public:
    bool start() {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || bind(fd_, (struct sockaddr*)&a, sizeof(a)) != 0) return false;
        socklen_t len = sizeof(a);
        getsockname(fd_, (struct sockaddr*)&a, &len);
        port_ = ntohs(a.sin_port);
        struct timeval tv = {0, 100 * 1000};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        thread_ = std::thread([this] { run(); });
        return true;
    }
    ~SilentPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
    }
    uint16_t port() const { return port_; }
    struct Seen {
        int64_t ms;
        uint8_t type;
    };
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> g(lock_);
        return seen_;
    }

private:
    void run() {
        bool answered = false;
        while (!stop_) {
            uint8_t buf[1600];
            struct sockaddr_in from;
            socklen_t len = sizeof(from);
            ssize_t n = recvfrom(fd_, buf, sizeof(buf), 0, (struct sockaddr*)&from, &len);
            if (n <= 0) continue;
            SimHeader h;
            SimReader r;
            if (!r.open(buf, (size_t)n, &h)) continue;
            {
                std::lock_guard<std::mutex> g(lock_);
                seen_.push_back(Seen{SimLoop::nowMs(), h.type});
            }
            if (h.type != 0 || answered) continue;
            // CONNECT OK with an empty block map, once; then silence.
            answered = true;
            SimWriter w;
            w.begin(1, 0x0002, h.streamId, h.sessionId);
            w.u64(0);
            w.u16(0);
            w.finish();
            sendto(fd_, w.data(), w.size(), 0, (struct sockaddr*)&from, len);
        }
    }

    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<Seen> seen_;
};

TEST_F(SwarmTest, SilentPeerDroppedAndRetriedOnTheFailCountDelay) {
    SilentPeer silent;
    ASSERT_TRUE(silent.start());
    startSim();
    std::atomic<bool> listed(false);
    sim_.loop().post([&] {
        sim_.tracker().addListedPeer(kStream, htonl(INADDR_LOOPBACK), silent.port(), 10);
        listed = true;
    });
    ASSERT_TRUE(waitUntil([&] { return listed.load(); }, 5000));
    EngineProcess* e = addEngine();

    auto connectsAfter = [&](int64_t ms) {
        std::vector<int64_t> out;
        for (const SilentPeer::Seen& s : silent.seen())
            if (s.type == 0 && s.ms > ms) out.push_back(s.ms);
        return out;
    };
    auto firstOf = [&](uint8_t type) -> int64_t {
        for (const SilentPeer::Seen& s : silent.seen())
            if (s.type == type) return s.ms;
        return -1;
    };
    ASSERT_TRUE(waitUntil([&] { return firstOf(0) > 0; }, 20000)) << e->lastLine();
    int64_t answered = firstOf(0);
    ASSERT_TRUE(waitUntil([&] { return firstOf(12) > 0; }, 30000));
    int64_t left = firstOf(12);
    EXPECT_GE(left - answered, 12000) << "nothing received for 12 s";
    EXPECT_LE(left - answered, 16000);
    // The first retry: one second per release so far, on the 2 s connect timer.
    ASSERT_TRUE(waitUntil([&] { return connectsAfter(left).size() >= 10; }, 15000));
    std::vector<int64_t> retry = connectsAfter(left);
    EXPECT_GE(retry[0] - left, 1000);
    // 290 ms apart on the sender's clock; one late arrival makes the next
    // gap look shorter here, so single gaps get slack and the sum does not.
    for (size_t i = 1; i < 10; ++i) EXPECT_GE(retry[i] - retry[i - 1], 200) << i;
    EXPECT_GE(retry[9] - retry[0], 9 * 285);
    // Ten CONNECTs unanswered: the next try waits 2 s.
    ASSERT_TRUE(waitUntil([&] { return connectsAfter(retry[9]).size() >= 1; }, 15000));
    EXPECT_GE(connectsAfter(retry[9])[0] - retry[9], 2000);
    int leaves = 0;
    for (const SilentPeer::Seen& s : silent.seen()) leaves += s.type == 12;
    EXPECT_EQ(2, leaves) << "a timed-out session sends LEAVE twice; failed connects send none";
    // Meanwhile the source kept the window filling.
    EXPECT_GT(e->figures().fromSources, 0);
}

// Half the engines follow the swarm rules (the default), half the classic
// rules (scheduling = classic), with the source's upload capped at four
// times the stream: both halves keep up with the live edge, both take
// chunks from peers and upload to them, and nothing either side sends is
// refused by the other engines, the source or the tracker.
TEST_F(SwarmTest, MixedSwarmOfSwarmAndClassicRulesKeepsPlaying) {
    double streamKbps = 0;
    {
        SwarmSim probe;
        std::string error;
        ASSERT_TRUE(probe.start({}, &error)) << error;
        streamKbps = probe.stream().bytesPerSecond() * 8 / 1000;
    }
    startSim({{"source-rate", std::to_string((long long)(streamKbps * 4))}});
    std::string classic = std::string(TAVIK_TEST_BUILD_DIR) + "/swarm-classic.conf";
    {
        FILE* f = fopen(classic.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fputs("scheduling = classic\n", f);
        fclose(f);
    }
    const int kEngines = 6;
    for (int i = 0; i < kEngines; ++i) {
        if (i % 2 == 0) {
            engines_.emplace_back(new EngineProcess(TAVIK_BIN_DIR, sim_.tracker().port(), kStream,
                                                    sim_.stun().port(), classic));
        } else {
            addEngine();
        }
        engines_.back()->watch("err packet");
        engines_.back()->watch("chunk err!");
        usleep(500 * 1000);
    }
    for (auto& e : engines_) ASSERT_TRUE(waitFilled(e.get(), 90000)) << e->lastLine();
    // Both halves exchange chunks with peers.
    auto half = [&](int parity, int64_t EngineFigures::*field) {
        int64_t n = 0;
        for (int i = parity; i < kEngines; i += 2) n += engines_[(size_t)i]->figures().*field;
        return n;
    };
    const int64_t kMeasurable = 8 * 8;
    EXPECT_TRUE(waitUntil(
        [&] {
            return half(0, &EngineFigures::fromPeers) > kMeasurable &&
                   half(1, &EngineFigures::fromPeers) > kMeasurable &&
                   half(0, &EngineFigures::toPeers) > kMeasurable &&
                   half(1, &EngineFigures::toPeers) > kMeasurable;
        },
        60000))
        << "classic from peers " << half(0, &EngineFigures::fromPeers) << ", to peers "
        << half(0, &EngineFigures::toPeers) << "; swarm from peers " << half(1, &EngineFigures::fromPeers)
        << ", to peers " << half(1, &EngineFigures::toPeers);
    // Keeping playing: ten seconds on, every engine holds everything up to
    // two seconds behind the live edge.
    usleep(10000 * 1000);
    int64_t edge = (int64_t)sim_.edge();
    int64_t behind = (int64_t)(sim_.stream().chunksPerSecond() * 2);
    for (auto& e : engines_)
        EXPECT_TRUE(waitUntil([&] { return filledTo(e.get(), edge - behind); }, 5000)) << e->lastLine();
    printf(
        "mixed swarm of %d: classic %lld from sources, %lld from peers; swarm %lld from sources, %lld from "
        "peers\n",
        kEngines, (long long)half(0, &EngineFigures::fromSources),
        (long long)half(0, &EngineFigures::fromPeers), (long long)half(1, &EngineFigures::fromSources),
        (long long)half(1, &EngineFigures::fromPeers));
    // Nothing refused: no datagram an engine could not read, no chunk
    // outside a window, no CONNECT the source refused, nothing the tracker
    // dropped.
    for (auto& e : engines_) {
        EXPECT_FALSE(e->printed("err packet")) << e->lastLine();
        EXPECT_FALSE(e->printed("chunk err!")) << e->lastLine();
    }
    EXPECT_EQ(0, sim_.source().stats().refused);
    for (const TrackerEvent& ev : sim_.tracker().events()) {
        EXPECT_NE(TrackerEvent::CONNECT_REFUSED, ev.kind);
        EXPECT_NE(TrackerEvent::DROPPED, ev.kind);
    }
}

}  // namespace
