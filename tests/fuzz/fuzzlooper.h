// Shared by the fuzz targets that drive engine code on its event loop: a
// looper whose thread runs closures posted from the fuzzer's thread and
// hands owned timers to their service, as the engine's worker does.
#ifndef TAVIK_FUZZLOOPER_H
#define TAVIK_FUZZLOOPER_H

#include <condition_variable>
#include <functional>
#include <mutex>

#include "eventlooper.h"
#include "serviceinterface.h"

class FuzzLooper : public EventLooper {
public:
    static const char kRunEvent = 'r';

    void onEvent(LooperEvent* e) override {
        if (e->type == (uint8_t)kRunEvent) (*static_cast<std::function<void()>*>(e->data))();
    }
    void onTimer(int id, ServiceInterface* owner) override {
        if (owner != nullptr) owner->onTimer(id);
    }
    // Runs fn on the loop thread and waits for it. False when the loop does
    // not run.
    bool run(const std::function<void()>& fn) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        std::function<void()> task = [&] {
            fn();
            std::lock_guard<std::mutex> g(m);
            done = true;
            cv.notify_one();
        };
        if (!postEvent(kRunEvent, 0, 0, &task)) return false;
        std::unique_lock<std::mutex> lk(m);
        cv.wait(lk, [&] { return done; });
        return true;
    }
};

#endif
