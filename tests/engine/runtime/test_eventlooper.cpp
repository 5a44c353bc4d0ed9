// The event loop: start and stop, timers, schedules, posted events from
// other threads and from the loop itself, and the shutdown races.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "eventlooper.h"
#include "looperhelpers.h"
#include "psocket.h"
#include "serviceinterface.h"

namespace {

// ---- Life cycle --------------------------------------------------------------

TEST(EventLooperLife, InitRunsOnLoopThreadAndStopRunsUninit) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    ASSERT_TRUE(eventually([&] { return l.inits == 1; }));
    EXPECT_TRUE(l.initOnLoopThread);
    EXPECT_FALSE(l.isLoopThread());
    l.stopLooper();
    EXPECT_FALSE(l.isRunning());
    EXPECT_EQ(l.uninits, 1);
}

// waitForInit returns once onInit has run on the loop thread, with its
// result; without a running loop it is false at once.
TEST(EventLooperLife, WaitForInitReturnsTheInitResult) {
    for (bool result : {true, false}) {
        TestLooper l;
        l.initResult = result;
        l.initFn = [] { usleep(100 * 1000); };
        ASSERT_TRUE(l.startLooper());
        EXPECT_EQ(result, l.waitForInit());
        EXPECT_EQ(1, l.inits.load());
        l.stopLooper();
    }
    TestLooper never;
    EXPECT_FALSE(never.waitForInit());
}

TEST(EventLooperLife, SecondStartIsRefused) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    EXPECT_FALSE(l.startLooper());
    l.stopLooper();
    EXPECT_EQ(l.inits, 1);
}

TEST(EventLooperLife, StopOfNeverStartedLooperReturnsAtOnce) {
    TestLooper l;
    l.stopLooper();
    EXPECT_EQ(l.uninits, 0);
    EXPECT_FALSE(l.postEvent(5, 0, 0, nullptr));
}

TEST(EventLooperLife, RestartsWithFreshPipe) {
    TestLooper l;
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(l.startLooper());
        ASSERT_TRUE(l.postEvent(9, round, 0, nullptr));
        ASSERT_TRUE(eventually([&] { return l.eventCount() == (size_t)round; }));
        l.stopLooper();
        EXPECT_EQ(l.uninits, round);
    }
}

TEST(EventLooperLife, StopLooperOnLoopThreadPostsQuitInsteadOfWaiting) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    std::function<void()> task = [&] { l.stopLooper(); };
    ASSERT_TRUE(l.postEvent(kRunEvent, 0, 0, &task));
    ASSERT_TRUE(eventually([&] { return !l.isRunning(); }));
    EXPECT_EQ(l.uninits, 1);
}

// A service may end the loop by posting the quit event itself.
TEST(EventLooperLife, QuitPostedFromLoopEndsLoopAndRefusesLaterPosts) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    bool later = true;
    ASSERT_TRUE(l.run([&] {
        EXPECT_TRUE(l.postEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr));
        later = l.postEvent(7, 0, 0, nullptr);
    }));
    EXPECT_FALSE(later);
    ASSERT_TRUE(eventually([&] { return !l.isRunning(); }));
    EXPECT_EQ(l.uninits, 1);
    EXPECT_EQ(l.eventCount(), 0u);
}

// ---- Timers ------------------------------------------------------------------

TEST(EventLooperTimers, DifferentPeriodsFireInDueOrderAndRepeat) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    ASSERT_TRUE(l.run([&] {
        l.setTimer(1, 100, nullptr);
        l.setTimer(2, 250, nullptr);
    }));
    ASSERT_TRUE(eventually([&] { return l.firedCount(2) >= 4; }));
    l.stopLooper();
    std::vector<TestLooper::Fired> fired = l.firedCopy();
    // Timer 1 has fired at least twice before timer 2's second firing.
    EXPECT_EQ(fired[0].id, 1);
    EXPECT_GE(l.firedCount(1), 8);
    int64_t last[3] = {-1, -1, -1};
    for (size_t i = 0; i < fired.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(fired[i].at, fired[i - 1].at);  // in time order
        }
        int id = fired[i].id;
        int interval = id == 1 ? 100 : 250;
        // Never early by more than the loop's 5 ms (and a little for the
        // callbacks that ran before it in the same pass).
        if (last[id] >= 0) {
            EXPECT_GE(fired[i].at - last[id], interval - 10) << "timer " << id;
        }
        last[id] = fired[i].at;
    }
}

TEST(EventLooperTimers, EqualDueTimesFireInTheOrderSet) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    ASSERT_TRUE(l.run([&] {
        // Kept from firing while they are set: all fall due on one pass.
        for (int id = 10; id < 15; ++id) l.setTimer(id, 200, nullptr);
    }));
    ASSERT_TRUE(eventually([&] { return l.firedCopy().size() >= 5; }));
    l.stopLooper();
    std::vector<TestLooper::Fired> fired = l.firedCopy();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fired[i].id, 10 + i);
}

TEST(EventLooperTimers, KilledInsideOwnCallbackDoesNotFireAgain) {
    TestLooper l;
    l.timerFn = [&](int id, ServiceInterface* owner) { l.killTimer(id, owner); };
    ASSERT_TRUE(l.startLooper());
    ASSERT_TRUE(l.run([&] {
        l.setTimer(1, 20, nullptr);
        l.setTimer(2, 400, nullptr);  // a witness that time went on
    }));
    ASSERT_TRUE(eventually([&] { return l.firedCount(2) == 1; }));
    l.stopLooper();
    EXPECT_EQ(l.firedCount(1), 1);
}

TEST(EventLooperTimers, ResetInsideOwnCallbackTakesNewInterval) {
    TestLooper l;
    l.timerFn = [&](int id, ServiceInterface* owner) {
        if (id == 1 && l.firedCount(1) == 1) l.setTimer(1, 300, owner);
    };
    ASSERT_TRUE(l.startLooper());
    ASSERT_TRUE(l.run([&] { l.setTimer(1, 20, nullptr); }));
    ASSERT_TRUE(eventually([&] { return l.firedCount(1) >= 3; }));
    l.stopLooper();
    std::vector<TestLooper::Fired> fired = l.firedCopy();
    EXPECT_GE(fired[1].at - fired[0].at, 295);
    EXPECT_GE(fired[2].at - fired[1].at, 295);
}

TEST(EventLooperTimers, SetAgainWhilePendingMovesAndKeepsIdentity) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    ASSERT_TRUE(l.run([&] {
        l.setTimer(1, 5000, nullptr);
        l.setTimer(1, 30, nullptr);
        EXPECT_TRUE(l.hasTimer(1, nullptr));
    }));
    ASSERT_TRUE(eventually([&] { return l.firedCount(1) >= 2; }));
    l.stopLooper();
}

TEST(EventLooperTimers, KillOfUnknownTimerChangesNothing) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    ASSERT_TRUE(l.run([&] {
        l.setTimer(1, 30, nullptr);
        l.killTimer(2, nullptr);
        l.killTimer(1, reinterpret_cast<ServiceInterface*>(&l));  // same id, other owner
    }));
    ASSERT_TRUE(eventually([&] { return l.firedCount(1) >= 1; }));
    l.stopLooper();
}

// A repeating timer shorter than the loop's 5 ms would fall due again within
// its own pass and never let select() run.
TEST(EventLooperTimers, ZeroIntervalSetInsideCallbackDoesNotSpin) {
    TestLooper l;
    l.timerFn = [&](int id, ServiceInterface* owner) {
        if (id == 1) l.setTimer(2, 0, owner);
        if (id == 2) l.setTimer(2, 0, owner);
    };
    ASSERT_TRUE(l.startLooper());
    ASSERT_TRUE(l.run([&] { l.setTimer(1, 10, nullptr); }));
    ASSERT_TRUE(eventually([&] { return l.firedCount(2) >= 3; }));
    // The loop still reads posted events.
    ASSERT_TRUE(l.postEvent(77, 1, 2, nullptr));
    EXPECT_TRUE(eventually([&] { return l.eventCount() == 1; }));
    l.stopLooper();
}

class CountingService : public ServiceInterface {
public:
    explicit CountingService(EventLooper* l) : ServiceInterface(l) {}
    void onTimer(int id) override {
        if (id == 7) fired7++;
    }
    std::atomic<int> fired7{0};
};

TEST(EventLooperTimers, ServiceTimersReachServiceThroughLooper) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    CountingService service(&l);
    ASSERT_TRUE(l.run([&] { service.setTimer(7, 20); }));
    ASSERT_TRUE(eventually([&] { return service.fired7 >= 2; }));
    ASSERT_TRUE(l.run([&] { service.killTimer(7); }));
    int after = service.fired7;
    ASSERT_TRUE(l.run([&] {
        EXPECT_FALSE(l.hasTimer(7, &service));
    }));
    l.stopLooper();
    EXPECT_EQ(service.fired7, after);
}

// The destructor kills the service's timers: none may reach a deleted
// service (the sanitizer build would see it).
TEST(EventLooperTimers, DeletedServiceLeavesNoTimers) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    CountingService* service = new CountingService(&l);
    ASSERT_TRUE(l.run([&] {
        service->setTimer(1, 10);
        service->setTimer(2, 15);
        l.setTimer(3, 10, nullptr);
    }));
    ASSERT_TRUE(eventually([&] { return l.firedCount(2) >= 1; }));
    ASSERT_TRUE(l.run([&] {
        delete service;
        EXPECT_FALSE(l.hasTimer(1, service));
        EXPECT_FALSE(l.hasTimer(2, service));
    }));
    int before = l.firedCount(3);
    ASSERT_TRUE(eventually([&] { return l.firedCount(3) >= before + 3; }));
    l.stopLooper();
}

// ---- Schedules ---------------------------------------------------------------

class ScheduledSocket : public PSocket {
public:
    explicit ScheduledSocket(EventLooper* l) : PSocket(l) {}
    void onSockSchedule() override {
        fired++;
        if (again > 0) {
            again--;
            schedule(0);
        }
        if (forever) schedule(0);
    }
    std::atomic<int> fired{0};
    int again = 0;
    bool forever = false;
};

TEST(EventLooperSchedules, FiresOnceAndSecondScheduleWhilePendingIsIgnored) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    ScheduledSocket s(&l);
    int64_t firstDue = 0;
    ASSERT_TRUE(l.run([&] {
        s.schedule(30);
        firstDue = s.getDue();
        s.schedule(5000);
        EXPECT_EQ(s.getDue(), firstDue);
        l.setTimer(1, 300, nullptr);  // witness
    }));
    ASSERT_TRUE(eventually([&] { return l.firedCount(1) >= 1; }));
    ASSERT_TRUE(l.run([&] { EXPECT_EQ(s.getDue(), 0); }));
    EXPECT_EQ(s.fired, 1);
    l.stopLooper();
}

TEST(EventLooperSchedules, CanBeScheduledAgainFromOwnCallback) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    ScheduledSocket s(&l);
    s.again = 3;
    ASSERT_TRUE(l.run([&] { s.schedule(10); }));
    ASSERT_TRUE(eventually([&] { return s.fired == 4; }));
    l.stopLooper();
}

TEST(EventLooperSchedules, CancelledScheduleDoesNotFire) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    ScheduledSocket s(&l);
    ASSERT_TRUE(l.run([&] {
        s.cancelSchedule();  // none pending: nothing changes
        s.schedule(20);
        s.cancelSchedule();
        EXPECT_EQ(s.getDue(), 0);
        l.setTimer(1, 200, nullptr);
    }));
    ASSERT_TRUE(eventually([&] { return l.firedCount(1) >= 1; }));
    EXPECT_EQ(s.fired, 0);
    l.stopLooper();
}

TEST(EventLooperSchedules, SelfEventOffGoesToLooperSlot) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    ScheduledSocket s(&l);
    s.setSelfEvt(false);
    ASSERT_TRUE(l.run([&] { s.schedule(10); }));
    ASSERT_TRUE(eventually([&] { return l.loopSchedules == 1; }));
    EXPECT_EQ(l.lastScheduled, &s);
    EXPECT_EQ(s.fired, 0);
    l.stopLooper();
}

TEST(EventLooperSchedules, SchedulesFireInDueOrder) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    std::vector<int> order;
    struct Tagged : PSocket {
        Tagged(EventLooper* l, int t, std::vector<int>* o) : PSocket(l), tag(t), out(o) {}
        void onSockSchedule() override { out->push_back(tag); }
        int tag;
        std::vector<int>* out;
    };
    Tagged a(&l, 1, &order), b(&l, 2, &order), c(&l, 3, &order);
    ASSERT_TRUE(l.run([&] {
        c.schedule(120);
        a.schedule(40);
        b.schedule(80);
    }));
    ASSERT_TRUE(eventually([&] {
        bool done = false;
        l.run([&] { done = order.size() == 3; });
        return done;
    }));
    l.stopLooper();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A socket that keeps scheduling itself at 0 ms must not keep the loop from
// select(), posted events and the quit event.
TEST(EventLooperSchedules, SelfReschedulingSocketDoesNotStarveLoop) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    ScheduledSocket s(&l);
    s.forever = true;
    ASSERT_TRUE(l.run([&] { s.schedule(0); }));
    ASSERT_TRUE(eventually([&] { return s.fired > 5000; }));
    ASSERT_TRUE(l.postEvent(50, 0, 0, nullptr));
    EXPECT_TRUE(eventually([&] { return l.eventCount() == 1; }));
    l.stopLooper();
    EXPECT_EQ(l.uninits, 1);
}

// ---- Posted events ------------------------------------------------------------

TEST(EventLooperEvents, ServiceTypesReachOnEventAndRuntimeTypesDoNot) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    int marker = 0;
    ASSERT_TRUE(l.postEvent(2, -1, 7, &marker));
    ASSERT_TRUE(l.postEvent(LOOPER_EVENT_WAKEUP, 0, 0, nullptr));
    ASSERT_TRUE(l.postEvent((char)200, 2147483647, -2147483647 - 1, nullptr));
    ASSERT_TRUE(eventually([&] { return l.eventCount() == 2; }));
    l.stopLooper();
    std::vector<LooperEvent> ev = l.eventsCopy();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].type, 2);
    EXPECT_EQ(ev[0].param1, -1);
    EXPECT_EQ(ev[0].param2, 7);
    EXPECT_EQ(ev[0].data, &marker);
    EXPECT_EQ(ev[1].type, 200);
    EXPECT_EQ(ev[1].param1, 2147483647);
    EXPECT_EQ(ev[1].param2, -2147483647 - 1);
    EXPECT_EQ(l.inits, 1);  // the init event was not posted again
}

// Far more events than the pipe holds: the overflow keeps each thread's order.
TEST(EventLooperEvents, ManyThreadsPostingArriveWholeAndInOrderPerThread) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    const int kThreads = 8;
    const int kPerThread = 5000;
    std::vector<std::thread> posters;
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                if (!l.postEvent(40, t, i, reinterpret_cast<void*>((intptr_t)(t * 1000003 + i)))) refused++;
        });
    }
    for (std::thread& p : posters) p.join();
    EXPECT_EQ(refused, 0);
    ASSERT_TRUE(eventually([&] { return l.eventCount() == (size_t)(kThreads * kPerThread); }));
    l.stopLooper();
    std::vector<int> next(kThreads, 0);
    for (const LooperEvent& e : l.eventsCopy()) {
        ASSERT_EQ(e.type, 40);
        ASSERT_GE(e.param1, 0);
        ASSERT_LT(e.param1, kThreads);
        ASSERT_EQ(e.param2, next[e.param1]) << "thread " << e.param1;
        ASSERT_EQ(e.data, reinterpret_cast<void*>((intptr_t)(e.param1 * 1000003 + e.param2)));
        next[e.param1]++;
    }
}

// The loop thread is the pipe's only reader: a callback that posts more than
// the pipe holds must not block on it.
TEST(EventLooperEvents, CallbackPostingManyEventsDoesNotDeadlock) {
    TestLooper l;
    const int kEvents = 20000;
    l.initFn = [&] {
        for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(l.postEvent(41, i, 0, nullptr));
    };
    ASSERT_TRUE(l.startLooper());
    ASSERT_TRUE(eventually([&] { return l.eventCount() == (size_t)kEvents; }));
    // Posts from other threads queue behind the backlog, in order.
    ASSERT_TRUE(l.postEvent(42, 0, 0, nullptr));
    ASSERT_TRUE(eventually([&] { return l.eventCount() == (size_t)kEvents + 1; }));
    l.stopLooper();
    std::vector<LooperEvent> ev = l.eventsCopy();
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(ev[i].param1, i);
    EXPECT_EQ(ev[kEvents].type, 42);
}

// Every post that was accepted before the quit event arrives; every post
// after it is refused; the looper can then be destroyed.
TEST(EventLooperEvents, StopWhilePostingDeliversEveryAcceptedEvent) {
    for (int round = 0; round < 20; ++round) {
        TestLooper* l = new TestLooper();
        ASSERT_TRUE(l->startLooper());
        std::atomic<int> accepted{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> posters;
        for (int t = 0; t < 4; ++t) {
            posters.emplace_back([&] {
                while (!go) std::this_thread::yield();
                while (l->postEvent(43, 0, 0, nullptr)) accepted++;
            });
        }
        go = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        l->stopLooper();
        for (std::thread& p : posters) p.join();
        EXPECT_FALSE(l->isRunning());
        EXPECT_EQ(l->eventCount(), (size_t)accepted.load()) << "round " << round;
        delete l;
    }
}

// After the loop has stopped, its write end is closed under the loop lock
// and posts are refused: a descriptor that reuses the number gets nothing.
TEST(EventLooperEvents, PostAfterStopDoesNotWriteIntoReusedDescriptor) {
    TestLooper l;
    ASSERT_TRUE(l.startLooper());
    l.stopLooper();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);  // likely takes the numbers the looper gave back
    ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_FALSE(l.postEvent(44, 0, 0, nullptr));
    char buf[64];
    EXPECT_EQ(read(fds[0], buf, sizeof(buf)), -1);
    EXPECT_EQ(errno, EAGAIN);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
