// The swarm rules toward a source, on a test clock: one session with a
// model source that produces the stream in real time, holds requests for
// blocks it has not produced yet, drops a seeded share of its datagrams at
// random, and past its capacity drops what does not fit (as the
// simulator's test source does). The engine joins 15 s behind the live
// edge: it must catch up and keep up through random loss, and on a source
// with too little capacity it must use what there is without asking far
// more than that. Then the pacer alone: its pace against random loss and
// against saturation, and the order in which an engine alone asks for
// late blocks.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include "fakepeerhost.h"
#include "livemessages.h"
#include "peernode.h"
#include "schedulerules.h"
#include "sourcepacer.h"

namespace {

const uint16_t kStream = 101;
const int64_t kFirstBlock = 800;  // the window's first block and the play start
const int kBlocksPerSecond = 16;  // about 1.35 Mbit/s
const int kBacklogSeconds = 15;   // the play start this far behind the edge at the join
const int kTickMs = 50;

// The swarm rules with the engine's default settings.
ScheduleRules swarmRules() {
    return ScheduleRules::fromSettings();
}

// A source on the test clock, speaking to one session through its host.
class ModelSource {
public:
    ModelSource(FakePeerHost& host, Peer& peer, double loss, double capacity)
        : host_(host), peer_(peer), loss_(loss), capacity_(capacity), rng_(7), start_(host.now) {}

    int64_t produced() const {
        return kFirstBlock + kBacklogSeconds * kBlocksPerSecond +
               (host_.now - start_) * kBlocksPerSecond / 1000;
    }
    // The block map of a CONNECT OK or keepalive answer: the window's
    // 2560 blocks, those produced set.
    DatagramBuilder withMap(DatagramBuilder b) const {
        uint8_t map[320] = {};
        for (int64_t i = 0; i < 2560 && kFirstBlock + i <= produced(); ++i)
            map[i / 8] |= (uint8_t)(1 << (i % 8));
        return b.u64(kFirstBlock).u16(2560).raw(map, sizeof(map));
    }
    // Answers what the session sent since the last call, and the held
    // requests whose blocks now exist.
    void serve() {
        std::vector<SentDatagram> sent = host_.sent;
        host_.clearSent();
        for (const SentDatagram& d : sent) {
            if (d.type() == MSG_KEEPALIVE) deliver(withMap(msg(MSG_KEEPALIVE, 0x0002)));
            if (d.type() != MSG_BLOCK_REQ) continue;
            for (size_t at = 0; at + 9 <= d.payloadSize(); at += 9) {
                uint64_t block = getLe64(d.payload() + at);
                uint8_t mask = d.payload()[at + 8];
                if ((int64_t)block <= produced()) {
                    askedProduced += 8 - __builtin_popcount(mask);
                    sendBlock(block, mask);
                } else {
                    held_.erase(std::remove_if(held_.begin(), held_.end(),
                                               [&](const Held& h) { return h.block == block; }),
                                held_.end());
                    held_.push_back(Held{block, mask});
                }
            }
        }
        for (size_t i = 0; i < held_.size();) {
            if ((int64_t)held_[i].block > produced()) {
                ++i;
                continue;
            }
            Held h = held_[i];
            held_.erase(held_.begin() + (long)i);
            sendBlock(h.block, h.mask);
        }
    }
    DatagramBuilder msg(uint8_t type, uint16_t flags) const {
        return DatagramBuilder(type, flags, kStream, peer_.getSessionId());
    }
    void deliver(const DatagramBuilder& b) {
        P2PPacket p;
        ASSERT_TRUE(b.load(&p));
        peer_.onPacket(&p);
    }

    int64_t askedProduced = 0;  // chunks asked of blocks already produced
    int64_t sent = 0;           // chunk datagrams that got through

private:
    struct Held {
        uint64_t block;
        uint8_t mask;
    };
    void sendBlock(uint64_t block, uint8_t mask) {
        for (int c = 0; c < 8; ++c) {
            if (mask & (1 << c)) continue;
            if (capacity_ > 0) {
                tokens_ =
                    std::min(capacity_ / 10, tokens_ + capacity_ * (double)(host_.now - tokenTime_) / 1000.0);
                tokenTime_ = host_.now;
                if (tokens_ < 1) continue;
                tokens_ -= 1;
            }
            if (std::uniform_real_distribution<double>(0, 1)(rng_) < loss_) continue;
            sent++;
            uint64_t chunk = block * 8 + (uint64_t)c;
            deliver(msg(MSG_CHUNK_DATA, 0).u64(chunk).u16(1316).fill(1316, (uint8_t)chunk));
        }
    }

    FakePeerHost& host_;
    Peer& peer_;
    double loss_;
    double capacity_;  // chunks per second; 0: no limit
    double tokens_ = 0;
    int64_t tokenTime_ = 0;
    std::mt19937 rng_;
    int64_t start_;
    std::vector<Held> held_;
};

class SourcePacingTest : public ::testing::Test {
protected:
    void SetUp() override {
        node.addr.ip = inet_addr("127.0.0.2");
        node.addr.port = 30000;
        node.peerType = PEER_SOURCE_0;
        // Each case of a table starts afresh.
        host.window.reset(new ChunkWindow());
        host.clearSent();
        host.window->setRules(swarmRules());
        WindowRecord r = {0, 64000, kFirstBlock * 8, kFirstBlock * 8, 0, 0};
        host.window->dealRecord(r, host.now, -1);
        peer.reset();
        peer.bind(&host, &node);
        node.peer = &peer;
    }
    // Connects to the model source and runs the session for `seconds` on
    // the test clock.
    void run(ModelSource& src, int seconds, const std::function<void(int64_t ms)>& each = nullptr) {
        ASSERT_TRUE(peer.startConnect());
        host.clearSent();
        src.deliver(src.withMap(src.msg(MSG_CONNECT_RSP, 0x0002)));
        ASSERT_EQ(Peer::CONNECTED, peer.getState());
        int64_t t0 = host.now;
        for (int64_t ms = 0; ms <= seconds * 1000LL; ms += kTickMs) {
            host.now = t0 + ms;
            peer.onJiffies(host.now);
            src.serve();
            if (each) each(ms);
        }
    }
    // How far (s) the first missing block is behind the newest produced.
    double behind(const ModelSource& src) const {
        return (double)(src.produced() - host.window->finishedChunk() / 8) / kBlocksPerSecond;
    }

    FakePeerHost host;
    PeerNode node;
    Peer peer;
};

// Random loss, however much of it, is no reason to ask for less: the
// engine catches up with its 15 s of backlog and stays at the edge.
TEST_F(SourcePacingTest, RandomLossAtTheSourceDoesNotHoldTheEngineBehind) {
    for (double loss : {0.01, 0.05, 0.10, 0.20}) {
        SetUp();
        ModelSource src(host, peer, loss, 0);
        double caughtUpAt = -1;
        run(src, 30, [&](int64_t ms) {
            if (caughtUpAt < 0 && behind(src) < 1.0) caughtUpAt = ms / 1000.0;
        });
        EXPECT_GE(caughtUpAt, 0) << "loss " << loss;
        EXPECT_LT(caughtUpAt, 10) << "loss " << loss << ": 15 s of backlog took that long";
        EXPECT_LT(behind(src), 1.5) << "loss " << loss << ": behind the live edge at the end";
    }
}

// A source that drops what exceeds its capacity: the engine uses that
// capacity to catch up, and does not keep asking far more than it gets.
TEST_F(SourcePacingTest, SaturatedSourceIsAskedAboutWhatItCanSend) {
    struct Case {
        double capacityStreams;  // the source's capacity in stream rates
        double loss;
    } cases[] = {{2.5, 0}, {2.5, 0.05}, {4, 0}};
    for (const Case& c : cases) {
        SetUp();
        double capacity = c.capacityStreams * kBlocksPerSecond * 8;
        ModelSource src(host, peer, c.loss, capacity);
        int64_t askedAt8 = 0, sentAt8 = 0;
        run(src, 25, [&](int64_t ms) {
            if (ms == 8000) {
                askedAt8 = src.askedProduced;
                sentAt8 = src.sent;
            }
        });
        std::string name = std::to_string(c.capacityStreams) + " streams, loss " + std::to_string(c.loss);
        // Catching up (the backlog needs 15 s / (capacity - 1) of it):
        // most of the capacity used, and not twice as much asked.
        EXPECT_GE(sentAt8, 0.6 * capacity * 8 * (1 - c.loss)) << name;
        EXPECT_LE(askedAt8, 2.0 * capacity * 8) << name;
        EXPECT_LT(behind(src), 1.5) << name;
    }
}

// The order of the first requests to a source when the engine is alone:
// the block the output needs first, then the next, and so on.
TEST_F(SourcePacingTest, AnEngineAloneAsksForTheBlocksInPlayOrder) {
    ModelSource src(host, peer, 0, 0);
    ASSERT_TRUE(peer.startConnect());
    host.clearSent();
    src.deliver(src.withMap(src.msg(MSG_CONNECT_RSP, 0x0002)));
    std::vector<uint64_t> asked;
    for (const SentDatagram& d : host.sentOfType(MSG_BLOCK_REQ))
        for (size_t at = 0; at + 9 <= d.payloadSize(); at += 9) asked.push_back(getLe64(d.payload() + at));
    ASSERT_GE(asked.size(), 8u) << "a burst at the start, not one block";
    for (size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(kFirstBlock + i, asked[i]) << i;
}

// ---- the pacer alone ----

// Seconds of asking as much as the pace allows, a block (8 chunks) at a
// time and at most 48 blocks in a tick (the requests a session keeps in
// flight); `arrives` decides, a tick later, which asked chunks arrive.
struct PacerDrive {
    SourcePacer pacer;
    ScheduleRules rules = swarmRules();
    int64_t now = 1000;
    int64_t inFlight = 0;
    int crowd = 1;  // the engines that may be asking the source together
    int64_t maxInFlight = 48 * 8;
    std::mt19937 rng{3};

    // Returns the chunks asked.
    int64_t second(const std::function<bool()>& arrives, double floor = 0) {
        int64_t asked = 0;
        for (int t = 0; t < 1000; t += kTickMs) {
            now += kTickMs;
            for (; inFlight > 0; --inFlight)
                if (arrives()) pacer.delivered(true);
            pacer.tick(now, floor, rules, crowd);
            while (inFlight < maxInFlight && pacer.take(8, now, rules, crowd)) {
                pacer.asked(8);
                asked += 8;
                inFlight += 8;
            }
        }
        return asked;
    }
};

TEST_F(SourcePacingTest, PacerTellsRandomLossFromSaturation) {
    // Random loss: each chunk lost by chance, whatever the pace.
    for (double loss : {0.02, 0.10, 0.25}) {
        PacerDrive d;
        std::bernoulli_distribution lost(loss);
        double before = 0;
        for (int s = 0; s < 10; ++s) {
            d.second([&] { return !lost(d.rng); });
            if (s == 4) before = d.pacer.rate();
        }
        EXPECT_GE(d.pacer.rate(), before) << "loss " << loss << ": the pace fell";
        EXPECT_LE(d.pacer.saturations(), 2) << "loss " << loss;
    }
    // Saturation: the source sends at most 400 chunks a second and drops
    // the rest; the pace settles about there instead of growing.
    PacerDrive d;
    int64_t sentThisTick = 0, tick = -1;
    auto capped = [&] {
        if (d.now != tick) {
            tick = d.now;
            sentThisTick = 0;
        }
        return ++sentThisTick <= 400 * kTickMs / 1000;
    };
    int64_t asked = 0;
    for (int s = 0; s < 10; ++s) {
        int64_t a = d.second(capped);
        if (s >= 5) asked += a;
    }
    EXPECT_GT(d.pacer.saturations(), 0);
    EXPECT_LE(asked / 5, 400 * 1.6) << "asked per second once settled";
    EXPECT_GE(asked / 5, 400 * 0.8);
}

// Saturation cuts the pace to what was delivered, but never below the
// stream's needs while the source answers most of what it is asked.
TEST_F(SourcePacingTest, PaceStaysAtTheStreamsNeedsWhileMostIsAnswered) {
    struct Case {
        int answeredOfTen;  // chunks that arrive of every ten asked
        double floor;
        bool atFloor;
    } cases[] = {{7, 300, true}, {6, 300, true}, {4, 300, false}};
    for (const Case& c : cases) {
        PacerDrive d;
        int n = 0;
        // A good start, then a sudden drop to the answered share: a
        // saturation.
        d.second([] { return true; }, c.floor);
        d.second([&] { return n++ % 10 < c.answeredOfTen; }, c.floor);
        EXPECT_GT(d.pacer.saturations(), 0) << c.answeredOfTen;
        EXPECT_EQ(c.atFloor, d.pacer.rate() >= c.floor) << c.answeredOfTen << " of ten answered";
    }
}

// The pace grows only while the source keeps up: it leaves at most a
// quarter of what was asked unanswered. An engine that joins a source
// already saturated, or one whose source becomes saturated, must not take
// the share it leaves unanswered for the source's own loss.
TEST_F(SourcePacingTest, PaceGrowsOnlyWhileTheSourceAnswersWell) {
    struct Case {
        const char* name;
        int lostOfTen;  // chunks lost of every ten asked, after a good second
        bool grows;
    } cases[] = {
        {"1 in 10 lost", 1, true},
        {"4 in 10 lost", 4, false},
    };
    for (const Case& c : cases) {
        PacerDrive d;
        d.rules.sourceMaxRate = 100000;
        d.maxInFlight = 1 << 30;
        d.second([] { return true; });
        int n = 0;
        auto arrives = [&] { return n++ % 10 >= c.lostOfTen; };
        d.second(arrives);
        double start = d.pacer.rate();
        for (int s = 0; s < 4; ++s) d.second(arrives);
        EXPECT_EQ(c.grows, d.pacer.rate() > start)
            << c.name << ": " << start << " -> " << d.pacer.rate() << " chunks/s";
    }
}

// After a saturation the pace falls to what the source delivered, but no
// lower than a block a second; engines beyond four in a crowd share that
// (50 engines asking a block a second each overload a source that sends
// less), down to a chunk a second.
TEST_F(SourcePacingTest, LeastPaceIsSharedAmongACrowd) {
    struct Case {
        int crowd;
        double least;  // chunks per second
    } cases[] = {{1, 8}, {4, 8}, {8, 4}, {16, 2}, {50, 1}};
    for (const Case& c : cases) {
        PacerDrive d;
        d.crowd = c.crowd;
        d.second([] { return true; });
        double lowest = d.pacer.rate();
        for (int s = 0; s < 4; ++s) {
            d.second([] { return false; });
            lowest = std::min(lowest, d.pacer.rate());
        }
        EXPECT_GT(d.pacer.saturations(), 0) << c.crowd;
        EXPECT_DOUBLE_EQ(c.least, lowest) << "crowd of " << c.crowd;
    }
}

}  // namespace
