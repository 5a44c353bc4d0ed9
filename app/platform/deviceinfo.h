// Facts about this machine that the application reports or depends on: the
// model identifier and OS version sent at logon, the time zone, the time
// since boot (counting suspend), the user's preferred languages and MD5.
//
// Any thread; nothing here keeps state.
#ifndef TAVIK_DEVICEINFO_H
#define TAVIK_DEVICEINFO_H

#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

class DeviceInfo {
public:
    // The machine field of uname ("x86_64", "aarch64").
    static std::string modelIdentifier();
    // The distribution's VERSION_ID from os-release ("12"), else the
    // kernel release.
    static std::string osVersion();
    // The time-zone name ("Europe/Berlin"): $TZ, else /etc/timezone, else
    // the zone that /etc/localtime links to, else "UTC".
    static std::string timeZoneName();
    // Local offset from UTC at `when`, in seconds east.
    static long utcOffsetSeconds(time_t when);
    // The offset in the "GMT", "GMT+8", "GMT+5:30", "GMT-3:30" form.
    static std::string gmtOffsetAbbreviation(time_t when);
    // Whole seconds since boot, counting time suspended; -1 when unknown.
    // Read through appClock(), so tests can move it.
    static int64_t uptimeSeconds();
    // MD5 (RFC 1321) of `data` as 32 hex digits, uppercase unless told
    // otherwise. Empty only if the digest cannot be computed.
    static std::string md5Hex(const std::string& data, bool uppercase = true);

    // The user's languages, most preferred first, as language tags of the
    // form the application expects ("en-US", "zh-Hans", "zh-Hant",
    // "zh-HK"): $LANGUAGE's list, then $LC_ALL, $LC_MESSAGES or $LANG.
    // Never empty ("en" when nothing is set or only C/POSIX).
    static std::vector<std::string> preferredLanguages();
    // One POSIX locale name ("zh_CN.UTF-8", "en_GB@euro") as a tag; empty
    // for "C", "POSIX" and the empty name.
    static std::string languageTagForLocale(const std::string& locale);
};

#endif
