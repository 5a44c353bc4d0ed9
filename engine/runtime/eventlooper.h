// EventLooper: a select() loop on a detached thread of its own. Each turn it
// serves the registered sockets, fires repeating timers (keyed by id and
// owner) and the sockets' one-shot schedules, and hands on the 24-byte
// events other threads post through a pipe (EventSocket). The engine's
// worker derives from it and fills in the slots.
//
// Threads: startLooper, postEvent and stopLooper may be called from any
// thread (stopLooper not from the loop thread: code there posts the quit
// event instead). Everything else, every slot, and every socket, timer and
// service of the looper belong to the loop thread once it runs (setup before
// startLooper is allowed).
//
// Limits: at most 200 registered sockets, each descriptor below FD_SETSIZE
// (1024, the size of a select() set); registering beyond either is refused.
#ifndef TAVIK_EVENTLOOPER_H
#define TAVIK_EVENTLOOPER_H

#include <pthread.h>
#include <sys/select.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>

#include "condition.h"
#include "eventsocket.h"
#include "linklist.h"
#include "locker.h"
#include "psocket.h"
#include "sockettable.h"
#include "timertable.h"

class ServiceInterface;

// What postEvent puts in the pipe: 24 bytes, host order, one write() each,
// so records from different threads never interleave. Bytes 1-3 and 12-15
// are padding. The loop hands `data` on and never frees it.
struct LooperEvent {
    uint8_t type;
    int32_t param1;
    int32_t param2;
    alignas(8) void* data;
};
static_assert(sizeof(LooperEvent) == 24, "a posted event is 24 bytes");
static_assert(offsetof(LooperEvent, param1) == 4 && offsetof(LooperEvent, param2) == 8 &&
                  offsetof(LooperEvent, data) == 16,
              "posted event layout");

// Types the loop handles itself; any other type reaches onEvent.
enum {
    LOOPER_EVENT_INIT = 0,    // onInit
    LOOPER_EVENT_QUIT = 1,    // onUninit, then the loop ends
    LOOPER_EVENT_WAKEUP = 3,  // only recomputes the wait
};

// An entry of the loop's per-turn socket table. A socket that closes during
// the turn clears its entry, and the loop skips it.
struct LoopEntry {
    int fd;
    PSocket* socket;
};

class EventLooper {
public:
    static const int kMaxSockets = SocketTable::kMaxSockets;
    // Shortest timer interval; shorter ones are raised to it so that a
    // repeating timer cannot fire again within one pass.
    static const int kMinTimerMs = 5;
    // The longest wait when nothing is pending: one hour.
    static const int kIdleWaitMs = 3600000;

    EventLooper();
    // Only after the thread has left the loop (stopLooper returned). Sockets
    // of the looper must be destroyed before it.
    virtual ~EventLooper();

    // Any thread. Creates the pipe and the thread, then posts
    // LOOPER_EVENT_INIT. False (logged) when already running or when the
    // pipe or the thread cannot be created.
    bool startLooper();
    // Any thread. Queues one event; events of one thread arrive in the order
    // posted, one per loop turn. Never blocks: when the pipe is full the
    // event waits in memory and the loop moves it into the pipe later.
    // False when the loop is not running or is stopping (a quit event has
    // been posted), or when the event is lost.
    bool postEvent(char type, int param1, int param2, void* data);
    // Any thread except the loop's own. Posts the quit event (once), then
    // checks every 50 ms whether the thread has finished; a no-op when it
    // is not running.
    void stopLooper();
    // Any thread but the loop thread. Waits until the loop has run onInit
    // (polling every 50 ms) and returns the result of this run's onInit;
    // false when the loop ended before it or was never started.
    bool waitForInit();
    bool isRunning();
    // True on the loop thread while it runs.
    bool isLoopThread();

    int64_t getJiffies();

    // Loop thread. Sets timer (id, owner) to fire every ms (at least 5);
    // an existing one moves to its new due time (see TimerTable for the
    // cost).
    void setTimer(int id, int ms, ServiceInterface* owner);
    void killTimer(int id, ServiceInterface* owner);
    void killAllTimers(ServiceInterface* owner);
    bool hasTimer(int id, ServiceInterface* owner);

    // Loop thread; used by PSocket, whose due time is set already.
    void addSchedule(PSocket* socket);
    void removeSchedule(PSocket* socket);
    // Loop thread; PSocket registers itself here as its event bits change.
    SocketTable& sockets() { return m_sockets; }
    int registeredCount() const { return m_sockets.count(); }

    // Slots, all on the loop thread.
    virtual void onSchedule();  // the wake-up socket's schedule; unused
    virtual bool onInit();
    virtual void onUninit();
    virtual void onTimer(int id, ServiceInterface* owner);
    virtual void onEvent(LooperEvent* event);
    // Readiness of sockets that called setSelfEvt(false).
    virtual bool onSockRead(PSocket* socket);
    virtual bool onSockWrite(PSocket* socket);
    virtual void onSockSchedule(PSocket* socket);
    virtual void onSockError(PSocket* socket);

    EventLooper(const EventLooper&) = delete;
    EventLooper& operator=(const EventLooper&) = delete;

private:
    friend class EventSocket;

    static void* threadMain(void* arg);
    void loop();
    int runTimers();
    int runSchedules(int64_t now);
    void wake();
    bool dispatchTurn(LoopEntry* entries, int count, fd_set* rset, fd_set* wset, fd_set* eset);
    bool callRead(PSocket* s);
    bool callWrite(PSocket* s);
    void callSchedule(PSocket* s);
    void callError(PSocket* s);
    // The wake-up socket read one record: act on it. False ends the loop.
    bool dispatchEvent(LooperEvent* event);
    // Loop lock held: writes the record or queues it behind earlier ones.
    bool queueEventLocked(const LooperEvent& event);
    // Moves queued records into the pipe while it has room (loop thread).
    void flushPending();

    Locker m_lock;           // guards the flags below, the pipe's write end and m_pending
    bool m_running;
    bool m_stopping;         // a quit event has been posted
    int m_initState;    // kInitPending, kInitDone or kInitFailed for this run
    Condition m_ended;       // signalled with m_lock when the loop ends
    EventSocket m_eventSocket;
    SocketTable m_sockets;
    TimerTable m_timers;

    // Records that found the pipe full, oldest first (rarely used: the pipe
    // holds over 2,700 records). Bounded so a runaway poster cannot take
    // the heap.
    std::deque<LooperEvent> m_pending;
    std::atomic<bool> m_hasPending;
    static const size_t kMaxPending = 65536;
    enum { kInitPending, kInitDone, kInitFailed };

    std::atomic<bool> m_inLoop;
    pthread_t m_loopThread;
};

#endif
