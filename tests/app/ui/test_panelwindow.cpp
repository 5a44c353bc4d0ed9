// The side panel in a real window on an X server of its own (Xvfb),
// driven by xdotool as a person would use the mouse, and captured
// (ImageMagick's import) into screens/panel_xvfb.png.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "needs.h"
#include "image.h"
#include "uitest.h"
#include "xvfb.h"

namespace {

class PanelWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVIK_NEED(haveProgram("Xvfb") && haveProgram("xdotool") && haveProgram("import"),
                   "Xvfb, xdotool or ImageMagick's import");
        char pattern[] = "/tmp/tavik-xvfb-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_dir = pattern;
        m_xvfb.reset(new XvfbDisplay("1024x768x24"));
        ASSERT_TRUE(m_xvfb->ok()) << "Xvfb did not start";
        setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_dir + "/config").c_str(), 1);
    }
    void TearDown() override {
        if (m_panel) m_panel->terminate(5000);
        m_xvfb.reset();
        if (!m_dir.empty()) {
            EXPECT_EQ(0, system(("rm -rf '" + m_dir + "'").c_str()));
        }
    }

    std::string m_dir;
    std::unique_ptr<XvfbDisplay> m_xvfb;
    std::unique_ptr<ChildProcess> m_panel;
};

TEST_F(PanelWindowTest, AClickInTheRealWindowPlaysTheChannelAndTheScreenShowsIt) {
    m_panel.reset(new ChildProcess({TAVIK_PANEL_WINDOW}));
    ASSERT_TRUE(m_panel->waitForLine("play 101", 60000)) << "the first channel starts";
    ASSERT_TRUE(m_panel->waitForLine("ready", 20000));
    std::string id = XvfbDisplay::findWindow("Tavik panel");
    ASSERT_FALSE(id.empty());
    // The Sport One row: below the bar (65), the News header (25), two
    // rows (44 each) and the Sports header (25).
    // On a loaded machine the first click after start may be lost (seen
    // once in a while: no answer at all within 20 s); click again then.
    bool played = false;
    for (int i = 0; i < 4 && !played; ++i) {
        runCommand("xdotool mousemove --window " + id + " 700 225 click 1");
        played = m_panel->waitForLine("play 102", 5000);
    }
    EXPECT_TRUE(played) << "a click selects a channel";
    // A second click on the playing channel toggles the panel.
    usleep(500 * 1000);
    runCommand("xdotool mousemove --window " + id + " 700 225 click 1");
    EXPECT_TRUE(m_panel->waitForLine("handTap", 20000));

    std::string png = screensDir() + "/panel_xvfb.png";
    unlink(png.c_str());
    // The window redraws within a frame; give it a moment, then capture.
    usleep(500 * 1000);
    ASSERT_TRUE(XvfbDisplay::capture(id, png));
    Image shot = Image::loadFile(png);
    ASSERT_FALSE(shot.isNull()) << png;
    ASSERT_EQ(1024, shot.pixelWidth());
    Pixel selected = shot.pixelAt(930, 225);
    EXPECT_TRUE(pixelNear(selected, 0, 102, 204, 6)) << describe(selected) << ": the Sport One row is selected";
    Pixel other = shot.pixelAt(930, 113);
    EXPECT_FALSE(pixelNear(other, 0, 102, 204, 40)) << describe(other);
    Pixel video = shot.pixelAt(100, 400);
    EXPECT_TRUE(pixelNear(video, 40, 120, 80, 6)) << describe(video);
}

}  // namespace
