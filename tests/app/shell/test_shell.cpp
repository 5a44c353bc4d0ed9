// The application shell against the simulated operator: first-run tips,
// the loading screen, the logon outcomes (video screens, error alert,
// upgrade prompt asked again on return), the life cycle with its
// keep-alive, the settings rows and the share page. Renders go to
// screens/ beside the test binary.
#include <SDL2/SDL_keycode.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "../ui/layoutcheck.h"
#include "appdelegate.h"
#include "commondatas.h"
#include "commonuiparams.h"
#include "keychain.h"
#include "maincontroller.h"
#include "notificationcenter.h"
#include "operatorfixture.h"
#include "reminderstore.h"
#include "resourceimages.h"
#include "runcommand.h"
#include "settingview.h"
#include "sharedview.h"
#include "sharingclient.h"
#include "testfiles.h"
#include "uitest.h"
#include "userdefaults.h"
#include "usertips.h"
#include "welcomeview.h"
#include "zpalertview.h"
#include "zpstringformat.h"

namespace {

// Stands in for the shared SharingClient in the settings test. It keeps what each share() was
// given and answers through the callback before share() returns, so a test can check the recorded
// call straight after the click, without running the loop.
class RecordingSharer : public SharingClient {
public:
    void registerApp(const std::string&) override {}
    void connectPlatform(const std::string&, const std::string&) override {}
    // One call adds one entry to both vectors, so types[i] and contents[i] describe the same
    // share. The entries are stored before the callback runs.
    void share(int type, const ShareContent& content, const Result& result) override {
        types.push_back(type);
        contents.push_back(content);
        result(state, code, "scripted");
    }
    bool handleOpenURL(const std::string&) override { return false; }
    std::vector<int> types;
    std::vector<ShareContent> contents;
    // The answer given to each share, a success unless a test changes it beforehand.
    int state = kStateSuccess;
    int code = 0;
};

// Gives each test a fresh window and delegate on top of the simulated operator. Nothing is
// launched in SetUp, so a test can first set the tips flag, the logon variant or the window size,
// then call launch().
class ShellTest : public OperatorFixture {
protected:
    void SetUp() override {
        OperatorFixture::SetUp();
        // Pins the layout class so that it does not follow the window. The test that goes through
        // window sizes sets this back to "auto".
        appSettings().uiIdiom = "pad";
        installGeneratedImages();
        window.reset(new Window(UISize(1024, 768), 1));
        app.reset(new AppDelegate(window.get()));
        // UserDefaults is shared by the whole process, so both keys are dropped here: a test
        // starts as a first run with no remembered channel. Tests about later runs set the flag
        // again before launch().
        UserDefaults::standard().removeObject("GestureTipsImages");
        UserDefaults::standard().removeObject("Local_LATESTLIVEPRO");
    }
    void TearDown() override {
        // The delegate was built on the raw window pointer, so it goes first. Views waiting for
        // removal are flushed once both are gone. The shared hooks are cleared here too, which
        // also covers a test that an ASSERT ended early, and the base fixture is torn down last.
        app.reset();
        window.reset();
        ViewTree::flushRemoved();
        SharingClient::setShared(nullptr);
        MainController::setVideoScreensFactory(nullptr);
        OperatorFixture::TearDown();
    }
    // Starts the application and records its logon outcomes. The hook is set only after
    // didFinishLaunchingWithOptions() returns, so outcomes holds what is reported from then on.
    // Returns null when there is no main controller, which the callers that go on to use it must
    // allow for.
    MainController* launch() {
        app->didFinishLaunchingWithOptions(Json::Value());
        MainController* main = app->mainController();
        if (main) main->onLogonOutcome = [this](int code) { outcomes.push_back(code); };
        return main;
    }
    // Renders before writing the picture, so it also brings the pixels up to date: several tests
    // call pixelAtPoint() right after save() and rely on that.
    void save(const std::string& name) {
        window->render();
        EXPECT_TRUE(window->savePng(screensDir() + "/" + name + ".png"));
    }
    bool waitOutcome() { return waitFor([&] { return !outcomes.empty() || manager_guideDone(); }); }
    // Takes the armed ready timer of the init data manager as the sign that the start-up data has
    // arrived. The outcome itself comes later, so tests that want it advance the clock by another
    // 1500 ms. False while there is no main controller.
    bool manager_guideDone() {
        MainController* main = app->mainController();
        return main && main->initDataManager()->isReadyTimerArmed();
    }
    // Searches depth first, a view before its subviews, and returns the first label whose whole
    // text is equal; part of a text does not match. The view passed in must not be null, and the
    // result is null when nothing matches.
    static Label* findLabel(View* v, const std::string& text) {
        Label* l = dynamic_cast<Label*>(v);
        if (l && l->text() == text) return l;
        for (View* s : v->subviews())
            if (Label* found = findLabel(s, text)) return found;
        return nullptr;
    }
    static bool hasText(View* v, const std::string& text) {
        Label* l = dynamic_cast<Label*>(v);
        if (l && l->text() == text) return true;
        for (View* s : v->subviews())
            if (hasText(s, text)) return true;
        return false;
    }
    // Injected clicks take window coordinates, so the middle is worked out in the view's own space
    // and then converted. A 60 by 40 view gives the local point (30, 20), wherever its parents put
    // it.
    UIPoint centreOf(View* v) { return v->convertPointToWindow(UIPoint(v->frame().width() / 2, v->frame().height() / 2)); }

    // Declared before app, so that even without TearDown the members would be destroyed in the
    // safe order: the delegate first, then the window it points to.
    std::unique_ptr<Window> window;
    std::unique_ptr<AppDelegate> app;
    // Logon outcome codes in the order they came: 0 brings the video screens, 1 the error alert, 2
    // the upgrade prompt. A test that launches more than once must clear it in between.
    std::vector<int> outcomes;
};

TEST_F(ShellTest, FirstRunShowsTipsOnceAndLogsOnOnlyAfterTheEnterButton) {
    MainController* main = launch();
    ASSERT_NE(nullptr, main);
    UserTips* tips = main->userTipsView();
    ASSERT_NE(nullptr, tips);
    EXPECT_TRUE(UserDefaults::standard().boolForKey("GestureTipsImages")) << "stored before the tips close";
    EXPECT_EQ(nullptr, main->gifImage());
    // The logon is held back while the tips are up. The empty outcomes list, checked again after
    // the paging, shows that turning pages does not start it either.
    EXPECT_FALSE(manager_guideDone());
    save("shell_tips_page1");
    // Page dots follow the pages (wheel steps page by page).
    EXPECT_EQ(0, tips->selectedIndex());
    for (int page = 1; page <= 3; ++page) {
        // One wheel step turns one page, and the 400 ms give the scroll time to settle before the
        // next step.
        window->injectWheel(UIPoint(500, 300), 0, -1);
        advance(400);
        EXPECT_EQ(page, tips->selectedIndex());
    }
    // Finds the middle of the fourth dot. Four dots of 7 with three gaps of 20 are 88 wide, so the
    // row starts at (1024 - 88) / 2 = 468. The fourth dot starts 3 * 27 = 81 further on, at 549,
    // and 3 more gives x = 552. The row lies 20 above the bottom edge, so y = 768 - 20 + 3 = 751.
    Pixel dot = window->pixelAtPoint(UIPoint((1024 - 4 * 7 - 3 * 20) / 2.0f + 3 * 27 + 3, 768 - 20 + 3));
    window->render();
    dot = window->pixelAtPoint(UIPoint((1024 - 4 * 7 - 3 * 20) / 2.0f + 3 * 27 + 3, 768 - 20 + 3));
    EXPECT_TRUE(pixelNear(dot, 168, 168, 168, 4)) << describe(dot);
    save("shell_tips_last_page");
    EXPECT_TRUE(outcomes.empty());
    window->injectClick(centreOf(tips->enterBtn()));
    ASSERT_NE(nullptr, main->gifImage()) << "loading screen after the tips";
    // The tips are taken away in queued work, not in the click itself, so the loop must run before
    // userTipsView() is null. The local tips pointer must not be used after this.
    loop().runPending();
    EXPECT_EQ(nullptr, main->userTipsView());
    ASSERT_TRUE(waitFor([&] { return manager_guideDone(); }));
    advance(1500);
    // The whole list is compared, so a second report of the same logon would fail here as well.
    ASSERT_EQ((std::vector<int>{0}), outcomes);
    ASSERT_NE(nullptr, main->videoPlayer());
    // Long enough for the cross-over to end: the loading screen is gone and the player stands at
    // full opacity.
    advance(2100);
    EXPECT_EQ(nullptr, main->gifImage()) << "the loading screen fades out and goes";
    EXPECT_EQ(1, main->videoPlayer()->alpha());
}

TEST_F(ShellTest, LaterRunsAnimateTheLoadingFramesAndLogOnAtOnce) {
    UserDefaults::standard().setBool("GestureTipsImages", true);
    MainController* main = launch();
    EXPECT_EQ(nullptr, main->userTipsView());
    WelcomeView* welcome = main->gifImage();
    ASSERT_NE(nullptr, welcome);
    EXPECT_EQ(UISize(60, 60), welcome->gifView()->frame().size);
    EXPECT_EQ("v" + CommonDatas::shareInstance().version(), welcome->vlabel()->text());
    // A frame lasts 60 ms, so the first 60 ms bring the count to 1. Another 17 * 60 = 1020 ms make
    // 18 steps in all, and the count wraps to 0.
    advance(60);
    EXPECT_EQ(1, welcome->count());
    advance(17 * 60);
    EXPECT_EQ(0, welcome->count()) << "18 frames, then round again";
    save("shell_loading");
    ASSERT_TRUE(waitFor([&] { return manager_guideDone(); }));
}

TEST_F(ShellTest, LogonFailureShowsOneAlertAndUpgradeIsAskedAgainOnReturn) {
    UserDefaults::standard().setBool("GestureTipsImages", true);
    // The variant has to be set before launch(), because with the tips flag stored the logon
    // starts at once.
    logon().setVariant(SimLogon::LOGON_FAIL);
    MainController* main = launch();
    ASSERT_TRUE(waitFor([&] { return !outcomes.empty(); }));
    EXPECT_EQ(1, outcomes[0]);
    ZPAlertView* alert = dynamic_cast<ZPAlertView*>(AlertView::topAlert());
    ASSERT_NE(nullptr, alert);
    EXPECT_EQ(1u, AlertView::alertStack().size());
    EXPECT_EQ(1, alert->numberOfButtons());
    EXPECT_TRUE(main->gifImage()->isAnimating()) << "the loading animation goes on";
    advance(300);
    save("shell_logon_failed");
    // The alert's light box over the dark loading screen.
    EXPECT_TRUE(pixelNear(window->pixelAtPoint(UIPoint(400, 340)), 247, 247, 247, 4));
    EXPECT_TRUE(pixelNear(window->pixelAtPoint(UIPoint(620, 430)), 247, 247, 247, 4));
    // Closed before the second run, so that topAlert() there can only mean the upgrade prompt.
    alert->dismissWithClickedButtonIndex(0, false);
    loop().runPending();

    // A new run that must upgrade: the prompt opens the links; it comes
    // back on every return to the active state.
    app.reset();
    window.reset(new Window(UISize(1024, 768), 1));
    app.reset(new AppDelegate(window.get()));
    // Without this the wait below would end at once on the 1 left by the first run.
    outcomes.clear();
    logon().setVariant(SimLogon::LOGON_UPGRADE);
    logon().setUpgradeUrls("http://127.0.0.1:1/a,http://127.0.0.1:2/b");
    main = launch();
    std::vector<std::string> opened;
    // Replaces the opening of the links with a recorder. It must be in place before the prompt's
    // button is pressed; the hook gets both addresses as one string, still joined by the comma.
    main->openUpdateUrls = [&](const std::string& urls) { opened.push_back(urls); };
    ASSERT_TRUE(waitFor([&] { return !outcomes.empty(); }));
    EXPECT_EQ(2, outcomes[0]);
    AlertView* prompt = AlertView::topAlert();
    ASSERT_NE(nullptr, prompt);
    // No button counts as cancel, so the prompt offers no way out but the upgrade.
    EXPECT_EQ(-1, prompt->cancelButtonIndex());
    advance(300);
    save("shell_upgrade_prompt");
    EXPECT_TRUE(pixelNear(window->pixelAtPoint(UIPoint(400, 340)), 247, 247, 247, 4));
    window->injectClick(centreOf(prompt->buttonAtIndex(0)));
    EXPECT_EQ((std::vector<std::string>{"http://127.0.0.1:1/a,http://127.0.0.1:2/b"}), opened);
    // The links are handed over during the click, while the prompt leaves in queued work, so the
    // loop runs before the stack is checked.
    loop().runPending();
    EXPECT_EQ(nullptr, AlertView::topAlert());
    app->handleWindowEvent(Window::Minimized);
    app->handleWindowEvent(Window::Restored);
    EXPECT_NE(nullptr, AlertView::topAlert()) << "asked again on becoming active";
}

TEST_F(ShellTest, MinimiseAndRestoreRunTheLifeCycleWithOneKeepAlive) {
    UserDefaults::standard().setBool("GestureTipsImages", true);
    launch();
    std::vector<std::string> seen;
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // Records the five life cycle notifications in the order they are posted. The name is captured
    // by value because it changes with each turn of the loop, while seen is captured by reference.
    for (const char* name : {kAppWillResignActive, kAppDidEnterBackground, kAppWillEnterForeground, kAppDidBecomeActive,
                             kAppWillTerminate})
        center.addObserver(this, name, nullptr, [&seen, name](const Notification&) { seen.push_back(name); });
    // Going to the background stores the current channel, so there must be one. Its genre is
    // written as "category" and the whole object as "live", which is checked below.
    Json::Value live;
    live["channelId"] = "7";
    live["genre"] = "News";
    live["name"] = "Seven";
    CommonDatas::shareInstance().setCurrentOnLivePro(live);
    app->handleWindowEvent(Window::Minimized);
    app->handleWindowEvent(Window::Minimized);  // already in the background: nothing
    EXPECT_TRUE(app->keepAlive().isRunning());
    // The keep-alive thread starts on its own time, so its count is waited for. It stays at one
    // although the window was minimised twice.
    ASSERT_TRUE(waitFor([] { return KeepAlive::liveThreads() == 1; }));
    Json::Value stored = UserDefaults::standard().objectForKey("Local_LATESTLIVEPRO");
    EXPECT_EQ("News", stored["category"].asString());
    EXPECT_EQ("7", stored["live"]["channelId"].asString());
    app->handleWindowEvent(Window::Restored);
    EXPECT_FALSE(app->keepAlive().isRunning());
    // Checked without waiting: the thread must have ended by the time the restore handler returns.
    EXPECT_EQ(0, KeepAlive::liveThreads());
    app->handleWindowEvent(Window::CloseRequested);
    EXPECT_TRUE(window->quitRequested());
    // Minimising posts the first two and restoring the next two. Closing while active posts resign
    // and terminate with no background step between, and the second minimise adds nothing.
    EXPECT_EQ((std::vector<std::string>{kAppWillResignActive, kAppDidEnterBackground, kAppWillEnterForeground,
                                         kAppDidBecomeActive, kAppWillResignActive, kAppWillTerminate}),
              seen);
    // The observers write into the local vector, so they must be gone before it leaves scope;
    // TearDown still destroys the delegate after that.
    center.removeObserver(this);
}

TEST_F(ShellTest, DueRemindersReachTheRunningApplication) {
    UserDefaults::standard().setBool("GestureTipsImages", true);
    launch();
    std::vector<std::string> got;
    app->reminderWhileRunning = [&got](const Json::Value& info, const std::string& body) -> AlertView* {
        got.push_back(info["liveProgram_ID"].asString() + ": " + body);
        return nullptr;
    };
    LocalNotification n;
    n.fireDateMs = m_clock.wallMs() + 60000;
    n.alertBody = "starts soon";
    n.userInfo["liveProgram_ID"] = "news1";
    ASSERT_TRUE(ReminderStore::shared().scheduleLocalNotification(n));
    // Advances exactly to the fire time: a reminder is due at that moment, not just after it, and
    // is delivered once.
    advance(60000);
    EXPECT_EQ(std::vector<std::string>{"news1: starts soon"}, got);
    // Without screens to take it, it waits for the start-channel choice.
    app->reminderWhileRunning = nullptr;
    // The same notification is scheduled again with a new time, so the user info looked for below
    // is still "news1".
    n.fireDateMs = m_clock.wallMs() + 1000;
    ASSERT_TRUE(ReminderStore::shared().scheduleLocalNotification(n));
    advance(1000);
    EXPECT_EQ("news1", CommonDatas::shareInstance().localNotificationUserInfo()["liveProgram_ID"].asString());
}

// The tips and the settings page at window sizes of both classes (the
// class from the window's width): nothing shown leaves the window or lies
// over something else, each tip names its keys under its picture, the
// enter button is centred under the last one, the QR code shows whole; a
// resize lays the tips out again on the same page.
TEST_F(ShellTest, TipsAndSettingsFitWindowsOfBothClasses) {
    // Undoes the "pad" of SetUp, so that the class is taken from the window.
    appSettings().uiIdiom = "auto";
    const UISize kSizes[] = {UISize(640, 360), UISize(667, 375),  UISize(780, 560),
                             UISize(800, 600), UISize(1024, 768), UISize(1440, 900)};
    for (UISize size : kSizes) {
        std::string name = std::to_string((int)size.width) + "x" + std::to_string((int)size.height);
        SCOPED_TRACE(name);
        app.reset();
        window.reset(new Window(size, 1));
        app.reset(new AppDelegate(window.get()));
        UserDefaults::standard().removeObject("GestureTipsImages");
        // These parameters are shared and outlive the window, so they are set up again for each
        // size before the class is checked and the screens are built.
        CommonUIParams::shareInstance().startGlobalInitialize();
        CommonUIParams::shareInstance().handleFontSize();
        // Both sides must reach their minimum: a window that is wide but too low is not of the pad
        // class.
        EXPECT_EQ(size.width >= kPadMinWidth && size.height >= kPadMinHeight, isPad());
        MainController* main = launch();
        ASSERT_NE(nullptr, main);
        UserTips* tips = main->userTipsView();
        ASSERT_NE(nullptr, tips);
        // Every page: its picture and, under it, the line naming the keys,
        // whole in the window and drawn.
        const char* const kKeys[] = {"tipPanelKeys", "tipChannelKeys", "tipVolumeKeys", "tipFullscreenKeys"};
        for (int page = 0; page < 4; ++page) {
            SCOPED_TRACE(page);
            // Page 0 is there from the launch, so the key is pressed from page 1 on. The index
            // must change with the key press itself; the 100 ms after it are for the picture.
            if (page > 0) window->injectKeyDown(SDLK_RIGHT);
            EXPECT_EQ(page, tips->selectedIndex()) << "keys turn the pages";
            advance(100);
            save("size_" + name + (page == 3 ? "_tips" : "_tips_page" + std::to_string(page)));
            EXPECT_EQ("", layoutcheck::join(layoutcheck::faults(window->rootView(), size)));
            Label* keys = findLabel(tips, localizedLabel(kKeys[page]));
            ASSERT_NE(nullptr, keys);
            UIRect r = layoutcheck::rectInWindow(keys);
            EXPECT_TRUE(layoutcheck::within(r, UIRect(0, 0, size.width, size.height)));
            // Checked apart from the bounds, since a label cut short can still lie wholly inside
            // the window.
            EXPECT_FALSE(keys->currentLayout().truncated) << keys->text();
            // Counts pixels with all three channels below 120 inside the label's rectangle. A
            // label can have a correct frame and still be hidden or blank; more than 30 dark
            // pixels show that text was really painted. It reads the frame rendered by save()
            // above.
            int dark = 0;
            for (float y = r.minY(); y < r.maxY(); y += 1)
                for (float x = std::max(0.0f, r.minX()); x < std::min(size.width, r.maxX()); x += 1) {
                    Pixel p = window->pixelAtPoint(UIPoint(x, y));
                    if (p.r < 120 && p.g < 120 && p.b < 120) ++dark;
                }
            EXPECT_GT(dark, 30) << "the keys' line is not drawn";
            if (page == 3) {
                // The enter button, in both classes, centred under the
                // last page's line, above the page dots.
                UIRect button = layoutcheck::rectInWindow(tips->enterBtn());
                EXPECT_NEAR(r.midX(), button.midX(), 1) << "the button is not centred under its line";
                EXPECT_GE(button.minY(), r.maxY()) << "the button is not under its line";
                EXPECT_LT(button.maxY(), size.height - 20) << "the button is not above the page dots";
            }
        }
        // Resized (taller and wider): the last page again, laid out anew.
        UISize bigger(size.width + 100, size.height + 100);
        window->resize(bigger);
        window->render();
        // Fetched again because a resize may build the tips anew, which would leave the old
        // pointer stale.
        tips = main->userTipsView();
        ASSERT_NE(nullptr, tips);
        EXPECT_EQ(3, tips->selectedIndex());
        // The offset must follow the new width. From 640 to 740 wide the last page moves from 1920
        // to 2220; the old offset would show parts of two pages.
        EXPECT_EQ(bigger.width * 3, tips->picScrollView()->contentOffset().x);
        save("size_" + name + "_tips_resized");
        EXPECT_EQ("", layoutcheck::join(layoutcheck::faults(window->rootView(), bigger)));
        // Back to the size under test, since the settings page below is placed by it.
        window->resize(size);
        window->injectKeyDown(SDLK_RETURN);  // the last page: enter
        EXPECT_NE(nullptr, main->gifImage()) << "Enter on the last page enters";
        loop().runPending();
        EXPECT_EQ(nullptr, main->userTipsView());

        // The settings page where the panel puts it: the panel's right
        // half less the menu column.
        View* cover = new View(UIRect(0, 0, size.width, size.height));
        cover->setBackgroundColor(UIColor::rgb255(40, 120, 80));
        window->rootView()->addSubview(cover);
        // The menu column takes a sixth of the half window in the pad class and a fifth otherwise.
        // With the fifth, a 640 wide window gives 320 / 5 = 64, leaving 256 for the settings.
        float menu = size.width / 2 / (isPad() ? 6 : 5);
        SettingView* settings = new SettingView(UIRect(size.width / 2, 0, size.width / 2 - menu, size.height),
                                                [this] { return window->rootView(); });
        cover->addSubview(settings);
        window->render();
        save("size_" + name + "_settings");
        EXPECT_EQ("", layoutcheck::join(layoutcheck::faults(cover, size)));
        cover->removeFromSuperview();
        loop().runPending();
    }
}

// An address is either turned into a complete link or refused with an empty one. Refused are signs
// that would change the link's structure or add a recipient, such as ?, & and the comma, and also
// quotes, spaces, and a host that is missing or has no dot. In the subject a space becomes %20 and
// each byte outside ASCII its own %XX.
TEST_F(ShellTest, FeedbackLinksTakeOnePlainAddressOnly) {
    struct Case {
        const char* address;
        const char* subject;
        const char* link;
    } cases[] = {
        {"help@tavik.example", "Tavik feedback", "mailto:help@tavik.example?cc=&bcc=&subject=Tavik%20feedback&body="},
        {"a.b+c@x-y.example", "\xE5\x8F\x8D\xE9\xA6\x88", "mailto:a.b+c@x-y.example?cc=&bcc=&subject=%E5%8F%8D%E9%A6%88&body="},
        {"a@b.c?bcc=x@evil.example", "s", ""},
        {"a@b.c,d@e.f", "s", ""},
        {"a@b.c&body=x", "s", ""},
        {"\"quoted\"@b.c", "s", ""},
        {"a b@c.d", "s", ""},
        {"nohost@", "s", ""},
        {"a@localhost", "s", ""},
        {"", "s", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.link, feedbackMailLink(c.address, c.subject)) << c.address;
}

TEST_F(ShellTest, SettingsToggleWifiSaveTheQrCodeAndShare) {
    window->rootView()->setBackgroundColor(UIColor::black());
    View* panel = new View(UIRect(0, 0, 512, 768));
    window->rootView()->addSubview(panel);
    // The width a 1024 window leaves in the pad class: 512 less a sixth of it, about 85, is 427.
    SettingView* settings = new SettingView(UIRect(0, 0, 427, 768), [this] { return window->rootView(); });
    panel->addSubview(settings);
    window->render();
    // Three plain rows, then the QR code's row, as tall as the page is wide.
    EXPECT_EQ((std::vector<float>{44, 44, 44, 427}), settings->settingTableHeights());
    // Wi-Fi switch, twice: back where it was, stored as a boolean.
    bool first = CommonDatas::shareInstance().isWifiNotiOn();
    ASSERT_NE(nullptr, settings->wifiButton());
    window->injectClick(centreOf(settings->wifiButton()));
    EXPECT_EQ(!first, CommonDatas::shareInstance().isWifiNotiOn());
    EXPECT_TRUE(UserDefaults::standard().objectForKey("Local_WifiNotificate").isBool());
    window->injectClick(centreOf(settings->wifiButton()));
    EXPECT_EQ(first, UserDefaults::standard().boolForKey("Local_WifiNotificate"));
    save("shell_settings");

    // The QR code, saved into the pictures folder that xdg-user-dir names.
    std::string pictures = m_dir + "/pics";
    runCommand("mkdir -p " + shellQuote(m_dir + "/config") + " " + shellQuote(pictures));
    std::string dirs = "XDG_PICTURES_DIR=\"" + pictures + "\"\n";
    FILE* f = fopen((m_dir + "/config/user-dirs.dirs").c_str(), "w");
    ASSERT_NE(nullptr, f);
    fputs(dirs.c_str(), f);
    // Closed before picturesFolder() is asked, so that the buffered line is really in the file.
    fclose(f);
    EXPECT_EQ(pictures, picturesFolder());
    window->injectClick(centreOf(settings->qrCode()));
    ZPAlertView* ask = dynamic_cast<ZPAlertView*>(AlertView::topAlert());
    ASSERT_NE(nullptr, ask);
    EXPECT_EQ("saveQR", ask->identify);
    advance(300);
    window->injectClick(centreOf(ask->buttonAtIndex(0)));  // cancel
    EXPECT_TRUE(readFile(pictures + "/tavik-qr.png").empty());
    // Lets the cancelled alert go before the code is clicked again, so that the next topAlert() is
    // the new question.
    loop().runPending();
    window->injectClick(centreOf(settings->qrCode()));
    advance(300);
    window->injectClick(centreOf(AlertView::topAlert()->buttonAtIndex(1)));
    EXPECT_FALSE(readFile(pictures + "/tavik-qr.png").empty());
    // The message names the folder.
    std::string said =
        ZPStringFormat::formatStringWithArgs(localizedMessage("saveSuccessFolder"), {pictures});
    // Makes sure that the message template has a place for the folder. Without it, a text that
    // never names the folder would still pass the next check.
    EXPECT_NE(said.find(pictures), std::string::npos);
    EXPECT_TRUE(hasText(window->rootView(), said)) << said;
    save("shell_settings_qr_saved");
    // Reads the saved picture with a real decoder, so the test needs zbarimg installed. With --raw
    // it prints only the content and a line end, hence the "\n" in the comparison.
    std::string decoded = runCommand("zbarimg --raw -q " + shellQuote(pictures + "/tavik-qr.png"));
    EXPECT_EQ(appSettings().downloadPageUrl + "\n", decoded);
    // A file where the pictures folder should be (a fault that holds for
    // root, unlike a folder without write permission): the save-failed alert.
    runCommand("rm -rf " + shellQuote(pictures) + " && touch " + shellQuote(pictures));
    loop().runPending();
    // Called directly, without the question, to check the returned value as well as the alert.
    EXPECT_FALSE(settings->saveQrToPictures());
    ZPAlertView* failed = dynamic_cast<ZPAlertView*>(AlertView::topAlert());
    ASSERT_NE(nullptr, failed);
    EXPECT_EQ(localizedMessage("saveFailed"), failed->title());
    EXPECT_EQ(localizedMessage("openPhotoAccess"), failed->message());
    failed->dismissWithClickedButtonIndex(0, false);
    runCommand("rm -f " + shellQuote(pictures) + " && mkdir " + shellQuote(pictures));
    loop().runPending();

    // The share page slides in; sharing to the timeline sends the text as its title.
    RecordingSharer sharer;
    // Only a pointer to a local object is handed over, so it must be taken back before the test
    // ends. That happens below, and in TearDown if an ASSERT leaves early.
    SharingClient::setShared(&sharer);
    Json::Value live;
    live["channelId"] = "1";
    live["name"] = "One";
    live["genre"] = "News";
    CommonDatas::shareInstance().setCurrentOnLivePro(live);
    settings->openSharePage();
    advance(300);
    SharedView* page = settings->sharePage();
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(0, settings->presentation().alpha);
    save("shell_share_page");
    window->render();
    TableViewCell* timeline = page->shareTableView()->cellForRowAtIndexPath(IndexPath(0, 0));
    ASSERT_NE(nullptr, timeline);
    window->injectClick(centreOf(timeline));
    ASSERT_EQ(1u, sharer.types.size());
    EXPECT_EQ(SharingClient::kShareTypeTimeline, sharer.types[0]);
    // On the timeline the text travels as the title and the content stays empty.
    EXPECT_EQ("", sharer.contents[0].content);
    EXPECT_EQ(SharedView::shareText(), sharer.contents[0].title);
    EXPECT_EQ(appSettings().downloadPageUrl, sharer.contents[0].url);
    EXPECT_EQ(2, sharer.contents[0].mediaType);
    // The desktop client: not supported.
    SharingClient::setShared(nullptr);
    page->startToSharetype(SharingClient::kShareTypeChat, "x", "", 2, "");
    loop().runPending();
    save("shell_share_not_supported");
    // Back: the settings return at full opacity.
    window->injectClick(centreOf(page->backBtn()));
    advance(400);
    EXPECT_EQ(1, settings->alpha());
    EXPECT_EQ(0, settings->frame().x());
}

// Store folders that are link loops used to bring the first-run tips and a
// new device id at every launch, with no word but a log line. Now one
// alert says that settings cannot be kept, however many stores fail and
// however often they are written; nothing else changes: the tips, then the
// logon and the channels.
TEST_F(ShellTest, StoresThatCannotBeUsedAreSaidOnceAndPlayingGoesOn) {
    auto folderOf = [](const std::string& path) { return path.substr(0, path.rfind('/')); };
    const std::string settings = folderOf(UserDefaults::standard().path());
    const std::string data = folderOf(ReminderStore::shared().path());
    const std::string keychain = Keychain::standard().folder();
    // These paths go into rm -rf below, so an empty one must stop the test here.
    ASSERT_FALSE(settings.empty());
    // The keychain lies inside the data folder. A loop in place of the data folder therefore takes
    // the keychain with it, which is why the third case does not list it separately.
    ASSERT_EQ(data + "/keychain", keychain);
    struct {
        const char* name;
        // The folders to turn into loops. An empty list also means that neither an alert nor a log
        // line is expected.
        std::vector<std::string> loops;
        bool fileForKeychain;  // a file in the keychain folder's place
    } cases[] = {
        {"settings", {settings}, false},
        {"keychain", {keychain}, false},
        {"settings and data", {settings, data}, false},
        // No alert: the keychain moves the file aside and goes on.
        {"a file for the keychain folder", {}, true},
    };
    // A link to itself: every look through it ends in ELOOP.
    auto makeLoop = [](const std::string& folder) {
        // Removes the folder with its contents and makes sure that its parent exists, since an
        // earlier case may have taken that away too.
        runCommand("rm -rf '" + folder + "' && mkdir -p \"$(dirname '" + folder + "')\"");
        return symlink(folder.c_str(), folder.c_str()) == 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& folder : c.loops) ASSERT_TRUE(makeLoop(folder)) << folder;
        if (c.fileForKeychain) {
            runCommand("rm -rf '" + keychain + "' && mkdir -p '" + data + "' && echo x > '" + keychain + "'");
        }
        app.reset();
        window.reset(new Window(UISize(1024, 768), 1));
        app.reset(new AppDelegate(window.get()));
        UserDefaults::standard().removeObject("GestureTipsImages");
        outcomes.clear();
        {
            // The log is guarded because other threads may write to it. It is emptied just before
            // the launch, so the counts below belong to this case only.
            std::lock_guard<std::mutex> guard(m_logLock);
            m_log.clear();
        }
        MainController* main = launch();
        ASSERT_NE(nullptr, main);
        // With two failing stores there is still one alert, while the log has one line for each
        // folder. The alert is already up when launch() returns.
        ASSERT_EQ(c.loops.empty() ? 0u : 1u, AlertView::alertStack().size());
        if (c.loops.empty()) {
            EXPECT_EQ(0, logLinesContaining(" cannot be used: "));
        } else {
            ZPAlertView* alert = dynamic_cast<ZPAlertView*>(AlertView::topAlert());
            ASSERT_NE(nullptr, alert);
            EXPECT_EQ("settingsNotKept", alert->identify);
            EXPECT_EQ(localizedMessage("settingsNotKept"), alert->message());
            for (const std::string& folder : c.loops)
                EXPECT_EQ(1, logLinesContaining(folder + " cannot be used")) << folder;
            if (c.loops.size() == 2) {
                advance(300);  // the alert's entrance
                save("shell_stores_not_kept");
                // The alert's light box over the tips.
                EXPECT_TRUE(pixelNear(window->pixelAtPoint(UIPoint(400, 340)), 247, 247, 247, 4));
            }
            window->injectClick(centreOf(alert->buttonAtIndex(0)));
            loop().runPending();
            EXPECT_EQ(nullptr, AlertView::topAlert());
        }
        // The tips as on a first run (their flag may not be kept), then
        // the logon: its device id cannot be kept either.
        UserTips* tips = main->userTipsView();
        ASSERT_NE(nullptr, tips);
        // Ends the tips directly, without paging to the button; the path through the button has
        // its own test.
        tips->callBack();
        ASSERT_TRUE(waitFor([&] { return manager_guideDone(); }));
        advance(1500);
        EXPECT_EQ((std::vector<int>{0}), outcomes);
        EXPECT_NE(nullptr, main->videoPlayer());
        EXPECT_TRUE(AlertView::alertStack().empty()) << "one alert a launch, not one a failed write";
        // Removes the link itself, so the next case starts without the folder. It stops the test
        // if the path is no longer a link or file that can be unlinked.
        for (const std::string& folder : c.loops) ASSERT_EQ(0, unlink(folder.c_str())) << folder;
        if (c.fileForKeychain) {
            struct stat st;
            EXPECT_EQ(0, lstat((keychain + ".damaged").c_str(), &st)) << "the file is kept aside";
            runCommand("rm -rf '" + keychain + "' '" + keychain + ".damaged'");
        }
    }
}

// A Wi-Fi switch the store cannot keep (a folder in the file's place: no
// write replaces it, root included): the switch and the flag stay as
// stored and an alert says the setting was not saved. Once the store can
// be written again, the next press is kept.
TEST_F(ShellTest, AWifiSwitchThatCannotBeSavedStaysAsStoredAndSaysSo) {
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setBool("Local_WifiNotificate", true);
    // Puts the value on disk, so that there is a file to read and then to remove below.
    ASSERT_TRUE(defaults.synchronize());
    // CommonDatas has its own flag beside the stored one, so both are set before the page is
    // built.
    CommonDatas::shareInstance().setIsWifiNotiOn(true);
    window->rootView()->setBackgroundColor(UIColor::black());
    SettingView* settings = new SettingView(UIRect(0, 0, 427, 768), [this] { return window->rootView(); });
    window->rootView()->addSubview(settings);
    window->render();
    ASSERT_NE(nullptr, settings->wifiButton());
    // A point at (53, 15) within the button. The helper below samples 30 to its left, at (23, 15),
    // where the track is green, about (76, 217, 100), only while the switch is on. It renders
    // first, so it sees the latest state.
    UIPoint knobOn = settings->wifiButton()->convertPointToWindow(UIPoint(53, 15));
    auto switchOn = [&] {
        window->render();
        return pixelNear(window->pixelAtPoint(UIPoint(knobOn.x - 30, knobOn.y)), 76, 217, 100, 8);
    };
    ASSERT_TRUE(switchOn());
    std::string stored = readFile(defaults.path());

    ASSERT_EQ(0, unlink(defaults.path().c_str()));
    ASSERT_EQ(0, mkdir(defaults.path().c_str(), 0700));
    window->injectClick(centreOf(settings->wifiButton()));
    ZPAlertView* alert = dynamic_cast<ZPAlertView*>(AlertView::topAlert());
    ASSERT_NE(nullptr, alert);
    EXPECT_EQ(localizedMessage("settingNotSaved"), alert->message());
    // The press would have turned the switch off; after the failed write both the flag and the
    // stored value must still be on.
    EXPECT_TRUE(CommonDatas::shareInstance().isWifiNotiOn());
    EXPECT_TRUE(defaults.boolForKey("Local_WifiNotificate")) << "the value kept is the one stored";
    advance(300);  // the alert's entrance
    save("shell_settings_not_saved");
    window->injectClick(centreOf(alert->buttonAtIndex(0)));
    EXPECT_EQ(nullptr, AlertView::topAlert());
    EXPECT_TRUE(switchOn()) << "the switch shows what is stored";

    ASSERT_EQ(0, rmdir(defaults.path().c_str()));
    window->injectClick(centreOf(settings->wifiButton()));
    EXPECT_EQ(nullptr, AlertView::topAlert());
    EXPECT_FALSE(CommonDatas::shareInstance().isWifiNotiOn());
    EXPECT_FALSE(switchOn());
    EXPECT_NE(stored, readFile(defaults.path()));
    // A second object on the same path reads the file afresh, so this checks what reached the disk
    // and not what the shared object holds in memory.
    UserDefaults reread(defaults.path());
    ASSERT_TRUE(reread.load());
    EXPECT_FALSE(reread.boolForKey("Local_WifiNotificate"));
}

}  // namespace
