// Milliseconds of the monotonic clock: deadlines and intervals in tests and
// benches, unaffected by changes of the wall clock.
//
// Any thread.
#ifndef TAVIK_TESTS_MONOTONIC_H
#define TAVIK_TESTS_MONOTONIC_H

#include <stdint.h>
#include <time.h>

inline int64_t monotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

#endif
