// tavik at the smallest window size, as a person sees it on a private X
// server with a window manager (tavikwindow.h): the tips, the guide kept
// open across a resize to the smaller size class, and the signal-lost
// view, each checked on window captures (screens/tavik_small_*.png).
#include "tavikwindow.h"

namespace {

// Whether the round menu button centred at (x, y) with `radius` is the
// chosen one: light inside its circle, beside its glyph.
bool menuButtonChosen(const Image& img, int x, int y, int radius) {
    Pixel p = img.pixelAt(x - radius * 5 / 6, y);
    return p.r > 170 && p.g > 170 && p.b > 170;
}

// The bounding rows of the pixels near `colour` in the columns [x0, x1):
// false when there are none.
bool rowsOf(const Image& img, int x0, int x1, const Pixel& colour, int tolerance, int* top, int* bottom) {
    *top = -1;
    *bottom = -1;
    for (int y = 0; y < img.pixelHeight(); ++y)
        for (int x = x0; x < x1; x += 2)
            if (near(img.pixelAt(x, y), colour, tolerance)) {
                if (*top < 0) *top = y;
                *bottom = y;
                break;
            }
    return *top >= 0;
}

// The smallest window: the first tip names its keys under its picture;
// the guide open in a large window stays open when the window is made
// small (the panel is built again for the smaller class); with the
// simulator gone the signal-lost view shows its logo, its gesture pictures
// and their texts whole, none cut by the window's edges.
TEST_F(TavikWindow, TheSmallestWindowKeepsTheGuideAndShowsItsScreensWhole) {
    ASSERT_NO_FATAL_FAILURE(startSim("", "small_sim.log", "signal_lost_ms = 2000\n"));
    startTavik("small");
    ASSERT_FALSE(id.empty());
    Image img;
    auto capture = [&](const std::string& name, Image* out) {
        std::string path = screensDir() + "/" + name + ".png";
        if (!XvfbDisplay::capture(id, path)) return false;
        *out = Image::loadFile(path);
        return !out->isNull();
    };
    auto resize = [&](int w, int h) {
        std::string want = std::to_string(w) + "x" + std::to_string(h);
        xdo("windowsize " + id + " " + std::to_string(w) + " " + std::to_string(h));
        return pollUntil([&] { return windowSize() == want; }, 10000);
    };
    ASSERT_TRUE(shotUntil(
        "tavik_small_tips_large",
        [](const Image& i) { return pixelNear(i.pixelAt(20, 20), 245, 245, 245, 3); }, 10000));
    ASSERT_TRUE(resize(640, 360)) << windowSize();
    // Laid out again for the small window: the first page's dot (dark
    // grey) at its place above the bottom, the picture whole and, between
    // its stand and the dots, the tip's line: dark text on the page's
    // light grey.
    int dark = 0, pictureLeft = -1;
    EXPECT_TRUE(pollUntil(
        [&] {
            if (!capture("tavik_small_tips", &img) || img.pixelWidth() != 640) return false;
            if (!pixelNear(img.pixelAt((640 - 4 * 7 - 3 * 20) / 2 + 3, 360 - 20 + 3), 168, 168, 168, 4))
                return false;
            pictureLeft = -1;
            for (int x = 0; x < 640 && pictureLeft < 0; ++x)
                if (img.pixelAt(x, 130).r < 90) pictureLeft = x;
            dark = 0;
            // The line sits well above the dots, where the last page's
            // start button goes below it.
            for (int y = 360 - 120; y < 360 - 28; ++y)
                for (int x = 60; x < 580; ++x) {
                    Pixel p = img.pixelAt(x, y);
                    if (p.r < 120 && p.g < 120 && p.b < 120) ++dark;
                }
            return true;
        },
        10000))
        << "the tips were not laid out again";
    EXPECT_GT(pictureLeft, 100) << "the picture is not the small window's";
    EXPECT_GT(dark, 100) << "no line of text under the tip's picture";
    ASSERT_TRUE(resize(1024, 768)) << windowSize();
    xdo("windowactivate --sync " + id);
    xdo("key Escape");
    ASSERT_TRUE(appOut->waitFor("playing: News One (stream 101)", kLong));
    ASSERT_TRUE(appOut->waitFor("frames shown", kLong));

    // The guide in the large window, then the window made small.
    clickAt(981, 416);
    EXPECT_TRUE(shotUntil(
        "tavik_small_guide_large", [](const Image& i) { return menuButtonChosen(i, 981, 416, 32); }, 10000))
        << "the guide did not open";
    ASSERT_TRUE(resize(640, 360)) << windowSize();
    // The phone-class menu: 64 wide, 48-point buttons 32 apart, centred
    // under the 44-point bar: the guide's is the middle one.
    bool guide = false, channels = true;
    EXPECT_TRUE(pollUntil(
        [&] {
            if (!capture("tavik_small_guide", &img) || img.pixelWidth() != 640) return false;
            guide = menuButtonChosen(img, 608, 202, 24);
            channels = menuButtonChosen(img, 608, 122, 24);
            return guide && !channels;
        },
        10000))
        << "after the resize the guide's button is " << (guide ? "" : "not ") << "chosen, the channels' "
        << (channels ? "is" : "is not");

    // The stream stops: the signal-lost view over the picture, whole.
    sim.reset();
    int logoTop = -1, logoBottom = -1, textTop = -1, textBottom = -1;
    Pixel accent;
    accent.r = 212;
    accent.g = 66;
    accent.b = 103;
    Pixel light;
    light.r = light.g = light.b = 240;
    EXPECT_TRUE(pollUntil(
        [&] {
            if (!capture("tavik_small_signal_lost", &img) || img.pixelWidth() != 640) return false;
            return rowsOf(img, 0, 320, accent, 30, &logoTop, &logoBottom) && logoBottom - logoTop > 30 &&
                   pixelNear(img.pixelAt(5, 5), 0, 0, 0, 6);
        },
        kLong))
        << "no signal-lost view";
    EXPECT_GT(logoTop, 0) << "the logo is cut at the top";
    ASSERT_TRUE(rowsOf(img, 0, 320, light, 40, &textTop, &textBottom));
    EXPECT_GT(textBottom, logoBottom + 100) << "no gesture pictures and texts under the logo";
    EXPECT_LT(textBottom, 360 - 1) << "the texts are cut at the bottom";
    EXPECT_EQ(0, app->stop(SIGTERM, 20000));
}

}  // namespace
