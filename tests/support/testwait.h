// How long tests wait for what a program, a window or libVLC does: every
// deadline is a base figure for a quiet machine times one scale, so a slow
// or busy machine needs one setting instead of edits all over. The scale is
// TAVIK_TEST_WAIT_SCALE (a number from 0.1 to 100, e.g. 4 on a loaded
// machine); without it, 1, and 3 in a sanitizer build, whose programs run
// several times slower. Waits for something that must NOT happen scale too.
#ifndef TAVIK_TESTS_TESTWAIT_H
#define TAVIK_TESTS_TESTWAIT_H

#include <stdlib.h>

#if defined(__SANITIZE_ADDRESS__)
#define TAVIK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVIK_TEST_SANITIZED 1
#endif
#endif

inline double testWaitScale() {
    static const double scale = [] {
#ifdef TAVIK_TEST_SANITIZED
        double s = 3;
#else
        double s = 1;
#endif
        const char* text = getenv("TAVIK_TEST_WAIT_SCALE");
        if (text != nullptr && *text != '\0') {
            char* end = nullptr;
            double v = strtod(text, &end);
            if (end != text && *end == '\0' && v >= 0.1 && v <= 100) s = v;
        }
        return s;
    }();
    return scale;
}

// A deadline of `ms` on a quiet machine, scaled.
inline int waitMs(int ms) {
    return (int)(ms * testWaitScale());
}

#endif
