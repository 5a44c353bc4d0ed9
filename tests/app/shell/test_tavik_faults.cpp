// tavik as a person runs it (tavikwindow.h) when its stores fail it: a
// full disk under the settings, a damaged keychain.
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
        return std::string(geteuid() == 0 ? "unshare -m" : "unshare -r -m") + " /bin/sh -c " + shellQuote(script) +
               " full-disk " + shellQuote(folder) + " " + shellQuote(seed) + " ";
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
        [](const Image& i) { return pixelNear(i.pixelAt(540, 230), 255, 255, 255, 2) && wifiSwitchOn(i); }, 10000))
        << "no settings page with the switch on";
    clickAt(879, 87);
    EXPECT_TRUE(shotUntil("tavik_full_disk_alert", someAlertShown, 10000)) << "no word that it was not saved";
    EXPECT_TRUE(appOut->waitFor("the Wi-Fi reminder switch could not be saved", 10000));
    xdo("windowactivate --sync " + id);
    xdo("key Return");
    EXPECT_TRUE(shotUntil(
        "tavik_full_disk_switch", [](const Image& i) { return !someAlertShown(i) && wifiSwitchOn(i); }, 10000))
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

}  // namespace
