// The application's clocks, behind one replaceable object so that tests can
// drive time by hand (ManualClock) and check 0.15 s, 1.5 s, 120 s and
// 7200 s behaviours exactly and at once.
//
//  - monotonic: milliseconds that never jump; run-loop timers count it.
//  - wall: milliseconds since the epoch, as the user sees the time.
//  - boot: milliseconds since the machine booted, counting time spent
//    suspended (CLOCK_BOOTTIME); the server clock counts it.
//
// Any thread may read the clock. setAppClock is called by tests only, while
// no other thread reads it.
#ifndef TAVIK_CLOCK_H
#define TAVIK_CLOCK_H

#include <stdint.h>

class Clock {
public:
    virtual ~Clock() {}
    virtual int64_t monotonicMs() = 0;
    virtual int64_t wallMs() = 0;
    // -1 when the system cannot tell.
    virtual int64_t bootMs() = 0;
    // True for a clock that moves only when told to (the run loop then
    // waits for posted tasks alone, never for a timer deadline).
    virtual bool isManual() const { return false; }
};

// The system's clocks.
class SystemClock : public Clock {
public:
    int64_t monotonicMs() override;
    int64_t wallMs() override;
    int64_t bootMs() override;
};

// The clock in force: the system clock unless a test installed another.
Clock& appClock();
// Installs `clock` (not owned); null restores the system clock.
void setAppClock(Clock* clock);

#endif
