#include "eventlooper.h"

#include <errno.h>
#include <openssl/crypto.h>
#include <string.h>
#include <sys/select.h>

#include "logger.h"
#include "ls.h"

namespace {

// Schedule callbacks in one pass. A schedule of 5 ms or less set from a
// schedule callback falls due in the same pass; past this many callbacks
// the rest waits for the next turn, so a socket that keeps rescheduling
// itself cannot keep select(), posted events and the quit event waiting.
const int kMaxSchedulesPerPass = 1024;

// Sleep of stopLooper between two looks at the running flag.
const int kStopPollMs = 50;

LooperEvent makeEvent(char type, int param1, int param2, void* data) {
    LooperEvent event;
    memset(&event, 0, sizeof(event));  // no stray bytes in the pipe
    event.type = (uint8_t)type;
    event.param1 = param1;
    event.param2 = param2;
    event.data = data;
    return event;
}

}  // namespace

EventLooper::EventLooper()
    : m_running(false),
      m_stopping(false),
      m_initState(kInitPending),
      m_eventSocket(this),
      m_hasPending(false),
      m_inLoop(false),
      m_loopThread() {}

EventLooper::~EventLooper() {
    // The wake-up socket's close needs the pending queue and the lists, which
    // are destroyed before it: close it now and cut it off from the looper.
    m_eventSocket.close();
    m_eventSocket.m_looper = nullptr;
    m_timers.clear();
    m_sockets.clear();
}

// ---- Any thread -------------------------------------------------------------

bool EventLooper::startLooper() {
    ls_jiffies();  // start the clock on this thread, before the loop thread reads it
    m_lock.lock();
    if (m_running) {
        m_lock.unlock();
        LOGE("start looper err!");
        return false;
    }
    // A loop that ended on an error left its pipe open.
    m_eventSocket.close();
    if (!m_eventSocket.open()) {
        m_lock.unlock();
        LOGE("create event socket err!");
        LOGE("start looper err!");
        return false;
    }
    m_stopping = false;
    m_initState = kInitPending;
    ls_thread_t tid;
    if (!ls_thread_create(threadMain, this, &tid)) {
        m_lock.unlock();
        LOGE("create thread fail!");
        LOGE("start looper err!");
        return false;
    }
    m_running = true;
    queueEventLocked(makeEvent(LOOPER_EVENT_INIT, 0, 0, nullptr));
    m_lock.unlock();
    return true;
}

bool EventLooper::postEvent(char type, int param1, int param2, void* data) {
    m_lock.lock();
    // Once a quit event is queued nothing after it would be read, and the
    // write end is about to close: refuse rather than write into a
    // descriptor number that may be reused.
    if (!m_running || m_stopping || !m_eventSocket.canWrite()) {
        m_lock.unlock();
        if ((uint8_t)type != LOOPER_EVENT_WAKEUP) LOGD("event %d refused: loop not running", (uint8_t)type);
        return false;
    }
    if ((uint8_t)type == LOOPER_EVENT_QUIT) m_stopping = true;
    bool ok = queueEventLocked(makeEvent(type, param1, param2, data));
    m_lock.unlock();
    return ok;
}

void EventLooper::stopLooper() {
    if (isLoopThread()) {
        // Waiting here would wait for this very thread.
        LOGE("stopLooper called on the loop thread; posting quit instead");
        postEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr);
        return;
    }
    m_lock.lock();
    if (m_running && !m_stopping) {
        m_stopping = true;
        queueEventLocked(makeEvent(LOOPER_EVENT_QUIT, 0, 0, nullptr));
    }
    while (m_running) m_ended.wait(m_lock, kStopPollMs);
    m_lock.unlock();
}

bool EventLooper::waitForInit() {
    if (isLoopThread()) return false;
    m_lock.lock();
    while (m_running && m_initState == kInitPending) m_ended.wait(m_lock, kStopPollMs);
    bool ok = m_initState == kInitDone;
    m_lock.unlock();
    return ok;
}

bool EventLooper::isRunning() {
    m_lock.lock();
    bool running = m_running;
    m_lock.unlock();
    return running;
}

bool EventLooper::isLoopThread() { return m_inLoop.load() && pthread_equal(m_loopThread, pthread_self()); }

int64_t EventLooper::getJiffies() { return (int64_t)ls_jiffies(); }

bool EventLooper::queueEventLocked(const LooperEvent& event) {
    if (m_pending.empty()) {
        int n = m_eventSocket.writeEvent(&event, sizeof(event));
        if (n == (int)sizeof(event)) return true;
        if (n != 0) {
            LOGE("event %d lost: pipe write failed", event.type);
            return false;
        }
    }
    // The pipe is full, or older records wait: keep the order. The quit
    // event always gets in, so that stopLooper cannot wait forever.
    if (m_pending.size() >= kMaxPending && event.type != LOOPER_EVENT_QUIT) {
        LOGE("event %d lost: %d events waiting", event.type, (int)m_pending.size());
        return false;
    }
    m_pending.push_back(event);
    m_hasPending = true;
    return true;
}

void EventLooper::flushPending() {
    m_lock.lock();
    while (!m_pending.empty()) {
        int n = m_eventSocket.writeEvent(&m_pending.front(), sizeof(LooperEvent));
        if (n == 0) break;
        if (n != (int)sizeof(LooperEvent)) LOGE("event %d lost: pipe write failed", m_pending.front().type);
        m_pending.pop_front();
    }
    m_hasPending = !m_pending.empty();
    m_lock.unlock();
}

// ---- Timers ---------------------------------------------------------------------

void EventLooper::setTimer(int id, int ms, ServiceInterface* owner) {
    if (ms < kMinTimerMs) ms = kMinTimerMs;
    m_timers.set(id, ms, owner, getJiffies());
    wake();
}

void EventLooper::killTimer(int id, ServiceInterface* owner) { m_timers.kill(id, owner); }

void EventLooper::killAllTimers(ServiceInterface* owner) { m_timers.killAll(owner); }

bool EventLooper::hasTimer(int id, ServiceInterface* owner) { return m_timers.has(id, owner); }

void EventLooper::wake() {
    // On the loop thread the wait is computed again before the next select()
    // anyway; a wake-up record would only cost an empty turn.
    if (!isLoopThread()) postEvent(LOOPER_EVENT_WAKEUP, 0, 0, nullptr);
}

// ---- Schedules ----------------------------------------------------------------

void EventLooper::addSchedule(PSocket* socket) {
    m_sockets.addSchedule(socket);
    wake();
}

void EventLooper::removeSchedule(PSocket* socket) { m_sockets.removeSchedule(socket); }

// ---- The loop -----------------------------------------------------------------

void* EventLooper::threadMain(void* arg) {
    static_cast<EventLooper*>(arg)->loop();
    return nullptr;
}

int EventLooper::runTimers() {
    int64_t now = getJiffies();
    int timerWait = kIdleWaitMs;
    // A timer is back in the table before its slot runs; its interval is at
    // least 5 ms, so it waits for the next pass. The slot may delete it.
    while (TimerNode* timer = m_timers.takeDue(now, kMinTimerMs, &timerWait)) onTimer(timer->id, timer->owner);
    int scheduleWait = runSchedules(now);
    return timerWait < scheduleWait ? timerWait : scheduleWait;
}

int EventLooper::runSchedules(int64_t now) {
    int64_t until = kIdleWaitMs;
    for (int fired = 0; PSocket* socket = m_sockets.dueSchedule(now, &until); ++fired) {
        if (fired == kMaxSchedulesPerPass) return 0;
        m_sockets.takeSchedule(socket);
        callSchedule(socket);
    }
    return until < kIdleWaitMs ? (int)until : kIdleWaitMs;
}

bool EventLooper::callRead(PSocket* s) { return s->m_selfEvt ? s->onSockRead() : onSockRead(s); }

bool EventLooper::callWrite(PSocket* s) { return s->m_selfEvt ? s->onSockWrite() : onSockWrite(s); }

void EventLooper::callSchedule(PSocket* s) {
    if (s->m_selfEvt) s->onSockSchedule();
    else onSockSchedule(s);
}

void EventLooper::callError(PSocket* s) {
    if (s->m_selfEvt) s->onSockError();
    else onSockError(s);
}

bool EventLooper::dispatchTurn(LoopEntry* entries, int count, fd_set* rset, fd_set* wset, fd_set* eset) {
    for (int i = 0; i < count; ++i) {
        LoopEntry* entry = &entries[i];
        PSocket* s = entry->socket;
        if (s == nullptr) continue;  // closed earlier in this turn
        int fd = entry->fd;
        bool goOn = true;
        if ((s->m_events & PSocket::EVENT_READ) && FD_ISSET(fd, rset)) {
            if (!callRead(s)) {
                // The wake-up socket returns false for the quit event or a
                // failed pipe read: the loop ends in this turn.
                if (s == &m_eventSocket) return false;
                goOn = false;
            }
        }
        if (goOn && entry->socket != nullptr && (s->m_events & PSocket::EVENT_WRITE) && FD_ISSET(fd, wset))
            goOn = callWrite(s);
        if (goOn && entry->socket != nullptr && FD_ISSET(fd, eset)) callError(s);
        if (entry->socket != nullptr) s->m_loop.turnEntry = nullptr;
    }
    return true;
}

void EventLooper::loop() {
    m_loopThread = pthread_self();
    m_inLoop = true;
    // Lives for the thread: at most one entry per registered socket.
    LoopEntry entries[kMaxSockets];
    int count = 0;
    bool ok = m_eventSocket.addEvent(PSocket::EVENT_READ | PSocket::EVENT_ERROR);
    if (!ok) LOGE("wake-up socket refused: loop not started");
    while (ok) {
        fd_set rset, wset, eset;
        FD_ZERO(&rset);
        FD_ZERO(&wset);
        FD_ZERO(&eset);
        int wait = runTimers();
        int maxFd = 0;
        count = m_sockets.fillSets(entries, &rset, &wset, &eset, &maxFd);
        struct timeval tv;
        tv.tv_sec = wait / 1000;
        tv.tv_usec = (wait % 1000) * 1000;
        int ready = select(maxFd + 1, &rset, &wset, &eset, &tv);
        if (ready < 0) {
            if (errno == EINTR) continue;  // a signal is no reason to stop the engine
            LOGE("select failed: %s", strerror(errno));
            break;
        }
        if (ready == 0) continue;
        for (int i = 0; i < count; ++i) entries[i].socket->m_loop.turnEntry = &entries[i];
        if (!dispatchTurn(entries, count, &rset, &wset, &eset)) break;
    }
    m_eventSocket.m_loop.turnEntry = nullptr;
    for (int i = 0; i < count; ++i)
        if (entries[i].socket != nullptr) entries[i].socket->m_loop.turnEntry = nullptr;
    m_inLoop = false;
    // OpenSSL keeps an error queue per thread, freed when the thread exits.
    // Whoever waits for this loop may go on to end the process before that,
    // so the queue is released here, while the thread is still running.
    OPENSSL_thread_stop();
    m_lock.lock();
    m_running = false;
    m_ended.signal();
    m_lock.unlock();
    // The looper may be destroyed from here on: touch nothing of it.
}

bool EventLooper::dispatchEvent(LooperEvent* event) {
    switch (event->type) {
    case LOOPER_EVENT_INIT: {
        bool ok = onInit();
        m_lock.lock();
        m_initState = ok ? kInitDone : kInitFailed;
        m_ended.signal();
        m_lock.unlock();
        return true;
    }
    case LOOPER_EVENT_QUIT:
        onUninit();
        m_eventSocket.close();
        return false;
    case LOOPER_EVENT_WAKEUP:
        return true;
    default:
        onEvent(event);
        return true;
    }
}

// ---- Default slots --------------------------------------------------------------

void EventLooper::onSchedule() {}
bool EventLooper::onInit() { return true; }
void EventLooper::onUninit() {}
void EventLooper::onTimer(int, ServiceInterface*) {}
void EventLooper::onEvent(LooperEvent*) {}
bool EventLooper::onSockRead(PSocket*) { return true; }
bool EventLooper::onSockWrite(PSocket*) { return true; }
void EventLooper::onSockSchedule(PSocket*) {}
void EventLooper::onSockError(PSocket*) {}
