// A thread's run loop: a queue of posted tasks and a set of timers, run in
// order on the thread that runs the loop. RunLoop::main() is the
// application's main thread loop: the user interface, every timer and every
// completion callback run there.
//
// Timers count the monotonic milliseconds of appClock(); under a
// ManualClock they fire only when a test moves the clock (advanceClock).
// A task or timer added while the loop runs its callbacks waits for the
// next pass, so a callback cannot make the loop spin.
//
// Threads: post, postDelayed, addTimer, cancelTimer, isTimerScheduled, quit
// and setWakeHook may be called from any thread. run, runUntil, runPending,
// advanceClock and reset belong to the loop's thread: the first thread that
// runs the loop, or the one named by bindToCurrentThread.
#ifndef TAVIK_RUNLOOP_H
#define TAVIK_RUNLOOP_H

#include <stdint.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class ManualClock;

class RunLoop {
public:
    typedef std::function<void()> Task;

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The main thread's loop; created on first use and never destroyed, so
    // worker threads may post to it until the process ends.
    static RunLoop& main();
    // True on the thread bound to main().
    static bool isMainThread();

    // Queues a task; tasks run in the order they were posted.
    void post(Task task);
    // Runs `task` once, `seconds` from now (a one-shot timer). Returns its
    // id, which cancelTimer accepts.
    uint64_t postDelayed(double seconds, Task task);
    // Adds a timer firing `seconds` from now and, when `repeats`, every
    // `seconds` after that. A repeating timer's interval is at least 1 ms;
    // intervals too large for the clock (the largest float) never come due.
    // A repeating timer that falls behind fires once and keeps its phase.
    uint64_t addTimer(double seconds, bool repeats, Task task);
    // Removes a timer; unknown or finished ids are ignored. Safe inside the
    // timer's own callback.
    void cancelTimer(uint64_t id);
    bool isTimerScheduled(uint64_t id) const;
    size_t timerCount() const;
    // Tasks posted and not yet run.
    size_t pendingTaskCount() const;

    // Runs until quit() is called.
    void run();
    // Runs until `done` returns true (checked after every pass, and at
    // least every 10 ms) or `realSeconds` of real time have passed.
    // Returns `done`'s last answer.
    bool runUntil(const std::function<bool()>& done, double realSeconds);
    // One pass: the tasks posted so far, then the timers due now. Returns
    // the number of callbacks run.
    int runPending();
    // Tests: moves `clock` forward by `ms`, stopping at each timer deadline
    // on the way so that every timer fires at its exact time, in order.
    void advanceClock(ManualClock& clock, int64_t ms);
    // Milliseconds until the next timer is due (0 when overdue), -1 when
    // there is none. For loops that wait on something else (window events).
    int64_t msUntilNextTimer() const;

    void quit();
    // Tests: drops every task and timer and clears a pending quit.
    void reset();
    void bindToCurrentThread();
    bool isLoopThread() const;
    // True once a thread runs (or was bound to) the loop.
    bool isBound() const;
    // Called (on the posting thread) after each post, so a loop that waits
    // on something else can be woken. Empty: none.
    void setWakeHook(const Task& hook);

private:
    struct TimerEntry {
        int64_t deadline;
        int64_t interval;  // 0: one-shot
        uint64_t pass;     // the pass in which it was added
        Task task;
    };

    bool takeDueTimer(int64_t now, uint64_t pass, uint64_t* id, Task* task);
    int64_t nextDeadlineLocked() const;
    void waitForWork(int64_t maxRealMs);
    void bindIfUnbound();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    // Keyed by id; the next due timer is found by a linear scan, fine for
    // the dozen timers the application uses.
    std::map<uint64_t, TimerEntry> m_timers;
    uint64_t m_nextId;
    uint64_t m_pass;
    bool m_quit;
    std::thread::id m_thread;
    bool m_bound;
    Task m_wakeHook;
};

#endif
