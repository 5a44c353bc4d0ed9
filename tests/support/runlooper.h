// Running closures on an EventLooper's thread from another thread, for
// tests, fuzz targets and tools (no test framework needed): the looper's
// onEvent hands events of type kRunEvent to runLoopEvent, and runOnLoop
// posts one and waits until it has run. RunLooper is such a looper that
// also hands owned timers to their service, as the engine's worker does.
#ifndef TAVIK_TESTS_RUNLOOPER_H
#define TAVIK_TESTS_RUNLOOPER_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "eventlooper.h"
#include "serviceinterface.h"

// Event type whose data is a std::function<void()> to run on the loop.
const char kRunEvent = 'r';

// In a looper's onEvent: runs the closure of a kRunEvent; false for any
// other event.
inline bool runLoopEvent(LooperEvent* e) {
    if (e->type != (uint8_t)kRunEvent) return false;
    (*static_cast<std::function<void()>*>(e->data))();
    return true;
}

// Any thread but the loop's. Runs fn on the loop thread and waits until it
// has run; false when the loop does not run or fn has not run within
// `limit` (it may still run later: keep what it uses alive).
inline bool runOnLoop(EventLooper& looper, const std::function<void()>& fn, std::chrono::milliseconds limit) {
    struct Done {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
    };
    Done d;
    std::function<void()> task = [&] {
        fn();
        std::lock_guard<std::mutex> g(d.m);
        d.done = true;
        d.cv.notify_one();
    };
    if (!looper.postEvent(kRunEvent, 0, 0, &task)) return false;
    std::unique_lock<std::mutex> lk(d.m);
    return d.cv.wait_for(lk, limit, [&] { return d.done; });
}

class RunLooper : public EventLooper {
public:
    // The loop calls this class's slots: stop it before they go.
    ~RunLooper() override { stopLooper(); }

    void onTimer(int id, ServiceInterface* owner) override {
        if (owner != nullptr) owner->onTimer(id);
    }
    void onEvent(LooperEvent* e) override { runLoopEvent(e); }
    // Runs fn on the loop thread and waits (at most `limit`) until it has.
    bool run(const std::function<void()>& fn, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return runOnLoop(*this, fn, limit);
    }
};

#endif
