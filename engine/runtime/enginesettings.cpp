/*
 * Holds the one process-wide settings object and lets its members be set by their text names. A
 * constant table ties each name to a member and its kind; setting a value and listing the names
 * both walk that table, so a member without a row cannot be reached by name. Nothing here takes a
 * lock, so changes must be finished before other threads read the settings.
 */
#include "enginesettings.h"

#include <cerrno>
#include <cstdlib>

#include "configfile.h"

namespace {

enum Kind { KIND_STRING, KIND_INT };

// Exactly one of text and number is non-null, as kind says. They are pointers to members, not
// addresses, so a row is tied to no object until it is applied to one.
struct Entry {
    const char* name;
    Kind kind;
    std::string EngineSettings::*text;
    int EngineSettings::*number;
    bool secret;
};

#define TEXT(name, member, secret) {name, KIND_STRING, &EngineSettings::member, nullptr, secret}
#define NUMBER(name, member) {name, KIND_INT, nullptr, &EngineSettings::member, false}
#define SECRET_NUMBER(name, member) {name, KIND_INT, nullptr, &EngineSettings::member, true}

// One row per setting. New settings add a member above and a row here.
const Entry kEntries[] = {
    TEXT("resolv_conf", resolvConf, false),
    TEXT("http_bind", httpBindAddress, false),
    NUMBER("http_port", httpPort),
    NUMBER("supervisor_port", supervisorPort),
    NUMBER("http_header_timeout_ms", httpHeaderTimeoutMs),
    NUMBER("http_backlog", httpBacklog),
    NUMBER("http_readers_per_stream", httpReadersPerStream),
    NUMBER("upnp_walk_max_entries", upnpWalkMaxEntries),
    NUMBER("upnp_exchange_timeout_ms", upnpExchangeTimeoutMs),
    TEXT("log_dir", logDir, false),
    TEXT("engine_key", engineKey, true),
    TEXT("key_constant_1", keyConstant1, true),
    TEXT("key_constant_2", keyConstant2, true),
    TEXT("key_constant_3", keyConstant3, true),
    SECRET_NUMBER("key_marker", keyMarker),
    SECRET_NUMBER("token_marker", tokenMarker),
    TEXT("clip_server_host", clipServerHost, false),
    NUMBER("clip_server_port", clipServerPort),
    SECRET_NUMBER("clip_scramble", clipScramble),
    TEXT("router_public_key", routerPublicKey, false),
    NUMBER("vod_stall_timeout_ms", vodStallTimeoutMs),
    NUMBER("proc_ctrl_port", procCtrlPort),
    NUMBER("proc_ctrl_stream_id", procCtrlStreamId),
    TEXT("scheduling", scheduling, false),
    NUMBER("peer_max_requests", peerMaxRequests),
    NUMBER("peer_retry_ms", peerRetryMs),
    NUMBER("request_give_up_ms", requestGiveUpMs),
    NUMBER("source_max_requests", sourceMaxRequests),
    NUMBER("source_start_rate", sourceStartRate),
    NUMBER("source_max_rate", sourceMaxRate),
    NUMBER("source_burst_blocks", sourceBurstBlocks),
    NUMBER("source_interval_ms", sourceIntervalMs),
    NUMBER("source_loss_margin", sourceLossMargin),
    NUMBER("source_probe_gain", sourceProbeGain),
    NUMBER("source_retry_ms", sourceRetryMs),
    NUMBER("source_copies", sourceCopies),
    NUMBER("source_ramp_blocks", sourceRampBlocks),
    NUMBER("source_fresh_blocks", sourceFreshBlocks),
    NUMBER("source_lookahead_blocks", sourceLookaheadBlocks),
    NUMBER("source_urgent_ms", sourceUrgentMs),
    NUMBER("have_interval_ms", haveIntervalMs),
    NUMBER("early_report", earlyReport),
};

#undef TEXT
#undef NUMBER
#undef SECRET_NUMBER

// Base 0 lets the prefix choose the notation: "0x5a" gives 90, "010" is octal and gives 8. On
// failure *out is left alone, so the setting keeps its earlier value.
bool parseInt(const std::string& value, int* out) {
    if (value.empty()) return false;
    // strtol sets errno on overflow but never clears it; an old error left there would make a good
    // number fail.
    errno = 0;
    char* end = nullptr;
    long v = strtol(value.c_str(), &end, 0);
    // The *end test refuses trailing text such as "80x" and input without digits. The range test
    // matters where long is wider than int: 0x80000000 is refused instead of wrapping to a
    // negative number.
    if (errno != 0 || *end != '\0' || v < -2147483647L - 1 || v > 2147483647L) return false;
    *out = (int)v;
    return true;
}

}  // namespace

EngineSettings& engineSettings() {
    static EngineSettings settings;
    return settings;
}

// Names must match exactly, letter case included. Text is stored unchecked, even when empty.
bool setEngineSetting(const std::string& name, const std::string& value) {
    for (const Entry& e : kEntries) {
        if (name != e.name) continue;
        if (e.kind == KIND_STRING) {
            engineSettings().*(e.text) = value;
            return true;
        }
        return parseInt(value, &(engineSettings().*(e.number)));
    }
    return false;
}

bool loadEngineSettingsFile(const std::string& path) {
    return ConfigFile::load(path, setEngineSetting);
}

bool loadEngineSettings() {
    const char* path = getenv("TAVIK_ENGINE_CONFIG");
    // An empty variable counts as unset: the compiled-in defaults stay, and that is a success.
    if (path == nullptr || *path == '\0') return true;
    return loadEngineSettingsFile(path);
}

std::vector<EngineSettingInfo> engineSettingNames() {
    std::vector<EngineSettingInfo> names;
    for (const Entry& e : kEntries) names.push_back({e.name, e.secret});
    return names;
}
