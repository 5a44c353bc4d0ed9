/*
 * Moves the clocks by separate atomic additions, so a concurrent reader may catch them between
 * steps.
 */
#include "manualclock.h"

ManualClock::ManualClock(int64_t wallMs)
    : m_monotonic(1000000), m_wall(wallMs), m_boot(2000000), m_bootUnavailable(false) {}

void ManualClock::advance(int64_t ms) {
    if (ms <= 0) return;
    m_monotonic += ms;
    m_wall += ms;
    m_boot += ms;
}

void ManualClock::suspend(int64_t ms) {
    if (ms <= 0) return;
    m_wall += ms;
    m_boot += ms;
}
