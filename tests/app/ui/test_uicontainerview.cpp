// The video container as a person sees and uses it: the loading view's
// layout (PNG in screens/), the fade out, the panel sliding in and out with
// the loading box following, and mouse drags, clicks, double clicks and
// keys turned into channel switches, volume steps and panel toggles.
#include <gtest/gtest.h>

#include <SDL.h>

#include <string>
#include <vector>

#include "appsettings.h"
#include "bundle.h"
#include "commondatas.h"
#include "commonuiparams.h"
#include "contentview.h"
#include "label.h"
#include "languagemanager.h"
#include "resourceimages.h"
#include "uicontainerview.h"
#include "uitest.h"
#include "videoplayer.h"

namespace {

const float kW = 1024, kH = 768;

// The channel list as the container sees it.
struct Recorder : public ChannelListTarget {
    std::vector<int> directions;
    std::vector<std::string> started;
    void playWithGestureType(int d) override { directions.push_back(d); }
    void startProgramIsSetSelect(const Json::Value& choice, bool isSetSelect) override {
        EXPECT_TRUE(isSetSelect);
        EXPECT_EQ(choice["live"]["genre"], choice["category"]);
        started.push_back(choice["live"]["streamId"].asString());
        CommonDatas::shareInstance().setCurrentOnLivePro(choice["live"]);
    }
};

Json::Value channel(const char* id, const char* genre, const std::string& name) {
    Json::Value c(Json::objectValue);
    c["channelId"] = std::string("ch") + id;
    c["genre"] = genre;
    c["streamId"] = id;
    c["name"] = name;
    return c;
}

Label* findLabel(View* v, const std::string& text) {
    Label* l = dynamic_cast<Label*>(v);
    if (l && l->text() == text) return l;
    for (View* s : v->subviews())
        if (Label* found = findLabel(s, text)) return found;
    return nullptr;
}

class UIContainerViewTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        saved_ = appSettings();
        Bundle::main().setResourceDir(std::string(TAVIK_TEST_DATA) + "/../../../resources");
        LanguageManager::sharedInstance().chooseLanguageFor("en");
        CommonDatas& d = CommonDatas::shareInstance();
        d.reset();
        d.setAllLivesArray({channel("101", "News", "News One"), channel("102", "Sports", "Sport One"),
                            channel("103", "News", "News Two")});
        d.setCurrentOnLivePro(d.allLivesArray()[0]);
        VideoPlayer::setApplicationVolume(0.5f);
    }
    void TearDown() override {
        UiTest::TearDown();
        CommonDatas::shareInstance().reset();
        Bundle::main().setResourceDir("");
        appSettings() = saved_;
    }
    // A window with a green "video" under the container.
    UIContainerView* build(const char* idiom = "pad") {
        appSettings().uiIdiom = idiom;
        CommonUIParams::shareInstance().handleFontSize();
        installGeneratedImages();
        Window& w = makeWindow(UISize(kW, kH));
        View* video = new View(UIRect(0, 0, kW, kH));
        video->setBackgroundColor(UIColor(0, 0.6f, 0, 1));
        w.rootView()->addSubview(video);
        UIContainerView* c = new UIContainerView(UIRect(0, 0, kW, kH));
        w.rootView()->addSubview(c);
        c->setChannelList(&list_);
        advance(300);  // the panel's first slide in
        return c;
    }
    void drag(const std::vector<UIPoint>& points, int64_t stepMs = 20) {
        window->injectMouseDown(points.front());
        for (size_t i = 1; i < points.size(); ++i) {
            advance(stepMs);
            window->injectMouseMove(points[i]);
        }
        advance(stepMs);
        window->injectMouseUp(points.back());
        advance(400);  // past the double-click wait
    }

    AppSettings saved_;
    Recorder list_;
};

TEST_F(UIContainerViewTest, TheLoadingViewShowsTheChannelBesideThePanelAndFadesOut) {
    UIContainerView* c = build();
    EXPECT_TRUE(c->isExpand()) << "the panel slides in at creation";
    EXPECT_FLOAT_EQ(512, c->contentView()->frame().x());
    c->setLoadingTxt();
    advance(200);
    saveScreen("container-loading");
    // Box: 320 wide on a pad, centred in the 512 points left of the panel.
    UIRect box = c->loadingContent()->frame();
    EXPECT_FLOAT_EQ(320, box.width());
    EXPECT_FLOAT_EQ((512 - 320) / 2.0f, box.x());
    EXPECT_EQ("News One", c->loadingText());
    EXPECT_TRUE(c->isSpinning());
    // The row is as wide as spinner, gap and name, centred in the box.
    UIRect row = c->loadingTxtView()->frame();
    UIRect label = c->loadingTxt()->frame();
    EXPECT_FLOAT_EQ(label.maxX(), row.width());
    EXPECT_FLOAT_EQ((320 - row.width()) / 2, row.x());
    // Black around the box, where the video would be; light text in the
    // label; white spokes in the spinner.
    EXPECT_TRUE(pixelNear(window->pixelAtPoint(UIPoint(20, 20)), 0, 0, 0)) << "the loading view covers the video";
    UIPoint labelAt = c->loadingTxt()->convertPointToWindow(UIPoint(0, 0));
    int light = 0;
    for (float x = labelAt.x; x < labelAt.x + label.width(); x += 1)
        for (float y = labelAt.y; y < labelAt.y + label.height(); y += 1) {
            Pixel p = window->pixelAtPoint(UIPoint(x, y));
            if (p.r > 150 && p.g > 150 && p.b > 150) ++light;
        }
    EXPECT_GT(light, 20) << "no text drawn for the channel name";
    UIPoint spin = c->gpLoading()->convertPointToWindow(UIPoint(12, 12));
    int white = 0;
    for (float dx = -11; dx <= 11; dx += 1)
        for (float dy = -11; dy <= 11; dy += 1) {
            Pixel p = window->pixelAtPoint(UIPoint(spin.x + dx, spin.y + dy));
            if (p.r > 200 && p.g > 200 && p.b > 200) ++white;
        }
    EXPECT_GT(white, 5) << "no spinner";

    c->stopLoading();
    EXPECT_FALSE(c->isSpinning());
    advance(100);
    EXPECT_FALSE(c->loadingView()->isHidden()) << "hidden only when the fade has finished";
    advance(100);
    EXPECT_TRUE(c->loadingView()->isHidden());
    window->render();
    EXPECT_TRUE(pixelNear(window->pixelAtPoint(UIPoint(20, 20)), 0, 153, 0)) << "the video shows through";
    saveScreen("container-playing");

    // A fade out interrupted by the next channel leaves the view shown.
    c->setLoadingTxt();
    advance(200);
    c->stopLoading();
    advance(100);
    c->setLoadingTxt();
    advance(300);
    EXPECT_TRUE(c->isLoadingShown());
}

TEST_F(UIContainerViewTest, ALongNameIsCutToTheBoxAndThePanelMovesTheBox) {
    UIContainerView* c = build("phone");
    Json::Value longName = channel("101", "News", std::string(60, 'W'));
    CommonDatas::shareInstance().setAllLivesArray({longName});
    CommonDatas::shareInstance().setCurrentOnLivePro(longName);
    c->setLoadingTxt();
    advance(200);
    saveScreen("container-long-name");
    float boxW = c->loadingContent()->frame().width();
    EXPECT_FLOAT_EQ(220, boxW) << "phone box";
    float spinnerRight = c->gpLoading()->frame().maxX();
    EXPECT_FLOAT_EQ(boxW - spinnerRight - 10, c->loadingTxt()->frame().width());
    EXPECT_FLOAT_EQ(boxW - 10, c->loadingTxtView()->frame().width());
    EXPECT_FLOAT_EQ(5, c->loadingTxtView()->frame().x());
    // The gesture hints under their 90-point pictures are shown whole, on
    // three lines at most, each with its keys on a line under it.
    struct Hint {
        const char* text;
        const char* keys;
    } hints[] = {{"channel", "channelKeys"}, {"volume", "volumeKeys"}};
    for (const Hint& h : hints) {
        Label* hint = findLabel(c->loadingContent(), localizedLabel(h.text));
        Label* keys = findLabel(c->loadingContent(), localizedLabel(h.keys));
        ASSERT_NE(nullptr, hint) << h.text;
        ASSERT_NE(nullptr, keys) << h.keys;
        TextLayout layout = hint->currentLayout();
        EXPECT_FALSE(layout.truncated) << hint->text();
        EXPECT_LE(layout.lines.size(), 3u) << hint->text();
        EXPECT_FALSE(keys->currentLayout().truncated) << keys->text();
        EXPECT_GE(keys->frame().y(), hint->frame().maxY()) << "keys under the hint";
        EXPECT_LE(keys->frame().maxY(), c->loadingContent()->frame().height()) << "inside the box";
    }

    float beside = (kW - kW / 2 - boxW) / 2, full = (kW - boxW) / 2;
    EXPECT_FLOAT_EQ(beside, c->loadingContent()->frame().x());
    c->handTap();
    advance(300);
    EXPECT_FALSE(c->isExpand());
    EXPECT_FLOAT_EQ(full, c->loadingContent()->frame().x());
    EXPECT_FLOAT_EQ(kW, c->contentView()->frame().x());
    EXPECT_FLOAT_EQ(0, c->contentView()->alpha());
    saveScreen("container-panel-out");
    c->setLoadingTxt();
    EXPECT_FLOAT_EQ(full, c->loadingContent()->frame().x()) << "centred over the full width while the panel is out";
    c->handTap();
    advance(300);
    EXPECT_FLOAT_EQ(beside, c->loadingContent()->frame().x());
    EXPECT_FLOAT_EQ(kW / 2, c->contentView()->frame().x());
    EXPECT_FLOAT_EQ(1, c->contentView()->alpha());
}

TEST_F(UIContainerViewTest, MouseGesturesSwitchChannelsChangeVolumeAndTogglePanel) {
    UIContainerView* c = build();
    // A swipe towards the right over the video: the next channel.
    drag({UIPoint(100, 300), UIPoint(110, 300), UIPoint(160, 302), UIPoint(220, 300)});
    EXPECT_EQ(std::vector<std::string>{"102"}, list_.started);
    EXPECT_EQ(std::vector<int>{1}, list_.directions);
    // Towards the left: back.
    drag({UIPoint(300, 300), UIPoint(290, 300), UIPoint(240, 300), UIPoint(200, 300)});
    EXPECT_EQ((std::vector<std::string>{"102", "101"}), list_.started);
    // Left again on the first channel: told, but nothing starts.
    drag({UIPoint(300, 300), UIPoint(290, 300), UIPoint(240, 300), UIPoint(200, 300)});
    EXPECT_EQ(2u, list_.started.size());
    EXPECT_EQ((std::vector<int>{1, -1, -1}), list_.directions);
    // A short swipe (40 points: 1600 < 3000 on a pad) does nothing.
    drag({UIPoint(100, 300), UIPoint(110, 300), UIPoint(140, 300)});
    EXPECT_EQ(2u, list_.started.size());
    EXPECT_TRUE(c->isExpand()) << "no drag toggled the panel";

    // A vertical drag down: -0.02 for every move after the first.
    drag({UIPoint(100, 300), UIPoint(100, 310), UIPoint(100, 320), UIPoint(100, 330), UIPoint(100, 340)});
    EXPECT_NEAR(0.44f, VideoPlayer::applicationVolume(), 1e-4);

    // A swipe on the shown panel does nothing.
    drag({UIPoint(600, 300), UIPoint(610, 300), UIPoint(700, 300), UIPoint(800, 300)});
    EXPECT_EQ(2u, list_.started.size());

    // A click on the video toggles the panel once the double-click wait
    // has passed; a double click toggles it once, not twice.
    window->injectClick(UIPoint(100, 300));
    advance(400);
    EXPECT_FALSE(c->isExpand());
    advance(300);
    window->injectClick(UIPoint(100, 300));
    advance(100);
    window->injectClick(UIPoint(100, 300), 2);
    advance(400);
    EXPECT_TRUE(c->isExpand());
    // A click on the panel toggles nothing.
    advance(300);
    window->injectClick(UIPoint(700, 300));
    advance(400);
    EXPECT_TRUE(c->isExpand());
    saveScreen("container-panel-in");
}

TEST_F(UIContainerViewTest, WithTheSidePanelASwipePlaysThroughItsChannelList) {
    CommonDatas& d = CommonDatas::shareInstance();
    d.setCategoryMenus({"News", "Sports"});
    d.setAllLivesWithCategory({{"News", {d.allLivesArray()[0], d.allLivesArray()[2]}},
                               {"Sports", {d.allLivesArray()[1]}}});
    d.setAllLivesArray({d.allLivesArray()[0], d.allLivesArray()[2], d.allLivesArray()[1]});
    std::vector<std::string> played;
    int loadings = 0;
    UIContainerView::setContentViewFactory([&](const UIRect& frame, UIContainerView* owner) -> View* {
        PanelHost host;
        host.handTap = [owner] { owner->handTap(); };
        host.setLoadingTxt = [&loadings] { ++loadings; };
        host.playWithUrl = [&played](const std::string& id) { played.push_back(id); };
        host.recordCurrentLive = [] {};
        return new ContentView(frame, owner, host);
    });
    UIContainerView* c = build();
    c->setChannelList(nullptr);
    UIContainerView::setContentViewFactory(nullptr);
    ASSERT_NE(nullptr, dynamic_cast<ContentView*>(c->contentView()));
    ASSERT_EQ(std::vector<std::string>{"101"}, played) << "the panel starts the first channel";
    saveScreen("container-with-panel");
    // In genre order: News One, News Two, then Sport One.
    c->keyDown(SDLK_RIGHT);
    c->keyDown(SDLK_RIGHT);
    c->keyDown(SDLK_RIGHT);
    EXPECT_EQ((std::vector<std::string>{"101", "103", "102"}), played);
    EXPECT_EQ("102", CommonDatas::shareInstance().currentOnLivePro()["streamId"].asString());
    drag({UIPoint(300, 300), UIPoint(290, 300), UIPoint(240, 300), UIPoint(200, 300)});
    EXPECT_EQ("103", played.back());
}

TEST_F(UIContainerViewTest, KeysDoWhatTheGesturesDo) {
    UIContainerView* c = build();
    struct Case {
        int key;
        bool taken;
    } cases[] = {{SDLK_RIGHT, true}, {SDLK_RIGHT, true}, {SDLK_RIGHT, true}, {SDLK_LEFT, true},
                 {SDLK_UP, true},    {SDLK_DOWN, true},  {SDLK_DOWN, true},  {SDLK_SPACE, true},
                 {SDLK_a, false}};
    for (const Case& k : cases) EXPECT_EQ(k.taken, c->keyDown(k.key)) << k.key;
    EXPECT_EQ((std::vector<std::string>{"102", "103", "102"}), list_.started) << "no wrap at the last channel";
    EXPECT_NEAR(0.48f, VideoPlayer::applicationVolume(), 1e-4);
    EXPECT_FALSE(c->isExpand());
    // The volume stays within 0 and 1.
    for (int i = 0; i < 60; ++i) c->keyDown(SDLK_UP);
    EXPECT_FLOAT_EQ(1.0f, VideoPlayer::applicationVolume());
    for (int i = 0; i < 60; ++i) c->keyDown(SDLK_DOWN);
    EXPECT_FLOAT_EQ(0.0f, VideoPlayer::applicationVolume());
}

}  // namespace
