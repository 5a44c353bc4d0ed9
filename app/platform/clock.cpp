/*
 * Reads the system's clocks in milliseconds and hands out the clock in force: the one installed
 * through setAppClock, or a shared SystemClock while none is.
 */
#include "clock.h"

#include <atomic>
#include <time.h>

namespace {

int64_t readClockMs(clockid_t id) {
    struct timespec ts;
    if (clock_gettime(id, &ts) != 0) return -1;
    // Fractions of a millisecond are cut off, not rounded.
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

SystemClock& systemClock() {
    static SystemClock clock;
    return clock;
}

std::atomic<Clock*> g_clock(nullptr);

}  // namespace

int64_t SystemClock::monotonicMs() {
    return readClockMs(CLOCK_MONOTONIC);
}

int64_t SystemClock::wallMs() {
    return readClockMs(CLOCK_REALTIME);
}

int64_t SystemClock::bootMs() {
    return readClockMs(CLOCK_BOOTTIME);
}

Clock& appClock() {
    Clock* clock = g_clock.load();
    return clock != nullptr ? *clock : systemClock();
}

void setAppClock(Clock* clock) {
    g_clock.store(clock);
}
