// A clock for tests that moves only when told to. advance() moves all three
// clocks together; suspend() models a machine asleep: the wall and boot
// clocks move, the monotonic clock (and with it every run-loop timer) does
// not. RunLoop::advanceClock steps it from timer to timer.
//
// Any thread may read it; tests move it from the loop thread.
#ifndef TAVIK_MANUALCLOCK_H
#define TAVIK_MANUALCLOCK_H

#include <atomic>

#include "clock.h"

class ManualClock : public Clock {
public:
    // Starts at a monotonic 1,000,000 ms, boot 2,000,000 ms and the given
    // wall time (milliseconds since the epoch).
    explicit ManualClock(int64_t wallMs = 1420070400000LL);

    int64_t monotonicMs() override { return m_monotonic.load(); }
    int64_t wallMs() override { return m_wall.load(); }
    int64_t bootMs() override { return m_bootUnavailable.load() ? -1 : m_boot.load(); }
    bool isManual() const override { return true; }

    // Moves every clock forward by `ms` (negative values are ignored).
    void advance(int64_t ms);
    // Moves the wall and boot clocks forward by `ms`, not the monotonic one.
    void suspend(int64_t ms);
    // Sets the wall clock alone (a user changing the time).
    void setWallMs(int64_t ms) { m_wall.store(ms); }
    // Makes the boot clock report failure (-1) or work again.
    void setBootUnavailable(bool unavailable) { m_bootUnavailable.store(unavailable); }

private:
    std::atomic<int64_t> m_monotonic;
    std::atomic<int64_t> m_wall;
    std::atomic<int64_t> m_boot;
    std::atomic<bool> m_bootUnavailable;
};

#endif
