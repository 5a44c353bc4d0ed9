// Helpers of the engine's stream tests: waiting for a condition, the test
// channel and placeholder clip the operator simulator serves, the
// process's thread count.
#ifndef TAVIK_TEST_ENGINETESTUTIL_H
#define TAVIK_TEST_ENGINETESTUTIL_H

#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "monotonic.h"
#include "simclipserver.h"
#include "simstream.h"

// Polls `done` every 20 ms until it holds or `timeoutMs` passes.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    int64_t end = monotonicMs() + timeoutMs;
    while (monotonicMs() < end) {
        if (done()) return true;
        usleep(20 * 1000);
    }
    return done();
}

// The TS file of the test channel, made by ffmpeg (or the simulator's own
// generator) on first use and shared by the tests of one build.
inline std::string testChannelPath() {
    std::string path = std::string(TAVIK_TEST_BUILD_DIR) + "/operator-sim-channel.ts";
    if (access(path.c_str(), R_OK) != 0) {
        std::string error;
        simGenerateChannel(path, &error);
    }
    return path;
}

// The simulator's placeholder clip (ffmpeg, H.264 and AAC), made on first
// use and shared by the tests of one build; empty when it cannot be made.
inline std::string testClipPath() {
    std::string path = std::string(TAVIK_TEST_BUILD_DIR) + "/operator-sim-clip.ts";
    if (access(path.c_str(), R_OK) != 0) {
        std::string error;
        if (!simGenerateClip(path, &error)) return "";
    }
    return path;
}

inline int threadCount() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return -1;
    while (struct dirent* e = readdir(d))
        if (e->d_name[0] != '.') n++;
    closedir(d);
    return n;
}

#endif
