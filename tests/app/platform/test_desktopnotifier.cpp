// DesktopNotifier against a real notification server: dunst on a private
// session bus under Xvfb (desktopbus.h). The notice reaches the server as
// sent (the Notify call as dbus-monitor prints it, the context menu dunst
// offers, its history once closed); the action chosen in dunst's menu and a
// click on the notice reach onAction on the main loop; a dismissed notice
// reports nothing. Without a bus, and with a bus but no server, every
// notice reports onUnavailable and the log says so once.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "desktopbus.h"
#include "desktopnotifier.h"
#include "runloop.h"
#include "systemlog.h"
#include "uitest.h"
#include "xvfb.h"

namespace {

class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavik-notify-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        RunLoop::main().bindToCurrentThread();
        SystemLog::setSink([this](const std::string& line) { log.push_back(line); });
    }
    void TearDown() override {
        SystemLog::setSink(SystemLog::Sink());
        RunLoop::main().reset();
        if (!HasFailure()) runCommand("rm -rf " + shellQuote(dir));
    }
    static DesktopNotice notice(const std::string& summary) {
        DesktopNotice n;
        n.summary = summary;
        n.body = "News at Noon starts at 12-17 12:00. Open Tavik to watch it.";
        n.actionLabel = "Watch now";
        // 48 x 48 pixels of one colour, found again in the Notify call.
        Image icon = Image::blank(UISize(48, 48), 1);
        SDL_Surface* s = icon.surface();
        for (int y = 0; y < s->h; ++y)
            for (int x = 0; x < s->w; ++x) ((uint32_t*)((uint8_t*)s->pixels + y * s->pitch))[x] = 0xFF1E90C8;
        n.icon = icon;
        return n;
    }
    int unavailableLogLines() const {
        int n = 0;
        for (const std::string& line : log)
            if (line.find("no desktop notification service") != std::string::npos) ++n;
        return n;
    }
    bool runUntil(const std::function<bool()>& done, double seconds = 20) {
        return RunLoop::main().runUntil(done, seconds);
    }

    std::string dir;
    std::vector<std::string> log;
};

TEST_F(DesktopNotifierTest, NoBusOrNoServerReportsUnavailableAndLogsOnce) {
    struct {
        const char* name;
        bool bus;
    } cases[] = {{"no session bus", false}, {"a bus without notification server", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        std::unique_ptr<SessionBus> bus;
        if (c.bus) {
            bus.reset(new SessionBus(dir));
            ASSERT_TRUE(bus->ok());
            ASSERT_FALSE(SessionBus::serverOnBus());
        } else {
            setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/no-bus").c_str(), 1);
        }
        {
            DesktopNotifier notifier("Tavik");
            int unavailable = 0, acted = 0;
            for (int i = 0; i < 2; ++i)
                notifier.show(
                    notice("12:00 News at Noon"), [&] { ++acted; }, [&] { ++unavailable; });
            EXPECT_TRUE(runUntil([&] { return unavailable == 2; })) << unavailable;
            EXPECT_EQ(0, acted);
            EXPECT_EQ(0, notifier.pending());
        }
        EXPECT_EQ(1, unavailableLogLines());
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

TEST_F(DesktopNotifierTest, DunstShowsTheNoticeAndReportsItsAction) {
    XvfbDisplay x;
    ASSERT_TRUE(x.ok());
    SessionBus bus(dir);
    ASSERT_TRUE(bus.ok());
    bus.monitor();
    ASSERT_TRUE(bus.startServer()) << readFile(dir + "/dunst.log");
    DesktopNotifier notifier("Tavik");
    int acted = 0, unavailable = 0;
    auto show = [&](const std::string& summary) {
        notifier.show(
            notice(summary), [&] { ++acted; }, [&] { ++unavailable; });
        return runUntil([&] { return SessionBus::displayed() == 1 || unavailable > 0; });
    };

    // The action chosen from dunst's menu.
    ASSERT_TRUE(show("12:00 News at Noon (News One)"));
    ASSERT_EQ(0, unavailable);
    // Dunst's pop-up, as a person sees it.
    runCommand("import -window root " + shellQuote(screensDir() + "/desktop_notice.png") + " 2>/dev/null");
    std::string calls = bus.notifyCalls();
    EXPECT_NE(
        std::string::npos,
        calls.find("member=Notify string \"Tavik\" uint32 0 string \"\" string \"12:00 News at Noon (News "
                   "One)\" string \"News at Noon starts at 12-17 12:00. Open Tavik to watch it.\" array [ "
                   "string \"default\" string \"Watch now\" string \"watch\" string \"Watch now\" ]"))
        << calls.substr(0, 2000);
    // The icon: width, height, row stride (48 * 4), alpha, bits, channels,
    // then the pixels as RGBA.
    EXPECT_NE(std::string::npos,
              calls.find("string \"image-data\" variant struct { int32 48 int32 48 int32 192 "
                         "boolean true int32 8 int32 4 array of bytes [ 1e 90 c8 ff"))
        << calls.substr(0, 2000);
    // No expiry: it stays until the person acts on it.
    EXPECT_NE(std::string::npos, calls.find("] int32 0 "))
        << calls.substr(calls.size() > 300 ? calls.size() - 300 : 0);
    bus.chooseAction(",watch]");
    EXPECT_TRUE(runUntil([&] { return acted == 1; })) << bus.menuText();
    std::string menu = bus.menuText();
    EXPECT_NE(std::string::npos, menu.find("#Watch now (12:00 News at Noon (News One)) [")) << menu;
    EXPECT_NE(std::string::npos, menu.find(",watch]")) << menu;
    EXPECT_NE(std::string::npos, menu.find(",default]")) << menu;
    // Dunst closes the notice after the action: it is in its history, and
    // the notifier lets it go.
    EXPECT_TRUE(runUntil([&] { return notifier.pending() == 0; }));
    std::string history = SessionBus::history();
    EXPECT_NE(std::string::npos, history.find("\"data\" : \"12:00 News at Noon (News One)\"")) << history;
    EXPECT_NE(std::string::npos, history.find("\"data\" : \"Tavik\"")) << history;

    // A click on the notice (its default action) does the same.
    ASSERT_TRUE(show("12:30 Weather"));
    SessionBus::invokeDefault();
    EXPECT_TRUE(runUntil([&] { return acted == 2; }));
    EXPECT_TRUE(runUntil([&] { return notifier.pending() == 0; }));

    // Dismissed: nothing is reported, and the notice is let go.
    ASSERT_TRUE(show("13:00 Sport"));
    SessionBus::closeNewest();
    EXPECT_TRUE(runUntil([&] { return notifier.pending() == 0; }));
    RunLoop::main().runUntil([] { return false; }, 0.5);
    EXPECT_EQ(2, acted);
    EXPECT_EQ(0, unavailable);
    EXPECT_EQ(0, unavailableLogLines());

    // The server goes away: the next notice is unavailable (logged once),
    // and the process goes on; when it is back, notices show again.
    bus.stopServer();
    notifier.show(
        notice("14:00 Film"), [&] { ++acted; }, [&] { ++unavailable; });
    EXPECT_TRUE(runUntil([&] { return unavailable == 1; }));
    EXPECT_EQ(1, unavailableLogLines());
    ASSERT_TRUE(bus.startServer());
    ASSERT_TRUE(show("15:00 Cartoons"));
    EXPECT_EQ(1, unavailable);
}

}  // namespace
