// Helpers for tests of the event loop and the sockets on it: a looper that
// records its slots and runs closures on its own thread, and a generous
// wait for conditions that another thread makes true.
#ifndef TAVIK_TESTS_LOOPERHELPERS_H
#define TAVIK_TESTS_LOOPERHELPERS_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "eventlooper.h"
#include "runlooper.h"
#include "serviceinterface.h"

// Liveness waits only: long enough for a loaded sanitizer build.
const std::chrono::seconds kLiveness(20);

// Polls `cond` until it holds or the liveness time-out passes.
inline bool eventually(const std::function<bool()>& cond) {
    auto end = std::chrono::steady_clock::now() + kLiveness;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Records slots; forwards owned timers to their service, as the engine's
// worker does.
class TestLooper : public EventLooper {
public:
    struct Fired {
        int id;
        ServiceInterface* owner;
        int64_t at;
    };

    // The loop calls this class's slots: stop it before they go.
    ~TestLooper() override { stopLooper(); }

    bool onInit() override {
        inits++;
        initOnLoopThread = isLoopThread();
        if (initFn) initFn();
        return initResult;
    }
    void onUninit() override {
        uninits++;
        if (uninitFn) uninitFn();
    }
    void onTimer(int id, ServiceInterface* owner) override {
        {
            std::lock_guard<std::mutex> g(mu);
            fired.push_back({id, owner, getJiffies()});
        }
        if (timerFn) timerFn(id, owner);
        if (owner != nullptr) owner->onTimer(id);
    }
    void onEvent(LooperEvent* e) override {
        if (runLoopEvent(e)) return;
        std::lock_guard<std::mutex> g(mu);
        events.push_back(*e);
    }
    void onSockSchedule(PSocket* s) override {
        loopSchedules++;
        lastScheduled = s;
    }

    // Runs fn on the loop thread and waits until it has run.
    bool run(const std::function<void()>& fn) { return runOnLoop(*this, fn, kLiveness); }

    std::vector<Fired> firedCopy() {
        std::lock_guard<std::mutex> g(mu);
        return fired;
    }
    std::vector<LooperEvent> eventsCopy() {
        std::lock_guard<std::mutex> g(mu);
        return events;
    }
    size_t eventCount() {
        std::lock_guard<std::mutex> g(mu);
        return events.size();
    }
    int firedCount(int id) {
        std::lock_guard<std::mutex> g(mu);
        int n = 0;
        for (const Fired& f : fired)
            if (f.id == id) n++;
        return n;
    }

    std::function<void()> initFn;

    bool initResult = true;  // what onInit returns
    std::function<void()> uninitFn;
    std::function<void(int, ServiceInterface*)> timerFn;
    std::atomic<int> inits{0};
    std::atomic<int> uninits{0};
    std::atomic<bool> initOnLoopThread{false};
    std::atomic<int> loopSchedules{0};
    PSocket* lastScheduled = nullptr;

    std::mutex mu;
    std::vector<Fired> fired;
    std::vector<LooperEvent> events;
};

#endif
