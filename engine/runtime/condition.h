// Condition: a condition variable with a timed wait on the wall clock.
// Any thread; hold the Locker while calling wait().
#ifndef TAVIK_CONDITION_H
#define TAVIK_CONDITION_H

#include "locker.h"
#include "ls.h"

class Condition {
public:
    Condition() { ls_cond_init(&m_cond); }
    ~Condition() { ls_cond_destroy(&m_cond); }

    // Waits until signalled or ms milliseconds have passed; 0 when signalled
    // (or woken spuriously), ETIMEDOUT on time-out.
    int wait(Locker& locker, int ms) { return ls_cond_wait(&m_cond, locker.mutex(), ms); }
    // Wakes one waiter.
    int signal() { return ls_cond_signal(&m_cond); }

    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;

private:
    ls_cond_t m_cond;
};

#endif
