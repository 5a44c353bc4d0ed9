// The Wi-Fi watch of the player: the reminder switch loaded at launch, and
// status changes recorded (whatever the switch) and reported once each,
// driven through the pinned-status setting.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "appsettings.h"
#include "commondatas.h"
#include "manualclock.h"
#include "reachabilityutil.h"
#include "runloop.h"
#include "userdefaults.h"

namespace {

// Saves and restores the process-wide state these tests change: settings, application clock, main
// loop, shared data and the stored switch.
class ReachabilityUtilTest : public ::testing::Test {
protected:
    // Runs before the first test, so the variable is set before a test touches the standard
    // defaults; the process id in the folder name keeps parallel runs apart.
    static void SetUpTestSuite() {
        // The standard defaults live in a folder of this test run.
        std::string dir = ::testing::TempDir() + "tavik-wifi-" + std::to_string(getpid());
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    }
    void SetUp() override {
        saved_ = appSettings();
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
        setAppClock(&clock_);
        CommonDatas::shareInstance().reset();
    }
    void TearDown() override {
        // The clock is a member of the fixture, so it is detached here, before it is destroyed.
        setAppClock(nullptr);
        RunLoop::main().reset();
        appSettings() = saved_;
        CommonDatas::shareInstance().reset();
        UserDefaults::standard().removeObject(kWifiNotificateKey);
    }
    AppSettings saved_;
    ManualClock clock_;
};

// Each row gives a stored value, the switch expected after loading and the value expected in the
// defaults afterwards. Only the absent case writes something; "yes" counts as off and stays stored
// as it was.
TEST_F(ReachabilityUtilTest, TheReminderSwitchIsOnUnlessStoredOff) {
    struct Case {
        const char* name;
        Json::Value stored;  // null: absent
        bool on;
        Json::Value after;
    } cases[] = {
        {"absent", Json::Value(), true, Json::Value(true)},
        {"stored on", Json::Value(true), true, Json::Value(true)},
        {"stored off", Json::Value(false), false, Json::Value(false)},
        {"not a bool", Json::Value("yes"), false, Json::Value("yes")},
    };
    UserDefaults& defaults = UserDefaults::standard();
    for (const Case& c : cases) {
        defaults.removeObject(kWifiNotificateKey);
        if (!c.stored.isNull()) defaults.setObject(kWifiNotificateKey, c.stored);
        // Starting from the opposite value proves that loading set the switch: the "stored off"
        // row begins with true and must end with false.
        CommonDatas::shareInstance().setIsWifiNotiOn(!c.on);
        ReachabilityUtil::initWifiNoti();
        EXPECT_EQ(c.on, CommonDatas::shareInstance().isWifiNotiOn()) << c.name;
        EXPECT_EQ(c.after, defaults.objectForKey(kWifiNotificateKey)) << c.name;
    }
    // The absent case was written through to the file.
    defaults.removeObject(kWifiNotificateKey);
    ReachabilityUtil::initWifiNoti();
    // A second object reads the file itself, so a value held only in the memory of the standard
    // defaults would not pass.
    UserDefaults reread(UserDefaults::standardPath());
    ASSERT_TRUE(reread.load());
    EXPECT_EQ(Json::Value(true), reread.objectForKey(kWifiNotificateKey));
}

TEST_F(ReachabilityUtilTest, ChangesAreRecordedWhateverTheSwitchAndReportedOnce) {
    for (bool switchOn : {true, false}) {
        SCOPED_TRACE(switchOn ? "switch on" : "switch off");
        CommonDatas::shareInstance().setIsWifiNotiOn(switchOn);
        // The pin stands in for the real network state: "1" is read as status 1 and "0" as status
        // 0.
        appSettings().reachabilityPin = "1";
        std::vector<int> reports;
        ReachabilityUtil util([&reports](int s) { reports.push_back(s); });
        EXPECT_EQ(1, util.jianche());
        util.startNotificate();
        EXPECT_EQ(1, util.status()) << "the status at the start is recorded, not reported";
        EXPECT_TRUE(reports.empty());

        appSettings().reachabilityPin = "0";
        RunLoop::main().advanceClock(clock_, 2000);
        EXPECT_EQ(std::vector<int>{0}, reports);
        EXPECT_EQ(0, util.status());
        // Another 4000 ms with the pin unchanged must leave the list at its single entry.
        RunLoop::main().advanceClock(clock_, 4000);
        EXPECT_EQ(std::vector<int>{0}, reports) << "equal values are not reported";

        // The call-back sees the old status still recorded.
        int seenDuringReport = -1;
        // The seen value starts at -1, which is neither status used here, so the check below also
        // fails if the call-back never runs.
        util.setStatusCallBack([&](int) { seenDuringReport = util.status(); });
        appSettings().reachabilityPin = "1";
        RunLoop::main().advanceClock(clock_, 2000);
        EXPECT_EQ(0, seenDuringReport);
        EXPECT_EQ(1, util.status());
    }
}

}  // namespace
