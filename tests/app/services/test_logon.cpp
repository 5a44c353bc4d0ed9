// The logon against the simulated operator: the signed request, the reply
// in every envelope mode into CommonDatas, the outcome codes, the device id
// in its keychain item, and the update-link probe.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "apimodule.h"
#include "closedport.h"
#include "commonuiparams.h"
#include "dateutil.h"
#include "deviceinfo.h"
#include "guidemodule.h"
#include "jsontext.h"
#include "jsonutil.h"
#include "operatorfixture.h"
#include "rawanswerserver.h"
#include "runcommand.h"
#include "simloop.h"
#include "simoptions.h"
#include "svudidtools.h"
#include "testfiles.h"
#include "zoneguard.h"
#include "zpdeviceutil.h"

namespace {

// The tests script the simulated servers through logon(), api() and guide(), start a logon, wait
// for its outcome in m_codes and m_infos, and then read the session from CommonDatas. The alias
// gives them a suite name of their own on the shared fixture.
typedef OperatorFixture LogonTest;

// Keeps the order of the records, so comparing the result checks the sorting as well as the
// content.
std::vector<std::string> ids(const std::vector<Json::Value>& records) {
    std::vector<std::string> out;
    for (const Json::Value& r : records) out.push_back(r["channelId"].asString());
    return out;
}

// Every regular file below `dir` (find), concatenated.
std::string allFilesBelow(const std::string& dir) {
    // The folder stands between single quotes and so must not contain one. Errors are discarded: a
    // missing folder gives an empty text, not a failure.
    return runCommand("find '" + dir + "' -type f -exec cat {} + 2>/dev/null");
}

// ------------------------------------------------------------ logon

TEST_F(LogonTest, FillsTheSessionWithServersCredentialsAndChannelsByGenre) {
    Json::Value channels(Json::arrayValue);
    // The genres are mixed on purpose. a1, b1, a2, c1, b2 go in, and the session must list a1, a2,
    // b1, b2, c1, with the server's order kept inside each genre.
    const char* rows[][2] = {{"a1", "A"}, {"b1", "B"}, {"a2", "A"}, {"c1", "C"}, {"b2", "B"}};
    for (auto& row : rows) {
        Json::Value c(Json::objectValue);
        c["channelId"] = row[0];
        c["genre"] = row[1];
        c["streamId"] = "101";
        c["name"] = row[0];
        c["logo"] = "/logo.png";
        channels.append(c);
    }
    logon().setChannels(channels);
    // The guide server has to know the new channel ids too, or the five guide models expected
    // below would not match the five channels.
    guide().setChannelIds(logon().channelIds());
    ASSERT_TRUE(logonToReady());

    CommonDatas& d = CommonDatas::shareInstance();
    EXPECT_EQ(guide().baseUrl(), d.epgServer());
    EXPECT_EQ("127.0.0.1:21212", d.liveServer());
    EXPECT_EQ("127.0.0.1:21213", d.stunServer());
    EXPECT_EQ("http://127.0.0.1:8658", d.logoServer());
    EXPECT_EQ("feedback@tavik.invalid", d.email());
    EXPECT_EQ("sim-user", d.uga7m());
    EXPECT_EQ("sim-password", d.ynitest());
    EXPECT_FALSE(d.isAppUpdate());
    EXPECT_EQ(serverTime(), d.serverTimeString());
    EXPECT_EQ((std::vector<std::string>{"A", "B", "C"}), d.categoryMenus());
    EXPECT_EQ((std::vector<std::string>{"a1", "a2", "b1", "b2", "c1"}), ids(d.allLivesArray()));
    EXPECT_EQ((std::vector<std::string>{"b1", "b2"}), ids(d.allLivesWithCategory().at("B")));
    time_t now;
    ASSERT_TRUE(d.getServerTime(&now));
    // The session's clock runs on the server's date, and the guide file asked for below carries
    // the same day in its path.
    EXPECT_EQ("2015-03-08", DateUtil::stringFromDateAndDate("yyyy-MM-dd", now));
    EXPECT_EQ(5u, d.allEpgModels().size());
    EXPECT_EQ(1, guide().requestCount());
    EXPECT_EQ("/2015/03/20150308.txt", guide().lastPath());
}

TEST_F(LogonTest, ReadsTheReplyInEveryEnvelopeMode) {
    for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE(mode);
        // The logon reply and the guide are both wrapped, so both servers change mode together.
        api().setReplyMode(mode);
        guide().setReplyMode(mode);
        // A new manager and an empty session for each mode; otherwise the channels and models of
        // the mode before would satisfy the checks.
        m_manager.reset();
        m_codes.clear();
        CommonDatas::shareInstance().reset();
        ASSERT_TRUE(logonToReady());
        EXPECT_EQ(3u, CommonDatas::shareInstance().allLivesArray().size());
        EXPECT_EQ(3u, CommonDatas::shareInstance().allEpgModels().size());
    }
}

TEST_F(LogonTest, SendsSevenSignedFieldsThatTheOperatorAccepts) {
    ASSERT_TRUE(logonToReady());
    EXPECT_EQ(0, logon().refusedCount());
    Json::Value request = api().lastRequest(ApiServer::kLogonPath);
    ASSERT_TRUE(request.isObject());
    // The exact size makes an extra field fail the test as much as a missing one.
    EXPECT_EQ(7u, request.size());
    EXPECT_EQ("ios", request["deviceType"].asString());
    std::string deviceId = request["deviceId"].asString();
    EXPECT_EQ(36u, deviceId.size());
    // The operator's own check, written apart from the client.
    EXPECT_EQ(SimLogon::md5Upper(deviceId + appSettings().logonSignValue), request["sign"].asString());
    EXPECT_EQ(ZPDeviceUtil::deviceNameFor(DeviceInfo::modelIdentifier(), isPad()), request["deviceModel"].asString());
    EXPECT_EQ(DeviceInfo::osVersion(), request["deviceOsVersion"].asString());
    EXPECT_FALSE(request["ver"].asString().empty());
}

TEST_F(LogonTest, AWrongSigningValueIsRefusedWithTheServersMessage) {
    std::string saved = appSettings().logonSignValue;
    appSettings().logonSignValue = "00000000-0000-0000-0000-000000000000";
    startLogon();
    bool ended = waitFor([&] { return !m_codes.empty(); });
    // Put back before the assertion, so that a wait that runs out does not leave the wrong value
    // in the shared settings.
    appSettings().logonSignValue = saved;
    ASSERT_TRUE(ended);
    EXPECT_EQ(InitDataManager::LOGON_FAILED, m_codes[0]);
    EXPECT_EQ("bad sign", m_infos[0].asString());
    EXPECT_EQ(1, logon().refusedCount());
    EXPECT_TRUE(CommonDatas::shareInstance().allLivesArray().empty());
}

// Outcomes that end the logon before any guide: code, info, and that
// nothing reached the session. An answer past our limits is no network
// fault: its text says the answer could not be used, and the log says
// which limit it passed.
TEST_F(LogonTest, FailuresEndTheLogonWithCodeOneAndStoreNothing) {
    // Answers the operator's simulator never gives, from a server of our
    // own: a header line of 10 MB.
    RawAnswerServer longHeader("HTTP/1.1 200 OK\r\nX-Padding: " + std::string(10u << 20, 'a') +
                               "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    ASSERT_GT(longHeader.port(), 0);
    struct Case {
        const char* name;
        // Runs after the settings, the variant and the channels were put back, so each case
        // changes only what it names.
        std::function<void()> script;
        const char* text;    // the key of the text handed on; null: the server's message
        const char* logged;  // a line the log must hold, or null
    } cases[] = {
        {"server refuses", [this] { logon().setVariant(SimLogon::LOGON_FAIL); }, nullptr, nullptr},
        {"no server time", [this] { logon().setVariant(SimLogon::LOGON_NO_SERVER_TIME); }, "connectError",
         nullptr},
        {"body not base64", [this] { api().setRawReply(ApiServer::kLogonPath, "not base64 at all\n"); },
         "connectError", nullptr},
        {"connection dropped", [this] { api().setDropConnection(ApiServer::kLogonPath, true); },
         "connectError", nullptr},
        // An answer past its size setting (here 64 KiB: 3000 channels).
        {"answer past logon_max_bytes",
         [this] {
             // Each record takes more than 60 characters of JSON, so 3000 of them come to roughly
             // 200,000, about three times the limit set here.
             ASSERT_TRUE(setAppSetting("logon_max_bytes", "65536"));
             Json::Value many(Json::arrayValue);
             for (int i = 0; i < 3000; ++i) {
                 Json::Value c(Json::objectValue);
                 c["channelId"] = "c" + std::to_string(i);
                 c["genre"] = "G";
                 c["streamId"] = "101";
                 c["name"] = "Channel " + std::to_string(i);
                 many.append(c);
             }
             logon().setChannels(many);
         },
         "answerUnusable", "request failed: the answer is larger than 65536 bytes"},
        {"a header line of 10 MB", [&] { appSettings().apiBase = longHeader.baseUrl(); }, "answerUnusable",
         "request failed: a header line of the answer is longer than"},
    };
    // The scripts change the size limit and the server address, and one replaces the channel list,
    // so both are saved once and restored at the start of each pass.
    AppSettings saved = appSettings();
    Json::Value savedChannels = logon().channels();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api().clearScript();
        logon().setVariant(SimLogon::LOGON_OK);
        logon().setChannels(savedChannels);
        appSettings() = saved;
        c.script();
        m_manager.reset();
        m_codes.clear();
        m_infos.clear();
        CommonDatas::shareInstance().reset();
        // The guide server counts across all cases, so the check at the end of the pass compares
        // with the count before this logon.
        int guideRequests = guide().requestCount();
        startLogon();
        ASSERT_TRUE(waitFor([&] { return !m_codes.empty(); }));
        // Ten more seconds on the manual clock give a delayed second outcome the chance to show
        // itself.
        advance(10000);
        ASSERT_EQ(1u, m_codes.size()) << "exactly one outcome";
        EXPECT_EQ(InitDataManager::LOGON_FAILED, m_codes[0]);
        std::string expected =
            c.text != nullptr ? localizedMessage(c.text) : std::string(SimLogon::kFailMessage);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(expected, m_infos[0].asString());
        if (c.logged != nullptr) {
            // Exactly one line: the cause is logged, and not repeated.
            EXPECT_EQ(1, logLinesContaining(c.logged)) << "logged instead:\n"
                                                       << linesContaining("request failed");
        }
        CommonDatas& d = CommonDatas::shareInstance();
        EXPECT_TRUE(d.allLivesArray().empty());
        EXPECT_TRUE(d.uga7m().empty());
        EXPECT_TRUE(d.epgServer().empty());
        EXPECT_EQ(guideRequests, guide().requestCount()) << "no guide after a failed logon";
    }
    // One request in total shows that the logon did not try again after the unusable answer.
    EXPECT_EQ(1, longHeader.requestCount());
    appSettings() = saved;
}

// A guide past its size setting fails like any failed download: no guide,
// the next try after 120 s, and the logon still ends ready.
TEST_F(LogonTest, AGuidePastItsSizeSettingFailsLikeAFailedDownload) {
    AppSettings saved = appSettings();
    ASSERT_TRUE(setAppSetting("guide_max_bytes", "1024"));
    ASSERT_TRUE(logonToReady());
    EXPECT_TRUE(CommonDatas::shareInstance().allEpgModels().empty());
    // The delay tells a failed download apart from a guide that merely held nothing.
    EXPECT_EQ(120, manager().lastRefreshDelaySeconds());
    EXPECT_EQ(3u, CommonDatas::shareInstance().allLivesArray().size());
    appSettings() = saved;
}

TEST_F(LogonTest, NoServerAtAllGivesTheConnectErrorText) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address is bound with port 0, so the system picks a free port, and getsockname reads
    // back which one it was.
    socklen_t len = sizeof(sa);
    ASSERT_EQ(0, bind(fd, (struct sockaddr*)&sa, sizeof(sa)));
    ASSERT_EQ(0, getsockname(fd, (struct sockaddr*)&sa, &len));
    close(fd);  // the port is now closed: connections are refused
    appSettings().apiBase = "http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
    startLogon();
    ASSERT_TRUE(waitFor([&] { return !m_codes.empty(); }));
    EXPECT_EQ(InitDataManager::LOGON_FAILED, m_codes[0]);
    // Checked first, because a missing text would otherwise compare equal as two empty strings.
    EXPECT_FALSE(connectError().empty());
    EXPECT_EQ(connectError(), m_infos[0].asString());
}

TEST_F(LogonTest, ForcedUpdateGivesCodeTwoWithTheNoticeAndNoChannels) {
    logon().setVariant(SimLogon::LOGON_UPGRADE);
    // Two links in one comma-separated text. The logon hands it on unchanged; choosing a link that
    // works is left to the probe.
    logon().setUpgradeUrls("http://127.0.0.1:1/a.ipa,https://127.0.0.1:2/b");
    startLogon();
    ASSERT_TRUE(waitFor([&] { return !m_codes.empty(); }));
    // Passes the time in which a ready outcome could still follow the update notice.
    advance(10000);
    ASSERT_EQ(1u, m_codes.size());
    EXPECT_EQ(InitDataManager::LOGON_UPDATE, m_codes[0]);
    EXPECT_EQ("http://127.0.0.1:1/a.ipa,https://127.0.0.1:2/b", m_infos[0]["url"].asString());
    EXPECT_EQ("A new version is required.", m_infos[0]["updateInfo"].asString());
    EXPECT_TRUE(CommonDatas::shareInstance().isAppUpdate());
    EXPECT_TRUE(CommonDatas::shareInstance().allLivesArray().empty());
    EXPECT_EQ(0, guide().requestCount());
}

TEST_F(LogonTest, MissingFieldsAndNoChannelsGiveEmptyValuesNotAFailure) {
    for (SimLogon::Variant v : {SimLogon::LOGON_SPARSE, SimLogon::LOGON_NO_CHANNELS}) {
        SCOPED_TRACE(v);
        logon().setVariant(v);
        m_manager.reset();
        m_codes.clear();
        CommonDatas::shareInstance().reset();
        startLogon();
        // The guide ends either way (a sparse reply has no guide server).
        ASSERT_TRUE(waitForFirstGuideEnd());
        // The ready code is reported by a timer on the manual clock, so the end of the guide alone
        // does not deliver it; 1.5 s is enough to fire it.
        advance(1500);
        ASSERT_EQ(1u, m_codes.size());
        EXPECT_EQ(InitDataManager::LOGON_READY, m_codes[0]);
        CommonDatas& d = CommonDatas::shareInstance();
        EXPECT_TRUE(d.allLivesArray().empty());
        EXPECT_TRUE(d.categoryMenus().empty());
        EXPECT_FALSE(d.isAppUpdate());
        if (v == SimLogon::LOGON_SPARSE) {
            EXPECT_TRUE(d.epgServer().empty());
            EXPECT_TRUE(d.uga7m().empty());
            // The sparse reply names no guide server, yet the logon still ends ready and only the
            // refresh is set to the short delay.
            EXPECT_EQ(120, manager().lastRefreshDelaySeconds()) << "no guide server: a failed download";
        }
    }
}

// One careless record never stops the logon: an escaped surrogate without
// its partner is read as U+FFFD, a record that is not an object or has no
// genre is left out alone and the log says which and why; the other
// channels are listed as usual.
TEST_F(LogonTest, ABadChannelRecordIsSkippedAloneAndTheLogSaysWhy) {
    struct {
        SimLogon::Variant variant;
        std::vector<std::string> names;
        const char* logged;
    } cases[] = {
        {SimLogon::LOGON_LONE_SURROGATE, {"News\xEF\xBF\xBDOne", "News Two", "Sport One"}, nullptr},
        {SimLogon::LOGON_NOT_OBJECT,
         {"News One", "News Two", "Sport One"},
         "channel record 2 of 5 skipped: not an object"},
        {SimLogon::LOGON_BAD_CHANNEL,
         {"News One", "News Two", "Sport One"},
         "channel record 4 of 4 skipped: no genre text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variant);
        logon().setVariant(c.variant);
        m_manager.reset();
        m_codes.clear();
        CommonDatas::shareInstance().reset();
        {
            // The log lines are counted per case, so those of the case before are dropped, under
            // the lock that guards them.
            std::lock_guard<std::mutex> guard(m_logLock);
            m_log.clear();
        }
        ASSERT_TRUE(logonToReady());
        std::vector<std::string> names;
        for (const Json::Value& r : CommonDatas::shareInstance().allLivesArray())
            names.push_back(r["name"].asString());
        // Compared as a list, so a skipped record may not change the order of the channels that
        // stay.
        EXPECT_EQ(c.names, names);
        EXPECT_EQ(3u, CommonDatas::shareInstance().allEpgModels().size()) << "the guide as usual";
        if (c.logged != nullptr) {
            EXPECT_EQ(1, logLinesContaining(c.logged));
        }
        // This reply holds two bad records next to each other, and each gets its own line.
        // Positions count from 1 and the total includes the skipped ones: 5 records, 2 skipped, 3
        // listed.
        if (c.variant == SimLogon::LOGON_NOT_OBJECT) {
            EXPECT_EQ(1, logLinesContaining("channel record 3 of 5 skipped: not an object"));
        }
    }
}

// A reply whose JSON cannot be read fails the logon, and the log says what
// the reader found wrong, not only the state it then lacks.
TEST_F(LogonTest, AnUnreadableReplyIsLoggedWithItsCause) {
    // The broken text is sealed with the application's own keys, so the envelope opens normally
    // and the JSON reader is the step that fails.
    SimEnvelope::Keys keys;
    ASSERT_TRUE(SimEnvelope::keysFromAppSettings(&keys));
    api().setRawReply(ApiServer::kLogonPath,
                      SimEnvelope(keys).seal("{\"state\": 1, \"data\": {\"channels\": [1,}}", 1));
    startLogon();
    ASSERT_TRUE(waitFor([&] { return !m_codes.empty(); }));
    EXPECT_EQ(InitDataManager::LOGON_FAILED, m_codes[0]);
    // The opening bracket is at column 35, the 1 at 36 and the comma at 37. Column 38 is the brace
    // that stands where the next value is due.
    EXPECT_EQ(1, logLinesContaining("the reply is not readable JSON: Line 1, Column 38: Syntax error"));
}

// Channel fields of the wrong type or of any length: each is read as the
// screens read it (a text, an integer as its digits, anything else as
// absent) and texts are cut to 256 characters, so one odd record never
// takes the application down nor stalls its layout.
TEST_F(LogonTest, ChannelFieldsAreTypeCheckedAndCutWhereTheyAreRead) {
    logon().setVariant(SimLogon::LOGON_ODD_TYPES);
    ASSERT_TRUE(logonToReady());
    // Indexed by channel id so that each odd record can be checked without relying on its place in
    // the list.
    std::map<std::string, Json::Value> byId;
    for (const Json::Value& r : CommonDatas::shareInstance().allLivesArray())
        byId[r["channelId"].asString()] = r;
    ASSERT_EQ(3u, byId.size());
    // The field is removed and not stored as null or as an empty text, so a later reader finds it
    // absent.
    EXPECT_FALSE(byId["news1"].isMember("streamId")) << "an object is no stream id";
    EXPECT_FALSE(byId["sport1"].isMember("streamId")) << "an array is no stream id";
    // Compared as a JSON value, so the type counts too: the stored id must be the text \"103\" and
    // not the number.
    EXPECT_EQ(Json::Value("103"), byId["news2"]["streamId"]) << "a number is taken as its digits";

    logon().setVariant(SimLogon::LOGON_LONG_NAME);
    m_manager.reset();
    m_codes.clear();
    CommonDatas::shareInstance().reset();
    ASSERT_TRUE(logonToReady());
    const Json::Value& first = CommonDatas::shareInstance().allLivesArray().at(0);
    EXPECT_EQ(std::string(256, 'W'), first["name"].asString());
}

TEST(LogonFields, ServerTextsAreCutAtACharacterBoundary) {
    // "名" is three bytes: the cut never splits it.
    std::string cjk;
    // 300 characters of three bytes each make 900 bytes. The default limit counts characters, so
    // 256 of them, or 768 bytes, remain.
    for (int i = 0; i < 300; ++i) cjk += "\xE5\x90\x8D";
    EXPECT_EQ(cjk.substr(0, 256 * 3), JSONUtil::cutText(cjk));
    // With a limit of 3 the two letters and the whole three-byte character stay, five bytes in
    // all. The literal is split because \"cd\" would otherwise be read as further digits of the
    // hex escape before it.
    EXPECT_EQ("ab\xE5\x90\x8D", JSONUtil::cutText("ab\xE5\x90\x8D"
                                                  "cd",
                                                  3));
    EXPECT_EQ("short", JSONUtil::cutText("short"));
    std::string out;
    // Texts and integers of either sign are accepted; fractions, booleans, containers and null are
    // not. 18446744073709551615 is the largest unsigned 64-bit number and would not survive a
    // conversion to a signed one.
    struct {
        Json::Value value;
        bool ok;
        const char* text;
    } cases[] = {
        {Json::Value("101"), true, "101"},
        {Json::Value(102), true, "102"},
        {Json::Value(Json::UInt64(18446744073709551615ull)), true, "18446744073709551615"},
        {Json::Value(-7), true, "-7"},
        {Json::Value(1.5), false, ""},
        {Json::Value(true), false, ""},
        {Json::Value(Json::objectValue), false, ""},
        {Json::Value(Json::arrayValue), false, ""},
        {Json::Value(), false, ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.value.toStyledString());
        // Cleared for each case, so the empty text expected of a refused value cannot be a
        // leftover, and shows that a refusal writes nothing into it.
        out.clear();
        EXPECT_EQ(c.ok, JSONUtil::readServerText(c.value, &out));
        EXPECT_EQ(c.text, out);
    }
}

TEST(LogonFields, UpgradeNoticeNeedsANonEmptyUrlText) {
    // Only an object whose url is a non-empty text counts as a notice. The type has to be tested
    // before the field is looked up, since jsoncpp does not permit a lookup by key in an array.
    struct {
        const char* json;
        bool upgrade;
    } cases[] = {
        {"null", false},
        {"{}", false},
        {"{\"url\": \"\"}", false},
        {"{\"url\": 5}", false},
        {"[\"http://x\"]", false},
        {"{\"url\": \"http://127.0.0.1/a\", \"updateInfo\": \"new\"}", true},
    };
    for (auto& c : cases) {
        Json::Value v;
        ASSERT_TRUE(JsonText::parse(c.json, &v)) << c.json;
        EXPECT_EQ(c.upgrade, InitDataManager::isUpgrade(v)) << c.json;
    }
}

// The field is computed from the UTC offset, in the output form the
// operator knows from abbreviations like GMT+5:30.
TEST(LogonFields, TimezoneTextFromTheUtcOffset) {
    // Offsets are seconds east of UTC, and minutes become hundredths of an hour. 5 h 30 min is
    // 19800 s, or 5.5 hours, and gives +5.50. Whole hours have no fraction and zero has no sign.
    // For -12600 s the sign applies to the whole value, giving -3.50.
    struct {
        long offset;
        const char* text;
    } cases[] = {
        {0, "0"},
        {8 * 3600, "+8"},
        {-3 * 3600, "-3"},
        {5 * 3600 + 30 * 60, "+5.50"},
        {5 * 3600 + 45 * 60, "+5.75"},
        {-(3 * 3600 + 30 * 60), "-3.50"},
        {-10 * 3600, "-10"},
        {12 * 3600 + 45 * 60, "+12.75"},
        {30 * 60, "+0.50"},
    };
    for (auto& c : cases) EXPECT_EQ(c.text, InitDataManager::timezoneText(c.offset)) << c.offset;
}

TEST_F(LogonTest, TimezoneFieldOfNamedZonesFollowsTheirOffset) {
    struct {
        const char* zone;
        const char* text;
    } cases[] = {
        {"Asia/Shanghai", "+8"},     // abbreviation "CST"
        {"Asia/Kolkata", "+5.50"},   // "IST"
        {"Asia/Kathmandu", "+5.75"}, // "+0545"
        {"UTC", "0"},
        {"America/St_Johns", "-3.50"},  // "NST" (the manual clock is in January)
    };
    for (auto& c : cases) {
        // The zone has to be in force while logonParams() computes the field, so the guard lives
        // for the whole pass.
        ZoneGuard zone(c.zone);
        EXPECT_EQ(c.text, manager().logonParams()["timezone"].asString()) << c.zone;
    }
}

TEST(LogonFields, ModelNamesFromTheMachineIdentifier) {
    // Known identifiers decide the name by themselves: x86_64 is the simulator even with the pad
    // flag set. For aarch64, which names no model, the flag chooses between iPhone and iPad.
    struct {
        const char* machine;
        bool pad;
        const char* name;
    } cases[] = {
        {"iPhone7,2", false, "iPhone 6"}, {"iPhone3,3", false, "iPhone 4"}, {"iPad4,8", true, "iPad mini 3"},
        {"iPod5,1", false, "iPod touch (5th gen)"}, {"x86_64", true, "Simulator"}, {"aarch64", false, "iPhone"},
        {"aarch64", true, "iPad"},
    };
    for (auto& c : cases) EXPECT_EQ(c.name, ZPDeviceUtil::deviceNameFor(c.machine, c.pad)) << c.machine;
}

TEST(LogonFields, SignIsStableAndChangesWithOneCharacterOfTheId) {
    std::string id = "5D1C2A7E-3B4F-4C8D-9E0A-6F7B8C9D0E1F";
    std::string other = id;
    other[0] = '6';
    std::string sign = InitDataManager::md5(id + "K");
    EXPECT_EQ(sign, InitDataManager::md5(id + "K"));
    // The simulator's own digest function must agree, which also fixes the upper-case form of the
    // result.
    EXPECT_EQ(SimLogon::md5Upper(id + "K"), sign);
    std::string changed = InitDataManager::md5(other + "K");
    int same = 0;
    // Compares the 32 hex digits place by place. Two unrelated digests agree in about 2 of 32
    // places by chance, so a bound of 8 leaves room, and with fixed inputs the count is the same
    // on each run.
    for (size_t i = 0; i < 32; ++i) same += sign[i] == changed[i] ? 1 : 0;
    EXPECT_LT(same, 8) << "one character changes the whole digest";
}

// ------------------------------------------------------- device id

TEST_F(LogonTest, DeviceIdIsKeptInItsKeychainItem) {
    std::string id = SvUDIDTools::UDID(*m_keychain);
    ASSERT_EQ(36u, id.size());
    // Together with the length this fixes the form: 36 characters, hexadecimal digits in upper
    // case, and hyphens.
    EXPECT_EQ(std::string::npos, id.find_first_not_of("0123456789ABCDEF-"));
    // Index 14 is the first digit of the third group, after 8 digits, a hyphen, 4 digits and
    // another hyphen. That digit holds the UUID version.
    EXPECT_EQ('4', id[14]) << "a version-4 UUID";
    Keychain::Attributes q;
    // The search names the service alone; the other attributes are then checked on the item found.
    q["service"] = "MY_APP_CREDENTIALS";
    Keychain::Item item;
    ASSERT_EQ(Keychain::STATUS_OK, m_keychain->copyMatching(q, &item));
    EXPECT_EQ(id, item.data);
    EXPECT_EQ("UUID", item.attributes["description"]);
    EXPECT_EQ("UUID", item.attributes["generic"]);
    EXPECT_EQ("", item.attributes["account"]);
    EXPECT_EQ("", item.attributes["label"]);
    struct stat st;
    ASSERT_EQ(0, stat(m_keychain->filePath().c_str(), &st));
    // Only the owner may read or write the file, since it holds the device id in plain text. The
    // mask removes the file type bits from the mode.
    EXPECT_EQ(0600u, st.st_mode & 0777);

    // Another store on the same folder (the next launch) reads it back.
    Keychain again(m_keychain->folder());
    EXPECT_EQ(id, SvUDIDTools::UDID(again));
    // Removed: the next id is a new one.
    ASSERT_TRUE(SvUDIDTools::removeUDIDFromKeyChain(again));
    std::string fresh = SvUDIDTools::UDID(again);
    EXPECT_EQ(36u, fresh.size());
    EXPECT_NE(id, fresh);
    EXPECT_EQ(0, logLinesContaining(id));
    EXPECT_EQ(0, logLinesContaining(fresh));
}

TEST_F(LogonTest, DeviceIdAlreadyStoredIsReturnedUnchanged) {
    Keychain::Item item;
    item.attributes["class"] = "genp";
    item.attributes["service"] = "MY_APP_CREDENTIALS";
    item.attributes["description"] = "uuid";  // matched without regard to case
    item.attributes["generic"] = "UUID";
    item.attributes["account"] = "";
    // Deliberately not a UUID: a stored id is returned as it is, with no check of its form, so a
    // device keeps the identity it already has.
    item.data = "kept-from-an-earlier-install";
    ASSERT_EQ(Keychain::STATUS_OK, m_keychain->add(item));
    EXPECT_EQ("kept-from-an-earlier-install", SvUDIDTools::UDID(*m_keychain));
}

TEST_F(LogonTest, DeviceIdOfAStoreThatCannotBeWrittenIsStillUsed) {
    // A file where a folder above the keychain's should be: nothing can be
    // stored (root included), and nothing there is the store's to move.
    std::string blocked = m_dir + "/blocked";
    std::ofstream(blocked) << "x";
    Keychain store(blocked + "/keychain");
    std::string id = SvUDIDTools::UDID(store);
    EXPECT_EQ(36u, id.size());
    // Even two calls on one store object give different ids, because an id that could not be
    // stored is not remembered by that object either.
    EXPECT_NE(id, SvUDIDTools::UDID(store)) << "made anew on each launch while the store fails";
}

// One launch's device id for the keychain in `folder`, from a process of
// its own.
std::string childDeviceId(const std::string& folder) {
    // Each call starts a new process, so only the files in the folder can carry an id from one
    // call to the next. The folder must not contain a single quote. The result is empty when the
    // probe cannot be started or prints no id line.
    std::string cmd = std::string(TAVIK_UDID_PROBE) + " '" + folder + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return std::string();
    char line[512];
    std::string id;
    while (fgets(line, sizeof(line), p) != nullptr) {
        std::string s = line;
        // The prefix takes 5 characters, so the length is the index of the last character that is
        // no newline, minus 4. For \"UDID=AB\" and a newline that index is 6, which leaves the 2
        // characters of the id.
        if (s.compare(0, 5, "UDID=") == 0) id = s.substr(5, s.find_last_not_of("\n") - 4);
    }
    pclose(p);
    return id;
}

TEST_F(LogonTest, DeviceIdIsTheSameAcrossRunsAndNewAfterTheStoreIsRemoved) {
    std::string folder = m_dir + "/runs";
    std::string first = childDeviceId(folder);
    ASSERT_EQ(36u, first.size());
    EXPECT_EQ(first, childDeviceId(folder));
    std::string cmd = "rm -rf '" + folder + "'";
    // With the whole store folder gone there is nothing left to derive the old id from, so the
    // third run has to make a new one.
    ASSERT_EQ(0, system(cmd.c_str()));
    std::string third = childDeviceId(folder);
    EXPECT_EQ(36u, third.size());
    EXPECT_NE(first, third);
}

// A damaged or unwritable keychain used to give a new device id at every
// launch (the operator saw a new device each time): now the first launch
// keeps the damaged store aside and stores its id, and every later launch
// reads that id back.
TEST_F(LogonTest, DeviceIdOfADamagedKeychainIsStableFromTheNextLaunchOn) {
    // Three kinds of damage: unreadable content, a non-empty folder that a file cannot replace,
    // and a file that blocks the store's folder. In the third case the thing set aside is the
    // folder's own path, so its suffix follows the folder name directly.
    struct {
        const char* name;
        std::string damage;  // a shell command on the folder $K
        const char* aside;   // where the damaged store is kept, after $K
    } cases[] = {
        {"garbage", "mkdir -p \"$K\" && printf 'garbage' > \"$K/keychain.json\"", "/keychain.json.damaged"},
        {"a folder in the file's place", "mkdir -p \"$K/keychain.json/x\"", "/keychain.json.damaged"},
        {"a file in the folder's place", "printf 'x' > \"$K\"", ".damaged"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate folder for each case, so that nothing set aside in one case can satisfy the
        // check of another.
        std::string folder = m_dir + "/damaged" + std::to_string(n++);
        ASSERT_EQ(0, system(("K='" + folder + "'; " + c.damage).c_str()));
        std::string first = childDeviceId(folder);
        ASSERT_EQ(36u, first.size());
        EXPECT_EQ(first, childDeviceId(folder));
        // The third launch shows that the second one did not disturb what the first had repaired.
        EXPECT_EQ(first, childDeviceId(folder));
        struct stat st;
        EXPECT_EQ(0, lstat((folder + c.aside).c_str(), &st)) << "the damaged store is kept aside";
    }
}

// ---------------------------------------------------- never logged

TEST_F(LogonTest, CredentialsAndDeviceIdAreNeverLoggedNorStored) {
    // Values that occur nowhere else, so a match in the log or in a file can only come from the
    // credentials.
    logon().setCredentials("user-7f3a91", "key-c0ffee-5150");
    ASSERT_TRUE(logonToReady());
    // Also through a refresh.
    advance(7200 * 1000);
    waitFor([&] { return guide().requestCount() == 2 && manager().isRefreshTimerArmed(); });
    std::string deviceId = api().lastRequest(ApiServer::kLogonPath)["deviceId"].asString();
    ASSERT_EQ(36u, deviceId.size());
    EXPECT_EQ(0, logLinesContaining(deviceId));
    EXPECT_EQ(0, logLinesContaining("user-7f3a91"));
    EXPECT_EQ(0, logLinesContaining("key-c0ffee-5150"));
    // The masked form shows the first four characters of the id and an ellipsis. Finding it proves
    // that the id was mentioned at all, so the zero counts above mean masked and not merely
    // unlogged.
    EXPECT_GE(logLinesContaining(deviceId.substr(0, 4) + "…"), 1) << "the masked form is what shows";
    // Memory only: no stored file carries them.
    std::string stored = allFilesBelow(m_dir);
    // The device id is left out of this search, because it is meant to be stored in its keychain
    // item, as checked below.
    EXPECT_EQ(std::string::npos, stored.find("user-7f3a91"));
    EXPECT_EQ(std::string::npos, stored.find("key-c0ffee-5150"));
    std::string kept;
    ASSERT_TRUE(SvUDIDTools::getUDIDFromKeyChain(*m_keychain, &kept));
    EXPECT_EQ(deviceId, kept) << "the device id is in its keychain item";
}

// ------------------------------------------- the operator-sim program

// operator-sim as a child process: its summary lines on standard output,
// commands on standard input.
class SimProcess {
public:
    // Ends the child even when a failed assertion leaves the test early.
    ~SimProcess() { stop(); }

    bool start(const std::vector<std::string>& args) {
        // `in` carries commands to the child and `out` brings its lines back. In each pair index 0
        // is the reading end and index 1 the writing end.
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        m_pid = fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            // The child drops its copies of the parent's ends. If it kept the writing end of its
            // own input, it would never see the end of that input after the parent closed its
            // side.
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv;
            argv.push_back((char*)TAVIK_OPERATOR_SIM);
            for (const std::string& a : args) argv.push_back((char*)a.c_str());
            argv.push_back(nullptr);
            execv(TAVIK_OPERATOR_SIM, argv.data());
            // Reached only when execv failed. _exit leaves without running the exit handlers or
            // flushing the output buffers that were copied from the test process.
            _exit(127);
        }
        // The parent gives up the child's ends, so that a read on m_out reports the end of the
        // stream once the child is gone, instead of waiting on.
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        return true;
    }
    // The first line starting with `prefix`, within `seconds`.
    bool waitForLine(const std::string& prefix, std::string* line, double seconds) {
        // The deadline is on the steady clock, so neither the manual clock of the tests nor a
        // change of the system time moves it.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds((int)(seconds * 1000));
        for (;;) {
            size_t nl;
            // Complete lines already read are used up before more is read. Lines that do not match
            // are thrown away, so callers must ask for lines in the order in which the program
            // prints them.
            while ((nl = m_pending.find('\n')) != std::string::npos) {
                std::string l = m_pending.substr(0, nl);
                m_pending.erase(0, nl + 1);
                if (l.compare(0, prefix.size(), prefix) == 0) {
                    *line = l;
                    return true;
                }
            }
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                           .count();
            if (left <= 0) return false;
            struct pollfd p = {m_out, POLLIN, 0};
            // A timeout or an interrupted poll goes back to the top, where the deadline decides
            // whether to go on.
            if (poll(&p, 1, left) <= 0) continue;
            char buf[4096];
            ssize_t n = read(m_out, buf, sizeof(buf));
            // The end of the stream or a read error means that no further line can come, so there
            // is no point in using up the time left.
            if (n <= 0) return false;
            m_pending.append(buf, (size_t)n);
        }
    }
    // Sends a command and waits for the line that confirms it.
    bool command(const std::string& text, const std::string& confirmation) {
        std::string line = text + "\n";
        if (write(m_in, line.data(), line.size()) != (ssize_t)line.size()) return false;
        // The confirming line itself is not needed. Waiting for it makes sure the new setting is
        // in force before the test starts its next logon.
        std::string seen;
        return waitForLine(confirmation, &seen, 10);
    }
    void stop() {
        // Makes a second stop harmless: the destructor calls it again after a test has already
        // stopped the program.
        if (m_pid <= 0) return;
        command("quit", "operator-sim: stopped");
        close(m_in);
        close(m_out);
        int status;
        // Asks up to 100 times at 50 ms, so the child has about 5 s to leave by itself. The loop
        // ends as soon as waitpid has collected it.
        for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) usleep(50000);
        // If the loop already collected the child, waitpid returns -1 here and no signal is sent.
        // Zero means it is still running, so it is killed and then collected, which leaves no
        // zombie.
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    // Text read from the child but not yet returned: whole lines after the last match, or the
    // beginning of an unfinished one.
    std::string m_pending;
};

TEST_F(LogonTest, AgainstTheOperatorSimProgramAndItsCommands) {
    SimProcess sim;
    // Port 0 lets the system choose free ports, so a program already running is not in the way.
    // The chosen ports are read from the summary lines.
    ASSERT_TRUE(sim.start({"--tracker-port", "0", "--stun-port", "0", "--api-port", "0", "--guide-port", "0",
                           "--server-time", serverTime()}));
    std::string tracker, apiLine, guideLine;
    // The first run may generate the channel's TS file with ffmpeg.
    ASSERT_TRUE(sim.waitForLine("tracker: udp ", &tracker, 120));
    ASSERT_TRUE(sim.waitForLine("api ", &apiLine, 10));
    ASSERT_TRUE(sim.waitForLine("guide ", &guideLine, 10));
    // The prefix \"tracker: udp \" has 13 characters, and the address runs from there to the next
    // space.
    std::string trackerAddress = tracker.substr(13, tracker.find(' ', 13) - 13);
    appSettings().apiBase = apiLine.substr(4);

    ASSERT_TRUE(logonToReady());
    CommonDatas& d = CommonDatas::shareInstance();
    EXPECT_EQ(trackerAddress, d.liveServer()) << "the logon names the tracker that really listens";
    // The text after the 6 characters of \"guide \" is the server's base address, which the logon
    // reply has to name.
    EXPECT_EQ(guideLine.substr(6), d.epgServer());
    EXPECT_EQ((std::vector<std::string>{"News", "Sports"}), d.categoryMenus());
    EXPECT_EQ(3u, d.allEpgModels().size());

    // A code of -1 marks a step that only changes a setting; the others are followed by a full
    // logon. The settings add up: the refusal is read in envelope mode 3, the upgrade in mode 0,
    // and the last logon with normal answers and a guide in mode 2.
    struct {
        const char* command;
        const char* confirmation;
        int code;
    } steps[] = {
        {"api-mode 3", "api: envelope mode 3", -1},
        {"logon fail", "logon: answers now fail", InitDataManager::LOGON_FAILED},
        {"api-mode 0", "api: envelope mode 0", -1},
        {"logon upgrade", "logon: answers now upgrade", InitDataManager::LOGON_UPDATE},
        {"logon ok", "logon: answers now ok", -1},
        {"guide-mode 2", "guide: envelope mode 2", InitDataManager::LOGON_READY},
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.command);
        ASSERT_TRUE(sim.command(step.command, step.confirmation));
        if (step.code < 0) continue;
        m_manager.reset();
        m_codes.clear();
        m_infos.clear();
        CommonDatas::shareInstance().reset();
        startLogon();
        // A failure or an update is reported directly, but the ready code waits for a timer on the
        // manual clock. The wait therefore also ends when that timer is armed, and the step after
        // it fires the timer.
        ASSERT_TRUE(waitFor([&] { return !m_codes.empty() || manager().isReadyTimerArmed(); }));
        advance(1500);
        ASSERT_EQ(1u, m_codes.size());
        EXPECT_EQ(step.code, m_codes[0]);
        if (step.code == InitDataManager::LOGON_FAILED) {
            EXPECT_EQ(SimLogon::kFailMessage, m_infos[0].asString());
        } else if (step.code == InitDataManager::LOGON_UPDATE) {
            EXPECT_FALSE(m_infos[0]["url"].asString().empty());
        } else {
            EXPECT_EQ(3u, d.allEpgModels().size());
        }
    }
    sim.stop();
}

// The status code of a GET of `path` on a loopback port; 0 when there is
// no answer.
int statusOfGet(int port, const std::string& path) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons((uint16_t)port);
    if (connect(fd, (struct sockaddr*)&sa, sizeof(sa)) != 0) {
        close(fd);
        return 0;
    }
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it
    // SIGPIPE would end the whole test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t)request.size()) {
        close(fd);
        return 0;
    }
    char head[64] = {};
    // MSG_WAITALL collects up to 63 bytes or until the server closes, so a status line that
    // arrives in pieces is still read whole. The last byte of the zeroed buffer stays 0 and ends
    // the text for sscanf.
    ssize_t n = recv(fd, head, sizeof(head) - 1, MSG_WAITALL);
    close(fd);
    int status = 0;
    if (n <= 0 || sscanf(head, "HTTP/1.1 %d", &status) != 1) return 0;
    return status;
}

// operator-sim stops its modules one by one, the API server before the
// guide server, whose files follow the logon's server time: a guide file
// asked for in between must not read a logon that is gone.
TEST(OperatorSimModules, GuideKeepsServingAfterTheApiModuleStopped) {
    SimOptions options;
    options.add("bind", "127.0.0.1", "");
    ApiModule::addOptions(options);
    GuideModule::addOptions(options);
    options.set("api-port", "0");
    options.set("guide-port", "0");
    options.set("server-time", "2015-03-08 10:00:00");
    SimLoop loop;
    ApiModule api(options);
    GuideModule guide(options);
    ASSERT_TRUE(api.start(loop));
    // The guide server takes its date from this logon object, which the API module owns. The link
    // has to be made after api.start(), as the server is reached through the started module.
    guide.followLogon(&api.server()->logon());
    ASSERT_TRUE(guide.start(loop));
    int port = guide.server()->port();
    // The same request before the stop shows that the file exists, so a different answer
    // afterwards could only come from the stop.
    ASSERT_EQ(200, statusOfGet(port, "/2015/03/20150308.txt"));
    api.stop();
    EXPECT_EQ(200, statusOfGet(port, "/2015/03/20150308.txt"));
    guide.stop();
}

// ----------------------------------------------------- update probe

class ProbeTest : public OperatorFixture {
protected:
    // Adds a small web site of its own to the operator's servers, with one path for each kind of
    // answer. It starts after the base fixture and stops before it.
    void SetUp() override {
        OperatorFixture::SetUp();
        m_site.route("GET", "/ok", [](const SimHttpRequest&) { return SimHttpResponse(); });
        m_site.route("GET", "/broken", [](const SimHttpRequest&) {
            SimHttpResponse r;
            r.status = 500;
            return r;
        });
        m_site.route("GET", "/moved", [](const SimHttpRequest&) {
            SimHttpResponse r;
            r.status = 404;
            return r;
        });
        // With port 0 the system picks the port, so the base address can only be built once the
        // server has started.
        ASSERT_TRUE(m_site.start("127.0.0.1", 0));
        m_base = "http://127.0.0.1:" + std::to_string(m_site.port());
    }
    void TearDown() override {
        m_site.stop();
        OperatorFixture::TearDown();
    }
    // A port where nothing listens.
    static std::string closedPortUrl() {
        return "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/";
    }

    SimHttpServer m_site;
    std::string m_base;
};

// The test is whether a link leads anywhere, not whether it works well: a 500 still counts as
// reachable. /unknown has no route, so the server itself answers 404, and links that are not http
// count as unreachable.
TEST_F(ProbeTest, ReachableUnlessNotFoundOrNoAnswer) {
    struct {
        std::string url;
        bool reachable;
    } cases[] = {
        {m_base + "/ok", true},
        {m_base + "/broken", true},   // any status but 404
        {m_base + "/moved", false},   // 404
        {m_base + "/unknown", false},  // 404
        {closedPortUrl(), false},     // no answer at all
        {"ftp://127.0.0.1/x", false},
        {"file:///etc/passwd", false},
    };
    for (auto& c : cases) EXPECT_EQ(c.reachable, InitDataManager::isHttpUrlReachable(c.url)) << c.url;
}

TEST_F(ProbeTest, LoopbackLinksAreProbedPastAProxyOfTheEnvironment) {
    const char* saved = getenv("http_proxy");
    // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    std::string savedValue = saved != nullptr ? saved : "";
    // Nothing listens at this address, so a probe sent through the proxy would fail although the
    // site itself answers.
    std::string deadProxy = closedPortUrl();
    setenv("http_proxy", deadProxy.c_str(), 1);
    bool reachable = InitDataManager::isHttpUrlReachable(m_base + "/ok");
    // Restored before the check. A variable that was not set is removed again and not left empty,
    // since the two can mean different things to a reader.
    if (saved != nullptr) setenv("http_proxy", savedValue.c_str(), 1);
    else unsetenv("http_proxy");
    EXPECT_TRUE(reachable) << "the probe must not go through " << deadProxy;
}

TEST_F(ProbeTest, ServerThatNeverAnswersIsNotReachableAfterFiveSeconds) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(sa);
    ASSERT_EQ(0, bind(fd, (struct sockaddr*)&sa, sizeof(sa)));
    // The kernel completes the connection from the listen queue, so connecting succeeds and only
    // the answer is missing. This tests the wait for a reply, which a closed port would not.
    ASSERT_EQ(0, listen(fd, 4));  // accepted by the kernel, never answered
    ASSERT_EQ(0, getsockname(fd, (struct sockaddr*)&sa, &len));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(InitDataManager::isHttpUrlReachable("http://127.0.0.1:" + std::to_string(ntohs(sa.sin_port)) + "/"));
    // Only a lower bound, a second under the expected five: it proves that the probe really waited
    // and was not simply refused.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    close(fd);
}

TEST_F(ProbeTest, ProbesOffTheMainThreadAndAnswersTheFirstReachableHttpLink) {
    // The start value differs from the empty text, because an empty text is a real answer: it
    // means that no link was reachable.
    std::string found = "(not called)";
    bool onMain = false;
    // The list holds a script link, a closed port and a 404 before the first good link. /broken
    // would count as reachable too, so getting /ok shows that the order of the list decides. The
    // spaces after some commas must be ignored.
    manager().probeUpdateUrls("javascript:alert(1), " + closedPortUrl() + "," + m_base + "/moved, " + m_base +
                                  "/ok," + m_base + "/broken",
                              [&](const std::string& url) {
                                  found = url;
                                  onMain = RunLoop::isMainThread();
                              });
    // Checked before the run loop gets a turn, so the answer cannot have been given inside the
    // call.
    EXPECT_EQ("(not called)", found) << "the probe does not run on the calling thread";
    ASSERT_TRUE(waitFor([&] { return found != "(not called)"; }));
    EXPECT_EQ(m_base + "/ok", found);
    // Although the probe runs elsewhere, its answer arrives on the main thread, so the callback
    // may use state that belongs to that thread.
    EXPECT_TRUE(onMain);

    found = "(not called)";
    manager().probeUpdateUrls("mailto:a@b.invalid,ftp://127.0.0.1/x," + m_base + "/moved",
                              [&](const std::string& url) { found = url; });
    ASSERT_TRUE(waitFor([&] { return found != "(not called)"; }));
    // The callback is called even when no link qualifies; a caller waiting for it is not left
    // without an answer.
    EXPECT_EQ("", found);
}

TEST_F(ProbeTest, OpensOnlyTheReachableHttpLink) {
    std::string opened = m_dir + "/opened";
    std::string script = m_dir + "/opener.sh";
    // Stands in for the program that opens links: it appends its first argument to a file as one
    // line. A second link opened would add a second line and break the exact comparison at the
    // end.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened << "'\n";
    chmod(script.c_str(), 0700);
    std::string savedOpener = appSettings().urlOpener;
    appSettings().urlOpener = script;
    manager().openFirstReachableUpdateUrl("file:///etc/passwd," + m_base + "/moved," + m_base + "/ok");
    // The opener is a process of its own, so its file may appear some time after the call has
    // returned.
    bool done = waitFor([&] { return readFile(opened).size() > 0; });
    // The setting is shared, so it is put back before an assertion can end the test.
    appSettings().urlOpener = savedOpener;
    ASSERT_TRUE(done);
    EXPECT_EQ(m_base + "/ok\n", readFile(opened));
}

}  // namespace
