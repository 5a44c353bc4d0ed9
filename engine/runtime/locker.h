// Locker: a recursive mutex, usable from any thread. Nested locks by the
// holder are fine as long as every lock() is paired with an unlock().
#ifndef TAVIK_LOCKER_H
#define TAVIK_LOCKER_H

#include "ls.h"

class Locker {
public:
    Locker() { ls_mutex_init(&m_mutex); }
    ~Locker() { ls_mutex_destroy(&m_mutex); }

    void lock() { ls_mutex_lock(&m_mutex); }
    void unlock() { ls_mutex_unlock(&m_mutex); }

    // For Condition::wait.
    ls_mutex_t* mutex() { return &m_mutex; }

    Locker(const Locker&) = delete;
    Locker& operator=(const Locker&) = delete;

private:
    ls_mutex_t m_mutex;
};

#endif
