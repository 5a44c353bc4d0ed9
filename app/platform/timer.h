// A timer held by value by the object it calls: it fires on a run loop (the
// main one unless told otherwise) and is invalidated when it is destroyed,
// so its callback never reaches an owner that is gone.
//
// Loop thread only (the callback runs there too). The callback may call
// invalidate() or start() on its own timer.
#ifndef TAVIK_TIMER_H
#define TAVIK_TIMER_H

#include <stdint.h>

#include <functional>

class RunLoop;

class Timer {
public:
    Timer();
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Invalidates any earlier schedule, then fires `callback` after
    // `seconds`, and every `seconds` after that when `repeats`.
    void start(double seconds, bool repeats, std::function<void()> callback);
    void start(RunLoop& loop, double seconds, bool repeats, std::function<void()> callback);
    void invalidate();
    // Scheduled and not yet fired (one-shot) or not invalidated (repeating).
    bool isValid() const;

private:
    RunLoop* m_loop;
    uint64_t m_id;
};

#endif
