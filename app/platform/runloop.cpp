/*
 * Runs posted tasks and due timers in passes on the loop's thread. A pass (runPending) takes the
 * whole queue, runs it, then fires due timers one at a time; run, runUntil and advanceClock repeat
 * such passes and differ in how they move on from one to the next. One mutex guards the queue, the
 * timers, the pass number, the quit flag and the thread binding. Tasks, timer callbacks and the
 * wake hook are called with it released, so they may call back into the loop.
 */
#include "runloop.h"

#include <chrono>
#include <cmath>

#include "clock.h"
#include "manualclock.h"

namespace {

// Deadlines at or past this never come due (an interval of about 290
// million years; the largest float interval lands here).
const int64_t kNever = INT64_MAX / 4;

int64_t secondsToMs(double seconds) {
    if (!(seconds > 0)) return 0;  // also NaN
    // Checked before rounding, because a larger value would not fit the 64-bit result. Ordinary
    // values round to the nearest millisecond: 0.0166 s gives 17, 0.0004 s gives 0.
    if (seconds >= (double)kNever / 1000.0) return kNever;
    return (int64_t)std::llround(seconds * 1000.0);
}

int64_t addSaturated(int64_t a, int64_t b) {
    // Compares by subtraction, since a + b itself could overflow before it was tested.
    if (b >= kNever || a >= kNever - b) return kNever;
    return a + b;
}

}  // namespace

// Ids start at 1, which leaves 0 free for Timer to mean "no timer".
RunLoop::RunLoop() : m_nextId(1), m_pass(0), m_quit(false), m_bound(false) {}

RunLoop::~RunLoop() {}

RunLoop& RunLoop::main() {
    // Never destroyed: detached workers may still post while the process
    // exits.
    static RunLoop* loop = new RunLoop();
    return *loop;
}

bool RunLoop::isMainThread() {
    return main().isLoopThread();
}

void RunLoop::post(Task task) {
    Task hook;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_tasks.push_back(std::move(task));
        // The hook is copied under the lock and called after it is released: the mutex is not
        // recursive, so a hook that called into the loop would otherwise deadlock.
        hook = m_wakeHook;
    }
    m_wake.notify_all();
    if (hook) hook();
}

uint64_t RunLoop::postDelayed(double seconds, Task task) {
    return addTimer(seconds, false, std::move(task));
}

uint64_t RunLoop::addTimer(double seconds, bool repeats, Task task) {
    int64_t interval = secondsToMs(seconds);
    // Interval 0 marks a one-shot, and takeDueTimer divides by the interval of a repeating timer,
    // so 0.0003 s, rounded to 0, becomes 1 ms here.
    if (repeats && interval < 1) interval = 1;
    int64_t now = appClock().monotonicMs();
    Task hook;
    uint64_t id;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        id = m_nextId++;
        TimerEntry entry;
        entry.deadline = addSaturated(now, interval);
        entry.interval = repeats ? interval : 0;
        // The number of the latest pass begun. A timer added by a callback in pass 7 stores 7, so
        // takeDueTimer skips it for the rest of that pass and accepts it from pass 8 on.
        entry.pass = m_pass;
        entry.task = std::move(task);
        m_timers.emplace(id, std::move(entry));
        hook = m_wakeHook;
    }
    m_wake.notify_all();
    if (hook) hook();
    return id;
}

void RunLoop::cancelTimer(uint64_t id) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_timers.erase(id);
}

bool RunLoop::isTimerScheduled(uint64_t id) const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_timers.count(id) != 0;
}

size_t RunLoop::pendingTaskCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_tasks.size();
}

size_t RunLoop::timerCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_timers.size();
}

// Takes the earliest timer that is due at `now` and was added before this
// pass; ties go to the older timer. A repeating timer is re-armed on its
// phase before its callback runs, so it may cancel itself.
bool RunLoop::takeDueTimer(int64_t now, uint64_t pass, uint64_t* id, Task* task) {
    std::lock_guard<std::mutex> guard(m_lock);
    auto best = m_timers.end();
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        const TimerEntry& t = it->second;
        if (t.pass >= pass || t.deadline > now || t.deadline >= kNever) continue;
        if (best == m_timers.end() || t.deadline < best->second.deadline) best = it;
    }
    if (best == m_timers.end()) return false;
    *id = best->first;
    TimerEntry& t = best->second;
    // A one-shot leaves the map before it runs, so isTimerScheduled is already false inside its
    // callback. A repeating timer hands out a copy of its task, so cancelling itself does not
    // destroy the function being run.
    if (t.interval == 0) {
        *task = std::move(t.task);
        m_timers.erase(best);
        return true;
    }
    // Skips the firings that were missed. With deadline 100, interval 30 and now 175, missed is 2
    // and the next deadline is 100 + 3 * 30 = 190: one call instead of three, still on the
    // original phase.
    int64_t missed = (now - t.deadline) / t.interval;
    t.deadline = addSaturated(t.deadline, (missed + 1) * t.interval);
    t.pass = pass;
    *task = t.task;
    return true;
}

int RunLoop::runPending() {
    bindIfUnbound();
    std::deque<Task> tasks;
    uint64_t pass;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pass = ++m_pass;
        // Tasks posted by the callbacks below land in the emptied queue and wait for the next
        // pass.
        tasks.swap(m_tasks);
    }
    int count = 0;
    for (Task& task : tasks) {
        task();
        ++count;
    }
    // Read once, after the tasks: a timer that came due while they ran still fires in this pass,
    // one that comes due during the timer callbacks does not.
    int64_t now = appClock().monotonicMs();
    uint64_t id;
    Task task;
    while (takeDueTimer(now, pass, &id, &task)) {
        task();
        // Destroys the callback here, outside the lock. Left in place, it would be destroyed by
        // the assignment in takeDueTimer with the lock held, and a captured object whose
        // destructor posts would deadlock.
        task = nullptr;
        ++count;
    }
    return count;
}

// The caller must hold m_lock. Returns -1 when there is no timer or when every deadline is at
// kNever.
int64_t RunLoop::nextDeadlineLocked() const {
    int64_t next = -1;
    for (const auto& it : m_timers) {
        if (it.second.deadline >= kNever) continue;
        if (next < 0 || it.second.deadline < next) next = it.second.deadline;
    }
    return next;
}

int64_t RunLoop::msUntilNextTimer() const {
    std::lock_guard<std::mutex> guard(m_lock);
    int64_t next = nextDeadlineLocked();
    if (next < 0) return -1;
    int64_t left = next - appClock().monotonicMs();
    return left > 0 ? left : 0;
}

// Sleeps until a task is posted, the next timer is due (real clocks only),
// quit is called, or `maxRealMs` passes (negative: no limit).
void RunLoop::waitForWork(int64_t maxRealMs) {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_tasks.empty() || m_quit) return;
    int64_t wait = maxRealMs;
    Clock& clock = appClock();
    // A manual clock does not follow real time, so its deadlines say nothing about how long to
    // sleep.
    if (!clock.isManual()) {
        int64_t next = nextDeadlineLocked();
        if (next >= 0) {
            int64_t left = next - clock.monotonicMs();
            if (left <= 0) return;
            // The shorter limit wins: with maxRealMs 10 and a timer due in 4 ms the wait is 4, and
            // with no limit (-1) it is also 4.
            if (wait < 0 || left < wait) wait = left;
        }
    }
    auto ready = [this] { return !m_tasks.empty() || m_quit; };
    if (wait < 0) {
        m_wake.wait(guard, ready);
    } else {
        m_wake.wait_for(guard, std::chrono::milliseconds(wait), ready);
    }
}

void RunLoop::run() {
    bindIfUnbound();
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_quit) {
                // Cleared so that the loop can be run again. The flag is looked at before each
                // pass, so a quit made before run() ends it without running anything.
                m_quit = false;
                return;
            }
        }
        runPending();
        waitForWork(-1);
    }
}

// A pass and a check of `done` come before the time limit is looked at, so both happen once even
// with realSeconds 0. The limit uses the steady clock and therefore also holds under a
// ManualClock.
bool RunLoop::runUntil(const std::function<bool()>& done, double realSeconds) {
    auto limit = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(secondsToMs(realSeconds));
    for (;;) {
        runPending();
        if (done()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= limit) return false;
        // The cast truncates, so the last fraction of a millisecond gives 0; the wait below raises
        // it to 1.
        int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count();
        // `done` may watch other threads, which need not post: look again
        // at least every 10 ms.
        waitForWork(left > 10 ? 10 : (left > 0 ? left : 1));
    }
}

// `clock` must be the one appClock() returns, because runPending looks there for due timers. From
// 100 with ms 50 and a timer due at 120 repeating every 20, the clock stops at 120 and 140, then
// goes to 150. A negative ms counts as 0.
void RunLoop::advanceClock(ManualClock& clock, int64_t ms) {
    int64_t target = clock.monotonicMs() + (ms > 0 ? ms : 0);
    runPending();
    for (;;) {
        int64_t next;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            next = nextDeadlineLocked();
        }
        if (next < 0 || next > target) break;
        int64_t now = clock.monotonicMs();
        // A timer added during the last pass with no delay is already due; then only another pass
        // is needed.
        if (next > now) clock.advance(next - now);
        runPending();
    }
    int64_t now = clock.monotonicMs();
    if (target > now) clock.advance(target - now);
    // Runs what the callbacks at the last stop posted.
    runPending();
}

void RunLoop::quit() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
}

// Ids keep counting across a reset, so an id held from before it cannot cancel a newer timer.
void RunLoop::reset() {
    // The dropped callbacks are destroyed outside the lock: what they hold
    // may post again from its destructor.
    std::deque<Task> tasks;
    std::map<uint64_t, TimerEntry> timers;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        tasks.swap(m_tasks);
        timers.swap(m_timers);
        m_quit = false;
    }
}

void RunLoop::bindToCurrentThread() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_thread = std::this_thread::get_id();
    m_bound = true;
}

void RunLoop::bindIfUnbound() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_bound) return;
    m_thread = std::this_thread::get_id();
    m_bound = true;
}

bool RunLoop::isLoopThread() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // An unbound loop belongs to no thread, so isMainThread is false everywhere until main() is
    // run or bound.
    return m_bound && m_thread == std::this_thread::get_id();
}

bool RunLoop::isBound() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bound;
}

void RunLoop::setWakeHook(const Task& hook) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_wakeHook = hook;
}
