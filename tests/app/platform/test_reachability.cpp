// What counts as on Wi-Fi on a desktop: the default route's interface, read
// from route tables and interface folders written by the tests; the pinned
// setting; and the watcher's change notifications on a manual clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "appsettings.h"
#include "manualclock.h"
#include "notificationcenter.h"
#include "reachability.h"
#include "runloop.h"

namespace {

const char* const kHeader = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";

// Builds one row in the layout of /proc/net/route. Addresses and masks are hex with the bytes in
// little-endian memory order, so 00FFFFFF is a 24-bit mask.
std::string route(const std::string& iface, const char* dest, const char* flags, int metric, const char* mask) {
    return iface + "\t" + dest + "\t0102A8C0\t" + flags + "\t0\t0\t" + std::to_string(metric) + "\t" + mask +
           "\t0\t0\t0\n";
}
// A default route has a zero destination and a zero mask. Flags 0003 combine up (1) and gateway
// (2).
std::string defaultVia(const std::string& iface, int metric = 100) {
    return route(iface, "00000000", "0003", metric, "00000000");
}

class ReachabilityTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = appSettings();
        dir_ = ::testing::TempDir() + "tavik-reach-" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        mkdir((dir_ + "/net").c_str(), 0700);
        // Both sources point into the test's own folder, so the machine's real network has no
        // influence on the results.
        sources_.procRoute = dir_ + "/route";
        sources_.sysClassNet = dir_ + "/net";
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
        setAppClock(&clock_);
    }
    void TearDown() override {
        // The clock is a member of the fixture and is destroyed with it, so it is unregistered
        // first.
        setAppClock(nullptr);
        RunLoop::main().reset();
        appSettings() = saved_;
        system(("rm -rf '" + dir_ + "'").c_str());
    }
    // Opening the stream truncates the file, so each call replaces the whole table rather than
    // adding to it.
    void writeRoutes(const std::string& body) { std::ofstream(sources_.procRoute) << kHeader << body; }
    void addInterface(const std::string& name, const std::string& uevent) {
        mkdir((sources_.sysClassNet + "/" + name).c_str(), 0700);
        std::ofstream(sources_.sysClassNet + "/" + name + "/uevent") << uevent;
    }

    AppSettings saved_;
    std::string dir_;
    Reachability::Sources sources_;
    ManualClock clock_;
};

TEST_F(ReachabilityTest, TheDefaultRoutesInterfaceDecides) {
    addInterface("eth0", "INTERFACE=eth0\nIFINDEX=2\n");
    addInterface("wlp3s0", "DEVTYPE=wlan\nINTERFACE=wlp3s0\n");
    addInterface("cdc0", "DEVTYPE=wwan\nINTERFACE=cdc0\n");
    // The second line contains DEVTYPE=wwan only inside another key's value. A plain substring
    // search would wrongly take this interface for mobile.
    addInterface("usb0", "DEVTYPE=gadget\nNOTE=DEVTYPE=wwan is only a value here\n");
    const Reachability::NetworkStatus kWifi = Reachability::ReachableViaWiFi, kNot = Reachability::NotReachable;
    // wwan0 and ppp0 have no interface folder here, so only their names can mark them as mobile,
    // while cdc0 is recognised by its uevent file. Flags 0002 lack the up bit, so that route does
    // not count. With metrics 700 and 100 the wired route wins, with 50 and 100 the mobile one.
    // The truncated row is just zz0zz0, a tab and three zeros.
    struct Case {
        const char* name;
        std::string routes;
        Reachability::NetworkStatus want;
    } cases[] = {
        {"wired", defaultVia("eth0"), kWifi},
        {"wireless", defaultVia("wlp3s0"), kWifi},
        {"no routes at all", "", kNot},
        {"only a local network", route("eth0", "0002A8C0", "0001", 0, "00FFFFFF"), kNot},
        {"wwan by name", defaultVia("wwan0"), kNot},
        {"ppp by name", defaultVia("ppp0"), kNot},
        {"wwan by device type", defaultVia("cdc0"), kNot},
        {"device type must be a whole line", defaultVia("usb0"), kWifi},
        {"default route that is down", route("eth0", "00000000", "0002", 100, "00000000"), kNot},
        {"lowest metric wins: wired over mobile", defaultVia("wwan0", 700) + defaultVia("eth0", 100), kWifi},
        {"lowest metric wins: mobile over wired", defaultVia("wwan0", 50) + defaultVia("eth0", 100), kNot},
        {"malformed lines are skipped", "eth0 garbage\n" + defaultVia("zz0zz0", 1).substr(0, 10) + "\n", kNot},
        {"a name that is a path is ignored", defaultVia("../cdc0"), kNot},
    };
    for (const Case& c : cases) {
        writeRoutes(c.routes);
        EXPECT_EQ(c.want, Reachability::linkStatus(sources_)) << c.name;
    }
    unlink(sources_.procRoute.c_str());
    EXPECT_EQ(kNot, Reachability::linkStatus(sources_)) << "no route table";
}

TEST_F(ReachabilityTest, ThePinnedSettingOverridesTheSystem) {
    struct {
        const char* value;
        bool accepted;
    } values[] = {{"0", true}, {"1", true}, {"", true}, {"wifi", false}, {"2", false}};
    for (const auto& v : values) EXPECT_EQ(v.accepted, setAppSetting("reachability_pin", v.value)) << v.value;

    // No folder is made for eth0 in this test, so a wired name without a uevent file still counts
    // as Wi-Fi.
    writeRoutes(defaultVia("eth0"));
    Reachability watcher(sources_);
    // The pin is set against what the routes say each time: 1 gives NotReachable although eth0 is
    // up, and 0 gives Wi-Fi although the table is empty. An empty pin leaves the decision to the
    // route table.
    appSettings().reachabilityPin = "1";
    EXPECT_EQ(Reachability::NotReachable, watcher.currentReachabilityStatus());
    appSettings().reachabilityPin = "";
    EXPECT_EQ(Reachability::ReachableViaWiFi, watcher.currentReachabilityStatus());
    writeRoutes("");
    appSettings().reachabilityPin = "0";
    EXPECT_EQ(Reachability::ReachableViaWiFi, watcher.currentReachabilityStatus());
}

TEST_F(ReachabilityTest, TheWatcherPostsEachChangeOnceWithItselfAsTheObject) {
    writeRoutes(defaultVia("eth0"));
    Reachability watcher(sources_);
    std::vector<Reachability::NetworkStatus> seen;
    int posts = 0;
    // The callback captures locals by reference, so the observer has to be removed before the test
    // returns. The fixture's address serves as the key for that.
    NotificationCenter::defaultCenter().addObserver(this, kReachabilityChangedNotification, nullptr,
                                                    [&](const Notification& n) {
                                                        ++posts;
                                                        EXPECT_EQ(&watcher, n.object);
                                                        // Reading lastStatus inside the callback also checks
                                                        // that the watcher stores the new status before it
                                                        // posts.
                                                        seen.push_back(watcher.lastStatus());
                                                    });
    // Starting records the current status without posting it, so the count is still 0 just before
    // the first check.
    ASSERT_TRUE(watcher.startNotifier());
    EXPECT_EQ(Reachability::ReachableViaWiFi, watcher.lastStatus());

    writeRoutes(defaultVia("ppp0"));
    // Stops 1 ms short of the interval; the next step of 1 ms completes the 2000 and triggers the
    // check.
    RunLoop::main().advanceClock(clock_, 1999);
    EXPECT_EQ(0, posts) << "checks run every 2 s";
    RunLoop::main().advanceClock(clock_, 1);
    EXPECT_EQ(1, posts);
    // Three more intervals pass with ppp0 still in the table, and none of them posts.
    RunLoop::main().advanceClock(clock_, 6000);
    EXPECT_EQ(1, posts) << "an unchanged answer is not posted again";
    writeRoutes(defaultVia("eth0"));
    RunLoop::main().advanceClock(clock_, 2000);
    EXPECT_EQ((std::vector<Reachability::NetworkStatus>{Reachability::NotReachable, Reachability::ReachableViaWiFi}),
              seen);
    watcher.stopNotifier();
    // Emptying the table would be a change from Wi-Fi to NotReachable, so a watcher still running
    // would post within these five intervals.
    writeRoutes("");
    RunLoop::main().advanceClock(clock_, 10000);
    EXPECT_EQ(2, posts) << "a stopped watcher is silent";
    NotificationCenter::defaultCenter().removeObserver(this);
}

}  // namespace
