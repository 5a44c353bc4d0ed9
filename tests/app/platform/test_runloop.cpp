/*
 * Checks the main loop, timers, worker queue and notification center by what their callbacks
 * record. The main-loop tests install a manual clock, so timers fall due only as a test calls
 * advance(), and elapsed() tells when a callback ran, counted from SetUp. Worker tests wait in
 * runUntil() instead, because their results arrive from a real thread. Two tests build a loop of
 * their own without the manual clock. The notification tests need no loop: handlers run inside
 * post(), so results are checked right after it.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <string>
#include <thread>
#include <vector>

#include "manualclock.h"
#include "notificationcenter.h"
#include "runloop.h"
#include "timer.h"
#include "workerqueue.h"

namespace {

// The main loop under a manual clock; every test starts with an empty loop.
class MainLoopTest : public ::testing::Test {
protected:
    // The clock goes in before the loop is reset, and start_ is read last, so elapsed() is 0 when
    // a test body begins.
    void SetUp() override {
        setAppClock(&clock_);
        loop().reset();
        loop().bindToCurrentThread();
        start_ = clock_.monotonicMs();
    }
    // Callbacks still queued may refer to locals of the finished test, so the loop is emptied. The
    // app clock must be taken back too, as clock_ dies with the fixture.
    void TearDown() override {
        loop().reset();
        setAppClock(nullptr);
    }
    RunLoop& loop() { return RunLoop::main(); }
    int64_t elapsed() { return clock_.monotonicMs() - start_; }
    // Timers that fall due on the way run at their own times, not at the end: one call can show
    // callbacks at 150 and 1500 ms.
    void advance(int64_t ms) { loop().advanceClock(clock_, ms); }

    ManualClock clock_;
    int64_t start_ = 0;
};

TEST_F(MainLoopTest, TasksFromManyThreadsRunInPostOrderOnTheLoopThread) {
    const int kThreads = 4;
    const int kPerThread = 500;
    std::vector<std::vector<int>> seen(kThreads);
    bool allOnLoop = true;
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // Both t and i are copied, since those variables have moved on or gone by the time a task
        // runs.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                loop().post([&, t, i] {
                    seen[t].push_back(i);
                    allOnLoop = allOnLoop && RunLoop::isMainThread();
                });
        });
    }
    // With all posters joined the queue holds 4 * 500 = 2000 tasks, so one pass must run exactly
    // that many. Order is checked per thread, as the mix between threads is not fixed.
    for (std::thread& p : posters) p.join();
    EXPECT_EQ(kThreads * kPerThread, loop().runPending());
    EXPECT_TRUE(allOnLoop);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ((size_t)kPerThread, seen[t].size());
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(i, seen[t][i]);
    }
}

TEST_F(MainLoopTest, DelayedTasksFireAtTheirExactTimesInOrder) {
    std::vector<std::pair<std::string, int64_t>> fired;
    auto record = [&](const char* name) { return [&, name] { fired.push_back({name, elapsed()}); }; };
    // Added out of order on purpose.
    loop().postDelayed(7200, record("guide refresh"));
    loop().postDelayed(1.5, record("screens"));
    loop().postDelayed(120, record("retry"));
    loop().postDelayed(0.15, record("play request"));

    advance(149);
    EXPECT_TRUE(fired.empty()) << "nothing is due 1 ms early";
    advance(7200 * 1000 - 149);
    ASSERT_EQ(4u, fired.size());
    EXPECT_EQ(std::make_pair(std::string("play request"), (int64_t)150), fired[0]);
    EXPECT_EQ(std::make_pair(std::string("screens"), (int64_t)1500), fired[1]);
    EXPECT_EQ(std::make_pair(std::string("retry"), (int64_t)120000), fired[2]);
    EXPECT_EQ(std::make_pair(std::string("guide refresh"), (int64_t)7200000), fired[3]);
    EXPECT_EQ(0u, loop().timerCount());
}

TEST_F(MainLoopTest, SameDeadlineFiresInCreationOrder) {
    std::string order;
    for (char c = 'a'; c <= 'e'; ++c) loop().postDelayed(1.5, [&order, c] { order += c; });
    advance(1500);
    EXPECT_EQ("abcde", order);
}

TEST_F(MainLoopTest, RepeatingTimerKeepsItsPhaseUntilInvalidatedInsideItsCallback) {
    Timer timer;
    std::vector<int64_t> ticks;
    timer.start(5, true, [&] {
        ticks.push_back(elapsed());
        if (ticks.size() == 3) timer.invalidate();
    });
    // A minute has room for 12 ticks; the three recorded show that invalidating from inside the
    // callback stops the rest.
    advance(60 * 1000);
    EXPECT_EQ((std::vector<int64_t>{5000, 10000, 15000}), ticks);
    EXPECT_FALSE(timer.isValid());
}

TEST_F(MainLoopTest, TimerRearmedInsideItsOwnCallbackFollowsTheBackoff) {
    // The guide's refresh: 120 s more after each failure, 7200 s after a
    // success.
    Timer refresh;
    std::vector<int64_t> attempts;
    const bool outcomes[] = {false, false, false, true, false};
    int failures = 0;
    // Each attempt arms the next: failures 1, 2 and 3 wait 120, 240 and 360 s, giving 120, 360 and
    // 720; the success waits 7200 s to 7920 and clears the count, so the last failure waits 120 s
    // to 8040. A std::function is needed because the callback calls arm by name.
    std::function<void(bool)> arm = [&](bool success) {
        failures = success ? 0 : failures + 1;
        double delay = success ? 7200 : 120.0 * failures;
        refresh.start(delay, false, [&] {
            attempts.push_back(elapsed() / 1000);
            if (attempts.size() < 5) arm(outcomes[attempts.size()]);
        });
    };
    arm(outcomes[0]);
    advance(20000 * 1000LL);
    EXPECT_EQ((std::vector<int64_t>{120, 360, 720, 7920, 8040}), attempts);
}

TEST_F(MainLoopTest, WorkAddedInsideCallbacksWaitsForTheNextPass) {
    int nested = 0;
    loop().post([&] {
        loop().post([&] { ++nested; });
        loop().postDelayed(0, [&] { ++nested; });
    });
    // A pass runs only what was there when it began. The second one counts the posted task and the
    // zero-delay timer alike, hence 2.
    EXPECT_EQ(1, loop().runPending());
    EXPECT_EQ(0, nested);
    EXPECT_EQ(2, loop().runPending());
    EXPECT_EQ(2, nested);
}

TEST_F(MainLoopTest, TimerCancelledByAnEarlierCallbackOfTheSamePassNeverFires) {
    uint64_t second = 0;
    bool secondFired = false;
    // The id is captured by reference because it exists only after the next line. Both timers are
    // due at 1000 ms and this one was created first, so it runs first.
    loop().postDelayed(1, [&] { loop().cancelTimer(second); });
    second = loop().postDelayed(1, [&] { secondFired = true; });
    advance(1000);
    EXPECT_FALSE(secondFired);
}

TEST_F(MainLoopTest, DestroyedTimerNeverCallsItsOwner) {
    bool fired = false;
    {
        Timer owned;
        owned.start(0.15, false, [&] { fired = true; });
    }
    advance(1000);
    EXPECT_FALSE(fired);
    EXPECT_EQ(0u, loop().timerCount());
}

TEST_F(MainLoopTest, LargestFloatIntervalNeverComesDue) {
    bool fired = false;
    Timer keepAlive;
    // FLT_MAX seconds is far beyond what int64_t milliseconds can hold, so the timer stays valid
    // but gives the loop no deadline to wait for, reported as -1.
    keepAlive.start(FLT_MAX, false, [&] { fired = true; });
    EXPECT_TRUE(keepAlive.isValid());
    EXPECT_EQ(-1, loop().msUntilNextTimer());
    advance(INT64_MAX / 16);
    EXPECT_FALSE(fired);
}

TEST_F(MainLoopTest, SuspendMovesTheBootClockButNotTheTimers) {
    bool fired = false;
    loop().postDelayed(120, [&] { fired = true; });
    int64_t bootBefore = clock_.bootMs();
    // An hour asleep counts on the boot clock only; the 120 s timer still needs its full 120 s of
    // monotonic time.
    clock_.suspend(3600 * 1000);
    loop().runPending();
    EXPECT_FALSE(fired);
    EXPECT_EQ(bootBefore + 3600 * 1000, clock_.bootMs());
    advance(120 * 1000);
    EXPECT_TRUE(fired);
}

TEST_F(MainLoopTest, WorkerResultsComeBackToTheMainThread) {
    WorkerQueue worker("test-parse");
    bool workOnWorker = false;
    bool doneOnMain = false;
    int result = 0;
    worker.dispatchThenMain<int>(
        [&] {
            workOnWorker = worker.isWorkerThread() && !RunLoop::isMainThread();
            return 6 * 7;
        },
        [&](int& value) {
            doneOnMain = RunLoop::isMainThread();
            result = value;
        });
    // result doubles as the finished flag: it starts at 0 and becomes 42 only in the callback on
    // the main thread.
    ASSERT_TRUE(loop().runUntil([&] { return result != 0; }, 30));
    EXPECT_TRUE(workOnWorker);
    EXPECT_TRUE(doneOnMain);
    EXPECT_EQ(42, result);
}

TEST_F(MainLoopTest, WorkerRunsItsTasksOneAtATimeInOrder) {
    std::vector<int> order;
    int finished = 0;
    {
        WorkerQueue worker("test-serial");
        for (int i = 0; i < 50; ++i)
            worker.dispatchThenMain<int>([i] { return i; }, [&](int& v) {
                order.push_back(v);
                ++finished;
            });
        ASSERT_TRUE(loop().runUntil([&] { return finished == 50; }, 30));
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(i, order[i]);
}

TEST(RunLoopRealClockTest, RunReturnsAfterQuitFromAnotherThreadAndTimersFire) {
    RunLoop own;
    bool timerFired = false;
    // Due after 20 ms while the quit comes after about 200, which leaves the timer time to fire
    // first.
    own.postDelayed(0.02, [&] { timerFired = true; });
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        own.post([&] { own.quit(); });
    });
    own.run();
    stopper.join();
    EXPECT_TRUE(timerFired);
}

TEST(RunLoopRealClockTest, WakeHookRunsOnEveryPost) {
    RunLoop own;
    int wakes = 0;
    own.setWakeHook([&] { ++wakes; });
    own.post([] {});
    own.postDelayed(10, [] {});
    EXPECT_EQ(2, wakes);
}

class NotificationCenterTest : public ::testing::Test {
protected:
    NotificationCenter center_;
    // Only the addresses are used, as observer identities.
    int a_ = 0, b_ = 0, c_ = 0;
};

TEST_F(NotificationCenterTest, ObserversRunInOrderAndSeeNameSenderAndUserInfo) {
    std::string order;
    int sender = 0;
    center_.addObserver(&a_, kAppDidBecomeActive, nullptr, [&](const Notification& n) {
        order += "a";
        EXPECT_EQ(&sender, n.object);
        EXPECT_EQ("x", n.userInfo["k"].asString());
    });
    center_.addObserver(&b_, kAppDidBecomeActive, nullptr, [&](const Notification&) { order += "b"; });
    center_.addObserver(&c_, kAppWillResignActive, nullptr, [&](const Notification&) { order += "c"; });
    Json::Value info;
    info["k"] = "x";
    center_.post(kAppDidBecomeActive, &sender, info);
    EXPECT_EQ("ab", order);
}

TEST_F(NotificationCenterTest, SenderFilterPassesOnlyThatSender) {
    int watcher = 0, other = 0, calls = 0;
    center_.addObserver(&a_, "ReachabilityChanged", &watcher, [&](const Notification&) { ++calls; });
    center_.post("ReachabilityChanged", &other);
    center_.post("ReachabilityChanged", &watcher);
    EXPECT_EQ(1, calls);
}

TEST_F(NotificationCenterTest, ObserverRemovedDuringAPostIsNotCalledAfterwards) {
    int bCalls = 0;
    // Registered first, so it runs first and removes &b_ while the post is still under way.
    center_.addObserver(&a_, kAppWillEnterForeground, nullptr, [&](const Notification&) {
        center_.removeObserver(&b_);
    });
    center_.addObserver(&b_, kAppWillEnterForeground, nullptr, [&](const Notification&) { ++bCalls; });
    center_.post(kAppWillEnterForeground);
    EXPECT_EQ(0, bCalls);
    EXPECT_EQ(1u, center_.observerCount());
}

TEST_F(NotificationCenterTest, RemovingByNameKeepsTheObserversOtherNames) {
    int calls = 0;
    center_.addObserver(&a_, kAppDidBecomeActive, nullptr, [&](const Notification&) { ++calls; });
    center_.addObserver(&a_, kAppWillResignActive, nullptr, [&](const Notification&) { calls += 10; });
    center_.removeObserver(&a_, kAppDidBecomeActive);
    center_.post(kAppDidBecomeActive);
    center_.post(kAppWillResignActive);
    EXPECT_EQ(10, calls);
}

TEST_F(NotificationCenterTest, HandlerRemovingItselfDuringItsCallIsSafe) {
    int calls = 0;
    // The handler uses its captures after removing itself, so the center must keep the callable
    // alive until it returns.
    center_.addObserver(&a_, kAppDidEnterBackground, nullptr, [&](const Notification&) {
        center_.removeObserver(&a_);
        ++calls;
    });
    center_.post(kAppDidEnterBackground);
    center_.post(kAppDidEnterBackground);
    EXPECT_EQ(1, calls);
}

}  // namespace
