/*
 * Formats a message into a fixed buffer and hands it, under the lock that setSink also takes, to
 * the installed sink or else to standard error.
 */
#include "systemlog.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex& logLock() {
    static std::mutex lock;
    return lock;
}

SystemLog::Sink& currentSink() {
    static SystemLog::Sink sink;
    return sink;
}

}  // namespace

void SystemLog::write(const char* func, const char* fmt, ...) {
    char line[4096];
    int head = snprintf(line, sizeof(line), "[app:%s] ", func);
    if (head < 0) return;
    // snprintf returns the length it wanted, not what it wrote; capping it at 4095 keeps the
    // offset and the remaining size below within the buffer.
    if (head >= (int)sizeof(line)) head = (int)sizeof(line) - 1;
    va_list args;
    va_start(args, fmt);
    vsnprintf(line + head, sizeof(line) - head, fmt, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(logLock());
    if (currentSink()) {
        currentSink()(line);
        return;
    }
    fprintf(stderr, "%s\n", line);
}

void SystemLog::setSink(const Sink& sink) {
    std::lock_guard<std::mutex> guard(logLock());
    currentSink() = sink;
}
