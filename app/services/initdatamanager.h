// The logon and the programme guide's download: logs on once per launch
// with the device identity and a signed request, stores the reply's
// configuration (servers, server time, streaming credentials, channels by
// genre) in CommonDatas, fetches the guide file of the server date, and
// refreshes it: two hours after a good download, and after failures at a
// wait that grows by 120 s with each one (no upper bound).
//
// The logon reports once, through the callback, on the main thread:
//   0 (LOGON_READY)   nothing   1.5 s after the first guide download ended
//                               (parsed, or failed), or once the
//                               guide_wait_ms setting (3 s) has passed
//                               since the channels were stored, whichever
//                               comes first: a slow guide never holds the
//                               channels back, its screen fills in later
//   1 (LOGON_FAILED)  message   no usable reply: "connectError"'s text for
//                               transport faults, "answerUnusable"'s for an
//                               answer past the size cap or with a header
//                               line too long, else what the server put
//                               in "error.message" (maybe empty)
//   2 (LOGON_UPDATE)  "data.upgrade"  a forced update is demanded
// A failed or refused logon stores nothing in CommonDatas.
//
// Replies and guide files are parsed on a background queue into local
// values and published into CommonDatas on the main thread in one step;
// each guide published, and each change of CommonDatas' epgState (a
// failed download with no guide to show), posts
// kEpgDataChangedNotification.
// The streaming user id and key, the device id and whole replies are never
// logged.
//
// Main thread only (isHttpUrlReachable and timezoneText excepted: any
// thread). Destroying the manager silences everything still in flight.
#ifndef TAVIK_INITDATAMANAGER_H
#define TAVIK_INITDATAMANAGER_H

#include <json/value.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commondatas.h"
#include "httprequestsender.h"
#include "timer.h"
#include "updateurlprobe.h"

class Keychain;
class WorkerQueue;

class InitDataManager {
public:
    enum LogonCode { LOGON_READY = 0, LOGON_FAILED = 1, LOGON_UPDATE = 2 };
    // info: null, a message text or the upgrade object (see above).
    typedef std::function<void(int code, const Json::Value& info)> CallBack;

    static const char* const kLogonPath;
    // Seconds between a logon's first guide and its code 0.
    static constexpr double kReadyDelaySeconds = 1.5;
    static const int kRefreshAfterSuccessSeconds = 7200;
    static const int kRefreshStepSeconds = 120;

    // `keychain` holds the device id (the standard store when null).
    explicit InitDataManager(Keychain* keychain = nullptr);
    ~InitDataManager();
    InitDataManager(const InitDataManager&) = delete;
    InitDataManager& operator=(const InitDataManager&) = delete;

    // Sends the logon; `callBack` gets exactly one outcome. A second call
    // while a logon runs is refused (logged).
    void logonWithCallBack(CallBack callBack);
    // Ends the logon with code 1 and `message`.
    void backLogonError(const std::optional<std::string>& message);
    // Judges the upgrade notice, then stores the configuration or reports
    // code 2.
    void jiexiInitData(const Json::Value& reply);
    // True for an object whose "url" is a non-empty text.
    static bool isUpgrade(const Json::Value& upgrade);
    // Parses the reply on the background queue, publishes it, then starts
    // the first guide download (or ends the logon with code 1).
    void jiexiProgram(const Json::Value& reply);

    // The logon request's seven fields.
    Json::Value logonParams();
    // Uppercase hex MD5 of the text (UTF-8), as the sign field wants it.
    static std::string md5(const std::string& text);
    // The "timezone" field for a UTC offset in seconds east: "0", a
    // signed whole number of hours ("+8", "-3"), or signed hours with two
    // decimals when minutes remain ("+5.50", "+5.75", "-3.50").
    static std::string timezoneText(long utcOffsetSeconds);

    // A GET of `url` (http or https only) with a 5-second limit: false for
    // status 404, for no answer at all (no connection, timeout) and for any
    // other scheme; true for any other status. A proxy of the environment
    // is not used for loopback. Blocks its thread: never call it on the
    // main thread.
    static bool isHttpUrlReachable(const std::string& url);
    // Probes the upgrade notice's "url" text (URLs joined by ",") in order
    // on a thread of its own, skipping anything but http and https, and
    // calls `done` on the main thread with the first reachable URL (empty
    // when none is).
    void probeUpdateUrls(const std::string& urls, std::function<void(const std::string& url)> done);
    // probeUpdateUrls, then hands the URL found to the system's opener.
    void openFirstReachableUpdateUrl(const std::string& urls);

    // Guide.
    void getEPG();
    void refreshEpg();
    // "<guide server>/yyyy/MM/yyyyMMdd.txt" for the server date now; empty
    // before the server clock is known.
    std::string getEPgDataUrl() const;
    // Parses the guide in the background and publishes it; the reply is
    // taken over (left null).
    void jiexiEpg(Json::Value& reply);
    // Re-arms the refresh timer after a download.
    void createEpgRefreshTimeWithFlg(bool success);

    // What a guide file gives: the raw "data", the models of every channel
    // and the number of items and days that were skipped as malformed.
    struct GuideParse {
        Json::Value allEpgs;
        EpgModelMap allEpgModels;
        int skipped = 0;
    };
    // The parse itself; any thread.
    static GuideParse subJiexiepg(const Json::Value& reply);
    // Reads a logon reply as the logon does, publishing nothing; false with
    // the reason when the logon would fail. With `channels`, the channel
    // records as the logon keeps them (genre order, fields type-checked and
    // cut). Any thread (fuzzing, tests).
    static bool checkLogonReply(const Json::Value& reply, std::string* error,
                                std::vector<Json::Value>* channels = nullptr);

    // Tests: the refresh state.
    int NoEPGRTimerCount() const { return m_noEpgTimerCount; }
    int lastRefreshDelaySeconds() const { return m_lastRefreshDelay; }
    bool isRefreshTimerArmed() const { return m_epgRefreshTimer.isValid(); }
    // Tests: the first guide ended and code 0 waits its 1.5 s.
    bool isReadyTimerArmed() const { return m_readyTimer.isValid(); }

private:
    struct LogonConfig;
    static bool readLogonConfig(const Json::Value& reply, LogonConfig* out, std::string* error);
    void publishLogonConfig(LogonConfig& config);
    void requestGuide();
    void onGuideLoaded(Json::Value& reply);
    void guideWaitOver();
    void epgStateChanged(EpgState state);
    void onGuideFailed(const std::optional<std::string>& message);
    void firstGuideEnded();
    void finishLogon(int code, const Json::Value& info);
    WorkerQueue& worker();

    HttpRequestSender m_httpSender;
    Keychain* m_keychain;
    UpdateUrlProbe m_updateProbe;
    CallBack m_callBack;
    bool m_logonRunning;
    bool m_firstGuidePending;
    Timer m_epgRefreshTimer;
    Timer m_readyTimer;
    Timer m_guideWaitTimer;
    int m_noEpgTimerCount;
    int m_lastRefreshDelay;
    // Set to false when the manager goes; background results check it.
    std::shared_ptr<bool> m_alive;
};

#endif
