/*
 * Drives the settings from one table that ties each documented name to its kind, its member of
 * AppSettings and whether it is secret. Values from a file come through fromFile and single ones
 * through setAppSetting; both check with valueFits before storing, so a refused value leaves the
 * previous one in place. Values stay text in the shared AppSettings object, and appSettingCount
 * and appSettingHexBytes decode them when needed.
 */
#include "appsettings.h"

#include <cstdio>
#include <cstdlib>

#include "configfile.h"

namespace {

enum Kind {
    KIND_TEXT,
    KIND_HEX32,    // 32 bytes as 64 hex digits
    KIND_HEX16,    // 16 bytes as 32 hex digits
    KIND_IDIOM,    // "pad", "phone" or "auto"
    KIND_PIN,      // empty, "0" or "1"
    KIND_SIZE,     // empty, or "<width>x<height>" in points, each 100 to 8192
    KIND_SCALE,    // a number from 0.25 to 4
    KIND_BYTES,    // a whole number of bytes, 1 KiB to 96 MiB
    KIND_SECONDS,  // a whole number of seconds, 1 to 86400
    KIND_MILLIS,   // a whole number of milliseconds, 250 to 600000
};

// `member` points to a field of AppSettings rather than to a value, so one row can write the
// shared settings and also read a fresh set of defaults.
struct Entry {
    const char* name;
    Kind kind;
    std::string AppSettings::*member;
    bool secret;
};

// One row per setting. New settings add a member in appsettings.h, a row
// here and one in docs/settings.md (test_device fails until it agrees).
const Entry kEntries[] = {
    {"api_base", KIND_TEXT, &AppSettings::apiBase, false},
    {"envelope_key", KIND_HEX32, &AppSettings::envelopeKey, true},
    {"envelope_counter", KIND_HEX16, &AppSettings::envelopeCounter, true},
    {"logon_sign_value", KIND_TEXT, &AppSettings::logonSignValue, true},
    {"stats_app_key", KIND_TEXT, &AppSettings::statsAppKey, true},
    {"share_app_key", KIND_TEXT, &AppSettings::shareAppKey, true},
    {"messaging_app_id", KIND_TEXT, &AppSettings::messagingAppId, false},
    {"messaging_app_secret", KIND_TEXT, &AppSettings::messagingAppSecret, true},
    {"share_image_url", KIND_TEXT, &AppSettings::shareImageUrl, false},
    {"download_page_url", KIND_TEXT, &AppSettings::downloadPageUrl, false},
    {"url_opener", KIND_TEXT, &AppSettings::urlOpener, false},
    {"resource_dir", KIND_TEXT, &AppSettings::resourceDir, false},
    {"ui_idiom", KIND_IDIOM, &AppSettings::uiIdiom, false},
    {"reachability_pin", KIND_PIN, &AppSettings::reachabilityPin, false},
    {"audio_output", KIND_TEXT, &AppSettings::audioOutput, false},
    {"window_size", KIND_SIZE, &AppSettings::windowSize, false},
    {"window_scale", KIND_SCALE, &AppSettings::windowScale, false},
    {"logon_max_bytes", KIND_BYTES, &AppSettings::logonMaxBytes, false},
    {"guide_max_bytes", KIND_BYTES, &AppSettings::guideMaxBytes, false},
    {"logo_max_bytes", KIND_BYTES, &AppSettings::logoMaxBytes, false},
    {"api_deadline_seconds", KIND_SECONDS, &AppSettings::apiDeadlineSeconds, false},
    {"logo_deadline_seconds", KIND_SECONDS, &AppSettings::logoDeadlineSeconds, false},
    {"guide_wait_ms", KIND_MILLIS, &AppSettings::guideWaitMs, false},
    {"signal_lost_ms", KIND_MILLIS, &AppSettings::signalLostMs, false},
};

// Returns -1 for a character that is not a hex digit, which callers must test before combining
// digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool valueFits(Kind kind, const std::string& value) {
    // Sized for the longest hex kind; the decoded bytes are thrown away, as only the verdict
    // matters here.
    unsigned char scratch[32];
    switch (kind) {
    case KIND_TEXT: return true;
    case KIND_HEX32: return appSettingHexBytes(value, 32, scratch);
    case KIND_HEX16: return appSettingHexBytes(value, 16, scratch);
    case KIND_IDIOM: return value == "pad" || value == "phone" || value == "auto";
    case KIND_PIN: return value.empty() || value == "0" || value == "1";
    case KIND_SIZE: {
        if (value.empty()) return true;
        int w = 0, h = 0;
        char end = 0;
        // The final %c catches trailing text: "800x600" converts two fields and passes, while
        // "800x600p" converts three and is refused.
        if (sscanf(value.c_str(), "%dx%d%c", &w, &h, &end) != 2) return false;
        return w >= 100 && w <= 8192 && h >= 100 && h <= 8192;
    }
    case KIND_BYTES: {
        // A malformed number comes back as 0, which the lower bound refuses; the seconds and
        // milliseconds kinds rely on the same thing.
        size_t n = appSettingCount(value);
        return n >= 1024 && n <= ((size_t)96 << 20);
    }
    case KIND_SECONDS: {
        size_t n = appSettingCount(value);
        return n >= 1 && n <= 86400;
    }
    case KIND_MILLIS: {
        size_t n = appSettingCount(value);
        return n >= 250 && n <= 600000;
    }
    case KIND_SCALE: {
        char* end = nullptr;
        double v = strtod(value.c_str(), &end);
        // The whole text must be consumed, so "2x" fails. A NaN fails too, because both
        // comparisons with it are false. strtod expects the decimal point of the current locale.
        return !value.empty() && end && *end == '\0' && v >= 0.25 && v <= 4;
    }
    }
    return false;
}

// What a kind takes, for a message.
const char* expectedOf(Kind kind) {
    switch (kind) {
    case KIND_TEXT: return "any text";
    case KIND_HEX32: return "64 hex digits";
    case KIND_HEX16: return "32 hex digits";
    case KIND_IDIOM: return "pad, phone or auto";
    case KIND_PIN: return "nothing, 0 or 1";
    case KIND_SIZE: return "nothing, or WIDTHxHEIGHT with each from 100 to 8192";
    case KIND_SCALE: return "a number from 0.25 to 4";
    case KIND_BYTES: return "a whole number of bytes from 1024 to 100663296";
    case KIND_SECONDS: return "a whole number of seconds from 1 to 86400";
    case KIND_MILLIS: return "a whole number of milliseconds from 250 to 600000";
    }
    return "";
}

// Tells an unknown name from a refused value, which setAppSetting does not. `why` is written only
// on refusal.
ConfigFile::Verdict fromFile(const std::string& name, const std::string& value, std::string* why) {
    for (const Entry& e : kEntries) {
        if (name != e.name) continue;
        if (valueFits(e.kind, value)) {
            appSettings().*(e.member) = value;
            return ConfigFile::TAKEN;
        }
        // A refused secret is masked, since even a mistyped key may reveal most of the real one.
        std::string shown = e.secret ? std::string("(secret)") : ConfigFile::printable(value);
        *why = shown + " refused: " + expectedOf(e.kind) + " expected; it keeps its value";
        return ConfigFile::REFUSED;
    }
    return ConfigFile::UNKNOWN;
}

}  // namespace

size_t appSettingCount(const std::string& value) {
    // Twelve digits at most keeps the sum far below the limit of a 64-bit size_t. Signs, spaces
    // and suffixes give 0, the same result as the text "0", so a caller that accepts zero cannot
    // tell them apart.
    if (value.empty() || value.size() > 12) return 0;
    size_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return 0;
        // For "250" the total goes 2, 25, 250.
        n = n * 10 + (size_t)(c - '0');
    }
    return n;
}

AppSettings& appSettings() {
    static AppSettings settings;
    return settings;
}

bool appSettingHexBytes(const std::string& hex, size_t bytes, unsigned char* out) {
    // The exact length is checked first, which keeps both indexes below inside the text.
    if (hex.size() != bytes * 2) return false;
    for (size_t i = 0; i < bytes; ++i) {
        int hi = hexDigit(hex[2 * i]);
        int lo = hexDigit(hex[2 * i + 1]);
        // Bytes before a bad digit have already been written, so `out` is meaningful only when the
        // result is true.
        if (hi < 0 || lo < 0) return false;
        // "7f" gives 7 * 16 + 15 = 127.
        out[i] = (unsigned char)(hi * 16 + lo);
    }
    return true;
}

// Writes the shared settings without a lock, so it belongs before other threads start reading
// them.
bool setAppSetting(const std::string& name, const std::string& value) {
    for (const Entry& e : kEntries) {
        if (name != e.name) continue;
        if (!valueFits(e.kind, value)) return false;
        appSettings().*(e.member) = value;
        return true;
    }
    return false;
}

bool loadAppSettingsFile(const std::string& path) {
    return ConfigFile::load(path, fromFile);
}

bool loadAppSettings() {
    const char* path = getenv("TAVIK_APP_CONFIG");
    // An unset or empty variable is no failure: the settings stay as they are.
    if (path == nullptr || *path == '\0') return true;
    return loadAppSettingsFile(path);
}

std::vector<AppSettingInfo> appSettingNames() {
    // A fresh object, not appSettings(), so the reported defaults do not change after a file has
    // been loaded.
    const AppSettings defaults;
    std::vector<AppSettingInfo> names;
    for (const Entry& e : kEntries) names.push_back({e.name, e.secret, defaults.*(e.member)});
    return names;
}
