// The operator's logon answer, sharing no code with the client: it checks
// the seven request fields and the sign (MD5 over the device id with the
// signing value appended, as uppercase hex), and answers with the
// configuration, the server time, the streaming credentials and the
// channels, or with one of the scripted variants below. The API server
// seals the answer in its envelope mode.
//
//   ok            "state" 1 and the whole configuration
//   upgrade       "state" 1 with "data.upgrade" {"url", "updateInfo"}
//   fail          "state" 0 with "error.message"
//   nochannels    "state" 1 with an empty "data.channels"
//   sparse        "state" 1 with only "data.serverTime" (no config, no
//                 credentials, no channels)
//   badchannel    "state" 1 with a channel record that has no "genre"
//   notime        "state" 1 without "data.serverTime"
//   oddtypes      "state" 1 with the channels' "streamId" in turn an
//                 object, an array and a number instead of a text
//   longname      "state" 1 with the first channel named by one word of
//                 1 MiB
//   surrogate     "state" 1 with the first channel named "News\ud800One":
//                 an escaped high surrogate without its low half
//   notobject     "state" 1 with a text and a number among the channel
//                 records
//
// A request with a missing field or a wrong sign gets "state" 0 with a
// message naming the fault, whatever the variant.
//
// Threads: any; a lock guards the script (the HTTP server answers on its
// connection threads, commands arrive on the simulator's loop).
#ifndef TAVIK_SIM_SIMLOGON_H
#define TAVIK_SIM_SIMLOGON_H

#include <json/value.h>
#include <stdint.h>

#include <mutex>
#include <string>
#include <vector>

class SimLogon {
public:
    enum Variant {
        LOGON_OK,
        LOGON_UPGRADE,
        LOGON_FAIL,
        LOGON_NO_CHANNELS,
        LOGON_SPARSE,
        LOGON_BAD_CHANNEL,
        LOGON_NO_SERVER_TIME,
        LOGON_ODD_TYPES,
        LOGON_LONG_NAME,
        LOGON_LONE_SURROGATE,
        LOGON_NOT_OBJECT,
    };
    static const char* const kFailMessage;

    // `signValue` is the signing value shared with the client.
    explicit SimLogon(const std::string& signValue);

    // The variant's name as a command takes it; false for an unknown one.
    static bool variantFromName(const std::string& name, Variant* out);
    static std::string variantNames();

    void setVariant(Variant variant);
    // A fixed server time ("yyyy-MM-dd HH:mm:ss"); empty: the local clock
    // at each answer.
    void setServerTime(const std::string& text);
    // The server time an answer would carry now.
    std::string serverTimeNow() const;
    // The guide server's base URL ("data.config.epgServer").
    void setGuideBase(const std::string& url);
    void setLogoBase(const std::string& url);
    // Tracker and STUN addresses ("host:port").
    void setStreamServers(const std::string& tracker, const std::string& stun);
    void setCredentials(const std::string& userName, const std::string& password);
    // The "url" text of the upgrade notice (URLs joined by ",").
    void setUpgradeUrls(const std::string& urls);
    // Channel records {"channelId", "genre", "streamId", "name", "logo"}.
    void setChannels(const Json::Value& channels);
    Json::Value channels() const;
    std::vector<std::string> channelIds() const;

    // The reply object for a parsed request (null when it was unreadable).
    Json::Value answer(const Json::Value& request);
    // The reply as the wire carries it (JSON text on one line); the
    // surrogate variant's escape is only here.
    std::string answerText(const Json::Value& request);
    // Requests refused for a missing field or a wrong sign.
    int refusedCount() const;

    // Checks the request; false with the reason when a field is missing
    // or not a text, or the sign is wrong.
    static bool checkRequest(const Json::Value& request, const std::string& signValue, std::string* why);
    // Uppercase hex MD5 of `text`.
    static std::string md5Upper(const std::string& text);
    // Three channels in two genres (News, Sports, News).
    static Json::Value defaultChannels();
    // The stream ids the channel records name (decimal "streamId" texts of
    // 1 to 65534; others are left out).
    static std::vector<uint16_t> streamIdsOf(const Json::Value& channels);
    // The operator's answer to a refused request: state 0 and
    // error.message, the same for every API path.
    static Json::Value failure(const std::string& message);

private:
    Json::Value configLocked() const;

    mutable std::mutex m_lock;
    std::string m_signValue;
    Variant m_variant;
    std::string m_serverTime;
    std::string m_guideBase;
    std::string m_logoBase;
    std::string m_tracker;
    std::string m_stun;
    std::string m_userName;
    std::string m_password;
    std::string m_upgradeUrls;
    Json::Value m_channels;
    int m_refused;
};

#endif
