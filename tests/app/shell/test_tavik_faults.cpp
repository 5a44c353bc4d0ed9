// tavik as a person runs it (tavikwindow.h) when its stores fail it (a
// full disk under the settings, a damaged keychain) and when many
// reminders fall due at once.
#include "tavikwindow.h"

namespace {

class TavikFaults : public TavikWindow {
protected:
    // Runs tavik with its settings folder on a file system of its own,
    // 16 KiB, full: a private mount namespace (unshare), so root cannot
    // write there either and nothing outside the test sees it. The folder
    // starts with `defaults` as its file.
    std::string onFullSettingsDisk(const std::string& defaults) {
        std::string seed = dir + "/defaults.seed";
        std::ofstream(seed) << defaults;
        std::string folder = dir + "/config/tavik";
        runCommand("mkdir -p " + shellQuote(folder));
        std::string script =
            "mount -t tmpfs -o size=16k,mode=0700 tmpfs \"$1\" && cp \"$2\" \"$1/defaults.json\" && "
            "{ cat /dev/zero > \"$1/fill\" 2>/dev/null; true; } && shift 2 && exec \"$@\"";
        return std::string(geteuid() == 0 ? "unshare -m" : "unshare -r -m") + " /bin/sh -c " +
               shellQuote(script) + " full-disk " + shellQuote(folder) + " " + shellQuote(seed) + " ";
    }
    // The reminder store as another run of tavik left it: `count`
    // reminders of (channel, name, genre) in turn, all due `inSeconds`
    // from now. The list written, in the order written.
    Json::Value writeReminders(int count, const std::vector<std::vector<const char*>>& channels,
                               int inSeconds) {
        Json::Value list(Json::arrayValue);
        int64_t fire = ((int64_t)time(nullptr) + inSeconds) * 1000;
        for (int i = 0; i < count; ++i) {
            const std::vector<const char*>& c = channels[(size_t)i * channels.size() / (size_t)count];
            Json::Value r(Json::objectValue);
            r["fireDate"] = Json::Int64(fire);
            r["alertBody"] = std::string(c[1]) + " show " + std::to_string(i) + " starts soon.";
            r["userInfo"]["liveProgram_ID"] = c[0];
            r["userInfo"]["liveProgram_name"] = c[1];
            r["userInfo"]["liveKind"] = c[2];
            r["userInfo"]["EPG_timeStr"] = "2030-01-01 20:" + std::to_string(10 + i % 50);
            r["userInfo"]["EPG_name"] = "Show " + std::to_string(i);
            list.append(r);
        }
        Json::Value root(Json::objectValue);
        root["reminders"] = list;
        std::string text;
        EXPECT_TRUE(JsonText::write(root, false, &text));
        runCommand("mkdir -p " + shellQuote(dir + "/data/tavik"));
        std::ofstream(dir + "/data/tavik/reminders.json") << text;
        return list;
    }
    // The reminders tavik's store keeps as fired and not seen.
    Json::ArrayIndex unseenStored() {
        Json::Value stored;
        if (!JsonText::parse(readFile(dir + "/data/tavik/reminders.json"), &stored)) return 9999;
        return stored["fired"].size();
    }
    // The Wi-Fi switch of the settings page shows "on": its green track
    // left of the knob.
    static bool wifiSwitchOn(const Image& img) { return pixelNear(img.pixelAt(860, 87), 76, 217, 100, 12); }
};

// The Wi-Fi switch on a full disk used to show "off" while "on" stayed
// stored (and came back at the next launch), without a word. Now the
// switch stays on, an alert says the setting was not saved, and the file
// keeps what it held.
TEST_F(TavikFaults, AFullDiskKeepsTheWifiSwitchAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(startSim(""));
    std::string stored = "{\"GestureTipsImages\": true, \"Local_WifiNotificate\": true}\n";
    startTavik("full", false, onFullSettingsDisk(stored));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("playing: News One (stream 101)", kLong));
    clickAt(981, 523);
    Image img;
    ASSERT_TRUE(shotUntil(
        "tavik_full_disk_settings",
        [](const Image& i) { return pixelNear(i.pixelAt(540, 230), 255, 255, 255, 2) && wifiSwitchOn(i); },
        10000))
        << "no settings page with the switch on";
    clickAt(879, 87);
    EXPECT_TRUE(shotUntil("tavik_full_disk_alert", someAlertShown, 10000)) << "no word that it was not saved";
    EXPECT_TRUE(appOut->waitFor("the Wi-Fi reminder switch could not be saved", 10000));
    xdo("windowactivate --sync " + id);
    xdo("key Return");
    EXPECT_TRUE(shotUntil(
        "tavik_full_disk_switch", [](const Image& i) { return !someAlertShown(i) && wifiSwitchOn(i); },
        10000))
        << "the switch does not show what is stored";
    // The file as tavik sees it, inside its own mount namespace.
    std::string file = "/proc/" + std::to_string(app->pid()) + "/root" + dir + "/config/tavik/defaults.json";
    EXPECT_EQ(stored, readFile(file));
}

// A folder where the keychain file should be used to give a new device id
// at every launch: the operator saw a new device each time. Now the first
// launch keeps it aside and stores the id; the operator sees one device.
TEST_F(TavikFaults, ADamagedKeychainGivesTheOperatorOneDevice) {
    tipsSeen();
    std::string keychain = dir + "/data/tavik/keychain/keychain.json";
    runCommand("mkdir -p " + shellQuote(keychain + "/inside"));
    ASSERT_NO_FATAL_FAILURE(startSim(""));
    for (const char* run : {"keychain", "keychain_again"}) {
        startTavik(run);
        ASSERT_FALSE(id.empty());
        ASSERT_TRUE(appOut->waitFor("logged on: 3 channels", kLong)) << run;
        app.reset();
    }
    ASSERT_TRUE(simCommand("devices"));
    std::string line;
    ASSERT_TRUE(simOut->waitFor("api: logons from", 10000, &line));
    EXPECT_EQ("api: logons from 1 devices", line);
    struct stat st;
    EXPECT_EQ(0, lstat((keychain + ".damaged/inside").c_str(), &st)) << "the damaged store is kept aside";
}

// 500 reminders due at once used to give 499 alerts in a row (and more
// for the channel playing, whose OK started it again), and the store
// forgot them all as they fired. Now: one alert, for the latest programme
// with the number of the others, none for the channel playing; its OK
// plays that channel and nothing more comes; an alert left unanswered at
// quit comes back at the next launch.
TEST_F(TavikFaults, RemindersDueTogetherMakeOneAlertAndWaitUntilSeen) {
    tipsSeen();
    const std::vector<std::vector<const char*>> channels = {
        {"news1", "News One", "News"}, {"news2", "News Two", "News"}, {"sport1", "Sport One", "Sports"}};
    Json::Value written = writeReminders(500, channels, 120);
    ASSERT_NO_FATAL_FAILURE(startSim(""));
    ASSERT_NO_FATAL_FAILURE(startTavik("reminders", true));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("playing: News One (stream 101)", kLong));
    xdo("windowactivate --sync " + id);
    ASSERT_NO_FATAL_FAILURE(clockPast(written[0]));
    EXPECT_TRUE(shotUntil("tavik_reminders_one_alert", alertShown, 20000)) << "no alert";
    // The 167 of the channel playing need none; the alert stands for 333.
    EXPECT_TRUE(appOut->waitFor("one alert for 333 reminders", 10000));
    EXPECT_EQ(333u, unseenStored());
    Image img;
    ASSERT_TRUE(shot("tavik_reminders_one_alert", &img));
    int bottom = alertBottom(img);
    ASSERT_GT(bottom, 0);
    clickAt(512 + 270 / 4, bottom - 22);
    EXPECT_TRUE(appOut->waitFor("playing: Sport One (stream 102)", 20000)) << "OK plays the latest programme";
    EXPECT_TRUE(pollUntil([&] { return unseenStored() == 0; }, 10000)) << "seen reminders stay stored";
    // Nothing more comes: a few seconds of captures without an alert.
    EXPECT_FALSE(shotUntil("tavik_reminders_after", someAlertShown, 3000)) << "another alert came";
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));

    // Three reminders for News Two; their alert is left up at quit.
    written = writeReminders(3, {channels[1]}, 120);
    clockAhead = 0;
    ASSERT_NO_FATAL_FAILURE(startTavik("reminders_again", true));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("playing: ", kLong));
    xdo("windowactivate --sync " + id);
    ASSERT_NO_FATAL_FAILURE(clockPast(written[0]));
    EXPECT_TRUE(shotUntil("tavik_reminders_left_up", alertShown, 20000)) << "no alert";
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));
    EXPECT_EQ(3u, unseenStored()) << "an alert not answered lost its reminders";

    // The next launch shows it again, by itself.
    ASSERT_NO_FATAL_FAILURE(startTavik("reminders_third"));
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(appOut->waitFor("playing: ", kLong));
    EXPECT_TRUE(shotUntil("tavik_reminders_again", alertShown, 20000))
        << "the unseen reminders did not come back";
    ASSERT_TRUE(shot("tavik_reminders_again", &img));
    bottom = alertBottom(img);
    ASSERT_GT(bottom, 0);
    clickAt(512 - 270 / 4, bottom - 22);
    EXPECT_TRUE(pollUntil([&] { return unseenStored() == 0; }, 10000));
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));
}

}  // namespace
