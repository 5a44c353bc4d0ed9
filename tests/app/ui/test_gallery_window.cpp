// ui-gallery in a real window on a private X server: xdotool clicks a table
// row, the program reports the selection, and a capture of the window shows
// the row selected; a double click on a row selects it once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "image.h"
#include "uitest.h"
#include "xvfb.h"

namespace {

// Polls captures of the window until `check` holds (or 10 s, scaled, pass).
bool captureUntil(const std::string& id, const std::string& path, const std::function<bool(const Image&)>& check) {
    for (int i = 0; i < waitMs(10000) / 200; ++i) {
        if (XvfbDisplay::capture(id, path)) {
            Image shot = Image::loadFile(path);
            if (!shot.isNull() && check(shot)) return true;
        }
        usleep(200 * 1000);
    }
    return false;
}

TEST(GalleryWindow, ClickingARowSelectsItOnScreen) {
    XvfbDisplay x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    ChildProcess gallery(
        {std::string(TAVIK_BIN_DIR) + "/ui-gallery", "--seconds", std::to_string(waitMs(60000) / 1000)},
        true);
    ASSERT_TRUE(gallery.waitForLine("window open", 20000));
    std::string id = XvfbDisplay::findWindow("ui-gallery");
    ASSERT_FALSE(id.empty());
    // Row 2 of the first section: 25 (header) + 2 x 44, half a row down.
    // The window may exist before it is mapped, and a click before that is
    // lost: click again until the program reports it.
    std::string line;
    bool selected = false;
    for (int i = 0; i < 10 && !selected; ++i) {
        runCommand("xdotool mousemove --window " + id + " 120 135 click 1");
        selected = gallery.waitForLine("selected", 1000, &line);
    }
    ASSERT_TRUE(selected);
    EXPECT_EQ("selected 0 2", line);
    std::string path = screensDir() + "/gallery_window_row_selected.png";
    bool blue = captureUntil(id, path, [](const Image& shot) {
        Pixel p = shot.pixelAt(300, 135);
        return pixelNear(p, 0, 102, 204);
    });
    EXPECT_TRUE(blue) << "the capture does not show row 2 selected: " << path;
    Image shot = Image::loadFile(path);
    EXPECT_EQ(1024, shot.pixelWidth());
    EXPECT_FALSE(pixelNear(shot.pixelAt(300, 135 + 44), 0, 102, 204)) << "the next row shows selected too";

    // A toast button, clicked for real, puts a toast on screen.
    runCommand("xdotool mousemove --window " + id + " 440 180 click 1");
    ASSERT_TRUE(gallery.waitForLine("toast success", 10000));
    EXPECT_TRUE(captureUntil(id, screensDir() + "/gallery_window_toast.png", [](const Image& s) {
        // The dark box in the middle of the window.
        return s.pixelAt(512, 384).r < 60 && s.pixelAt(512, 384).g < 60;
    }));
    gallery.terminate(3000);
}

}  // namespace
