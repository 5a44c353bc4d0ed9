// The server clock's arithmetic and the date texts the application shows.
// Dates are whole seconds since the epoch (time_t); every conversion uses
// the local time zone, and every conversion of local fields to a date lets
// the zone's rules decide whether summer time is in effect, so the server
// clock and the dates read from texts agree in summer and in winter.
//
// "Now" is appClock()'s wall clock and the time since boot is its boot
// clock (counting suspend), so tests can move both.
//
// Any thread (the C library's zone state is read-only once set).
#ifndef TAVIK_DATEUTIL_H
#define TAVIK_DATEUTIL_H

#include <stdint.h>
#include <time.h>

#include <string>

class DateUtil {
public:
    // Seconds since boot, counting suspend; -1 when unknown.
    static int64_t upTimeCount();
    // The local wall clock, whole seconds.
    static time_t now();

    // The instant whose local fields are `text` ("yyyy-MM-dd HH:mm:ss",
    // at most 127 bytes read), plus `seconds`. False when the text does
    // not match the pattern or the fields give no instant.
    static bool serverStrToServerTimeAndString(int64_t seconds, const std::string& text, time_t* out);
    // Reads "yyyy-MM-dd[ HH:mm[:ss]]" leniently (numbers as atoi reads
    // them; missing time parts are 0). Which time parts are kept depends on
    // `format`: all of them for "yyyy-MM-dd HH:mm:ss", all but the seconds
    // for "yyyy-MM-dd HH:mm", none (midnight) for anything else. False
    // with fewer than two "-".
    static bool dateFromStrAndDateStr(const std::string& format, const std::string& text, time_t* out);
    // "yyyy-MM-dd", "yyyy-MM-dd HH:mm", "yyyy-MM-dd HH:mm:ss" or
    // "MM-dd HH:mm" of the date's local fields; empty for other formats.
    static std::string stringFromDateAndDate(const std::string& format, time_t date);
    // "00:mm" under an hour, else "HH:mm" (24:00 for 1440).
    static std::string timeStringByTimeMin(int minutes);
    // A guide day heading: the "today" label or the weekday label
    // ("day0" for Sunday ... "day6"), a space, and the day's "MM-dd".
    static std::string stringDayDesByLocalDateString(const std::string& dayText);

    // The date's local fields.
    static bool getTM(time_t date, struct tm* out);
    static int getHour(time_t date);
    static int getMinute(time_t date);
    static int getSecend(time_t date);
    // 0 Sunday ... 6 Saturday.
    static int weekday(time_t date);
};

#endif
