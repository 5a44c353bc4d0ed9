/*
 * Ties one run loop timer to an object's lifetime: start cancels the earlier id and keeps the new
 * one, and a null loop with id 0 means none.
 */
#include "timer.h"

#include "runloop.h"

Timer::Timer() : m_loop(nullptr), m_id(0) {}

Timer::~Timer() {
    invalidate();
}

void Timer::start(double seconds, bool repeats, std::function<void()> callback) {
    start(RunLoop::main(), seconds, repeats, std::move(callback));
}

void Timer::start(RunLoop& loop, double seconds, bool repeats, std::function<void()> callback) {
    invalidate();
    m_loop = &loop;
    m_id = loop.addTimer(seconds, repeats, std::move(callback));
}

void Timer::invalidate() {
    if (m_loop != nullptr && m_id != 0) m_loop->cancelTimer(m_id);
    m_loop = nullptr;
    m_id = 0;
}

// After a one-shot fires, m_id stays set, but the loop has dropped the entry, so this turns false.
bool Timer::isValid() const {
    return m_loop != nullptr && m_loop->isTimerScheduled(m_id);
}
