// The NAT-type test of an engine-host process against the simulator's
// NAT-test server on loopback: each reply set leads to its type, probes are
// resent every 500 ms only for the replies still missing, the test is
// judged at 2000 ms, failures are retried 5 s later with fresh ids, and
// replies from the wrong port or with foreign ids do not count.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>

#include "swarmharness.h"

namespace {

// The NAT-test server alone, on a loop thread.
class StunSim {
public:
    bool start(const std::vector<std::pair<std::string, std::string> >& extra) {
        TestStunServer::addOptions(options_);
        options_.add("bind", "127.0.0.1", "");
        options_.add("quiet", "", "", true);
        options_.set("quiet", "1");
        options_.set("stun-port", "0");
        for (const auto& kv : extra) options_.set(kv.first, kv.second);
        server_.reset(new TestStunServer(options_));
        if (!server_->start(loop_)) return false;
        thread_ = std::thread([this] { loop_.run(); });
        return true;
    }
    ~StunSim() {
        loop_.stop();
        if (thread_.joinable()) thread_.join();
        if (server_) server_->stop();
    }
    TestStunServer& server() { return *server_; }

private:
    SimOptions options_;
    SimLoop loop_;
    std::unique_ptr<TestStunServer> server_;
    std::thread thread_;
};

struct Round {
    std::vector<StunProbe> probe0, probe2;
    int64_t firstMs = 0;
};

// The probes of the test that began with probes[from], up to the next gap
// of more than 3 s.
Round roundAt(const std::vector<StunProbe>& probes, size_t from, size_t* next) {
    Round r;
    size_t i = from;
    if (i < probes.size()) r.firstMs = probes[i].ms;
    for (; i < probes.size(); ++i) {
        if (i > from && probes[i].ms - probes[i - 1].ms > 3000) break;
        (probes[i].subType == 0 ? r.probe0 : r.probe2).push_back(probes[i]);
    }
    if (next != nullptr) *next = i;
    return r;
}

// Consecutive resends of one probe are 500 ms apart (never sooner).
void expectResendSpacing(const std::vector<StunProbe>& probes) {
    for (size_t i = 1; i < probes.size(); ++i) {
        int64_t gap = probes[i].ms - probes[i - 1].ms;
        EXPECT_GE(gap, 450) << "resend " << i;
        EXPECT_LE(gap, 2000) << "resend " << i;
        EXPECT_EQ(probes[0].transaction, probes[i].transaction);
        EXPECT_EQ(probes[0].sessionId, probes[i].sessionId);
    }
}

class StunClientTest : public ::testing::Test {
protected:
    void start(const std::vector<std::pair<std::string, std::string> >& knobs) {
        ASSERT_TRUE(sim_.start(knobs));
        engine_.reset(new EngineProcess(TAVIK_BIN_DIR, 1, 0, sim_.server().port()));
    }
    bool waitFigures(const std::function<bool(const EngineFigures&)>& done, int timeoutMs) {
        return waitUntil([&] { return done(engine_->figures()); }, timeoutMs);
    }
    void TearDown() override {
        if (engine_) engine_->stop();
    }

    StunSim sim_;
    std::unique_ptr<EngineProcess> engine_;
};

struct DecidedCase {
    const char* name;
    std::vector<std::pair<std::string, std::string> > knobs;
    int type;
    size_t probe0, probe2;  // probes sent in the test
};

TEST_F(StunClientTest, EachReplySetDecidesItsType) {
    const DecidedCase cases[] = {
        // All four replies with equal mappings: decided at once, no resend.
        {"full cone", {}, 10, 1, 1},
        // Reply 3 came, so only probe 0 is resent, until the judge at 2000 ms.
        {"restricted cone", {{"stun-withhold", "6"}}, 11, 4, 1},
        {"port-restricted cone", {{"stun-withhold", "5,6"}}, 12, 4, 1},
        // Port A + 1 sees another mapped port.
        {"symmetric", {{"stun-mapped-port2", "1"}}, 13, 1, 1},
        // Replies 1, 5 and 6 came, so only probe 2 is resent.
        {"symmetric, reply 3 late", {{"stun-mapped-port2", "1"}, {"stun-withhold", "6"}}, 13, 4, 1},
    };
    for (const DecidedCase& c : cases) {
        SCOPED_TRACE(c.name);
        StunSim sim;
        ASSERT_TRUE(sim.start(c.knobs));
        EngineProcess engine(TAVIK_BIN_DIR, 1, 0, sim.server().port());
        ASSERT_TRUE(waitUntil([&] { return engine.figures().natTests >= 1; }, 20000)) << engine.lastLine();
        int64_t decidedMs = monotonicMs();
        EngineFigures f = engine.figures();
        EXPECT_EQ(c.type, f.natType) << engine.lastLine();
        // No default route here: the host's own address is unknown, so the
        // mapped loopback address does not count as its own.
        EXPECT_TRUE(f.inNat);
        Round r = roundAt(sim.server().probes(), 0, nullptr);
        EXPECT_EQ(c.probe0, r.probe0.size());
        EXPECT_EQ(c.probe2, r.probe2.size());
        expectResendSpacing(r.probe0);
        expectResendSpacing(r.probe2);
        if (c.probe0 + c.probe2 > 2) {
            EXPECT_GE(decidedMs - r.firstMs, 1900) << "judged before 2000 ms";
        }
        engine.stop();
    }
}

TEST_F(StunClientTest, NextTestOnlyThirtySecondsAfterADecision) {
    start({});
    ASSERT_TRUE(waitFigures([](const EngineFigures& f) { return f.natTests >= 1; }, 20000)) << engine_->lastLine();
    size_t probes = sim_.server().probes().size();
    // A failed test would be repeated after 5 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));
    EXPECT_EQ(probes, sim_.server().probes().size());
    EXPECT_EQ(1, engine_->figures().natTests);
}

struct FailedCase {
    const char* name;
    std::vector<std::pair<std::string, std::string> > knobs;
    size_t probe0, probe2;
    int events;  // 'g' events of one failed test
};

TEST_F(StunClientTest, AFailedTestKeepsTheTypeAndIsRetriedWithFreshIds) {
    const FailedCase cases[] = {
        // Only reply 1: both probes resent until the judge; 'g' for every
        // reply 1 and once for the failure.
        {"only reply 1", {{"stun-withhold", "3,5,6"}}, 4, 4, 5},
        // Replies 1, 5 and 6 but no reply 3: only probe 2 is resent.
        {"no reply 3", {{"stun-withhold", "3"}}, 1, 4, 2},
        // Replies 1 and 3 come from each other's port: neither counts.
        {"replies from the wrong port", {{"stun-swap", "1"}}, 4, 4, 1},
        // Nothing comes back at all.
        {"no replies", {{"stun-withhold", "1,3,5,6"}}, 4, 4, 1},
    };
    for (const FailedCase& c : cases) {
        SCOPED_TRACE(c.name);
        StunSim sim;
        ASSERT_TRUE(sim.start(c.knobs));
        EngineProcess engine(TAVIK_BIN_DIR, 1, 0, sim.server().port());
        ASSERT_TRUE(waitUntil([&] { return engine.figures().natEvents >= c.events; }, 20000)) << engine.lastLine();
        EngineFigures f = engine.figures();
        EXPECT_EQ(c.events, f.natEvents);
        EXPECT_EQ(0, f.natTests);
        EXPECT_EQ(13, f.natType);
        // The next test, 5 s after the judge at 2000 ms.
        ASSERT_TRUE(waitUntil(
            [&] {
                size_t next = 0;
                std::vector<StunProbe> p = sim.server().probes();
                roundAt(p, 0, &next);
                Round r2 = roundAt(p, next, nullptr);
                return !r2.probe0.empty() && !r2.probe2.empty();
            },
            20000));
        std::vector<StunProbe> probes = sim.server().probes();
        size_t second = 0;
        Round r1 = roundAt(probes, 0, &second);
        Round r2 = roundAt(probes, second, nullptr);
        EXPECT_EQ(c.probe0, r1.probe0.size());
        EXPECT_EQ(c.probe2, r1.probe2.size());
        expectResendSpacing(r1.probe0);
        expectResendSpacing(r1.probe2);
        int64_t gap = r2.firstMs - r1.firstMs;
        EXPECT_GE(gap, 6800);
        EXPECT_LE(gap, 12000);
        ASSERT_FALSE(r2.probe0.empty());
        ASSERT_FALSE(r2.probe2.empty());
        EXPECT_NE(r1.probe0[0].transaction, r2.probe0[0].transaction);
        EXPECT_NE(r1.probe2[0].transaction, r2.probe2[0].transaction);
        EXPECT_NE(r1.probe0[0].transaction, r1.probe2[0].transaction);
        for (const Round* r : {&r1, &r2})
            for (const auto* list : {&r->probe0, &r->probe2})
                for (const StunProbe& p : *list) EXPECT_LE(p.sessionId, 0xffffu);
        engine.stop();
    }
}

// A server that comes back is tested again and decides the type.
TEST_F(StunClientTest, ARetryAfterAFailureDecidesTheType) {
    start({{"stun-withhold", "1,3,5,6"}});
    ASSERT_TRUE(waitFigures([](const EngineFigures& f) { return f.natEvents >= 1; }, 20000));
    sim_.server().setWithheld({6});
    ASSERT_TRUE(waitFigures([](const EngineFigures& f) { return f.natTests >= 1; }, 20000)) << engine_->lastLine();
    EXPECT_EQ(11, engine_->figures().natType);
}

}  // namespace
