// The volume level as a person sees it: headless renders (PNG in screens/)
// of the level box at the pad and phone sizes, its bar filled as far as the
// level, and the video container showing it for every volume change (Up,
// Down, the wheel over the video, a drag), fading it a moment after the
// last one, and leaving the volume alone for a wheel over the side panel.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "appsettings.h"
#include "bundle.h"
#include "commonuiparams.h"
#include "languagemanager.h"
#include "resourceimages.h"
#include "uicontainerview.h"
#include "uitest.h"
#include "videoplayer.h"
#include "volumelevelcheck.h"
#include "volumelevelview.h"

namespace {

int brightness(const Pixel& p) {
    return (p.r + p.g + p.b) / 3;
}

// The level box at `box` (points) in the window's last render.
LevelReading reading(Window& w, const UIRect& box) {
    float s = w.pixelScale();
    return readVolumeLevel(w.snapshot(), (int)(box.x() * s), (int)(box.y() * s), (int)(box.width() * s),
                           (int)(box.height() * s));
}

class VolumeLevelTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        saved_ = appSettings();
        appSettings().uiIdiom = "auto";
        Bundle::main().setResourceDir(std::string(TAVIK_TEST_DATA) + "/../../../resources");
        LanguageManager::sharedInstance().chooseLanguageFor("en");
        VideoPlayer::setApplicationVolume(0.5f);
    }
    void TearDown() override {
        UiTest::TearDown();
        Bundle::main().setResourceDir("");
        appSettings() = saved_;
        VideoPlayer::setApplicationVolume(1.0f);
    }
    // A window of `size` with a white picture under the level box alone.
    VolumeLevelView* levelOnWhite(UISize size) {
        Window& w = makeWindow(size);
        CommonUIParams::shareInstance().handleFontSize();
        View* picture = new View(UIRect(0, 0, size.width, size.height));
        picture->setBackgroundColor(UIColor::white());
        w.rootView()->addSubview(picture);
        VolumeLevelView* level = new VolumeLevelView();
        w.rootView()->addSubview(level);
        return level;
    }
    // The video container over a green picture, its panel slid in.
    UIContainerView* container(UISize size) {
        Window& w = makeWindow(size);
        CommonUIParams::shareInstance().handleFontSize();
        installGeneratedImages();
        View* video = new View(UIRect(0, 0, size.width, size.height));
        video->setBackgroundColor(UIColor(0, 0.6f, 0, 1));
        w.rootView()->addSubview(video);
        UIContainerView* c = new UIContainerView(UIRect(0, 0, size.width, size.height));
        w.rootView()->addSubview(c);
        c->stopLoading();
        advance(400);
        return c;
    }

    AppSettings saved_;
};

// The box at both size classes and three levels, over white: dark (black
// at 0.8), its bar white as far as the level and grey beyond, the speaker
// crossed out at 0, the percentage written.
TEST_F(VolumeLevelTest, TheBoxShowsTheLevelAtBothSizeClasses) {
    struct Size {
        const char* name;
        UISize window;
        UISize box;
    } sizes[] = {{"pad", UISize(1280, 800), UISize(240, 48)}, {"phone", UISize(640, 360), UISize(200, 40)}};
    struct Level {
        float level;
        const char* text;
    } levels[] = {{0, "0%"}, {0.52f, "52%"}, {1, "100%"}};
    for (const Size& size : sizes)
        for (const Level& l : levels) {
            std::string name = std::string("volume-level-") + size.name + "-" + l.text;
            name.pop_back();
            SCOPED_TRACE(name);
            VolumeLevelView* v = levelOnWhite(size.window);
            v->setFrame(UIRect(40, 30, 10, 10));
            v->showLevel(l.level);
            saveScreen(name);
            UIRect box = v->frame();
            EXPECT_EQ(size.box, box.size);
            EXPECT_EQ(l.text, v->text());
            EXPECT_TRUE(v->isShowing());
            // The box's face: white under black at 0.8.
            Pixel face = window->pixelAtPoint(UIPoint(box.x() + 4, box.y() + box.height() - 4));
            EXPECT_TRUE(pixelNear(face, 51, 51, 51, 6)) << describe(face);
            EXPECT_TRUE(pixelNear(window->pixelAtPoint(UIPoint(box.x() - 3, box.y() + 10)), 255, 255, 255, 0))
                << "nothing drawn outside the box";
            LevelReading seen = reading(*window, box);
            EXPECT_TRUE(seen.shown);
            EXPECT_NEAR(l.level, seen.level, 0.04f);
            // The percentage, at the box's right: white glyph pixels.
            int lit = 0;
            for (float x = box.x() + box.width() * 0.78f; x < box.maxX(); x += 1)
                for (float y = box.y(); y < box.maxY(); y += 1)
                    if (brightness(window->pixelAtPoint(UIPoint(x, y))) > 200) ++lit;
            EXPECT_GT(lit, 20) << "no percentage";
        }
}

// Every volume change shows the level, over the video beside the shown
// panel and near its top, with the new volume; it stays 1.5 s after the
// last change and is gone once it has faded. A wheel over the panel
// changes nothing; with the panel slid out, the whole width is video.
TEST_F(VolumeLevelTest, EveryVolumeChangeShowsTheLevelForAMoment) {
    struct Case {
        const char* name;
        std::function<void(Window&)> act;
        float volume;  // after it, from 0.5
    } cases[] = {
        {"Up", [](Window& w) { w.injectKeyDown(SDLK_UP); }, 0.52f},
        {"Down", [](Window& w) { w.injectKeyDown(SDLK_DOWN); }, 0.48f},
        {"wheel up", [](Window& w) { w.injectWheel(UIPoint(200, 300), 0, 1); }, 0.52f},
        {"wheel down twice", [](Window& w) { w.injectWheel(UIPoint(200, 300), 0, -2); }, 0.46f},
        {"drag down", [](Window& w) {
             w.injectMouseDown(UIPoint(150, 300));
             for (float y : {310.0f, 320.0f, 330.0f}) w.injectMouseMove(UIPoint(150, y));
             w.injectMouseUp(UIPoint(150, 330));
         }, 0.46f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoPlayer::setApplicationVolume(0.5f);
        UIContainerView* con = container(UISize(1280, 800));
        window->onKeyDown = [con](int key) { return con->keyDown(key); };
        VolumeLevelView* level = con->volumeLevel();
        EXPECT_FALSE(level->isShowing());
        c.act(*window);
        EXPECT_NEAR(c.volume, VideoPlayer::applicationVolume(), 1e-4);
        ASSERT_TRUE(level->isShowing());
        EXPECT_NEAR(c.volume, level->level(), 1e-4);
        // Centred in the 640 points left of the panel, near the top.
        UIRect box = level->frame();
        EXPECT_FLOAT_EQ((640 - box.width()) / 2, box.x());
        EXPECT_LT(box.y(), 80);
        window->render();
        EXPECT_NEAR(c.volume, reading(*window, box).level, 0.04f);
        advance(1400);
        window->render();
        EXPECT_TRUE(level->isShowing()) << "gone before 1.5 s";
        EXPECT_NEAR(c.volume, reading(*window, box).level, 0.04f);
        advance(600);
        EXPECT_FALSE(level->isShowing()) << "still up 2 s after the change";
        window->render();
        EXPECT_FALSE(reading(*window, box).shown);
        Pixel p = window->pixelAtPoint(UIPoint(box.x() + 4, box.y() + box.height() / 2));
        EXPECT_TRUE(pixelNear(p, 0, 153, 0, 2)) << "the video shows again: " << describe(p);
    }
}

TEST_F(VolumeLevelTest, ChangesInARowKeepTheLevelUpAndTheWheelOverThePanelChangesNothing) {
    UIContainerView* con = container(UISize(1280, 800));
    VolumeLevelView* level = con->volumeLevel();
    // Keys 1 s apart: the level stays up 1.5 s after the last one.
    for (int i = 0; i < 3; ++i) {
        con->keyDown(SDLK_UP);
        advance(1000);
        EXPECT_TRUE(level->isShowing()) << i;
    }
    EXPECT_NEAR(0.56f, VideoPlayer::applicationVolume(), 1e-4);
    advance(1000);
    EXPECT_FALSE(level->isShowing());
    // At the top the level still shows, at 100 %.
    VideoPlayer::setApplicationVolume(1);
    con->keyDown(SDLK_UP);
    EXPECT_TRUE(level->isShowing());
    EXPECT_EQ("100%", level->text());
    advance(2000);

    // Over the shown panel, the wheel is the panel's.
    window->injectWheel(UIPoint(900, 700), 0, -1);
    EXPECT_FLOAT_EQ(1.0f, VideoPlayer::applicationVolume());
    EXPECT_FALSE(level->isShowing());
    // The panel slid out: the same place is video, and the level is
    // centred over the whole width.
    con->handTap();
    advance(400);
    window->injectWheel(UIPoint(900, 700), 0, -1);
    EXPECT_NEAR(0.98f, VideoPlayer::applicationVolume(), 1e-4);
    EXPECT_TRUE(level->isShowing());
    EXPECT_FLOAT_EQ((1280 - level->frame().width()) / 2, level->frame().x());
}

// The container with the level up, at a pad and a phone size, for a look.
TEST_F(VolumeLevelTest, TheLevelOverTheVideoAtBothSizeClasses) {
    struct Size {
        const char* name;
        UISize window;
    } sizes[] = {{"1280x800", UISize(1280, 800)}, {"640x360", UISize(640, 360)}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.name);
        VideoPlayer::setApplicationVolume(0.7f);
        UIContainerView* con = container(s.window);
        con->keyDown(SDLK_DOWN);
        saveScreen(std::string("volume-level-container-") + s.name);
        UIRect box = con->volumeLevel()->frame();
        EXPECT_EQ(VolumeLevelView::boxSize(s.window.width >= 800), box.size);
        // Inside the video beside the panel, clear of it.
        EXPECT_GE(box.x(), 0);
        EXPECT_LE(box.maxX(), con->contentView()->frame().x());
        EXPECT_GE(box.y(), 0);
        EXPECT_NEAR(0.68f, reading(*window, box).level, 0.04f);
    }
}

}  // namespace
