// A fixture for the logon and guide tests: the operator's API and guide
// servers (from the simulator, written from the server side) on loopback
// ephemeral ports, the application's main loop under a manual clock, an
// empty session, a keychain and data folders of the test's own, and a
// capture of every debug line (to check what is never logged).
//
// Tests using it open sockets: run them inside scripts/netns.
#ifndef TAVIK_TEST_OPERATORFIXTURE_H
#define TAVIK_TEST_OPERATORFIXTURE_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apiserver.h"
#include "appsettings.h"
#include "commondatas.h"
#include "guideserver.h"
#include "initdatamanager.h"
#include "keychain.h"
#include "languagemanager.h"
#include "manualclock.h"
#include "runloop.h"
#include "simlogon.h"
#include "systemlog.h"

class OperatorFixture : public ::testing::Test {
protected:
    // Generous: loopback exchanges take milliseconds.
    static constexpr double kWaitSeconds = 20;
    // The server time the tests pin (a Sunday).
    static const char* serverTime() { return "2015-03-08 10:00:00"; }

    void SetUp() override {
        char pattern[] = "/tmp/tavik-logon-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_dir = pattern;
        setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
        m_keychain.reset(new Keychain(m_dir + "/keychain"));
        LanguageManager::sharedInstance().chooseLanguageFor("en");
        SystemLog::setSink([this](const std::string& line) {
            std::lock_guard<std::mutex> guard(m_logLock);
            m_log.push_back(line);
        });

        setAppClock(&m_clock);
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
        CommonDatas::shareInstance().reset();

        SimEnvelope::Keys keys;
        ASSERT_TRUE(appSettingHexBytes(appSettings().envelopeKey, 32, keys.key));
        ASSERT_TRUE(appSettingHexBytes(appSettings().envelopeCounter, 16, keys.counter));
        m_guide.reset(new GuideServer(keys));
        m_api.reset(new ApiServer(keys));
        logon().setServerTime(serverTime());
        m_guide->setServerTimeSource([this] { return logon().serverTimeNow(); });
        m_guide->setChannelIds(logon().channelIds());
        ASSERT_TRUE(m_guide->start("127.0.0.1", 0));
        ASSERT_TRUE(m_api->start("127.0.0.1", 0));
        logon().setGuideBase(m_guide->baseUrl());
        m_savedApiBase = appSettings().apiBase;
        appSettings().apiBase = m_api->baseUrl();
    }

    void TearDown() override {
        m_manager.reset();
        m_api->stop();
        m_guide->stop();
        appSettings().apiBase = m_savedApiBase;
        RunLoop::main().reset();
        setAppClock(nullptr);
        CommonDatas::shareInstance().reset();
        SystemLog::setSink(SystemLog::Sink());
        std::string cmd = "rm -rf '" + m_dir + "'";
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << m_dir;
    }

    SimLogon& logon() { return m_api->logon(); }
    GuideServer& guide() { return *m_guide; }
    ApiServer& api() { return *m_api; }
    RunLoop& loop() { return RunLoop::main(); }

    InitDataManager& manager() {
        if (!m_manager) m_manager.reset(new InitDataManager(m_keychain.get()));
        return *m_manager;
    }

    // Starts a logon that records its outcomes.
    void startLogon() {
        manager().logonWithCallBack([this](int code, const Json::Value& info) {
            m_codes.push_back(code);
            m_infos.push_back(info);
        });
    }
    // Runs the loop (the manual clock stands still) until `done`.
    bool waitFor(const std::function<bool()>& done) { return loop().runUntil(done, kWaitSeconds); }
    // Waits until the first guide download ended (parsed and published,
    // or failed) and code 0 waits its 1.5 s.
    bool waitForFirstGuideEnd() {
        return waitFor([&] { return !m_codes.empty() || manager().isReadyTimerArmed(); }) && m_codes.empty();
    }
    // Steps the manual clock by `ms`, firing timers on the way.
    void advance(int64_t ms) { loop().advanceClock(m_clock, ms); }
    // A full logon through code 0: true when it ended so.
    bool logonToReady() {
        startLogon();
        if (!waitForFirstGuideEnd()) return false;
        advance(1500);
        return m_codes.size() == 1 && m_codes[0] == InitDataManager::LOGON_READY;
    }

    // Debug lines that contain `text`.
    int logLinesContaining(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_logLock);
        int n = 0;
        for (const std::string& line : m_log) n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Those lines, one a line.
    std::string linesContaining(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_logLock);
        std::string out;
        for (const std::string& line : m_log)
            if (line.find(text) != std::string::npos) out += line + "\n";
        return out;
    }
    std::string connectError() { return localizedMessage("connectError"); }

    std::string m_dir;
    std::unique_ptr<Keychain> m_keychain;
    ManualClock m_clock;
    std::unique_ptr<GuideServer> m_guide;
    std::unique_ptr<ApiServer> m_api;
    std::unique_ptr<InitDataManager> m_manager;
    std::string m_savedApiBase;
    std::vector<int> m_codes;
    std::vector<Json::Value> m_infos;
    std::mutex m_logLock;
    std::vector<std::string> m_log;
};

#endif
