// The engine joins a live stream served by the operator simulator's test
// tracker, in this process: session key, window, PAT and PMT, stream keys,
// REPORTs every 5 s, restart after silence, pause, KILL and stop.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "closedport.h"
#include "enginesettings.h"
#include "enginetestutil.h"
#include "main.h"
#include "needs.h"
#include "simchannels.h"
#include "simcrypto.h"
#include "simloop.h"
#include "simoptions.h"
#include "streamerworker.h"
#include "testtracker.h"

namespace {

const uint16_t kStream = 101;

class LiveStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimChannels::addOptions(options_);
        SimSecrets::addOptions(options_);
        TestTracker::addOptions(options_);
        options_.add("bind", "127.0.0.1", "");
        options_.add("quiet", "1", "");
        options_.set("quiet", "1");
        options_.set("tracker-port", "0");
        options_.set("ts", testChannelPath());
        std::string error;
        ASSERT_TRUE(secrets_.fromOptions(options_, &error)) << error;
        ASSERT_TRUE(channels_.load(options_, &error)) << error;
        tracker_.reset(new TestTracker(options_, secrets_, channels_.streams()));
        ASSERT_TRUE(tracker_->start(loop_));
        thread_ = std::thread([this] { loop_.run(); });
        baseThreads_ = threadCount();
        saved_ = engineSettings();
        engineSettings().httpPort = 0;
    }

    void TearDown() override {
        stopLivestreamer();
        loop_.stop();
        if (thread_.joinable()) thread_.join();
        tracker_->stop();
        engineSettings() = saved_;
    }

    // Starts the engine towards the tracker and joins the test stream.
    void startEngine() {
        std::string tracker = "127.0.0.1:" + std::to_string(tracker_->port());
        ASSERT_TRUE(startLivestreamer("127.0.0.1:1", tracker.c_str(), "", "tavik-test-user", "tavik-test-key"));
        worker_ = StreamerWorker::getInstance();
        ASSERT_TRUE(worker_->postEvent(StreamerWorker::EVENT_START_STREAM, kStream, 0, nullptr));
    }

    WorkerStatus status() { return worker_->getStatus(); }

    bool joined() {
        WorkerStatus s = status();
        return s.trackerConnected && s.windowUpdates > 0 && s.patPmtValid && s.streamKeys > 0;
    }

    std::vector<TrackerEvent> eventsOf(TrackerEvent::Kind kind) {
        std::vector<TrackerEvent> out;
        for (const TrackerEvent& e : tracker_->events())
            if (e.kind == kind) out.push_back(e);
        return out;
    }

    // Runs `task` on the simulator's loop and waits for it.
    void onLoop(std::function<void()> task) {
        std::atomic<bool> done(false);
        loop_.post([&] {
            task();
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done.load(); }, 5000));
    }

    SimOptions options_;
    SimSecrets secrets_;
    SimChannels channels_;
    SimLoop loop_;
    std::unique_ptr<TestTracker> tracker_;
    std::thread thread_;
    int baseThreads_ = 0;
    EngineSettings saved_;
    StreamerWorker* worker_ = nullptr;
};

// The engine's window takes the sources' end at most every 10 s; by default
// the simulator's sources announce more than that past the live edge, so
// the window never runs dry between two moves.
TEST_F(LiveStreamTest, SimulatorAnnouncesMoreThanTheMoveGapPastTheEdge) {
    const SimStream* stream = channels_.find(kStream);
    int64_t now = SimLoop::nowMs();
    SimWindow w = stream->window(now);
    double gapSeconds = ChunkWindow::kLiveMoveGapMs / 1000.0 + 1;
    EXPECT_GE((double)(w.end - stream->edge(now)), gapSeconds * stream->chunksPerSecond());
}

TEST_F(LiveStreamTest, JoinsWithSessionKeyWindowPatPmtAndKeys) {
    startEngine();
    ASSERT_TRUE(waitUntil([this] { return joined(); }, 10000));
    WorkerStatus s = status();
    const SimStream* stream = channels_.find(kStream);
    SimWindow w = stream->window(SimLoop::nowMs());

    // The window: 40-bit numbers above 2^32, aligned, the key chunk inside.
    EXPECT_GT(s.startChunk, (int64_t)1 << 32);
    EXPECT_EQ(0, s.startChunk % 64);
    EXPECT_LE(s.endChunk - s.startChunk, 20480);
    EXPECT_GE(s.keyChunk, s.startChunk);
    EXPECT_LT(s.keyChunk, s.endChunk);
    EXPECT_LE(std::abs((long long)((int64_t)w.start - s.startChunk)), 2 * 64 + 5 * stream->chunksPerSecond());
    // PAT and PMT as the tracker sent them; keys from the sources' range to
    // past the live edge.
    EXPECT_EQ(0, memcmp(s.patPmt, stream->patPmt(), 376));
    EXPECT_LE(s.firstKeyChunk, s.keyChunk);
    EXPECT_GE(s.keysEnd, (int64_t)stream->edge(SimLoop::nowMs()));

    std::vector<TrackerEvent> connects = eventsOf(TrackerEvent::CONNECT);
    ASSERT_EQ(1u, connects.size());
    EXPECT_EQ(0x0011, connects[0].flags);
    EXPECT_EQ(13, connects[0].peerType);
    EXPECT_EQ(s.trackerSessionId, connects[0].trackerSession);
    EXPECT_EQ(s.clientSessionId, connects[0].clientSession);

    // REPORTs every 5 s, each with a token the tracker opens with the
    // session key it derived: both sides agreed the key and the clock.
    ASSERT_TRUE(waitUntil([this] { return eventsOf(TrackerEvent::REPORT).size() >= 3; }, 20000));
    std::vector<TrackerEvent> reports = eventsOf(TrackerEvent::REPORT);
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    uint64_t wallMs = (uint64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_TRUE(reports[i].tokenOk) << i;
        EXPECT_EQ(13, reports[i].peerType);
        EXPECT_EQ(s.trackerSessionId, reports[i].trackerSession);
        EXPECT_LT(wallMs - reports[i].tokenClock, 20000u) << i;
        int64_t gap = reports[i].ms - (i == 0 ? connects[0].ms : reports[i - 1].ms);
        EXPECT_GE(gap, 4500) << i;
        EXPECT_LE(gap, 7000) << i;
    }
    // After the first answer a batch of speed samples goes with each REPORT.
    EXPECT_EQ(0, reports[0].samples);
    EXPECT_GE(reports[2].samples, 3);
    EXPECT_EQ(reports[1].sampleSeq + 1, reports[2].sampleSeq);
}

TEST_F(LiveStreamTest, RestartsAfterTrackerFallsSilent) {
    startEngine();
    ASSERT_TRUE(waitUntil([this] { return joined(); }, 10000));
    WorkerStatus before = status();
    onLoop([this] { tracker_->setSilent(true); });
    // One REPORT 5 s after the last answer, then one a second; after the
    // 21st expiry (20 REPORTs unanswered) the client starts over with a new
    // client session.
    ASSERT_TRUE(waitUntil([&] { return status().clientSessionId != before.clientSessionId; }, 45000));
    WorkerStatus during = status();
    EXPECT_FALSE(during.trackerConnected);
    EXPECT_EQ(20, during.reportsSent - before.reportsSent);
    onLoop([this] { tracker_->setSilent(false); });
    ASSERT_TRUE(waitUntil([&] { return status().trackerConnected; }, 10000));
    WorkerStatus after = status();
    EXPECT_NE(before.trackerSessionId, after.trackerSessionId);
    EXPECT_TRUE(eventsOf(TrackerEvent::LEAVE).empty());  // no LEAVE on the restart path
    std::vector<TrackerEvent> connects = eventsOf(TrackerEvent::CONNECT);
    ASSERT_EQ(2u, connects.size());
    EXPECT_EQ(after.clientSessionId, connects[1].clientSession);
    EXPECT_TRUE(after.streaming);
}

TEST_F(LiveStreamTest, FollowsPauseFlagAndStopsOnKill) {
    startEngine();
    ASSERT_TRUE(waitUntil([this] { return joined(); }, 10000));
    onLoop([this] { tracker_->setPaused(true); });
    ASSERT_TRUE(waitUntil([this] { return status().paused; }, 10000));
    onLoop([this] { tracker_->setPaused(false); });
    ASSERT_TRUE(waitUntil([this] { return !status().paused; }, 10000));

    onLoop([this] { tracker_->killSessions(0); });
    ASSERT_TRUE(waitUntil([this] { return status().kills == 1; }, 5000));
    WorkerStatus s = status();
    EXPECT_FALSE(s.streaming);
    EXPECT_FALSE(s.trackerConnected);
    EXPECT_EQ(0, s.streamId);
    EXPECT_FALSE(s.patPmtValid);
    int64_t killedAt = SimLoop::nowMs();
    usleep(6500 * 1000);
    for (const TrackerEvent& e : tracker_->events()) {
        if (e.ms > killedAt) {
            EXPECT_NE(TrackerEvent::REPORT, e.kind) << "REPORT after KILL";
            EXPECT_NE(TrackerEvent::CONNECT, e.kind) << "CONNECT after KILL";
        }
    }
}

TEST_F(LiveStreamTest, StopEndsEngineThreadAndLeavesTracker) {
    startEngine();
    ASSERT_TRUE(waitUntil([this] { return joined(); }, 10000));
    EXPECT_GT(threadCount(), baseThreads_);
    uint64_t session = status().trackerSessionId;
    // A second start while the engine runs changes nothing.
    EXPECT_TRUE(startLivestreamer("127.0.0.1:1", "127.0.0.1:9", "", "other", "other"));
    EXPECT_EQ(session, status().trackerSessionId);

    stopLivestreamer();
    EXPECT_EQ(baseThreads_, threadCount());
    ASSERT_TRUE(waitUntil([this] { return !eventsOf(TrackerEvent::LEAVE).empty(); }, 5000));
    EXPECT_EQ(session, eventsOf(TrackerEvent::LEAVE)[0].trackerSession);
    stopLivestreamer();  // a second stop does nothing
}

// Given a tracker name instead of an address, the engine sends its first
// CONNECT only after its own resolver has the answer (dnsmasq plays the
// name server here).
TEST_F(LiveStreamTest, ResolvesTrackerHostNameBeforeConnecting) {
    TAVIK_NEED(haveSystemProgram("dnsmasq"), "dnsmasq");
    std::string dir = ::testing::TempDir();
    std::string resolv = dir + "h8-resolv-" + std::to_string(getpid()) + ".conf";
    FILE* f = fopen(resolv.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fprintf(f, "nameserver 127.0.0.53\n");
    fclose(f);
    engineSettings().resolvConf = resolv;
    std::string pidFile = dir + "h8-dnsmasq-" + std::to_string(getpid()) + ".pid";
    std::string cmd = "PATH=$PATH:/usr/sbin dnsmasq --no-resolv --no-hosts --bind-interfaces --listen-address=127.0.0.53 --port=53 "
                      "--address=/tracker.tavik.test/127.0.0.1 --pid-file=" + pidFile;
    ASSERT_EQ(0, system(cmd.c_str())) << "dnsmasq did not start";

    std::string tracker = "tracker.tavik.test:" + std::to_string(tracker_->port());
    ASSERT_TRUE(startLivestreamer("127.0.0.1:1", tracker.c_str(), "", "tavik-test-user", "tavik-test-key"));
    worker_ = StreamerWorker::getInstance();
    ASSERT_TRUE(worker_->postEvent(StreamerWorker::EVENT_START_STREAM, kStream, 0, nullptr));
    bool ok = waitUntil([this] { return joined(); }, 10000);
    std::string kill = "kill $(cat " + pidFile + ")";
    EXPECT_EQ(0, system(kill.c_str()));
    unlink(resolv.c_str());
    ASSERT_TRUE(ok);
    EXPECT_EQ(1u, eventsOf(TrackerEvent::CONNECT).size());
}

// Another program holds the control port: the engine cannot serve, so its
// start fails and leaves nothing running. Once the port is free, the next
// start and play work.
TEST_F(LiveStreamTest, HeldControlPortFailsTheStartAndAFreedPortPlays) {
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    struct sockaddr_in sa = loopbackAddress(0);
    ASSERT_EQ(0, bind(holder, (struct sockaddr*)&sa, sizeof(sa)));
    ASSERT_EQ(0, listen(holder, 4));
    socklen_t len = sizeof(sa);
    ASSERT_EQ(0, getsockname(holder, (struct sockaddr*)&sa, &len));
    int port = ntohs(sa.sin_port);
    engineSettings().httpPort = port;

    std::string tracker = "127.0.0.1:" + std::to_string(tracker_->port());
    EXPECT_FALSE(startLivestreamer("127.0.0.1:1", tracker.c_str(), "", "tavik-test-user", "tavik-test-key"));
    EXPECT_EQ(baseThreads_, threadCount()) << "a failed start leaves no engine thread";
    close(holder);

    ASSERT_TRUE(startLivestreamer("127.0.0.1:1", tracker.c_str(), "", "tavik-test-user", "tavik-test-key"));
    worker_ = StreamerWorker::getInstance();
    EXPECT_EQ(port, status().httpPort);
    std::string cmd =
        "curl -s -o /dev/null -w '%{http_code}' --max-time 5 'http://127.0.0.1:" + std::to_string(port) +
        "/ctrl/play?streamid=" + std::to_string(kStream) + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(nullptr, p);
    char code[8] = {0};
    size_t n = fread(code, 1, sizeof(code) - 1, p);
    pclose(p);
    EXPECT_EQ("200", std::string(code, n));
    EXPECT_TRUE(waitUntil([this] { return joined(); }, 10000));
}

}  // namespace
