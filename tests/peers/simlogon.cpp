/*
 * Builds the reply to a logon request as a JSON value. answer() first runs checkRequest(), then
 * builds the good reply step by step, and the current variant ends it early or alters parts of it.
 * answerText() writes that value as text and puts in the one escape the JSON writer can't produce.
 * The setters, the getters and answer() share one lock, so an answer is built from one consistent
 * set of settings. The static helpers work on their arguments alone and take no lock.
 */
#include "simlogon.h"

#include <json/writer.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "simcrypto.h"
#include "simtext.h"

const char* const SimLogon::kFailMessage = "logon refused by the operator";

namespace {

// The order must match enum Variant, because variantFromName() casts the index found here:
// "sparse" stands at index 4, which is LOGON_SPARSE.
const char* const kVariantNames[] = {"ok",     "upgrade",  "fail",     "nochannels", "sparse",   "badchannel",
                                     "notime", "oddtypes", "longname", "surrogate",  "notobject"};

// Stands in the written reply for the escape a careless server sends:
// jsoncpp's writer never produces a lone surrogate itself.
const char kLoneSurrogateMark[] = "@@lone-surrogate@@";
const int kVariantCount = (int)(sizeof(kVariantNames) / sizeof(kVariantNames[0]));

// checkRequest() goes through these in order, so when several are missing its message names the
// first one.
const char* const kRequestFields[] = {"deviceId", "deviceType", "deviceModel", "deviceOsVersion",
                                      "ver",      "timezone",   "sign"};

// The stream id is a text, because streamIdsOf() skips other types. The logo is a path without a
// host: "news1" gives "/logo/news1.png".
Json::Value channel(const char* id, const char* genre, const char* streamId, const char* name) {
    Json::Value c(Json::objectValue);
    c["channelId"] = id;
    c["genre"] = genre;
    c["streamId"] = streamId;
    c["name"] = name;
    c["logo"] = std::string("/logo/") + id + ".png";
    return c;
}

}  // namespace

Json::Value SimLogon::failure(const std::string& message) {
    Json::Value reply(Json::objectValue);
    reply["state"] = 0;
    reply["error"]["message"] = message;
    return reply;
}

// m_serverTime starts empty, so answers carry the local clock until setServerTime() fixes a time.
SimLogon::SimLogon(const std::string& signValue)
    : m_signValue(signValue),
      m_variant(LOGON_OK),
      m_guideBase("http://127.0.0.1:8659"),
      m_logoBase("http://127.0.0.1:8658"),
      m_tracker("127.0.0.1:21212"),
      m_stun("127.0.0.1:21213"),
      m_userName("sim-user"),
      m_password("sim-password"),
      m_upgradeUrls("http://127.0.0.1:8658/download"),
      m_channels(defaultChannels()),
      m_refused(0) {}

// On an unknown name *out keeps its old value.
bool SimLogon::variantFromName(const std::string& name, Variant* out) {
    int index = 0;
    if (!simNameIndex(kVariantNames, kVariantCount, name, &index)) return false;
    *out = (Variant)index;
    return true;
}

std::string SimLogon::variantNames() {
    return simJoinNames(kVariantNames, kVariantCount);
}

void SimLogon::setVariant(Variant variant) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_variant = variant;
}

void SimLogon::setServerTime(const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_serverTime = text;
}

std::string SimLogon::serverTimeNow() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_serverTime.empty() ? simLocalTimeNow() : m_serverTime;
}

void SimLogon::setGuideBase(const std::string& url) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_guideBase = url;
}

void SimLogon::setLogoBase(const std::string& url) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_logoBase = url;
}

// Both addresses change under one lock, so no answer pairs a new tracker with an old STUN server.
void SimLogon::setStreamServers(const std::string& tracker, const std::string& stun) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_tracker = tracker;
    m_stun = stun;
}

void SimLogon::setCredentials(const std::string& userName, const std::string& password) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_userName = userName;
    m_password = password;
}

void SimLogon::setUpgradeUrls(const std::string& urls) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_upgradeUrls = urls;
}

// The value is stored unchecked; channelIds() and streamIdsOf() test for an array and for objects
// themselves.
void SimLogon::setChannels(const Json::Value& channels) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_channels = channels;
}

Json::Value SimLogon::channels() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_channels;
}

std::vector<std::string> SimLogon::channelIds() const {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> ids;
    if (!m_channels.isArray()) return ids;
    for (const Json::Value& c : m_channels) {
        // isObject() must come first, as jsoncpp refuses a lookup by name in a text or number. A
        // missing "channelId" reads as null here and the record is skipped.
        if (c.isObject() && c["channelId"].isString()) ids.push_back(c["channelId"].asString());
    }
    return ids;
}

int SimLogon::refusedCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_refused;
}

std::string SimLogon::md5Upper(const std::string& text) {
    uint8_t digest[16];
    simMd5((const uint8_t*)text.data(), text.size(), digest);
    char hex[33];
    // Each call writes two digits and a terminator that the next call overwrites. The last
    // terminator lands in hex[32], hence the 33 bytes.
    for (int i = 0; i < 16; ++i) snprintf(hex + 2 * i, 3, "%02X", digest[i]);
    return std::string(hex, 32);
}

Json::Value SimLogon::defaultChannels() {
    Json::Value list(Json::arrayValue);
    list.append(channel("news1", "News", "101", "News One"));
    list.append(channel("sport1", "Sports", "102", "Sport One"));
    list.append(channel("news2", "News", "103", "News Two"));
    return list;
}

// Keeps the order of the records and any duplicates; a value that is no array gives an empty list.
std::vector<uint16_t> SimLogon::streamIdsOf(const Json::Value& channels) {
    std::vector<uint16_t> ids;
    if (!channels.isArray()) return ids;
    for (const Json::Value& c : channels) {
        if (!c.isObject() || !c["streamId"].isString()) continue;
        std::string text = c["streamId"].asString();
        // The digit test refuses signs and spaces, which strtol would accept, and five digits keep
        // the value within a long. Leading zeros pass: "00101" gives 101.
        if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
            continue;
        long id = strtol(text.c_str(), nullptr, 10);
        // "65534" is kept, while "0" and "65535" are dropped; the upper bound also makes the cast
        // to 16 bits lossless.
        if (id >= 1 && id <= 0xfffe) ids.push_back((uint16_t)id);
    }
    return ids;
}

// Writes *why only on failure. An empty text counts as a present field.
bool SimLogon::checkRequest(const Json::Value& request, const std::string& signValue, std::string* why) {
    if (!request.isObject()) {
        *why = "request is not a JSON object";
        return false;
    }
    for (const char* field : kRequestFields) {
        const Json::Value* v = request.find(field, field + strlen(field));
        if (v == nullptr || !v->isString()) {
            *why = std::string("missing field ") + field;
            return false;
        }
    }
    // The loop above has proved that both members are texts. For device id "dev7" and signing
    // value "K" the hash runs over "dev7K". The comparison is exact, so a sign in lower-case hex
    // is refused.
    std::string expected = md5Upper(request["deviceId"].asString() + signValue);
    if (request["sign"].asString() != expected) {
        *why = "bad sign";
        return false;
    }
    return true;
}

// The caller must hold m_lock; locking it here again would hang answer(), since the mutex isn't
// recursive.
Json::Value SimLogon::configLocked() const {
    Json::Value config(Json::objectValue);
    config["epgServer"] = m_guideBase;
    config["liveServer"] = m_tracker;
    config["logoServer"] = m_logoBase;
    config["stunServer"] = m_stun;
    config["officalEmail"] = "feedback@tavik.invalid";
    return config;
}

Json::Value SimLogon::answer(const Json::Value& request) {
    std::string why;
    std::lock_guard<std::mutex> guard(m_lock);
    // The check comes before the variant, so a bad request is refused and counted under every
    // variant. The scripted LOGON_FAIL reply doesn't raise m_refused.
    if (!checkRequest(request, m_signValue, &why)) {
        ++m_refused;
        return failure(why);
    }
    if (m_variant == LOGON_FAIL) return failure(kFailMessage);

    Json::Value reply(Json::objectValue);
    reply["state"] = 1;
    // A reference into the reply: whatever is set in data below is already part of what is
    // returned.
    Json::Value& data = reply["data"];
    data = Json::Value(Json::objectValue);
    if (m_variant != LOGON_NO_SERVER_TIME)
        data["serverTime"] = m_serverTime.empty() ? simLocalTimeNow() : m_serverTime;
    // Must stay after the server time and before everything else, as the sparse reply carries the
    // time alone.
    if (m_variant == LOGON_SPARSE) return reply;

    data["config"] = configLocked();
    data["userName"] = m_userName;
    data["userPassword"] = m_password;
    // This is a copy, so the variants below damage only this reply and m_channels stays whole for
    // the next one.
    data["channels"] = m_variant == LOGON_NO_CHANNELS ? Json::Value(Json::arrayValue) : m_channels;
    if (m_variant == LOGON_BAD_CHANNEL) {
        Json::Value orphan = channel("orphan", "", "199", "No Genre");
        orphan.removeMember("genre");
        data["channels"].append(orphan);
    }
    if (m_variant == LOGON_ODD_TYPES) {
        // Stream ids in turn as an object, an array and a number.
        Json::Value& list = data["channels"];
        for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
            Json::Value& c = list[i];
            if (!c.isObject()) continue;
            std::string id = c["streamId"].isString() ? c["streamId"].asString() : "0";
            // Starts as null and takes its type from its first use. With the default channels,
            // "101" becomes {"id":"101"}, "102" becomes ["102"] and "103" becomes the number 103.
            Json::Value odd;
            if (i % 3 == 0)
                odd["id"] = id;
            else if (i % 3 == 1)
                odd.append(id);
            else
                odd = Json::Int64(strtoll(id.c_str(), nullptr, 10));
            c["streamId"] = odd;
        }
    }
    // The test for an empty list matters: indexing element 0 of an empty array would add a record.
    if (m_variant == LOGON_LONG_NAME && data["channels"].isArray() && !data["channels"].empty() &&
        data["channels"][0].isObject()) {
        // One word of 1 MiB: no space to break at.
        data["channels"][0]["name"] = std::string(1 << 20, 'W');
    }
    if (m_variant == LOGON_LONE_SURROGATE && data["channels"].isArray() && !data["channels"].empty() &&
        data["channels"][0].isObject()) {
        // Only answerText() replaces the mark; a caller of answer() sees it as it stands.
        data["channels"][0]["name"] = std::string("News") + kLoneSurrogateMark + "One";
    }
    if (m_variant == LOGON_NOT_OBJECT && data["channels"].isArray()) {
        // A text and a number among the records, after the first.
        Json::Value list(Json::arrayValue);
        // Three channels become five entries: the first record, the text, the number 104, then the
        // other two records. An empty list stays empty.
        for (Json::ArrayIndex i = 0; i < data["channels"].size(); ++i) {
            list.append(data["channels"][i]);
            if (i == 0) {
                list.append("News Three");
                list.append(104);
            }
        }
        data["channels"] = list;
    }
    if (m_variant == LOGON_UPGRADE) {
        data["upgrade"]["url"] = m_upgradeUrls;
        data["upgrade"]["updateInfo"] = "A new version is required.";
    } else {
        // A notice without a URL is no notice: real servers send it so.
        data["upgrade"]["url"] = "";
        data["upgrade"]["updateInfo"] = "";
    }
    return reply;
}

std::string SimLogon::answerText(const Json::Value& request) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    std::string text = Json::writeString(b, answer(request));
    // Runs after the writer, which would have escaped the backslash itself. The replacement
    // doesn't contain the mark, so searching on from the same place can't loop forever. The -1
    // leaves out the array's terminating zero.
    for (size_t at = text.find(kLoneSurrogateMark); at != std::string::npos;
         at = text.find(kLoneSurrogateMark, at))
        text.replace(at, sizeof(kLoneSurrogateMark) - 1, "\\ud800");
    return text;
}
