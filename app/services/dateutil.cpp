/*
 * Converts between instants and local date texts. Both text readers, the strict one on strptime
 * and the lenient one that searches for separators, fill a struct tm and finish in
 * localFieldsToDate; the writers and field getters go the other way through getTM. The day heading
 * uses both directions and takes the server clock from CommonDatas, which itself calls back here
 * to format today's date.
 */
#include "dateutil.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clock.h"
#include "commondatas.h"
#include "deviceinfo.h"
#include "languagemanager.h"

namespace {

// atoi's reading (leading blanks, a sign, digits up to the first other
// character) without its undefined overflow: values are clamped.
int readNumber(const char* p) {
    // strtol stops at its own limits instead of overflowing; the checks below matter where long is
    // wider than int. Without digits the result is 0.
    long v = strtol(p, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// Local fields to an instant; the zone decides summer time.
bool localFieldsToDate(struct tm fields, time_t* out) {
    // -1 makes mktime work out summer time for that date. A fixed 0 would put summer texts off by
    // the summer time shift.
    fields.tm_isdst = -1;
    // mktime also carries fields that are out of range: hour 24 becomes midnight of the next day,
    // and 30 February a day in March.
    time_t t = mktime(&fields);
    if (t == (time_t)-1) return false;
    *out = t;
    return true;
}

}  // namespace

int64_t DateUtil::upTimeCount() {
    return DeviceInfo::uptimeSeconds();
}

time_t DateUtil::now() {
    // Drops the milliseconds: 1999 ms gives 1.
    return (time_t)(appClock().wallMs() / 1000);
}

bool DateUtil::serverStrToServerTimeAndString(int64_t seconds, const std::string& text, time_t* out) {
    char buffer[128];
    snprintf(buffer, sizeof(buffer), "%s", text.c_str());
    struct tm fields;
    memset(&fields, 0, sizeof(fields));
    // Only the start of the text has to match; characters after the seconds are ignored.
    if (strptime(buffer, "%Y-%m-%d %H:%M:%S", &fields) == nullptr) return false;
    time_t base;
    if (!localFieldsToDate(fields, &base)) return false;
    *out = base + (time_t)seconds;
    // `seconds` was added to the instant, not to the fields, so a summer time change in between
    // does not distort the elapsed time.
    return true;
}

bool DateUtil::dateFromStrAndDateStr(const std::string& format, const std::string& text, time_t* out) {
    const char* s = text.c_str();  // up to the first NUL, as a C string
    const char* dash1 = strchr(s, '-');
    if (dash1 == nullptr) return false;
    const char* dash2 = strchr(dash1 + 1, '-');
    if (dash2 == nullptr) return false;
    struct tm fields;
    memset(&fields, 0, sizeof(fields));
    // Each number ends at the first character that is not a digit, so no cutting is needed. From
    // "2024-03-05 20:15" the year stops at "-" and the day at the blank.
    int year = readNumber(s);
    int month = readNumber(dash1 + 1);
    fields.tm_mday = readNumber(dash2 + 1);
    int hour = 0, minute = 0, second = 0;
    const char* space = strchr(dash2 + 1, ' ');
    if (space != nullptr) {
        hour = readNumber(space + 1);
        // Each colon is searched for behind the previous separator, so "20" alone keeps minute and
        // second at 0, and "20:15" keeps second at 0.
        const char* colon1 = strchr(space + 1, ':');
        if (colon1 != nullptr) {
            minute = readNumber(colon1 + 1);
            const char* colon2 = strchr(colon1 + 1, ':');
            if (colon2 != nullptr) second = readNumber(colon2 + 1);
        }
    }
    // tm counts years from 1900 and months from 0; keep clear of overflow.
    if (year < INT_MIN + 1900 || month < INT_MIN + 1) return false;
    // The check above keeps both subtractions within int. March 2024 becomes tm_year 124 and
    // tm_mon 2.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    // Parts the format does not name stay 0 from the memset, even if the text had them.
    if (format == "yyyy-MM-dd HH:mm") {
        fields.tm_hour = hour;
        fields.tm_min = minute;
    } else if (format == "yyyy-MM-dd HH:mm:ss") {
        fields.tm_hour = hour;
        fields.tm_min = minute;
        fields.tm_sec = second;
    }
    return localFieldsToDate(fields, out);
}

std::string DateUtil::stringFromDateAndDate(const std::string& format, time_t date) {
    const char* pattern = nullptr;
    if (format == "yyyy-MM-dd") pattern = "%Y-%m-%d";
    else if (format == "yyyy-MM-dd HH:mm") pattern = "%Y-%m-%d %H:%M";
    else if (format == "yyyy-MM-dd HH:mm:ss") pattern = "%Y-%m-%d %H:%M:%S";
    else if (format == "MM-dd HH:mm") pattern = "%m-%d %H:%M";
    struct tm fields;
    // An unlisted format is turned away before the date is converted.
    if (pattern == nullptr || !getTM(date, &fields)) return std::string();
    char text[64];
    size_t n = strftime(text, sizeof(text), pattern, &fields);
    return std::string(text, n);
}

std::string DateUtil::timeStringByTimeMin(int minutes) {
    char text[32];
    // 59 gives "00:59" and 125 gives "02:05".
    if (minutes < 60)
        snprintf(text, sizeof(text), "00:%02d", minutes);
    else
        snprintf(text, sizeof(text), "%02d:%02d", minutes / 60, minutes % 60);
    return text;
}

std::string DateUtil::stringDayDesByLocalDateString(const std::string& dayText) {
    // Takes "03-05" from "2024-03-05". A text of five characters or fewer leaves this part empty.
    std::string md = dayText.size() > 5 ? dayText.substr(5, 5) : std::string();
    std::string label;
    time_t serverNow;
    // "Today" follows the server clock, not the device's. Before the clock is known, today's date
    // gets its weekday label as well.
    if (CommonDatas::shareInstance().getServerTime(&serverNow) &&
        dayText.substr(0, 10) == stringFromDateAndDate("yyyy-MM-dd", serverNow)) {
        label = localizedLabel("today");
    } else {
        time_t day;
        // "2024-03-05" is a Tuesday, so the key is "day2". With an unreadable day the label stays
        // empty.
        if (dateFromStrAndDateStr("yyyy-MM-dd", dayText, &day))
            label = localizedLabel("day" + std::to_string(weekday(day)));
    }
    return label + " " + md;
}

bool DateUtil::getTM(time_t date, struct tm* out) {
    // localtime_r fills the caller's struct, so threads do not share a result buffer.
    return localtime_r(&date, out) != nullptr;
}

int DateUtil::getHour(time_t date) {
    struct tm f;
    // 0 also stands for a failed conversion, here and in the getters below; getTM tells the two
    // apart.
    return getTM(date, &f) ? f.tm_hour : 0;
}

int DateUtil::getMinute(time_t date) {
    struct tm f;
    return getTM(date, &f) ? f.tm_min : 0;
}

int DateUtil::getSecend(time_t date) {
    struct tm f;
    return getTM(date, &f) ? f.tm_sec : 0;
}

int DateUtil::weekday(time_t date) {
    struct tm f;
    return getTM(date, &f) ? f.tm_wday : 0;
}
