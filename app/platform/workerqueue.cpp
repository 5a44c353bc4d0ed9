/*
 * Runs queued closures one after another on a single thread. dispatch() appends under m_lock and
 * signals m_wake; runWorker() sleeps on it, takes the front task and runs it.
 */
#include "workerqueue.h"

#include <pthread.h>

WorkerQueue::WorkerQueue(const std::string& name, RunLoop& resultLoop)
    : m_name(name), m_resultLoop(&resultLoop), m_stopping(false) {
    // Started in the body, once the lock, condition and queue that runWorker() uses at once are
    // constructed.
    m_thread = std::thread(&WorkerQueue::runWorker, this);
    // Thread names are cut to 15 bytes by the kernel.
    std::string shortName = name.substr(0, 15);
    pthread_setname_np(m_thread.native_handle(), shortName.c_str());
}

WorkerQueue::~WorkerQueue() {
    // Declared outside the locked block, so whatever the dropped tasks captured is destroyed after
    // the unlock and the join.
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
        dropped.swap(m_tasks);
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

WorkerQueue& WorkerQueue::background() {
    static WorkerQueue* queue = new WorkerQueue("background");
    return *queue;
}

void WorkerQueue::dispatch(Task task) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_stopping) return;
        m_tasks.push_back(std::move(task));
    }
    m_wake.notify_one();
}

bool WorkerQueue::isWorkerThread() const {
    return std::this_thread::get_id() == m_thread.get_id();
}

void WorkerQueue::runWorker() {
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_wake.wait(guard, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_stopping) return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Called with m_lock released, so a task may itself dispatch here.
        task();
    }
}
