/*
 * Holds each log call site to one line per interval and counts the rest. A limiter links itself
 * into a process-wide list when constructed; admit judges each line, and flushAll walks the list
 * so that a quiet site's count is still written. Both go through flushIfDue, where a
 * compare-and-swap on the interval start picks one winner.
 */
#include "loglimiter.h"

#include <mutex>

#include "enginesettings.h"
#include "ls.h"

namespace {

std::mutex& sitesLock() {
    static std::mutex lock;
    return lock;
}

LogLimiter*& sites() {
    static LogLimiter* head = nullptr;
    return head;
}

}  // namespace

LogLimiter::LogLimiter(int level, const char* func, const char* file, int line, const char* format)
    : m_level(level),
      m_func(func),
      m_file(file),
      m_line(line),
      m_format(format),
      m_intervalStart(-1),
      m_held(0),
      m_next(nullptr) {
    std::lock_guard<std::mutex> g(sitesLock());
    m_next = sites();
    sites() = this;
}

bool LogLimiter::flushIfDue(int64_t now) {
    int64_t start = m_intervalStart.load();
    // With an interval of 10000 ms begun at 5000, a call at 14999 returns here and one at 15000
    // goes on.
    if (start >= 0 && now - start < engineSettings().logRepeatMs) return false;
    // One caller starts the new interval and writes the summary.
    if (!m_intervalStart.compare_exchange_strong(start, now)) return false;
    unsigned held = m_held.exchange(0);
    if (held > 0)
        logPrint(getLogger(), m_level, m_func, m_file, m_line, "%u more lines like \"%s\" not logged in %lld ms",
                 held, m_format, (long long)(now - start));
    return true;
}

bool LogLimiter::admit() {
    // The line that opens an interval is logged, after the summary of the
    // one before.
    if (flushIfDue((int64_t)ls_jiffies())) return true;
    m_held++;
    return false;
}

void LogLimiter::flushAll() {
    int64_t now = (int64_t)ls_jiffies();
    std::lock_guard<std::mutex> g(sitesLock());
    // A site with nothing held is skipped: its interval stays ended, so its next line is logged at
    // once.
    for (LogLimiter* s = sites(); s != nullptr; s = s->m_next)
        if (s->m_held.load() > 0) s->flushIfDue(now);
}

void flushLogLimits() { LogLimiter::flushAll(); }
