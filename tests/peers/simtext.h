// Small text helpers shared by the simulated operator servers: the names of
// a server's answer variants, as typed on operator-sim's command line, and
// the local time in the operator's "yyyy-MM-dd HH:mm:ss" form.
//
// Any thread; no shared state.
#ifndef TAVIK_SIM_SIMTEXT_H
#define TAVIK_SIM_SIMTEXT_H

#include <time.h>

#include <string>

// `name` -> its index among the `count` entries of `names`; false when it
// is not one of them.
inline bool simNameIndex(const char* const* names, int count, const std::string& name, int* index) {
    for (int i = 0; i < count; ++i) {
        if (name == names[i]) {
            *index = i;
            return true;
        }
    }
    return false;
}

// "a|b|c", for help lines.
inline std::string simJoinNames(const char* const* names, int count) {
    std::string joined;
    for (int i = 0; i < count; ++i) joined += std::string(i ? "|" : "") + names[i];
    return joined;
}

inline std::string simLocalTimeNow() {
    char text[32];
    time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

#endif
