// The player view: its Wi-Fi question table (reminder switch x status x
// active or background) through the pinned-status setting, the answers,
// the loading view hidden once per play request, and the picture drawn
// from a real libVLC decode, kept to the video's aspect on black (PNG in
// screens/).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <SDL.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "appsettings.h"
#include "bundle.h"
#include "clock.h"
#include "closedport.h"
#include "commondatas.h"
#include "enginesettings.h"
#include "fakeengine.h"
#include "languagemanager.h"
#include "livestreammanager.h"
#include "notificationcenter.h"
#include "runcommand.h"
#include "testwait.h"
#include "uicontainerview.h"
#include "uitest.h"
#include "videoplayer.h"
#include "volumelevelview.h"
#include "zpalertview.h"

// libVLC keeps module and thread data past exit; they are not this code's.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvlc\nleak:libvlccore\nleak:/vlc/plugins/\n";
}

namespace {

const double kLiveness = 30 * testWaitScale();

// Questions as the user would see them.
struct Question : public WifiQuestion {
    std::string title, message, cancel, other;
    std::function<void(int)> answer;
    bool dismissed = false;
    void dismissWithoutAction() override { dismissed = true; }
};

class VideoPlayerTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        saved_ = appSettings();
        savedPort_ = engineSettings().httpPort;
        engineSettings().httpPort = unusedServerPort();
        appSettings().audioOutput = "adummy";
        appSettings().reachabilityPin = "0";
        Bundle::main().setResourceDir(std::string(TAVIK_TEST_DATA) + "/../../../resources");
        LanguageManager::sharedInstance().chooseLanguageFor("en");
        fakeengine::reset();
        CommonDatas& d = CommonDatas::shareInstance();
        d.reset();
        d.setStunServer("127.0.0.1:3478");
        d.setLiveServer("127.0.0.1:21212");
        d.setUga7m("user");
        d.setYnitest("key");
        d.setIsWifiNotiOn(true);
        VideoPlayer::setQuestionPresenter([this](const std::string& t, const std::string& m,
                                                 const std::string& c, const std::string& o,
                                                 std::function<void(int)> answer) {
            std::shared_ptr<Question> q = std::make_shared<Question>();
            q->title = t;
            q->message = m;
            q->cancel = c;
            q->other = o;
            q->answer = answer;
            questions_.push_back(q);
            return q;
        });
        Window& w = makeWindow(UISize(640, 360));
        player_ = new VideoPlayer(UIRect(0, 0, 640, 360));
        w.rootView()->addSubview(player_);
        container_ = new UIContainerView(UIRect(0, 0, 640, 360));
        w.rootView()->addSubview(container_);
        player_->setUiContainerView(container_);
    }
    void TearDown() override {
        LiveStreamManager::shareInstance().stopStream(nullptr);
        LiveStreamManager::shareInstance().drainEngineQueue(kLiveness);
        LiveStreamManager::shareInstance().reset();
        UiTest::TearDown();
        VideoPlayer::setQuestionPresenter(nullptr);
        fakeengine::reset();
        CommonDatas::shareInstance().reset();
        Bundle::main().setResourceDir("");
        engineSettings().httpPort = savedPort_;
        appSettings() = saved_;
    }

    // Lets the engine queue and the control request finish, clock held.
    void settle() {
        LiveStreamManager::shareInstance().drainEngineQueue(kLiveness);
        RunLoop::main().runUntil([] { return false; }, 0.1);
    }
    // Plays a channel up to its control request.
    void playChannel(const std::string& id) {
        player_->playWithUrl(id);
        settle();
        advance(150);
        RunLoop::main().runUntil([&] { return requestsFor(id) > 0; }, kLiveness);
    }
    int requestsFor(const std::string& id) {
        int n = 0;
        for (const std::string& r : fakeengine::requests())
            if (r == "/ctrl/play?streamid=" + id) ++n;
        return n;
    }
    // Plays a channel up to its media being opened in the player.
    void openChannel(const std::string& id) {
        int before = requestsFor(id);
        player_->playWithUrl(id);
        settle();
        advance(150);
        RunLoop::main().runUntil([&] { return requestsFor(id) > before; }, kLiveness);
        settle();
        advance(300);
        player_->mediaPlayer().waitForQueue();
        // The fake engine serves no stream: libVLC's report of that (an
        // error, taken for a lost signal) comes before the test's pictures.
        player_->handlePlayer();
        player_->mediaPlayer().waitForQueue();
        RunLoop::main().runUntil([] { return false; }, 0.3);
    }
    // A decoded picture of one grey level for the media opened last, as
    // libVLC hands it over; taken on the main loop. The decoder's picture
    // has `rows` rows (padding below the video's 36); `sized`: the player
    // already knows the video's own size.
    void showFrame(uint8_t luma, bool sized = true, unsigned rows = 36) {
        VideoFrameBuffer& frames = player_->mediaPlayer().frames();
        char chroma[5] = "I420";
        unsigned pitches[3], lines[3];
        frames.configure(chroma, 64, rows, pitches, lines);
        if (sized) frames.setVisibleSize(64, 36);
        frames.startMedia(player_->mediaPlayer().currentEpoch());
        void* planes[3];
        void* picture = frames.lockPicture(planes);
        memset(planes[0], luma, pitches[0] * lines[0]);
        memset(planes[1], 128, pitches[1] * lines[1] * 2);
        frames.displayPicture(picture);
        frames.unlockPicture(picture);
        lastPicture_ = picture;
        RunLoop::main().runUntil([] { return false; }, 0.05);
    }
    // libVLC's repeat of the picture on screen.
    void repeatFrame() { player_->mediaPlayer().frames().displayPicture(lastPicture_); }
    void setStatus(const char* pin) {
        appSettings().reachabilityPin = pin;
        advance(2000);  // the watcher's next check
    }
    void post(const char* name) { NotificationCenter::defaultCenter().post(name); }

    AppSettings saved_;
    int savedPort_ = 0;
    VideoPlayer* player_ = nullptr;
    UIContainerView* container_ = nullptr;
    std::vector<std::shared_ptr<Question>> questions_;
    void* lastPicture_ = nullptr;
};

TEST_F(VideoPlayerTest, WifiQuestionTable) {
    struct Case {
        const char* name;
        bool reminder;
        bool background;
        const char* status;  // pinned status after the change
        size_t questions;    // asked at the change
        size_t onActive;     // asked on becoming active afterwards
        bool playsOnActive;  // a play request on becoming active
    } cases[] = {
        {"reminder on, off wifi, active", true, false, "1", 1, 1, false},
        {"reminder on, off wifi, background", true, true, "1", 0, 1, false},
        {"reminder on, back on wifi", true, false, "0", 0, 0, true},
        {"reminder off, off wifi, active", false, false, "1", 0, 0, true},
        {"reminder off, off wifi, background", false, true, "1", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakeengine::reset();
        questions_.clear();
        CommonDatas::shareInstance().setIsWifiNotiOn(c.reminder);
        // The opposite status first, seen by the watcher.
        setStatus(c.status[0] == '1' ? "0" : "1");
        playChannel("101");
        questions_.clear();
        if (c.background) post(kAppDidEnterBackground);
        WifiQuestion* kept = player_->wifiAlert();
        setStatus(c.status);
        EXPECT_EQ(c.questions, questions_.size());
        EXPECT_EQ(c.status[0] == '1' ? 1 : 0, player_->reachUtil()->status())
            << "recorded whatever the reminder";
        EXPECT_EQ(kept, player_->wifiAlert()) << "questions of a change are not kept";

        // Back to active: resigning stops the engine first, as the
        // application does.
        post(kAppWillResignActive);
        settle();
        int before = requestsFor("101");
        questions_.clear();
        post(kAppDidBecomeActive);
        settle();
        advance(150);
        RunLoop::main().runUntil([&] { return requestsFor("101") > before; },
                                 c.playsOnActive ? kLiveness : 0.3);
        EXPECT_EQ(c.onActive, questions_.size());
        if (c.onActive == 1) {
            EXPECT_EQ(questions_.back().get(), player_->wifiAlert()) << "the question is kept";
        }
        EXPECT_EQ(c.playsOnActive, requestsFor("101") > before);
        post(kAppWillResignActive);
        settle();
    }
}

TEST_F(VideoPlayerTest, TheAnswersReplayOrStopAndRepeatedQuestionsReplaceEachOther) {
    // Off Wi-Fi at the first play: the question stands over a starting
    // channel.
    appSettings().reachabilityPin = "1";
    playChannel("101");
    ASSERT_EQ(1u, questions_.size());
    EXPECT_EQ("Notice", questions_[0]->title);
    EXPECT_EQ("Stop", questions_[0]->cancel);
    EXPECT_EQ("Keep watching", questions_[0]->other);
    EXPECT_NE(std::string::npos, questions_[0]->message.find("Wi-Fi"));
    EXPECT_EQ(1, requestsFor("101")) << "the channel starts behind the question";

    // "Keep watching" plays the same stream id again.
    questions_[0]->answer(1);
    settle();
    RunLoop::main().runUntil([&] { return requestsFor("101") == 2; }, kLiveness);
    EXPECT_EQ(2, requestsFor("101"));

    // "Stop" stops the engine and asks for nothing.
    appSettings().reachabilityPin = "0";
    advance(2000);
    setStatus("1");
    ASSERT_EQ(2u, questions_.size());
    int stops = fakeengine::stops();
    questions_[1]->answer(0);
    settle();
    EXPECT_EQ(stops + 1, fakeengine::stops());
    EXPECT_FALSE(LiveStreamManager::shareInstance().isLive());
    advance(1000);
    settle();
    EXPECT_EQ(2, requestsFor("101"));

    // Coming back twice while off Wi-Fi: the second question replaces the
    // first, which gets no answer.
    post(kAppDidBecomeActive);
    ASSERT_EQ(3u, questions_.size());
    post(kAppDidBecomeActive);
    ASSERT_EQ(4u, questions_.size());
    EXPECT_TRUE(questions_[2]->dismissed);
    EXPECT_FALSE(questions_[3]->dismissed);
    EXPECT_EQ(questions_[3].get(), player_->wifiAlert());
}

TEST_F(VideoPlayerTest, TheQuestionIsTheKitsAlertAndItsButtonReplays) {
    VideoPlayer::setQuestionPresenter(nullptr);
    appSettings().reachabilityPin = "1";
    playChannel("101");
    AlertView* alert = AlertView::topAlert();
    ASSERT_NE(nullptr, alert);
    EXPECT_EQ("Notice", alert->title());
    ASSERT_EQ(2, alert->numberOfButtons());
    EXPECT_EQ("Stop", alert->buttonTitleAtIndex(0));
    EXPECT_EQ("Keep watching", alert->buttonTitleAtIndex(1));
    advance(400);
    saveScreen("videoplayer-wifi-question");
    Button* keep = alert->buttonAtIndex(1);
    UIPoint at = keep->convertPointToWindow(UIPoint(keep->frame().width() / 2, keep->frame().height() / 2));
    window->injectClick(at);
    advance(400);
    EXPECT_EQ(nullptr, AlertView::topAlert()) << "answered questions go";
    settle();
    advance(150);
    RunLoop::main().runUntil([&] { return requestsFor("101") == 2; }, kLiveness);
    EXPECT_EQ(2, requestsFor("101")) << "Keep watching plays the channel again";

    // On becoming active off Wi-Fi, a second question replaces the first.
    post(kAppDidBecomeActive);
    AlertView* first = AlertView::topAlert();
    ASSERT_NE(nullptr, first);
    post(kAppDidBecomeActive);
    advance(400);
    EXPECT_EQ(1u, AlertView::alertStack().size());
    EXPECT_NE(nullptr, AlertView::topAlert());
}

// The loading view goes when the new channel's picture is there and
// moves: a playing report alone leaves it (the picture may be seconds
// away), and so does a first picture alone (the player shows it as soon as
// it is decoded, then may hold it while it fills its buffer); a second one
// takes it away. A paused report has no picture to wait for.
TEST_F(VideoPlayerTest, TheLoadingViewStaysUntilThePictureOfTheRequestMoves) {
    struct Case {
        libvlc_state_t state;
        int frames;
        bool hides;
    } cases[] = {{libvlc_Opening, 2, false}, {libvlc_Buffering, 2, false}, {libvlc_Stopped, 2, false},
                 {libvlc_Playing, 0, false}, {libvlc_Playing, 1, false},   {libvlc_Playing, 2, true},
                 {libvlc_Paused, 0, true}};
    for (const Case& c : cases) {
        openChannel("101");
        container_->setLoadingTxt();
        advance(200);
        player_->mediaPlayerStateChanged(c.state);
        for (int i = 0; i < c.frames; ++i) showFrame((uint8_t)(0x80 + i * 0x10));
        advance(250);
        EXPECT_EQ(!c.hides, container_->isLoadingShown()) << c.state << " with " << c.frames << " frames";
        player_->handlePlayer();
        player_->mediaPlayer().waitForQueue();
    }
    // A second report of the same request leaves a new loading view alone.
    container_->setLoadingTxt();
    advance(200);
    player_->mediaPlayerStateChanged(libvlc_Playing);
    showFrame(0x40);
    showFrame(0x50);
    advance(250);
    EXPECT_TRUE(container_->isLoadingShown());
}

// The decoder pads its pictures with rows (64 x 48 for a 64 x 36 video):
// drawn before the player knows the video's size, a picture would stand
// pillarboxed at 4:3 until the size came. The first pictures wait for it
// behind the loading view, and the picture comes at its final size; a
// player that never tells the size gets the picture drawn all the same
// after a few pictures.
TEST_F(VideoPlayerTest, TheFirstPictureComesAtItsFinalSize) {
    struct Case {
        const char* what;
        int unsized;     // pictures before the size is known
        bool sizeComes;  // the player then tells it
        float width;     // the picture's width in the 640 x 360 view
    } cases[] = {{"size known at once", 0, true, 640},
                 {"size known at the third picture", 2, true, 640},
                 {"size never known", VideoPicture::kShapeWaitFrames + 1, false, 480}};
    for (const Case& c : cases) {
        openChannel("101");
        container_->setLoadingTxt();
        advance(200);
        player_->mediaPlayerStateChanged(libvlc_Playing);
        for (int i = 0; i < c.unsized; ++i) {
            if (i + 1 < VideoPicture::kShapeWaitFrames) {
                EXPECT_EQ(640, player_->videoRect().width()) << c.what << ": nothing drawn yet";
                EXPECT_TRUE(container_->isLoadingShown()) << c.what << ", picture " << i + 1;
            }
            showFrame((uint8_t)(0x30 + i * 8), false, 48);
        }
        if (c.sizeComes) {
            showFrame(0x90, true, 48);
            showFrame(0xa0, true, 48);
        }
        advance(250);
        EXPECT_FALSE(container_->isLoadingShown()) << c.what;
        EXPECT_NEAR(c.width, player_->videoRect().width(), 0.5) << c.what;
        EXPECT_NEAR(360, player_->videoRect().height(), 0.5) << c.what;
        if (c.sizeComes) {
            window->render();
            Pixel edge = window->pixelAtPoint(UIPoint(4, 180));
            EXPECT_FALSE(pixelNear(edge, 0, 0, 0, 6)) << c.what << ": black bar at the left " << describe(edge);
        }
        player_->handlePlayer();
        player_->mediaPlayer().waitForQueue();
    }
}

// A picture of another shape than the window (16:9 in 4:3 windows of both
// classes) leaves black bars above and below it: the volume level shows
// inside the picture, near its top, not over the bar or across its edge.
TEST_F(VideoPlayerTest, TheVolumeLevelStaysInsideAPictureWithBars) {
    struct Case {
        const char* name;
        UISize size;
        float pictureTop;
    } cases[] = {{"640x480", UISize(640, 480), 60}, {"1024x768", UISize(1024, 768), 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->resize(c.size);
        player_->setFrame(UIRect(0, 0, c.size.width, c.size.height));
        container_->setFrame(UIRect(0, 0, c.size.width, c.size.height));
        openChannel("101");
        player_->mediaPlayerStateChanged(libvlc_Playing);
        showFrame(0x90);
        showFrame(0xa0);
        advance(400);
        window->render();
        UIRect picture = player_->videoRect();
        ASSERT_NEAR(c.pictureTop, picture.y(), 0.5) << "64 x 36 fitted into the window's width";
        container_->keyDown(SDLK_DOWN);
        saveScreen(std::string("videoplayer-volume-level-") + c.name);
        UIRect box = container_->volumeLevel()->frame();
        ASSERT_TRUE(container_->volumeLevel()->isShowing());
        EXPECT_GE(box.minY(), picture.minY()) << "the box hangs over the picture's top edge";
        EXPECT_LE(box.maxY(), picture.maxY());
        EXPECT_GE(box.minX(), picture.minX());
        EXPECT_LE(box.maxX(), std::min(picture.maxX(), container_->contentView()->frame().x()));
        // On screen: the picture's grey right above the box, not the bar.
        Pixel above = window->pixelAtPoint(UIPoint(box.midX(), box.minY() - 2));
        EXPECT_GT(above.g, 100) << "above the box: " << describe(above);
        player_->handlePlayer();
        player_->mediaPlayer().waitForQueue();
    }
}

// A decoder that stops right after the request's first picture (held
// behind the loading view, as it does not move) is a lost signal as soon
// as one that stops later: signal_lost_ms after that picture, not the
// longer wait for a first picture, so that the replay comes as early.
TEST_F(VideoPlayerTest, AFirstPictureThatNeverMovesIsALostSignalInTime) {
    openChannel("101");
    container_->setLoadingTxt();
    player_->mediaPlayerStateChanged(libvlc_Playing);
    showFrame(0x80);
    int64_t shownAt = appClock().monotonicMs();
    ASSERT_TRUE(container_->isLoadingShown());
    while (!player_->isSignalLost() && appClock().monotonicMs() - shownAt < 20000) {
        repeatFrame();
        advance(500);
    }
    ASSERT_TRUE(player_->isSignalLost());
    EXPECT_LE(appClock().monotonicMs() - shownAt, (int64_t)appSettingCount(appSettings().signalLostMs) + 500);
    EXPECT_TRUE(container_->isSignalLostShown());
}

// No new frame for a few seconds: the signal-lost view, and the channel
// asked for again at 3, 6, 12, ... s (at most 60 s) while active; a
// moving picture ends it once the engine takes stream data in again, a
// pause or the background holds the replays.
TEST_F(VideoPlayerTest, AStoppedPictureShowsSignalLostAndTheChannelIsAskedForAgain) {
    openChannel("101");
    container_->setLoadingTxt();
    player_->mediaPlayerStateChanged(libvlc_Playing);
    showFrame(0x70);
    showFrame(0x80);
    advance(300);
    ASSERT_FALSE(container_->isLoadingShown());
    int asked = requestsFor("101");
    // libVLC shows its last picture again and again: that is no new frame.
    int64_t lostAt = -1;
    for (int i = 0; i < 10 && lostAt < 0; ++i) {
        repeatFrame();
        advance(500);
        if (player_->isSignalLost()) lostAt = appClock().monotonicMs();
    }
    ASSERT_GE(lostAt, 0);
    EXPECT_TRUE(container_->isSignalLostShown()) << "4 s without a new frame";
    EXPECT_EQ("Signal lost, reconnecting\u2026", container_->loadingText());
    EXPECT_TRUE(container_->isSpinning());
    saveScreen("videoplayer-signal-lost");
    // Replays 3, 6, 12, 24, 48, 60, 60 s apart (the check runs every 0.5 s).
    const int gaps[] = {3, 6, 12, 24, 48, 60, 60};
    int64_t last = lostAt;
    for (int i = 0; i < 7; ++i) {
        int64_t end = appClock().monotonicMs() + 61000;
        while (player_->retryCount() == i && appClock().monotonicMs() < end) advance(500);
        ASSERT_EQ(i + 1, player_->retryCount()) << "no replay " << i + 1;
        int64_t now = appClock().monotonicMs();
        EXPECT_NEAR(gaps[i] * 1000, now - last, 500) << "replay " << i + 1;
        last = now;
        EXPECT_TRUE(container_->isSignalLostShown());
        // Through the ordinary play path: the engine is asked, the media
        // opened again.
        settle();
        advance(150);
        RunLoop::main().runUntil([&] { return requestsFor("101") > asked; }, kLiveness);
        EXPECT_EQ(++asked, requestsFor("101")) << "replay " << i + 1;
        settle();
        advance(300);
        player_->mediaPlayer().waitForQueue();
    }
    // A replay that only gets what the engine still held: pictures move,
    // but the engine takes no stream data in. The view stays.
    player_->handlePlayer();
    player_->mediaPlayer().waitForQueue();
    RunLoop::main().runUntil([] { return false; }, 0.3);
    player_->mediaPlayerStateChanged(libvlc_Playing);
    for (int i = 0; i < 6; ++i) {
        showFrame((uint8_t)(0x20 + i * 8));
        advance(500);
        RunLoop::main().runUntil([] { return false; }, 0.2);
    }
    EXPECT_TRUE(container_->isSignalLostShown()) << "the engine's old buffer looked like the signal";
    EXPECT_FALSE(player_->hasDataSinceLoss());
    // Stream data comes in again: the view goes and the count starts again.
    fakeengine::setSpeedIn(180000);
    for (int i = 0; i < 20 && container_->isLoadingShown(); ++i) {
        showFrame((uint8_t)(0x80 + i * 4));
        advance(500);
        RunLoop::main().runUntil([&] { return player_->hasDataSinceLoss(); }, 0.5);
    }
    advance(300);
    EXPECT_TRUE(player_->hasDataSinceLoss());
    EXPECT_FALSE(container_->isLoadingShown());
    EXPECT_FALSE(player_->isSignalLost());

    // An error report is a loss at once; a pause holds the replays.
    player_->mediaPlayerStateChanged(libvlc_Error);
    EXPECT_TRUE(container_->isSignalLostShown());
    player_->pause();
    asked = requestsFor("101");
    advance(10000);
    settle();
    EXPECT_EQ(asked, requestsFor("101")) << "a paused player was asked to play";
}

// The engine does not switch (a refusal, or no engine at all): nothing is
// opened, so the old stream cannot play under the new channel's name, and
// the loading view says why instead of spinning; the next good switch plays.
TEST_F(VideoPlayerTest, AFailedSwitchShowsTheFailureAndOpensNothing) {
    const std::string failure = localizedMessage("connectError");
    ASSERT_FALSE(failure.empty());
    struct Case {
        const char* what;
        int status;  // the engine's answer; 0: no engine answers
        bool plays;
    } cases[] = {
        {"refused", 503, false},
        {"switched", 200, true},
        {"no engine", 0, false},
    };
    int opened = 0;
    for (const Case& c : cases) {
        Json::Value channel;
        channel["name"] = std::string("Channel ") + c.what;
        CommonDatas::shareInstance().setCurrentOnLivePro(channel);
        if (c.status == 0) {
            LiveStreamManager::shareInstance().stopStream(nullptr);
            settle();
            fakeengine::reset();
            CommonDatas::shareInstance().setUga7m("");  // the engine cannot start
        } else {
            fakeengine::setAnswerStatus(c.status);
        }
        container_->setLoadingTxt();
        player_->playWithUrl("101");
        settle();
        advance(150);
        // The answer comes on the request's thread; a success opens the
        // media 0.25 s later on the test clock.
        auto decided = [&] {
            return container_->loadingText() == failure || player_->mediaPlayer().mediaCount() > opened;
        };
        for (int i = 0; i < 600 && !decided(); ++i) {
            RunLoop::main().runUntil(decided, 0.05);
            advance(50);
        }
        EXPECT_TRUE(decided()) << c.what;
        EXPECT_EQ(player_->mediaPlayer().mediaCount(), opened + (c.plays ? 1 : 0)) << c.what;
        EXPECT_EQ(container_->loadingText(), c.plays ? channel["name"].asString() : failure) << c.what;
        EXPECT_EQ(container_->isSpinning(), c.plays) << c.what;
        advance(300);
        EXPECT_TRUE(container_->isLoadingShown()) << c.what;
        if (!c.plays)
            saveScreen(std::string("player-switch-failed-") + (c.status == 0 ? "noengine" : "refused"));
        opened = player_->mediaPlayer().mediaCount();
    }
}

TEST_F(VideoPlayerTest, ThePictureKeepsTheVideosAspectOnBlack) {
    std::string clip = ::testing::TempDir() + "tavik-videoplayer-" + std::to_string(getpid()) + ".ts";
    // 16:9 flat colour with a white square in the middle and a red band
    // along the bottom (the decoder pads its pictures with rows: the whole
    // video must show, not stretched and cut).
    runCommand(
        "ffmpeg -hide_banner -loglevel error -y -f lavfi -i color=c=0x3060C0:s=320x180:r=25 -vf "
        "drawbox=x=140:y=70:w=40:h=40:color=white:t=fill,drawbox=x=0:y=170:w=320:h=10:color=red:t=fill "
        "-t 3 -c:v mpeg2video -q:v 2 -f mpegts '" +
        clip + "'");
    ASSERT_EQ(0, access(clip.c_str(), R_OK));
    // A square window: bars above and below.
    window->rootView()->setFrame(UIRect(0, 0, 640, 360));
    container_->removeFromSuperview();
    player_->setFrame(UIRect(0, 0, 360, 360));
    player_->mediaPlayer().openMedia("file://" + clip, VideoPlayer::onLiveOptions());
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            window->render();
            return player_->framesShown() >= 5 && player_->videoRect().height() < 300;
        },
        kLiveness));
    saveScreen("videoplayer-aspect");
    UIRect r = player_->videoRect();
    EXPECT_NEAR(0, r.x(), 0.5);
    EXPECT_NEAR(360, r.width(), 0.5);
    EXPECT_NEAR(202.5, r.height(), 0.5) << "320x180 fitted into 360 wide";
    EXPECT_NEAR((360 - 202.5) / 2, r.y(), 0.5);
    Pixel bar = window->pixelAtPoint(UIPoint(180, 30));
    Pixel video = window->pixelAtPoint(UIPoint(40, 180));
    Pixel square = window->pixelAtPoint(UIPoint(180, 180));
    Pixel below = window->pixelAtPoint(UIPoint(180, 340));
    EXPECT_TRUE(pixelNear(bar, 0, 0, 0, 6)) << describe(bar);
    EXPECT_TRUE(pixelNear(below, 0, 0, 0, 6)) << describe(below);
    EXPECT_TRUE(pixelNear(video, 0x30, 0x60, 0xC0, 14)) << describe(video);
    EXPECT_TRUE(pixelNear(square, 255, 255, 255, 20)) << describe(square);
    // The band: 10 of 180 rows, 11.25 points at the bottom of the picture.
    Pixel band = window->pixelAtPoint(UIPoint(40, r.maxY() - 4));
    Pixel aboveBand = window->pixelAtPoint(UIPoint(40, r.maxY() - 16));
    EXPECT_TRUE(pixelNear(band, 255, 0, 0, 40)) << "the video's last rows: " << describe(band);
    EXPECT_TRUE(pixelNear(aboveBand, 0x30, 0x60, 0xC0, 20)) << describe(aboveBand);
    player_->handlePlayer();
    player_->mediaPlayer().waitForQueue();
    unlink(clip.c_str());
}

}  // namespace
