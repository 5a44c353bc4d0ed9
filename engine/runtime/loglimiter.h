// Lines that outside input can cause at any rate (one per bad datagram)
// go through LOGD_LIMITED / LOGI_LIMITED instead of LOGD / LOGI: each call
// site logs its first line, then at most one summary line per interval
// (the log_repeat_ms setting, 10 s) saying how many lines like it were left
// out. A peer that sends a flood of junk thus costs a few lines a minute,
// not one per datagram (with a log directory, a way to fill the disk).
//
// Threads: any; a call site's counts are atomic. flushLogLimits is called
// now and then (the engine's worker does it every second) so that the
// count of a flood that has stopped is still written.
#ifndef TAVIK_LOGLIMITER_H
#define TAVIK_LOGLIMITER_H

#include <stdint.h>

#include <atomic>

#include "logger.h"

// One call site. Created on the first line the site logs; lives for the
// rest of the process (a function-local static of the macro).
class LogLimiter {
public:
    LogLimiter(int level, const char* func, const char* file, int line, const char* format);
    LogLimiter(const LogLimiter&) = delete;
    LogLimiter& operator=(const LogLimiter&) = delete;

    // True when this line is to be logged now (the first line, or the
    // first after the interval ended, after a summary of the lines counted
    // in it); otherwise it is counted.
    bool admit();
    // Writes the summary of every call site whose interval has ended with
    // lines left out.
    static void flushAll();

private:
    // Summarises what was held back when the interval has ended; true
    // when a new interval started.
    bool flushIfDue(int64_t now);

    int m_level;
    const char* m_func;
    const char* m_file;
    int m_line;
    const char* m_format;
    std::atomic<int64_t> m_intervalStart;  // ms, monotonic; -1 before the first line
    std::atomic<unsigned> m_held;
    LogLimiter* m_next;  // the list of every call site, guarded by its lock
};

void flushLogLimits();

// The first argument of a log macro, its format (evaluated once per site).
inline const char* logFormatOf(const char* format, ...) { return format; }

#define TAVIK_LOG_LIMITED(level, ...)                                                              \
    do {                                                                                           \
        if ((level) >= getLogLevel()) {                                                            \
            static constexpr LogSourceName tavikLogSource_(__FILE__);                              \
            static LogLimiter tavikLogLimit_((level), __func__, tavikLogSource_.text, __LINE__,     \
                                             logFormatOf(__VA_ARGS__));                            \
            if (tavikLogLimit_.admit())                                                            \
                logPrint(getLogger(), (level), __func__, tavikLogSource_.text, __LINE__, __VA_ARGS__); \
        }                                                                                          \
    } while (0)

#define LOGD_LIMITED(...) TAVIK_LOG_LIMITED(LOG_LEVEL_DEBUG, __VA_ARGS__)
#define LOGI_LIMITED(...) TAVIK_LOG_LIMITED(LOG_LEVEL_INFO, __VA_ARGS__)

#endif
