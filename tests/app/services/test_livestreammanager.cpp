// The stream control against a fake engine bound at link time: start
// arguments, the two short delays (150 and 250 ms) on a manual clock, answers and
// refusals, and only the latest request reporting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bundle.h"
#include "closedport.h"
#include "commondatas.h"
#include "enginesettings.h"
#include "fakeengine.h"
#include "languagemanager.h"
#include "livestreammanager.h"
#include "manualclock.h"
#include "runloop.h"
#include "systemlog.h"

namespace {

const double kLiveness = 30;  // seconds; only a hung test waits this long

// What one play request reported.
struct Reports {
    // One element for each call of the callback: empty means nothing was reported yet, and {1} or
    // {0} also proves that no second report followed.
    std::vector<int> values;
};

// Two kinds of time meet in these tests. advance() moves the manual clock and so fires the delayed
// steps, while waitUntil() lets real threads finish with that clock held. A test therefore waits
// for an answer first and only then steps the clock for the delay that the answer starts.
class LiveStreamManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedPort_ = engineSettings().httpPort;
        // The settings are shared by the whole process, so the port is swapped here and put back
        // in TearDown.
        engineSettings().httpPort = unusedServerPort();
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
        setAppClock(&clock_);
        Bundle::main().setResourceDir(std::string(TAVIK_TEST_DATA) + "/../../../resources");
        LanguageManager::sharedInstance().chooseLanguageFor("en");
        // The sink captures this fixture, so TearDown has to remove it before the fixture is
        // destroyed.
        SystemLog::setSink([this](const std::string& line) { logLines_.push_back(line); });
        fakeengine::reset();
        CommonDatas::shareInstance().reset();
        setLogon(true);
    }
    void TearDown() override {
        // The stop comes first and the queue is drained next, so that engine work still queued
        // runs while the fake engine, the log sink and the clock are in place. Only then is each
        // of them reset.
        manager().stopStream(nullptr);
        manager().drainEngineQueue(kLiveness);
        manager().reset();
        fakeengine::reset();
        SystemLog::setSink(nullptr);
        setAppClock(nullptr);
        RunLoop::main().reset();
        CommonDatas::shareInstance().reset();
        Bundle::main().setResourceDir("");
        engineSettings().httpPort = savedPort_;
    }

    LiveStreamManager& manager() { return LiveStreamManager::shareInstance(); }

    // An incomplete logon is one with an empty user id; the other three values stay set. With it a
    // play request does not start the engine.
    void setLogon(bool complete) {
        CommonDatas& d = CommonDatas::shareInstance();
        d.setStunServer("127.0.0.1:3478");
        d.setLiveServer("127.0.0.1:21212");
        d.setUga7m(complete ? "user-7" : "");
        d.setYnitest("secret-key-123");
    }
    // The callback keeps the bare pointer, so `out` must live for as long as this request can
    // still report.
    void play(const std::string& id, Reports* out) {
        manager().playUrlCallBack(id, [out](int v) { out->values.push_back(v); });
    }
    void advance(int64_t ms) { RunLoop::main().advanceClock(clock_, ms); }
    // Real time, clock held: lets threads (engine queue, HTTP) finish.
    bool waitUntil(const std::function<bool()>& done) { return RunLoop::main().runUntil(done, kLiveness); }
    // Waits for at least n requests; a test that needs the exact number compares the list itself.
    bool waitForRequests(size_t n) {
        return waitUntil([n] { return fakeengine::requests().size() >= n; });
    }
    // The condition is never true, so the loop runs for the full 0.2 s. This gives a stray request
    // or report time to appear before a test asserts that there was none.
    void settle() { RunLoop::main().runUntil([] { return false; }, 0.2); }
    bool logged(const std::string& text) const {
        for (const std::string& l : logLines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    ManualClock clock_;
    int savedPort_ = 0;
    std::vector<std::string> logLines_;
};

TEST_F(LiveStreamManagerTest, FirstPlayStartsTheEngineOnceThenAsksAfter150msAndOpensAfter250ms) {
    Reports r;
    play("101", &r);
    // The start runs on the engine queue, so the recorded calls can be read only after a drain.
    // The manual clock stands still meanwhile and takes nothing from the 150 ms.
    ASSERT_TRUE(manager().drainEngineQueue(kLiveness));
    std::vector<fakeengine::StartCall> starts = fakeengine::starts();
    ASSERT_EQ(1u, starts.size());
    EXPECT_EQ("127.0.0.1:3478", starts[0].stun);
    EXPECT_EQ("127.0.0.1:21212", starts[0].tracker);
    EXPECT_EQ("", starts[0].router) << "the VOD router is an empty string, not null";
    EXPECT_EQ("user-7", starts[0].uid);
    EXPECT_EQ("secret-key-123", starts[0].key);
    EXPECT_TRUE(manager().isLive());
    // The engine needs both credentials, but no log line written during the start may contain
    // either of them.
    for (const std::string& l : logLines_) {
        EXPECT_EQ(std::string::npos, l.find("user-7")) << l;
        EXPECT_EQ(std::string::npos, l.find("secret-key-123")) << l;
    }

    advance(149);
    EXPECT_EQ(nullptr, manager().requestSender().urlConnection()) << "the control request waits 0.15 s";
    advance(1);
    ASSERT_NE(nullptr, manager().requestSender().urlConnection());
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_EQ("/ctrl/play?streamid=101", fakeengine::requests()[0]);
    // The 0.25 s begin with the answer, which arrives in real time. Stepping the clock before the
    // open step is scheduled would spend the time too early.
    ASSERT_TRUE(waitUntil([this] { return manager().isOpenScheduled(); }));
    advance(249);
    EXPECT_TRUE(r.values.empty()) << "the player opens 0.25 s after the 200 answer";
    advance(1);
    EXPECT_EQ(std::vector<int>{1}, r.values);

    // A second channel while live: no start, the request goes out at once.
    Reports r2;
    play("102", &r2);
    EXPECT_NE(nullptr, manager().requestSender().urlConnection());
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ("/ctrl/play?streamid=102", fakeengine::requests()[1]);
    EXPECT_EQ(1u, fakeengine::starts().size());
    ASSERT_TRUE(waitUntil([this] { return manager().isOpenScheduled(); }));
    advance(250);
    EXPECT_EQ(std::vector<int>{1}, r2.values);
    EXPECT_EQ(std::vector<int>{1}, r.values) << "the earlier request reports nothing more";
}

TEST_F(LiveStreamManagerTest, AnythingButA200ReportsFailureAtOnce) {
    struct Case {
        const char* name;
        int status;        // 0: no engine listens (the logon gave no user id)
    } cases[] = {{"404", 404}, {"500", 500}, {"refused", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left the engine live. It is stopped and drained before the fake
        // is reset, so the old stop does not run into the new case.
        manager().stopStream(nullptr);
        ASSERT_TRUE(manager().drainEngineQueue(kLiveness));
        fakeengine::reset();
        // Status 0 takes the user id away: no engine starts, nothing listens on the port, and the
        // control request is refused.
        setLogon(c.status != 0);
        fakeengine::setAnswerStatus(c.status);
        Reports r;
        play("7", &r);
        ASSERT_TRUE(manager().drainEngineQueue(kLiveness));
        EXPECT_EQ(c.status != 0 ? 1u : 0u, fakeengine::starts().size());
        EXPECT_EQ(c.status != 0, manager().isLive());
        advance(150);
        EXPECT_TRUE(waitUntil([&] { return !r.values.empty(); })) << "failure needs no clock step";
        EXPECT_EQ(std::vector<int>{0}, r.values);
        EXPECT_FALSE(manager().isOpenScheduled());
    }
}

TEST_F(LiveStreamManagerTest, StreamIdsThatAreNotDigitsAreRefusedWithoutARequest) {
    // An empty id, an added query field, a path, a space, a sign, eleven digits, and a full-width
    // digit one in UTF-8. The last shows that only ASCII digits count, and the eleven digits that
    // length is limited too.
    for (const char* id : {"", "101&streamid=5", "../stat", "1 01", "+5", "12345678901", "\xef\xbc\x91"}) {
        SCOPED_TRACE(id);
        Reports r;
        play(id, &r);
        EXPECT_EQ(std::vector<int>{0}, r.values) << "refused at once";
        // One second passes both delays, so a request scheduled by mistake would have gone out by
        // the final checks.
        advance(1000);
    }
    settle();
    EXPECT_TRUE(fakeengine::starts().empty());
    EXPECT_TRUE(fakeengine::requests().empty());
}

TEST_F(LiveStreamManagerTest, QuickChannelChangesLeaveOnlyTheLastPlaying) {
    // Both while the engine starts: one start, one request, one report.
    Reports a, b;
    play("101", &a);
    play("102", &b);
    ASSERT_TRUE(manager().drainEngineQueue(kLiveness));
    advance(150);
    ASSERT_TRUE(waitForRequests(1));
    ASSERT_TRUE(waitUntil([this] { return manager().isOpenScheduled(); }));
    advance(250);
    settle();
    EXPECT_EQ(1u, fakeengine::starts().size());
    EXPECT_EQ(std::vector<std::string>{"/ctrl/play?streamid=102"}, fakeengine::requests());
    EXPECT_TRUE(a.values.empty());
    EXPECT_EQ(std::vector<int>{1}, b.values);

    // While live: the first is answered and waits its 0.25 s when the
    // second comes; only the second opens the player.
    Reports c, d;
    play("103", &c);
    ASSERT_TRUE(waitUntil([this] { return manager().isOpenScheduled(); }));
    // 100 of the 250 ms are used up. The later step of 250 ms would therefore also cover the 150
    // ms left to channel 103 if its open step were still pending.
    advance(100);
    play("104", &d);
    EXPECT_FALSE(manager().isOpenScheduled()) << "the older answer's delayed step is dropped";
    ASSERT_TRUE(waitUntil([this] { return manager().isOpenScheduled(); }));
    advance(250);
    settle();
    EXPECT_TRUE(c.values.empty());
    EXPECT_EQ(std::vector<int>{1}, d.values);
    EXPECT_EQ("/ctrl/play?streamid=104", fakeengine::requests().back());
}

TEST_F(LiveStreamManagerTest, AFailedStartIsNotLiveSoTheNextPlayStartsAgain) {
    fakeengine::setStartResult(false);
    Reports r;
    play("5", &r);
    ASSERT_TRUE(manager().drainEngineQueue(kLiveness));
    EXPECT_FALSE(manager().isLive());
    EXPECT_TRUE(logged("did not start"));
    // The failure is reported at once, and no control request goes to
    // whatever holds the engine's port.
    ASSERT_TRUE(waitUntil([&] { return !r.values.empty(); }));
    EXPECT_EQ(std::vector<int>{0}, r.values);
    // Passes the moment at which a control request would have been sent, to show that the failed
    // start left none scheduled.
    advance(150);
    EXPECT_EQ(nullptr, manager().requestSender().urlConnection());
    EXPECT_EQ(std::vector<int>{0}, r.values);

    fakeengine::setStartResult(true);
    Reports r2;
    play("5", &r2);
    ASSERT_TRUE(manager().drainEngineQueue(kLiveness));
    // The count includes the failed start, so two means exactly one new attempt.
    EXPECT_EQ(2u, fakeengine::starts().size());
    EXPECT_TRUE(manager().isLive());
}

TEST_F(LiveStreamManagerTest, StopEndsTheEngineReportsOneAndDropsThePendingPlay) {
    Reports r;
    play("9", &r);
    ASSERT_TRUE(manager().drainEngineQueue(kLiveness));
    ASSERT_TRUE(manager().isControlRequestScheduled());
    Reports stop;
    manager().stopStream([&stop](int v) { stop.values.push_back(v); });
    // The manager stops being live as soon as stopStream returns, before the engine's own stop has
    // run on the queue.
    EXPECT_FALSE(manager().isLive());
    ASSERT_TRUE(manager().drainEngineQueue(kLiveness));
    EXPECT_EQ(std::vector<int>{1}, stop.values);
    EXPECT_EQ(1, fakeengine::stops());
    EXPECT_FALSE(fakeengine::running());
    advance(1000);
    settle();
    EXPECT_TRUE(fakeengine::requests().empty()) << "no control request after the stop";
    EXPECT_TRUE(r.values.empty());

    // A start asked for before a stop still queued does not count as live.
    Reports r2;
    // No drain between the two calls: the start and the stop are queued back to back and run in
    // that order.
    play("9", &r2);
    manager().stopStream(nullptr);
    ASSERT_TRUE(manager().drainEngineQueue(kLiveness));
    EXPECT_FALSE(manager().isLive());
    EXPECT_FALSE(fakeengine::running()) << "the stop ran after the start";
}

}  // namespace
