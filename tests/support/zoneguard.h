// Time-zone helpers for tests of both the engine and the application:
// ZoneGuard pins TZ for one scope and puts back what was there, and
// calendarFields fills a struct tm from its parts for timegm or mktime.
//
// Tests only; TZ is process-wide, so one test thread at a time.
#ifndef TAVIK_TESTS_ZONEGUARD_H
#define TAVIK_TESTS_ZONEGUARD_H

#include <stdlib.h>
#include <time.h>

#include <string>

class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        const char* old = getenv("TZ");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (m_had) setenv("TZ", m_old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    bool m_had;
    std::string m_old;
};

// Year, month 1..12, day, hour, minute, second -> struct tm (tm_isdst 0).
inline struct tm calendarFields(int year, int month, int day, int hour, int minute, int second = 0) {
    struct tm f = {};
    f.tm_year = year - 1900;
    f.tm_mon = month - 1;
    f.tm_mday = day;
    f.tm_hour = hour;
    f.tm_min = minute;
    f.tm_sec = second;
    return f;
}

#endif
