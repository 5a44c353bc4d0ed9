// What a test needs from the machine it runs on: a program, root inside
// the test namespace, a descriptor limit. Where it is missing the test is
// skipped on a developer's machine, but under CI (CI=true, as .ci/run sets
// it) it fails and names what was missing, so that a green CI run means
// every test really ran.
#ifndef TAVIK_TEST_NEEDS_H
#define TAVIK_TEST_NEEDS_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

inline bool underCi() {
    const char* ci = getenv("CI");
    return ci != nullptr && (strcmp(ci, "true") == 0 || strcmp(ci, "1") == 0);
}

inline bool haveProgram(const std::string& name) {
    return system(("command -v '" + name + "' >/dev/null 2>&1").c_str()) == 0;
}

// A program that Debian installs under /usr/sbin, which a user's PATH may
// not name (nginx, dnsmasq).
inline bool haveSystemProgram(const std::string& name) {
    return haveProgram(name) || access(("/usr/sbin/" + name).c_str(), X_OK) == 0;
}

// TAVIK_NEED(condition, what): goes on only when condition holds. For use
// in a test body or SetUp, like GTEST_SKIP (it returns from the function).
#define TAVIK_NEED(condition, what)                         \
    if (condition) {                                        \
    } else if (underCi())                                   \
        FAIL() << "missing on this CI machine: " << what;   \
    else                                                    \
        GTEST_SKIP() << what

#endif
