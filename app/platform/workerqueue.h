// A serial queue of background work on a thread of its own: parsing and
// other slow work leaves the main thread here, and its result comes back to
// the main thread's run loop, where the completion runs. Tasks run one at a
// time in the order they were given.
//
// Threads: dispatch and dispatchThenMain may be called from any thread. The
// destructor (owner's thread) waits for the running task, drops the queued
// ones and joins the thread.
#ifndef TAVIK_WORKERQUEUE_H
#define TAVIK_WORKERQUEUE_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "runloop.h"

class WorkerQueue {
public:
    typedef std::function<void()> Task;

    // `resultLoop` receives the completions of dispatchThenMain.
    explicit WorkerQueue(const std::string& name, RunLoop& resultLoop = RunLoop::main());
    ~WorkerQueue();
    WorkerQueue(const WorkerQueue&) = delete;
    WorkerQueue& operator=(const WorkerQueue&) = delete;

    // The application's shared background queue; never destroyed.
    static WorkerQueue& background();

    void dispatch(Task task);

    // Runs `work` on the queue's thread, then `done` with its result on
    // the result loop. The result is built on the worker and handed over
    // whole; nothing is shared while the worker runs.
    template <class Result>
    void dispatchThenMain(std::function<Result()> work, std::function<void(Result&)> done) {
        RunLoop* loop = m_resultLoop;
        dispatch([work, done, loop] {
            std::shared_ptr<Result> result = std::make_shared<Result>(work());
            loop->post([done, result] { done(*result); });
        });
    }

    // True on this queue's thread.
    bool isWorkerThread() const;

private:
    void runWorker();

    std::string m_name;
    RunLoop* m_resultLoop;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_stopping;
    std::thread m_thread;
};

#endif
