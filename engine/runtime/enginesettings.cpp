#include "enginesettings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "configfile.h"

namespace {

enum Kind { KIND_TEXT, KIND_NUMBER, KIND_CHOICE, KIND_ADDRESS };

struct Entry {
    const char* name;
    Kind kind;
    std::string EngineSettings::*text;
    int EngineSettings::*number;
    long long lowest;  // numbers: the range; text: the most characters in `highest`
    long long highest;
    const char* choices;  // "one|other"
    bool secret;
    const char* defaultText;
};

const Entry kEntries[] = {
#define ENGINE_TEXT(member, name, value, most, secret) \
    {name, KIND_TEXT, &EngineSettings::member, nullptr, 0, most, nullptr, secret, value},
#define ENGINE_NUMBER(member, name, value, lowest, highest, secret) \
    {name, KIND_NUMBER, nullptr, &EngineSettings::member, lowest, highest, nullptr, secret, #value},
#define ENGINE_CHOICE(member, name, value, choices) \
    {name, KIND_CHOICE, &EngineSettings::member, nullptr, 0, 0, choices, false, value},
#define ENGINE_ADDRESS(member, name, value) \
    {name, KIND_ADDRESS, &EngineSettings::member, nullptr, 0, 0, nullptr, false, value},
#include "enginesettings.def"
#undef ENGINE_TEXT
#undef ENGINE_NUMBER
#undef ENGINE_CHOICE
#undef ENGINE_ADDRESS
};

bool parseNumber(const std::string& value, long long* out) {
    if (value.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(value.c_str(), &end, 0);
    if (errno != 0 || *end != '\0') return false;
    *out = v;
    return true;
}

bool isChoice(const char* choices, const std::string& value) {
    for (const char* p = choices; *p != '\0';) {
        const char* bar = strchr(p, '|');
        size_t len = bar != nullptr ? (size_t)(bar - p) : strlen(p);
        if (value.size() == len && value.compare(0, len, p, len) == 0) return true;
        p += len + (bar != nullptr ? 1 : 0);
    }
    return false;
}

std::string listOf(const char* choices) {
    std::string text = choices;
    for (size_t at; (at = text.find('|')) != std::string::npos;) text.replace(at, 1, ", ");
    return text;
}

// What the setting takes, for a message: "a whole number from 1 to 30".
std::string expected(const Entry& e) {
    switch (e.kind) {
        case KIND_TEXT:
            return "at most " + std::to_string(e.highest) + " characters (no control characters)";
        case KIND_NUMBER:
            return "a whole number from " + std::to_string(e.lowest) + " to " + std::to_string(e.highest);
        case KIND_CHOICE:
            return "one of " + listOf(e.choices);
        case KIND_ADDRESS:
            return "a dotted IPv4 address, or nothing for every address";
    }
    return std::string();
}

bool hasControl(const std::string& value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// Checks `value` against the entry and stores it. False leaves the
// setting as it was.
bool apply(const Entry& e, const std::string& value) {
    EngineSettings& s = engineSettings();
    switch (e.kind) {
        case KIND_TEXT:
            if ((long long)value.size() > e.highest || hasControl(value)) return false;
            s.*(e.text) = value;
            return true;
        case KIND_NUMBER: {
            long long v = 0;
            if (!parseNumber(value, &v) || v < e.lowest || v > e.highest) return false;
            // A range past INT_MAX (a 32-bit word) is held as its bit pattern.
            s.*(e.number) = (int)(unsigned)v;
            return true;
        }
        case KIND_CHOICE:
            if (!isChoice(e.choices, value)) return false;
            s.*(e.text) = value;
            return true;
        case KIND_ADDRESS: {
            struct in_addr a;
            if (!value.empty() && inet_pton(AF_INET, value.c_str(), &a) != 1) return false;
            s.*(e.text) = value;
            return true;
        }
    }
    return false;
}

const Entry* find(const std::string& name) {
    for (const Entry& e : kEntries)
        if (name == e.name) return &e;
    return nullptr;
}

// The value a refused line leaves in place, as a message shows it.
std::string current(const Entry& e) {
    if (e.kind == KIND_NUMBER) return std::to_string(engineSettings().*(e.number));
    const std::string& text = engineSettings().*(e.text);
    return text.empty() ? std::string("empty") : "\"" + text + "\"";
}

ConfigFile::Verdict fromFile(const std::string& name, const std::string& value, std::string* why) {
    const Entry* e = find(name);
    if (e == nullptr) return ConfigFile::UNKNOWN;
    if (apply(*e, value)) return ConfigFile::TAKEN;
    if (e->secret) {
        *why = "(secret) refused: " + expected(*e) + " expected; it keeps its value";
    } else {
        *why = ConfigFile::printable(value) + " refused: " + expected(*e) + " expected; it stays " + current(*e);
    }
    return ConfigFile::REFUSED;
}

}  // namespace

EngineSettings& engineSettings() {
    static EngineSettings settings;
    return settings;
}

bool setEngineSetting(const std::string& name, const std::string& value) {
    const Entry* e = find(name);
    return e != nullptr && apply(*e, value);
}

bool loadEngineSettingsFile(const std::string& path) {
    return ConfigFile::load(path, fromFile);
}

bool loadEngineSettings() {
    const char* path = getenv("TAVIK_ENGINE_CONFIG");
    if (path == nullptr || *path == '\0') return true;
    return loadEngineSettingsFile(path);
}

std::vector<EngineSettingInfo> engineSettingNames() {
    std::vector<EngineSettingInfo> names;
    for (const Entry& e : kEntries) names.push_back({e.name, e.secret, e.defaultText});
    return names;
}
