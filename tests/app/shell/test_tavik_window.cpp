// tavik as a person runs it: on a private X server against operator-sim,
// the first run shows the tips, which xdotool pages through and closes;
// the logon follows and the start channel plays in the window (its pixels
// change); the settings panel's Wi-Fi switch is clicked and stored.
// Unmapping and mapping the window sends it to the background and back.
// A second run shows no tips and logs on at once.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "image.h"
#include "uitest.h"
#include "xvfb.h"

namespace {

class TavikWindow : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavik-app-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        sim.reset(new ChildProcess({std::string(TAVIK_BIN_DIR) + "/operator-sim", "--tracker-port", "0", "--stun-port",
                                    "0", "--api-port", "0", "--guide-port", "0", "--clip-port", "0", "--quiet"},
                                   true));
        std::string line;
        ASSERT_TRUE(sim->waitForLine("api http://", 120000, &line));
        std::string conf = dir + "/app.conf";
        FILE* f = fopen(conf.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fprintf(f, "api_base = %s\n", line.substr(4).c_str());
        // On Wi-Fi (no question before playing), no sound card.
        fprintf(f, "reachability_pin = 0\naudio_output = adummy\n");
        fclose(f);
        setenv("TAVIK_APP_CONFIG", conf.c_str(), 1);
    }
    void TearDown() override {
        sim.reset();
        runCommand("rm -rf " + shellQuote(dir));
    }
    std::unique_ptr<ChildProcess> startTavik() {
        return std::unique_ptr<ChildProcess>(
            new ChildProcess({std::string(TAVIK_BIN_DIR) + "/tavik", "--seconds", "120"}, true));
    }
    bool shot(const std::string& id, const std::string& name, Image* out) {
        std::string path = screensDir() + "/" + name + ".png";
        if (!XvfbDisplay::capture(id, path)) return false;
        *out = Image::loadFile(path);
        return !out->isNull();
    }

    std::string dir;
    std::unique_ptr<ChildProcess> sim;
};

TEST_F(TavikWindow, FirstRunTipsThenLogonAndASecondRunWithoutTips) {
    XvfbDisplay x;
    ASSERT_TRUE(x.ok());
    {
        std::unique_ptr<ChildProcess> app = startTavik();
        std::string id = XvfbDisplay::findWindow("Tavik", 60);
        ASSERT_FALSE(id.empty());
        Image tips;
        bool grey = false;
        for (int i = 0; i < 40 && !grey; ++i) {
            usleep(250 * 1000);
            grey = shot(id, "tavik_first_run_tips", &tips) && pixelNear(tips.pixelAt(20, 20), 245, 245, 245, 3);
        }
        EXPECT_TRUE(grey) << "no tips page: " << describe(tips.pixelAt(20, 20));
        // Three wheel steps to the last page, then its button.
        for (int i = 0; i < 3; ++i) {
            runCommand("xdotool mousemove --window " + id + " 512 384 click 5");
            usleep(600 * 1000);
        }
        runCommand("xdotool mousemove --window " + id + " 512 698 click 1");
        std::string line;
        ASSERT_TRUE(app->waitForLine("logged on", 30000, &line));
        EXPECT_NE(std::string::npos, line.find("channels"));
        // The start channel plays: the picture left of the panel changes.
        EXPECT_TRUE(app->waitForLine("frames shown", 60000));
        Image first, later;
        int changed = 0;
        for (int i = 0; i < 20 && changed < 200; ++i) {
            ASSERT_TRUE(shot(id, "tavik_first_run_playing", &first));
            usleep(500 * 1000);
            ASSERT_TRUE(shot(id, "tavik_first_run_playing", &later));
            changed = 0;
            for (int y = 100; y < 700; y += 10)
                for (int x = 10; x < 500; x += 10) {
                    Pixel a = first.pixelAt(x, y), b = later.pixelAt(x, y);
                    bool black = a.r < 20 && a.g < 20 && a.b < 20 && b.r < 20 && b.g < 20 && b.b < 20;
                    if (!black && (a.r != b.r || a.g != b.g || a.b != b.b)) ++changed;
                }
        }
        EXPECT_GE(changed, 200) << "the video area does not change";
        // The settings button of the side panel, then the Wi-Fi switch:
        // the choice is stored.
        runCommand("xdotool mousemove --window " + id + " 981 523 click 1");
        usleep(800 * 1000);
        runCommand("xdotool mousemove --window " + id + " 879 87 click 1");
        bool stored = false;
        for (int i = 0; i < 40 && !stored; ++i) {
            usleep(250 * 1000);
            stored = readFile(dir + "/config/tavik/defaults.json").find("Local_WifiNotificate") != std::string::npos;
        }
        EXPECT_TRUE(stored) << "the Wi-Fi switch was not stored";
        Image settings;
        EXPECT_TRUE(shot(id, "tavik_first_run_settings", &settings));
        // Unmapped is minimised; mapped again, restored.
        runCommand("xdotool windowunmap " + id);
        EXPECT_TRUE(app->waitForLine("in the background", 10000));
        runCommand("xdotool windowmap " + id);
        EXPECT_TRUE(app->waitForLine("active again", 10000));
        EXPECT_EQ(0, app->stop(SIGTERM, 10000));
    }
    {
        std::unique_ptr<ChildProcess> app = startTavik();
        ASSERT_TRUE(app->waitForLine("logged on", 30000)) << "the second run waits for no tips";
        std::string id = XvfbDisplay::findWindow("Tavik", 60);
        Image second;
        ASSERT_TRUE(shot(id, "tavik_second_run", &second));
        EXPECT_FALSE(pixelNear(second.pixelAt(20, 20), 245, 245, 245, 3)) << "tips again";
        EXPECT_EQ(0, app->stop(SIGTERM, 10000));
    }
}

}  // namespace
