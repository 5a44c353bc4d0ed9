// Time-zone helpers for tests of both the engine and the application:
// ZoneGuard pins TZ for one scope and puts back what was there, and
// calendarFields fills a struct tm from its parts for timegm or mktime.
//
// Tests only; TZ is process-wide, so one test thread at a time.
#ifndef TAVIK_TESTS_ZONEGUARD_H
#define TAVIK_TESTS_ZONEGUARD_H

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

// Berlin's rules (summer time from the last Sunday of March).
static const char* const kBerlinZone = "CET-1CEST,M3.5.0,M10.5.0/3";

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

// The instant whose local fields are "yyyy-MM-dd HH:mm:ss", letting the
// zone decide summer time; -1 for another text.
inline time_t localTimeOf(const char* text) {
    struct tm f;
    memset(&f, 0, sizeof(f));
    if (strptime(text, "%Y-%m-%d %H:%M:%S", &f) == nullptr) return (time_t)-1;
    f.tm_isdst = -1;
    return mktime(&f);
}

#endif
