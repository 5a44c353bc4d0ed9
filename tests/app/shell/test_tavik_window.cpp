// tavik as a person runs it: on a private X server with a window manager
// (jwm, so minimising and closing go the way a desktop does them), against
// operator-sim with three channels, driven by xdotool and checked on
// window captures (screens/tavik_*.png).
//
// First run: the tips are paged through and closed; the welcome animation
// runs and fades into the video screens; the start channel plays; a double
// click on the video hides the side panel and another shows it; the guide
// books a later programme (shown in its row and written to the reminder
// store); the Right arrow changes channel; the settings' Wi-Fi switch is
// stored; the QR code's alert keeps the arrow keys from the channels and
// Esc closes it; maximising lays the screens out again with a larger
// picture; F11 and the window manager's fullscreen cover the screen and
// Esc leaves; minimising stops the engine (the tracker sees it leave, its port
// closes) and restoring starts it and the picture again; Alt+F4 closes the
// window. Second run: no tips, the welcome animation at once, and the
// channel the first run was watching plays; Ctrl+Q quits.
#include "tavikwindow.h"

namespace {

TEST_F(TavikWindow, FirstRunWatchesBooksAndChangesChannelTheSecondRunResumesIt) {
    // A slow logon (3 s) keeps the welcome animation up long enough to be
    // seen on a loaded machine.
    ASSERT_NO_FATAL_FAILURE(startSim("--api-delay 3000"));
    // ---- First run.
    startTavik("first");
    ASSERT_FALSE(id.empty());
    Image img;
    EXPECT_TRUE(shotUntil(
        "tavik_first_run_tips", [](const Image& i) { return pixelNear(i.pixelAt(20, 20), 245, 245, 245, 3); },
        10000, &img))
        << "no tips page: " << describe(img.pixelAt(20, 20));
    // Wheel steps to the last page (its dot darkens), then its button. A
    // step or click that the window did not take (still being placed by
    // the window manager) is sent again.
    xdo("windowactivate --sync " + id);
    auto page = [](const Image& i) {
        for (int dot = 0; dot < 4; ++dot)
            if (pixelNear(i.pixelAt((1024 - 4 * 7 - 3 * 20) / 2 + dot * 27 + 3, 751), 168, 168, 168, 4))
                return dot;
        return -1;
    };
    int at = page(img);
    for (int steps = 0; at < 3 && steps < 10; ++steps) {
        xdo("mousemove --window " + id + " 512 384 click 5");
        int before = at;
        shotUntil(
            "tavik_first_run_tips", [&](const Image& i) { return (at = page(i)) != before; }, 5000);
    }
    ASSERT_EQ(3, at) << "the tips did not page to the last one";
    EXPECT_TRUE(shotUntil(
        "tavik_first_run_tips",
        [](const Image& i) { return pixelNear(i.pixelAt(445, 698), 212, 66, 103, 12); }, 10000))
        << "no enter button";
    bool closed = false;
    for (int clicks = 0; !closed && clicks < 3; ++clicks) {
        clickAt(512, 698);
        closed = shotUntil(
            "tavik_first_run_tips_closed",
            [](const Image& i) { return !pixelNear(i.pixelAt(20, 20), 245, 245, 245, 3); }, 5000);
    }
    ASSERT_TRUE(closed) << "the enter button did not close the tips";
    expectWelcomeAnimation("tavik_first_run");
    std::string line;
    ASSERT_TRUE(appOut->waitFor("logged on", 30000, &line));
    EXPECT_NE(std::string::npos, line.find("3 channels")) << line;
    // The start channel (the first of the list) plays.
    ASSERT_TRUE(appOut->waitFor("playing: News One (stream 101)", kLong));
    ASSERT_TRUE(simOut->waitFor("stream 101,", kLong, &line)) << "the engine did not join stream 101";
    std::string engine = peerOf(line);
    EXPECT_TRUE(loopbackPortAnswers(enginePort)) << "the engine's control port from TAVIK_ENGINE_CONFIG";
    ASSERT_TRUE(appOut->waitFor("frames shown", kLong));
    EXPECT_TRUE(videoChanges("tavik_first_run_playing")) << "the video area does not change";

    // A double click on the video hides the side panel; another shows it.
    EXPECT_TRUE(shotUntil("tavik_panel_shown", panelShown, 10000));
    xdo("mousemove --window " + id + " 250 380 click --repeat 2 --delay 120 1");
    EXPECT_TRUE(shotUntil("tavik_panel_hidden", panelHidden, 10000)) << "a double click left the panel out";
    xdo("mousemove --window " + id + " 250 380 click --repeat 2 --delay 120 1");
    EXPECT_TRUE(shotUntil("tavik_panel_shown_again", panelShown, 10000))
        << "a double click did not bring it back";

    // The guide: the programme on air is written in orange; the one after
    // the next (a day's header may lie between) is booked with a click: its
    // glyph turns orange and the reminder is stored.
    Json::Value reminders;
    ASSERT_NO_FATAL_FAILURE(bookLaterProgrammes(1, &reminders));
    const Json::Value& booked = reminders[0];
    EXPECT_EQ("news1", booked["userInfo"]["liveProgram_ID"].asString());
    EXPECT_GT(booked["fireDate"].asInt64(), (int64_t)time(nullptr) * 1000) << "a later programme";
    EXPECT_NE(std::string::npos, booked["alertBody"].asString().find("news1 show"))
        << booked["alertBody"].asString();

    // The Right arrow: the next channel of the list, whose stream the
    // engine joins.
    xdo("windowactivate --sync " + id);
    xdo("key Right");
    ASSERT_TRUE(appOut->waitFor("playing: News Two (stream 103)", 20000));
    ASSERT_TRUE(simOut->waitFor("CONNECT from " + engine + ", stream 103,", kLong));
    EXPECT_TRUE(videoChanges("tavik_first_run_news_two"));

    // The settings button of the side panel (the page with the QR code
    // shows), then the Wi-Fi switch: on since the launch wrote it, now off.
    std::string defaultsFile = dir + "/config/tavik/defaults.json";
    Json::Value defaults;
    ASSERT_TRUE(JsonText::parse(readFile(defaultsFile), &defaults));
    EXPECT_TRUE(defaults["Local_WifiNotificate"].asBool()) << "the reminder starts on";
    clickAt(981, 523);
    EXPECT_TRUE(shotUntil(
        "tavik_first_run_settings",
        [](const Image& i) { return pixelNear(i.pixelAt(540, 230), 255, 255, 255, 2); }, 10000))
        << "no settings page";
    clickAt(879, 87);
    EXPECT_TRUE(pollUntil(
        [&] {
            return JsonText::parse(readFile(defaultsFile), &defaults) &&
                   defaults["Local_WifiNotificate"] == false;
        },
        10000))
        << "the Wi-Fi switch was not stored: " << readFile(defaultsFile);
    EXPECT_TRUE(shot("tavik_first_run_settings", &img));

    // The QR code asks before saving, in an alert: keys stop there (an
    // arrow changes no channel) and Esc is its cancel button.
    clickAt(725, 410);
    EXPECT_TRUE(shotUntil("tavik_qr_alert", someAlertShown, 10000)) << "no alert for the QR code";
    xdo("windowactivate --sync " + id);
    appOut->skipToEnd();
    xdo("key Right");
    EXPECT_FALSE(appOut->waitFor("playing:", 3000)) << "an arrow key under the alert changed channel";
    xdo("key Escape");
    EXPECT_TRUE(shotUntil(
        "tavik_qr_alert_closed", [](const Image& i) { return !someAlertShown(i); }, 10000))
        << "Esc left the alert up";

    // Maximised by the window manager: laid out again at the new size, the
    // picture larger (not the same picture scaled with bars around it).
    ASSERT_TRUE(shot("tavik_before_maximise", &img));
    int normalHeight = videoHeight(img);
    EXPECT_EQ(576, normalHeight) << "16:9 across 1024 points";
    std::string normalSize = windowSize();
    xdo("key alt+F10");
    EXPECT_TRUE(shotUntil(
        "tavik_maximised",
        [&](const Image& i) {
            return i.pixelWidth() > 1200 && videoHeight(i) >= i.pixelWidth() * 9 / 16 - 2;
        },
        10000, &img))
        << "the picture " << videoHeight(img) << " high in a window " << windowSize();
    std::string maximisedSize = windowSize();
    EXPECT_NE(normalSize, maximisedSize);
    // Fullscreen (F11, then the window manager's) covers the screen; Esc
    // leaves it.
    xdo("key F11");
    EXPECT_TRUE(pollUntil([&] { return windowSize() == "1280x900"; }, 10000)) << windowSize();
    EXPECT_TRUE(shotUntil(
        "tavik_fullscreen", [](const Image& i) { return i.pixelHeight() == 900 && videoHeight(i) == 720; },
        10000));
    xdo("key Escape");
    EXPECT_TRUE(pollUntil([&] { return windowSize() == maximisedSize; }, 10000))
        << "Esc left " << windowSize();
    xdo("key alt+F11");
    EXPECT_TRUE(pollUntil([&] { return windowSize() == "1280x900"; }, 10000)) << windowSize();
    EXPECT_TRUE(shotUntil(
        "tavik_wm_fullscreen", [](const Image& i) { return i.pixelHeight() == 900 && videoHeight(i) == 720; },
        10000));
    // Esc leaves the window manager's fullscreen too, and the window
    // manager gives back the maximised window it replaced.
    xdo("key Escape");
    EXPECT_TRUE(pollUntil([&] { return windowSize() == maximisedSize; }, 10000)) << "Esc left " << windowSize();
    EXPECT_TRUE(shot("tavik_fullscreen_left", &img));

    // Minimised: the player and the engine stop (the tracker sees the
    // engine leave, its port closes). Restored: both start again.
    xdo("windowminimize " + id);
    EXPECT_TRUE(appOut->waitFor("in the background", 20000));
    EXPECT_TRUE(simOut->waitFor("LEAVE from " + engine, 20000)) << "the engine did not leave the stream";
    EXPECT_TRUE(pollUntil([&] { return !loopbackPortAnswers(enginePort); }, 20000))
        << "the engine still answers";
    xdo("windowactivate " + id);
    EXPECT_TRUE(appOut->waitFor("active again", 20000));
    ASSERT_TRUE(simOut->waitFor(", stream 103,", kLong, &line)) << "the engine did not join again";
    EXPECT_NE(engine, peerOf(line)) << "a new engine, on a new port";
    EXPECT_TRUE(pollUntil([&] { return loopbackPortAnswers(enginePort); }, 20000));
    EXPECT_TRUE(videoChanges("tavik_first_run_restored")) << "no picture after the restore";

    // Closed through the window manager: the channel watched is kept.
    xdo("windowactivate --sync " + id);
    xdo("key alt+F4");
    EXPECT_TRUE(appOut->waitFor("closed", 20000));
    EXPECT_EQ(0, app->stop(0, 20000));
    ASSERT_TRUE(JsonText::parse(readFile(defaultsFile), &defaults));
    EXPECT_EQ("103", defaults["Local_LATESTLIVEPRO"]["live"]["streamId"].asString());

    // ---- Second run: no tips; the welcome at once; the same channel.
    simOut->skipToEnd();
    startTavik("second");
    ASSERT_FALSE(id.empty());
    expectWelcomeAnimation("tavik_second_run");
    ASSERT_TRUE(appOut->waitFor("logged on", 30000));
    EXPECT_TRUE(appOut->waitFor("playing: News Two (stream 103)", kLong));
    EXPECT_TRUE(simOut->waitFor("tracker: CONNECT from", kLong, &line));
    EXPECT_NE(std::string::npos, line.find(", stream 103,")) << line;
    EXPECT_TRUE(videoChanges("tavik_second_run"));
    // Ctrl+Q quits as the close button does.
    xdo("windowactivate --sync " + id);
    xdo("key ctrl+q");
    EXPECT_TRUE(appOut->waitFor("closed", 20000)) << "Ctrl+Q did not close the window";
    EXPECT_EQ(0, app->stop(0, 20000));
}

// The operator refuses the logon: the error alert shows over the welcome
// screen, with one button that closes it, and nothing plays. Then the
// operator asks for an upgrade: the prompt's button opens the first of its
// links that answers (the opener is a script that writes its argument
// down), and the prompt comes back when the window is restored.
TEST_F(TavikWindow, LogonFailureAndUpgradeShowTheirAlerts) {
    runCommand("mkdir -p " + shellQuote(dir + "/config/tavik"));
    std::ofstream(dir + "/config/tavik/defaults.json") << "{\"GestureTipsImages\": true}\n";
    ASSERT_NO_FATAL_FAILURE(startSim("--logon fail"));
    startTavik("failed");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("logon failed", kLong));
    EXPECT_TRUE(shotUntil("tavik_logon_failed", alertShown, 10000)) << "no alert";
    clickAt(512, kAlertButtonY);
    EXPECT_TRUE(shotUntil(
        "tavik_logon_failed_closed",
        [](const Image& i) { return !alertShown(i) && near(i.pixelAt(20, 20), kWelcome, 12); }, 10000))
        << "the alert's button left it up";
    EXPECT_FALSE(simOut->waitFor("tracker: CONNECT", 2000)) << "an engine joined without a logon";
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));

    std::string opened = dir + "/opened.txt";
    std::ofstream(dir + "/opener.sh") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " << shellQuote(opened) << "\n";
    runCommand("chmod +x " + shellQuote(dir + "/opener.sh"));
    std::string refused = "http://127.0.0.1:" + std::to_string(closedLoopbackPort()) + "/gone";
    ASSERT_NO_FATAL_FAILURE(startSim("--logon upgrade --upgrade-urls " + refused + ",/download",
                                     "sim_upgrade.log", "url_opener = " + dir + "/opener.sh\n"));
    startTavik("upgrade");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("logon: upgrade required", kLong));
    EXPECT_TRUE(shotUntil("tavik_upgrade_prompt", alertShown, 10000)) << "no upgrade prompt";
    clickAt(512, kAlertButtonY);
    EXPECT_TRUE(pollUntil([&] { return readFile(opened) == apiBase + "/download\n"; }, 20000))
        << "opened: " << readFile(opened);
    EXPECT_TRUE(shotUntil(
        "tavik_upgrade_prompt_closed", [](const Image& i) { return !alertShown(i); }, 10000));
    xdo("windowminimize " + id);
    EXPECT_TRUE(appOut->waitFor("in the background", 20000));
    xdo("windowactivate " + id);
    EXPECT_TRUE(appOut->waitFor("active again", 20000));
    EXPECT_TRUE(shotUntil("tavik_upgrade_prompt_again", alertShown, 10000)) << "not asked again";
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));
}

// Reminders with the desktop's notification service: dunst on a private
// session bus. Three programmes of News One are booked and News Two is put
// on. The first reminder comes due with the window in front: the in-window
// alert, and nothing on the desktop. The second comes due with the window
// minimised: a desktop notice (summary, body, action and icon as the
// server received them, then its menu and history); choosing its action
// brings the window back and News One plays. The third comes due, with
// News Two on again, while another window (xev's) is in front: a notice
// too, whose action gives the window the focus and plays News One.
TEST_F(TavikWindow, ReminderReachesTheDesktopAndItsActionPlaysTheChannel) {
    tipsSeen();
    ASSERT_NO_FATAL_FAILURE(startSim(""));
    bus.reset(new SessionBus(dir));
    ASSERT_TRUE(bus->ok());
    bus->monitor();
    ASSERT_TRUE(bus->startServer()) << readFile(dir + "/dunst.log");
    ASSERT_NO_FATAL_FAILURE(startTavik("desktop", true));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("playing: News One (stream 101)", kLong));
    ASSERT_TRUE(appOut->waitFor("frames shown", kLong));
    Json::Value reminders;
    ASSERT_NO_FATAL_FAILURE(bookLaterProgrammes(3, &reminders));
    xdo("windowactivate --sync " + id);
    xdo("key Right");
    ASSERT_TRUE(appOut->waitFor("playing: News Two (stream 103)", 20000));

    // In front: the alert in the window, nothing on the desktop.
    xdo("windowactivate --sync " + id);
    ASSERT_NO_FATAL_FAILURE(clockPast(reminders[0]));
    Image img;
    EXPECT_TRUE(shotUntil("tavik_reminder_in_front", alertShown, 20000)) << "no alert in the window";
    EXPECT_EQ(0, SessionBus::displayed());
    EXPECT_EQ(std::string::npos, bus->notifyCalls().find("member=Notify")) << "a notice was sent";
    // Cancel (the left button) leaves News Two playing.
    ASSERT_TRUE(shot("tavik_reminder_in_front", &img));
    int bottom = alertBottom(img);
    ASSERT_GT(bottom, 0);
    clickAt(512 - 270 / 4, bottom - 22);
    EXPECT_TRUE(shotUntil(
        "tavik_reminder_cancelled", [](const Image& i) { return !alertShown(i); }, 10000));

    // Minimised: the notice on the desktop.
    xdo("windowminimize " + id);
    ASSERT_TRUE(appOut->waitFor("in the background", 20000));
    ASSERT_NO_FATAL_FAILURE(clockPast(reminders[1]));
    ASSERT_TRUE(pollUntil([] { return SessionBus::displayed() == 1; }, 20000))
        << "no notice on the desktop; dunst said:\n"
        << readFile(dir + "/dunst.log");
    runCommand("import -window root " + shellQuote(screensDir() + "/tavik_reminder_notice.png") +
               " 2>/dev/null");
    const Json::Value& booked = reminders[1];
    time_t start = (time_t)(booked["fireDate"].asInt64() / 1000) + 120;
    struct tm local;
    char hhmm[8];
    localtime_r(&start, &local);
    strftime(hhmm, sizeof(hhmm), "%H:%M", &local);
    std::string summary = std::string(hhmm) + " " + booked["userInfo"]["EPG_name"].asString() + " (News One)";
    std::string body = booked["alertBody"].asString();
    std::string calls = bus->notifyCalls();
    EXPECT_NE(std::string::npos, calls.find("member=Notify string \"Tavik\" uint32 0 string \"\" string \"" +
                                            summary + "\" string \"" + body +
                                            "\" array [ string \"default\" string \"Watch now\" string "
                                            "\"watch\" string \"Watch now\" ]"))
        << summary << "\n"
        << body << "\n"
        << calls.substr(0, 1500);
    // The program's icon (the logo, 130 pixels square) as the notice's image.
    EXPECT_NE(std::string::npos,
              calls.find("string \"image-data\" variant struct { int32 130 int32 130 int32 520 "))
        << calls.substr(0, 1500);

    // Its action: the window comes back and the booked channel plays.
    bus->chooseAction(",watch]");
    EXPECT_TRUE(appOut->waitFor("active again", 20000)) << "menu offered:\n" << bus->menuText();
    EXPECT_NE(std::string::npos, bus->menuText().find("#Watch now (" + summary + ") [")) << bus->menuText();
    EXPECT_TRUE(appOut->waitFor("playing: News One (stream 101)", 20000));
    EXPECT_TRUE(simOut->waitFor(", stream 101,", kLong)) << "the engine did not join stream 101";
    EXPECT_TRUE(videoChanges("tavik_reminder_watching")) << "no picture after the notice's action";
    std::string history = SessionBus::history();
    EXPECT_NE(std::string::npos, history.find("\"data\" : \"" + summary + "\"")) << history;
    EXPECT_EQ(0, SessionBus::displayed());
    // The window came back once: the restore's passing states did not
    // read as a minimise (which would stop the engine under the switch).
    std::string output = readFile(dir + "/desktop.log");
    size_t accepted = output.find("reminder accepted on the desktop");
    ASSERT_NE(std::string::npos, accepted);
    EXPECT_EQ(std::string::npos, output.find("in the background", accepted));

    // Behind another window, which has the focus: a notice as well; its
    // action raises the window and gives it the focus, and the channel
    // plays with no restore.
    xdo("windowactivate --sync " + id);
    xdo("key Right");
    ASSERT_TRUE(appOut->waitFor("playing: News Two (stream 103)", 20000));
    std::unique_ptr<ChildProcess> other = startLogged("xev", dir + "/xev.log");
    std::string otherId = XvfbDisplay::findWindow("Event Tester", 20);
    ASSERT_FALSE(otherId.empty()) << "no second window";
    xdo("windowactivate --sync " + otherId);
    ASSERT_NO_FATAL_FAILURE(clockPast(reminders[2]));
    ASSERT_TRUE(pollUntil([] { return SessionBus::displayed() == 1; }, 20000))
        << "no notice for a window behind another";
    size_t before = readFile(dir + "/desktop.log").size();
    bus->chooseAction(",watch]");
    EXPECT_TRUE(appOut->waitFor("playing: News One (stream 101)", 20000));
    auto active = [&] {
        std::string w = runCommand("xdotool getactivewindow 2>/dev/null");
        while (!w.empty() && (w.back() == '\n' || w.back() == ' ')) w.pop_back();
        return w;
    };
    EXPECT_TRUE(pollUntil([&] { return active() == id; }, 10000)) << "the focus is on " << active();
    EXPECT_TRUE(videoChanges("tavik_reminder_raised"));
    output = readFile(dir + "/desktop.log").substr(before);
    EXPECT_EQ(std::string::npos, output.find("in the background")) << output;
    EXPECT_EQ(std::string::npos, output.find("active again")) << output;
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));
}

// No session bus: a reminder that comes due with the window minimised is
// the in-window alert after all (seen once the window is back), the log
// says why once, and its OK plays the booked channel.
TEST_F(TavikWindow, ReminderWithoutNotificationServiceShowsInTheWindow) {
    tipsSeen();
    ASSERT_NO_FATAL_FAILURE(startSim(""));
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir + "/no-bus").c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(startTavik("nobus", true));
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("playing: News One (stream 101)", kLong));
    Json::Value reminders;
    ASSERT_NO_FATAL_FAILURE(bookLaterProgrammes(1, &reminders));
    xdo("windowactivate --sync " + id);
    xdo("key Right");
    ASSERT_TRUE(appOut->waitFor("playing: News Two (stream 103)", 20000));
    xdo("windowminimize " + id);
    ASSERT_TRUE(appOut->waitFor("in the background", 20000));
    ASSERT_NO_FATAL_FAILURE(clockPast(reminders[0]));
    EXPECT_TRUE(appOut->waitFor("no desktop notification service", 20000));
    EXPECT_TRUE(appOut->waitFor("reminder received", 20000));
    xdo("windowactivate " + id);
    EXPECT_TRUE(appOut->waitFor("active again", 20000));
    Image img;
    EXPECT_TRUE(shotUntil("tavik_reminder_no_bus", alertShown, 20000)) << "no alert in the window";
    ASSERT_TRUE(shot("tavik_reminder_no_bus", &img));
    int bottom = alertBottom(img);
    ASSERT_GT(bottom, 0);
    clickAt(512 + 270 / 4, bottom - 22);
    EXPECT_TRUE(appOut->waitFor("playing: News One (stream 101)", 20000)) << "OK did not play the channel";
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));
}

}  // namespace
