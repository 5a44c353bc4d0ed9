/*
 * Answers questions about the host by asking the system afresh on each call: uname, the os-release
 * files, environment variables, the time-zone files and the application clock. Sources are tried
 * in a fixed order and the first usable one wins, so a lookup that fails ends in an empty string
 * or a fixed fallback rather than an error. Language tags take two steps: preferredLanguages()
 * collects locale names from the environment, and languageTagForLocale() turns each into a tag or
 * drops it.
 */
#include "deviceinfo.h"

#include <openssl/evp.h>
#include <stdlib.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "atomicfile.h"
#include "clock.h"

namespace {

// Strips quotes as well as whitespace, because os-release values may be quoted: "12" in quotes
// comes back as 12. Text made only of these characters gives an empty string.
std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n\"'");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n\"'");
    return s.substr(b, e - b + 1);
}

std::string osReleaseValue(const std::string& key) {
    std::string text;
    if (AtomicFile::read("/etc/os-release", 65536, &text) != AtomicFile::READ_OK &&
        AtomicFile::read("/usr/lib/os-release", 65536, &text) != AtomicFile::READ_OK)
        return std::string();
    // The "=" makes the whole key match, so looking up VERSION would not stop at a VERSION_ID
    // line.
    std::string prefix = key + "=";
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (line.compare(0, prefix.size(), prefix) == 0) return trimmed(line.substr(prefix.size()));
        pos = end + 1;
    }
    return std::string();
}

// Keeps the first occurrence, so a repeated language stays at its most preferred place. Empty
// tags, which C and POSIX give, are dropped here.
void appendUnique(std::vector<std::string>* list, const std::string& tag) {
    if (tag.empty()) return;
    for (const std::string& t : *list)
        if (t == tag) return;
    list->push_back(tag);
}

std::string envValue(const char* name) {
    const char* v = getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

std::string DeviceInfo::modelIdentifier() {
    struct utsname u;
    if (uname(&u) != 0) return std::string();
    return u.machine;
}

std::string DeviceInfo::osVersion() {
    std::string version = osReleaseValue("VERSION_ID");
    if (!version.empty()) return version;
    struct utsname u;
    if (uname(&u) != 0) return std::string();
    return u.release;
}

std::string DeviceInfo::timeZoneName() {
    std::string tz = envValue("TZ");
    // A leading colon is allowed in TZ and is not part of the name: ":Europe/Berlin" gives
    // "Europe/Berlin".
    if (!tz.empty() && tz[0] == ':') tz.erase(0, 1);
    if (!tz.empty()) return tz;
    std::string text;
    if (AtomicFile::read("/etc/timezone", 4096, &text) == AtomicFile::READ_OK) {
        text = trimmed(text);
        if (!text.empty()) return text;
    }
    char link[4096];
    // readlink() does not terminate what it writes; the byte held back leaves room for the
    // terminator.
    ssize_t n = readlink("/etc/localtime", link, sizeof(link) - 1);
    if (n > 0) {
        link[n] = '\0';
        std::string target(link);
        size_t at = target.find("zoneinfo/");
        // 9 is the length of "zoneinfo/", so "/usr/share/zoneinfo/Europe/Berlin" gives
        // "Europe/Berlin".
        if (at != std::string::npos) return target.substr(at + 9);
    }
    return "UTC";
}

long DeviceInfo::utcOffsetSeconds(time_t when) {
    struct tm local;
    if (localtime_r(&when, &local) == nullptr) return 0;
    return local.tm_gmtoff;
}

std::string DeviceInfo::gmtOffsetAbbreviation(time_t when) {
    long offset = utcOffsetSeconds(when);
    if (offset == 0) return "GMT";
    char sign = offset < 0 ? '-' : '+';
    // The sign is taken off before dividing, so the minutes never come out negative: -12600 gives
    // 3 and 30, hence "GMT-3:30".
    long magnitude = offset < 0 ? -offset : offset;
    long hours = magnitude / 3600;
    long minutes = (magnitude % 3600) / 60;
    char text[32];
    if (minutes == 0)
        snprintf(text, sizeof(text), "GMT%c%ld", sign, hours);
    else
        snprintf(text, sizeof(text), "GMT%c%ld:%02ld", sign, hours, minutes);
    return text;
}

int64_t DeviceInfo::uptimeSeconds() {
    int64_t ms = appClock().bootMs();
    // Tested before dividing, since -1 / 1000 is 0 and would read as just booted.
    if (ms < 0) return -1;
    return ms / 1000;
}

std::string DeviceInfo::md5Hex(const std::string& data, bool uppercase) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr) != 1 || size != 16)
        return std::string();
    const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

std::string DeviceInfo::languageTagForLocale(const std::string& locale) {
    // "ll_CC.codeset@modifier": keep language and country.
    std::string name = locale.substr(0, locale.find_first_of(".@"));
    // The codeset is already cut off, so "C.UTF-8" ends here too.
    if (name.empty() || name == "C" || name == "POSIX") return std::string();
    std::string lang = name.substr(0, name.find('_'));
    std::string country = name.find('_') == std::string::npos ? std::string() : name.substr(name.find('_') + 1);
    if (lang == "zh") {
        // Chinese is told apart by script, as the language files are.
        if (country == "TW" || country == "MO") return "zh-Hant";
        if (country == "HK") return "zh-HK";
        return "zh-Hans";
    }
    return country.empty() ? lang : lang + "-" + country;
}

std::vector<std::string> DeviceInfo::preferredLanguages() {
    std::vector<std::string> tags;
    std::string list = envValue("LANGUAGE");
    size_t pos = 0;
    // An empty item, as after the colon in "de:", yields an empty tag and adds nothing.
    while (pos <= list.size() && !list.empty()) {
        size_t colon = list.find(':', pos);
        if (colon == std::string::npos) colon = list.size();
        appendUnique(&tags, languageTagForLocale(list.substr(pos, colon - pos)));
        pos = colon + 1;
    }
    const char* vars[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* var : vars) {
        std::string value = envValue(var);
        // An empty variable counts as unset, but one set to "C" still ends the search: LC_ALL=C
        // hides LANG=de_DE.
        if (value.empty()) continue;
        appendUnique(&tags, languageTagForLocale(value));
        break;  // the first one set decides, as for the C library
    }
    if (tags.empty()) tags.push_back("en");
    return tags;
}
