// The side panel, channel list and guide as a person sees them: headless
// renders of the real views against operator-sim (saved under screens/),
// with pixel checks, and the mouse used as a finger.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "alertview.h"
#include "appsettings.h"
#include "dateutil.h"
#include "epgcell.h"
#include "languagemanager.h"
#include "layoutcheck.h"
#include "localnotificationmanager.h"
#include "panelfixture.h"
#include "uicontainerview.h"
#include "userdefaults.h"
#include "zpalertview.h"
#include "zpbutton.h"
#include "zplabel.h"
#include "zpstringformat.h"

namespace {

class PanelTest : public PanelFixture {
protected:
    // A new window of `size` holding a video container whose side panel
    // is made by the panel factory, as the application has it: the size
    // class comes from the window (ui_idiom "auto" until the test ends).
    void openContainer(UISize size) {
        if (m_idiom.empty()) m_idiom = appSettings().uiIdiom;
        appSettings().uiIdiom = "auto";
        UIContainerView::setContentViewFactory([this](const UIRect& frame, UIContainerView* owner) -> View* {
            PanelHost host;
            host.handTap = [owner] { owner->handTap(); };
            m_panel = new ContentView(frame, owner, host);
            return m_panel;
        });
        m_panel = nullptr;
        m_window.reset(new Window(size, 1));
        m_window->setBackgroundColor(videoColour());
        CommonUIParams::shareInstance().startGlobalInitialize();
        CommonUIParams::shareInstance().handleFontSize();
        UIContainerView* container = new UIContainerView(UIRect(0, 0, size.width, size.height));
        container->setAutoresizingMask(kFlexibleSize);
        m_window->rootView()->addSubview(container);
    }
    void TearDown() override {
        if (!m_idiom.empty()) {
            UIContainerView::setContentViewFactory(nullptr);
            appSettings().uiIdiom = m_idiom;
        }
        PanelFixture::TearDown();
    }

    std::string m_idiom;
};

// A label with the text that is shown (itself and every view above it).
Label* findShownLabel(View* v, const std::string& text) {
    if (v->isHidden() || v->alpha() <= 0.01f) return nullptr;
    Label* l = dynamic_cast<Label*>(v);
    if (l && l->text() == text) return l;
    for (View* s : v->subviews())
        if (Label* found = findShownLabel(s, text)) return found;
    return nullptr;
}

TEST_F(PanelTest, ChannelListShowsGenresLogosAndThePlayingRowSelected) {
    ContentView& panel = buildPanel();
    ASSERT_EQ(std::vector<std::string>{"101"}, m_played) << "the first channel of the first genre";
    EXPECT_EQ(1, m_loadingShown);
    EXPECT_EQ("News One", panel.liveTitle()->text());
    ASSERT_TRUE(waitForLogos(4)) << "top bar and three rows";
    render("panel_channels");

    float top = panel.topViewHeight();
    // The top bar: black at 0.8 over the video.
    Pixel bar = throughBlack({0.8f});
    EXPECT_TRUE(pixelNear(m_window->pixelAt(700, 5), bar.r, bar.g, bar.b, 3)) << describe(m_window->pixelAt(700, 5));
    // The genre header "News": opaque dark grey (it floats over the rows
    // and the video; nothing shows through).
    int headerY = (int)top + 3;
    EXPECT_TRUE(pixelNear(m_window->pixelAt(900, headerY), 38, 38, 38, 1))
        << describe(m_window->pixelAt(900, headerY));
    EXPECT_GT(countNear(UIRect(512 + 10, top, 60, 25), 255, 255, 255, 60), 10) << "the genre's name";
    // The playing row (News One) shows the selection colour; the next not.
    TableView* list = panel.liveProView()->liveProTableView();
    UIRect row0 = rowRect(list, 0, 0);
    UIRect row1 = rowRect(list, 1, 0);
    EXPECT_TRUE(pixelNear(m_window->pixelAt((int)row0.maxX() - 5, (int)row0.midY()), 0, 102, 204, 4));
    EXPECT_FALSE(pixelNear(m_window->pixelAt((int)row1.maxX() - 5, (int)row1.midY()), 0, 102, 204, 40));
    // The logos came from the operator: the tile colour at a corner, the
    // light square in the middle.
    uint32_t c = SimLogos::colourOf("news1");
    Pixel logoCorner = m_window->pixelAt(512 + 10 + 2, (int)(top / 2) - 10);
    EXPECT_TRUE(pixelNear(logoCorner, c >> 16, (c >> 8) & 255, c & 255, 12)) << describe(logoCorner);
    Pixel rowLogo = m_window->pixelAt((int)row0.minX() + 10 + 12, (int)row0.minY() + 22);
    EXPECT_TRUE(pixelNear(rowLogo, 245, 245, 245, 12)) << describe(rowLogo);
    // The clock shows the local time of the device.
    EXPECT_EQ(5u, panel.timerLabel()->text().size());
    EXPECT_EQ(':', panel.timerLabel()->text()[2]);
}

TEST_F(PanelTest, MouseSelectsAChannelAndAClickOnThePlayingOneTogglesThePanel) {
    ContentView& panel = buildPanel();
    TableView* list = panel.liveProView()->liveProTableView();
    UIRect sport = rowRect(list, 0, 1);
    click(UIPoint(sport.midX(), sport.midY()));
    EXPECT_EQ((std::vector<std::string>{"101", "102"}), m_played);
    EXPECT_EQ("sport1", CommonDatas::shareInstance().currentOnLivePro()["channelId"].asString());
    EXPECT_EQ("Sport One", panel.liveTitle()->text());
    EXPECT_EQ("Sports", UserDefaults::standard().objectForKey("Local_LATESTLIVEPRO")["category"].asString())
        << "recorded as the last watched";
    EXPECT_EQ(0, m_handTaps);
    click(UIPoint(sport.midX(), sport.midY()));
    EXPECT_EQ(1, m_handTaps) << "the playing channel's row hides or shows the panel";
    EXPECT_EQ(2u, m_played.size()) << "and does not restart it";

    // The menu: another panel switches, the shown one toggles the panel.
    UIRect guideButton = windowRect(panel.menuButton(ContentView::kEpgTag));
    click(UIPoint(guideButton.midX(), guideButton.midY()));
    EXPECT_FALSE(panel.epgView()->isHidden());
    EXPECT_TRUE(panel.liveProView()->isHidden());
    EXPECT_EQ(1, m_handTaps);
    click(UIPoint(guideButton.midX(), guideButton.midY()));
    EXPECT_EQ(2, m_handTaps);
    UIRect settings = windowRect(panel.menuButton(ContentView::kSettingTag));
    click(UIPoint(settings.midX(), settings.midY()));
    EXPECT_FALSE(panel.settingView()->isHidden());
    EXPECT_TRUE(panel.liveTitle()->isHidden()) << "settings cover the channel's name";

    // The wheel scrolls the guide.
    click(UIPoint(guideButton.midX(), guideButton.midY()));
    TableView* guide = panel.epgView()->epgTableView();
    float before = guide->contentOffset().y;
    UIRect g = windowRect(guide);
    m_window->injectWheel(UIPoint(g.midX(), g.midY()), 0, -3);
    loop().runPending();
    EXPECT_GT(guide->contentOffset().y, before);
}

TEST_F(PanelTest, TheProgressLineStaysInsideTheBar) {
    ContentView& panel = buildPanel();
    struct Case {
        float progress;
        float width;
    } cases[] = {{0, 0}, {0.5f, 256}, {1, 512}, {-0.3f, 0}, {1.7f, 512}};
    for (const Case& c : cases) {
        panel.setEpgProgressBar(c.progress);
        EXPECT_FLOAT_EQ(c.progress, panel.epgProgressBar()) << "the value is kept as computed";
        EXPECT_FLOAT_EQ(c.width, panel.progressBar()->frame().width()) << c.progress;
    }
    panel.setEpgProgressBar(0.5f);
    m_window->render();
    float y = panel.topViewHeight() - 1;
    EXPECT_TRUE(pixelNear(m_window->pixelAt(512 + 100, (int)y), 0, 153, 255, 4));
    EXPECT_FALSE(pixelNear(m_window->pixelAt(512 + 400, (int)y), 0, 153, 255, 40));
}

// The guide of the playing channel: status glyphs, and booking by a
// click.
TEST_F(PanelTest, GuideShowsDaysOnAirAndBookedRowsAndAClickBooksOrUnbooks) {
    ContentView& panel = buildPanel();
    panel.changeCurrentContentPanel(ContentView::kEpgTag);
    EpgView* guide = panel.epgView();
    ASSERT_FALSE(guide->epgTableView()->isHidden());
    std::optional<EpgIndexPath> onAir = CommonDatas::shareInstance().getCurrentLivingEpgIndexPath();
    ASSERT_TRUE(onAir.has_value());
    TableView* table = guide->epgTableView();
    m_window->render();
    ASSERT_GE(table->numberOfSections(), 3) << "the guide's days";
    UIRect onAirRow = rowRect(table, onAir->row, onAir->section);
    UIRect next = rowRect(table, onAir->row + 1, onAir->section);
    UIRect after = rowRect(table, onAir->row + 2, onAir->section);
    click(UIPoint(next.midX(), next.midY()));
    ASSERT_EQ(std::vector<std::string>{"ok: " + localizedMessage("reservateSuccess")}, m_toasts);
    EXPECT_EQ(1, LocalNotificationManager::shareInstance().getBookedNotificationCount());
    render("panel_guide");

    float f1 = CommonUIParams::shareInstance().FirstSizeFontHeight();
    auto glyphBox = [&](const UIRect& row) { return UIRect(row.maxX() - f1 - 5, row.midY() - f1 / 2, f1, f1); };
    EXPECT_GT(countNear(glyphBox(onAirRow), 255, 190, 0), 5) << "on air: orange mark";
    EXPECT_GT(countNear(UIRect(onAirRow.minX() + 10, onAirRow.minY(), 40, onAirRow.height()), 255, 190, 0), 5)
        << "on air: orange time";
    EXPECT_GT(countNear(glyphBox(next), 255, 190, 0), 5) << "booked: orange mark";
    EXPECT_EQ(0, countNear(glyphBox(after), 255, 190, 0)) << "bookable: grey mark";
    EXPECT_GT(countNear(glyphBox(after), 238, 238, 238), 5);
    // The day header: white at 0.4 with the day's label.
    UIRect header = table->rectForHeaderInSection(0);
    EXPECT_EQ(EpgView::kHeaderHeight, header.height());

    // A click on the booked row unbooks it; on the on-air row nothing.
    click(UIPoint(next.midX(), next.midY()));
    EXPECT_EQ("ok: " + localizedMessage("delReservateSuccess"), m_toasts.back());
    EXPECT_EQ(0, LocalNotificationManager::shareInstance().getBookedNotificationCount());
    click(UIPoint(onAirRow.midX(), onAirRow.midY()));
    EXPECT_EQ(2u, m_toasts.size());
    EXPECT_EQ(0, LocalNotificationManager::shareInstance().getBookedNotificationCount());
}

// A booking's reminder with the manual clock: due 120 s ahead of the start
// (device clock), the running app offers the channel, and
// OK plays it. Bookings too close to the start, or of a past programme,
// are refused with their toasts.
TEST_F(PanelTest, AReminderFiresTwoMinutesEarlyAndItsAlertSwitchesChannel) {
    ContentView& panel = buildPanel();
    LiveProView::routeReminders([&panel] { return panel.liveProView(); });
    panel.changeCurrentContentPanel(ContentView::kEpgTag);
    TableView* table = panel.epgView()->epgTableView();
    m_window->render();
    std::optional<EpgIndexPath> onAir = CommonDatas::shareInstance().getCurrentLivingEpgIndexPath();
    ASSERT_TRUE(onAir.has_value());

    // The past programme before the one on air cannot be booked.
    EpgCell* past = dynamic_cast<EpgCell*>(table->cellForRowAtIndexPath(IndexPath(onAir->row - 1, onAir->section)));
    ASSERT_NE(nullptr, past);
    EXPECT_EQ(EpgBooking::STATUS_PAST, past->epgStatus());
    past->bookAction();
    EXPECT_EQ("error: " + localizedMessage("pOPFailed"), m_toasts.back());

    // Book the next programme (10:15, a quarter of an hour ahead).
    UIRect next = rowRect(table, onAir->row + 1, onAir->section);
    click(UIPoint(next.midX(), next.midY()));
    std::vector<LocalNotification> booked = ReminderStore::shared().scheduledLocalNotifications();
    ASSERT_EQ(1u, booked.size());
    time_t serverNow = 0;
    ASSERT_TRUE(CommonDatas::shareInstance().getServerTime(&serverNow));
    time_t start = 0;
    ASSERT_TRUE(DateUtil::dateFromStrAndDateStr("yyyy-MM-dd HH:mm", booked[0].userInfo["EPG_timeStr"].asString(), &start));
    EXPECT_EQ("2015-03-08 10:15", booked[0].userInfo["EPG_timeStr"].asString());
    int64_t expected = m_clock.wallMs() + ((int64_t)start - serverNow - 120) * 1000;
    EXPECT_NEAR((double)expected, (double)booked[0].fireDateMs, 1000) << "start - 120 s by the device clock";

    // Another channel plays when the reminder comes.
    panel.changeCurrentContentPanel(ContentView::kLiveTag);
    UIRect sport = rowRect(panel.liveProView()->liveProTableView(), 0, 1);
    click(UIPoint(sport.midX(), sport.midY()));
    ASSERT_EQ("102", m_played.back());
    advance(booked[0].fireDateMs - m_clock.wallMs() - 1000);
    EXPECT_EQ(nullptr, AlertView::topAlert()) << "not a second early";
    advance(1000);
    ZPAlertView* alert = dynamic_cast<ZPAlertView*>(AlertView::topAlert());
    ASSERT_NE(nullptr, alert);
    EXPECT_EQ("bookEPGAlert", alert->identify);
    EXPECT_EQ("News One", alert->title());
    EXPECT_EQ(booked[0].alertBody, alert->message());
    EXPECT_TRUE(ReminderStore::shared().scheduledLocalNotifications().empty()) << "a fired reminder is gone";
    advance(500);  // the alert's entrance
    render("panel_reminder_alert");

    Button* ok = alert->buttonAtIndex(1);
    ASSERT_NE(nullptr, ok);
    UIRect okRect = windowRect(ok);
    click(UIPoint(okRect.midX(), okRect.midY()));
    EXPECT_EQ("101", m_played.back()) << "OK plays the booked channel";
    EXPECT_EQ("news1", CommonDatas::shareInstance().currentOnLivePro()["channelId"].asString());
    TableView* list = panel.liveProView()->liveProTableView();
    ASSERT_TRUE(list->hasSelection());
    EXPECT_EQ(IndexPath(0, 0), list->indexPathForSelectedRow());
    EXPECT_EQ(nullptr, AlertView::topAlert());

    // The programme at 10:45, now 90 s ahead, starts too soon to book.
    panel.changeCurrentContentPanel(ContentView::kEpgTag);
    time_t now = 0;
    ASSERT_TRUE(CommonDatas::shareInstance().getServerTime(&now));
    advance(((int64_t)start + 30 * 60 - 90 - now) * 1000);
    m_window->render();
    CommonDatas::shareInstance().getServerTime(&now);
    ASSERT_EQ(std::string("2015-03-08 10:43"), DateUtil::stringFromDateAndDate("yyyy-MM-dd HH:mm", now));
    std::optional<EpgIndexPath> onAirNow = CommonDatas::shareInstance().getCurrentLivingEpgIndexPath();
    ASSERT_TRUE(onAirNow.has_value());
    UIRect soon = rowRect(table, onAirNow->row + 1, onAirNow->section);
    click(UIPoint(soon.midX(), soon.midY()));
    EXPECT_EQ("error: " + localizedMessage("reserveWillStart"), m_toasts.back());
    EXPECT_TRUE(ReminderStore::shared().scheduledLocalNotifications().empty());
}

TEST_F(PanelTest, RemindersForThePlayingChannelOrBeforeTheScreensShowNoAlert) {
    // Before the screens exist a due reminder waits in the session for
    // the start-channel choice, which plays its channel.
    LiveProView* list = nullptr;
    LiveProView::routeReminders([&list] { return list; });
    Json::Value info(Json::objectValue);
    info["liveProgram_ID"] = "sport1";
    info["liveProgram_name"] = "Sport One";
    info["liveKind"] = "Sports";
    info["EPG_timeStr"] = "2015-03-08 11:00";
    info["EPG_name"] = "Match";
    LocalNotification n;
    n.fireDateMs = m_clock.wallMs() + 1000;
    n.userInfo = info;
    ASSERT_TRUE(ReminderStore::shared().scheduleLocalNotification(n));
    advance(1000);
    EXPECT_EQ(info, CommonDatas::shareInstance().localNotificationUserInfo());
    ContentView& panel = buildPanel();
    list = panel.liveProView();
    EXPECT_EQ(std::vector<std::string>{"102"}, m_played) << "the reminder's channel starts";
    EXPECT_TRUE(CommonDatas::shareInstance().localNotificationUserInfo().isNull());

    // A reminder for the channel already playing: no alert.
    n.fireDateMs = m_clock.wallMs() + 1000;
    ASSERT_TRUE(ReminderStore::shared().scheduleLocalNotification(n));
    advance(1000);
    EXPECT_EQ(nullptr, AlertView::topAlert());
    // Another channel's: the alert, and Cancel changes nothing.
    n.userInfo["liveProgram_ID"] = "news2";
    n.userInfo["liveKind"] = "News";
    n.fireDateMs = m_clock.wallMs() + 1000;
    ASSERT_TRUE(ReminderStore::shared().scheduleLocalNotification(n));
    advance(1500);
    AlertView* alert = AlertView::topAlert();
    ASSERT_NE(nullptr, alert);
    UIRect cancel = windowRect(alert->buttonAtIndex(0));
    click(UIPoint(cancel.midX(), cancel.midY()));
    EXPECT_EQ(nullptr, AlertView::topAlert());
    EXPECT_EQ(std::vector<std::string>{"102"}, m_played);
}

// Reminders that fall due together make one alert, for the latest
// programme, naming how many others there are; none is shown for the
// channel playing, and OK plays a channel once, never the one playing
// again. An alert not answered yet keeps its reminders in the store, and
// reminders that come due while it is up join it.
TEST_F(PanelTest, RemindersDueTogetherMakeOneAlert) {
    ContentView& panel = buildPanel();
    LiveProView::routeReminders([&panel] { return panel.liveProView(); });
    ReminderStore& store = ReminderStore::shared();
    auto schedule = [&](const char* id, const char* name, const char* genre, int count, int64_t inMs) {
        for (int i = 0; i < count; ++i) {
            LocalNotification n;
            n.fireDateMs = m_clock.wallMs() + inMs;
            n.alertBody = std::string(name) + " show " + std::to_string(i) + " starts soon.";
            n.userInfo["liveProgram_ID"] = id;
            n.userInfo["liveProgram_name"] = name;
            n.userInfo["liveKind"] = genre;
            n.userInfo["EPG_timeStr"] = "2015-03-08 11:" + std::to_string(10 + i);
            n.userInfo["EPG_name"] = "Show " + std::to_string(i);
            ASSERT_TRUE(store.scheduleLocalNotification(n));
        }
    };
    // 30 at once: 10 of the channel playing (News One), 20 others.
    schedule("news1", "News One", "News", 10, 60000);
    schedule("news2", "News Two", "News", 10, 60000);
    schedule("sport1", "Sport One", "Sports", 10, 60000);
    advance(60000);
    ASSERT_EQ(1u, AlertView::alertStack().size()) << "one alert";
    ZPAlertView* alert = dynamic_cast<ZPAlertView*>(AlertView::topAlert());
    ASSERT_NE(nullptr, alert);
    EXPECT_EQ("bookEPGAlert", alert->identify);
    EXPECT_EQ("Sport One", alert->title()) << "the latest programme's";
    EXPECT_EQ("Sport One show 9 starts soon. " +
                  ZPStringFormat::formatStringWithArgs(localizedMessage("remindersAlsoDue"), {"19"}),
              alert->message());
    EXPECT_EQ(20u, store.unseenReminders().size()) << "the channel playing's are seen";
    advance(500);
    render("panel_reminders_together");
    UIRect ok = windowRect(alert->buttonAtIndex(1));
    click(UIPoint(ok.midX(), ok.midY()));
    EXPECT_EQ((std::vector<std::string>{"101", "102"}), m_played);
    EXPECT_EQ(nullptr, AlertView::topAlert());
    EXPECT_TRUE(store.unseenReminders().empty());
    advance(120000);
    EXPECT_EQ(nullptr, AlertView::topAlert()) << "nothing more comes";

    // Only the channel playing: no alert at all.
    schedule("sport1", "Sport One", "Sports", 5, 1000);
    advance(1000);
    EXPECT_EQ(nullptr, AlertView::topAlert());
    EXPECT_TRUE(store.unseenReminders().empty());

    // Not answered: the reminders stay; a later one joins the alert.
    schedule("news2", "News Two", "News", 3, 1000);
    advance(1000);
    ASSERT_EQ(1u, AlertView::alertStack().size());
    EXPECT_EQ(3u, store.unseenReminders().size());
    schedule("news1", "News One", "News", 1, 1000);
    advance(1000);
    ASSERT_EQ(1u, AlertView::alertStack().size()) << "still one alert";
    alert = dynamic_cast<ZPAlertView*>(AlertView::topAlert());
    ASSERT_NE(nullptr, alert);
    EXPECT_EQ("News One", alert->title());
    EXPECT_NE(std::string::npos, alert->message().find("3 more")) << alert->message();
    EXPECT_EQ(4u, store.unseenReminders().size());
    // News One comes on meanwhile: OK does not start it again.
    ASSERT_TRUE(panel.liveProView()->liveProTableView() != nullptr);
    panel.liveProView()->playReminderChannel(alert->userInfo);
    EXPECT_EQ("101", m_played.back());
    size_t played = m_played.size();
    advance(500);
    ok = windowRect(alert->buttonAtIndex(1));
    click(UIPoint(ok.midX(), ok.midY()));
    EXPECT_EQ(played, m_played.size()) << "the channel playing was started again";
    EXPECT_TRUE(store.unseenReminders().empty());
}

TEST_F(PanelTest, PhoneSizesOnASmallWindow) {
    std::string idiom = appSettings().uiIdiom;
    appSettings().uiIdiom = "phone";
    m_window.reset(new Window(UISize(667, 375), 1));
    m_window->setBackgroundColor(videoColour());
    CommonUIParams::shareInstance().startGlobalInitialize();
    CommonUIParams::shareInstance().handleFontSize();
    m_container = new View(UIRect(0, 0, 667, 375));
    m_window->rootView()->addSubview(m_container);
    ContentView& panel = buildPanel(UIRect(333.5f, 0, 333.5f, 375));
    EXPECT_EQ(44, panel.topViewHeight());
    EXPECT_FLOAT_EQ(66.7f, panel.menuWidth());
    render("panel_channels_phone");
    TableView* list = panel.liveProView()->liveProTableView();
    UIRect row0 = rowRect(list, 0, 0);
    EXPECT_TRUE(pixelNear(m_window->pixelAt((int)row0.maxX() - 5, (int)row0.midY()), 0, 102, 204, 4));
    appSettings().uiIdiom = idiom;
}

// The video container and its panel laid out from the window's size, in
// both size classes: built at each size, then resized as a window is (a
// new layout, not a scaled picture). Each page is rendered and checked:
// nothing shown leaves the window or lies over something else, the panel
// takes the right half from top to bottom, and the video shows beside it.
// The loading view and the signal-lost view likewise: the logo, the
// gesture pictures, their hints and keys whole in the window beside the
// panel.
TEST_F(PanelTest, LayoutFollowsTheWindowSizeInBothClasses) {
    std::string idiom = appSettings().uiIdiom;
    appSettings().uiIdiom = "auto";
    const struct {
        UISize size;
        bool pad;
    } kSizes[] = {{UISize(640, 360), false}, {UISize(667, 375), false}, {UISize(780, 560), false},
                  {UISize(800, 600), true},  {UISize(1024, 768), true}, {UISize(1440, 900), true},
                  {UISize(1024, 400), false}};
    UIContainerView::setContentViewFactory([this](const UIRect& frame, UIContainerView* owner) -> View* {
        PanelHost host;
        host.handTap = [owner] { owner->handTap(); };
        host.playWithUrl = [this, owner](const std::string& id) {
            if (!owner->isRebuildingPanel()) m_played.push_back(id);
        };
        m_panel = new ContentView(frame, owner, host);
        return m_panel;
    });
    auto check = [&](UISize size, const std::string& name) {
        SCOPED_TRACE(name);
        advance(600);
        render(name);
        EXPECT_EQ("", layoutcheck::join(layoutcheck::faults(m_window->rootView(), size)));
        int w = (int)size.width, h = (int)size.height;
        UIRect panel = windowRect(m_panel);
        EXPECT_FLOAT_EQ(size.width / 2, panel.x());
        EXPECT_FLOAT_EQ(size.width / 2, panel.width());
        EXPECT_FLOAT_EQ(size.height, panel.height());
        Pixel video = m_window->pixelAt(w / 2 - 3, h / 2);
        UIColor v = videoColour();
        EXPECT_TRUE(
            pixelNear(video, (int)(v.r * 255 + 0.5f), (int)(v.g * 255 + 0.5f), (int)(v.b * 255 + 0.5f), 2))
            << describe(video);
        // The menu column reaches the window's right edge and bottom.
        Pixel menu = throughBlack({0.8f});
        for (Pixel p : {m_window->pixelAt(w - 1, h / 2), m_window->pixelAt(w - 1, h - 1)})
            EXPECT_TRUE(pixelNear(p, menu.r, menu.g, menu.b, 3)) << describe(p);
    };
    // The loading view as it shows while a channel starts, and with the
    // signal lost.
    auto checkLoading = [&](UIContainerView* container, UISize size, const std::string& name) {
        SCOPED_TRACE(name);
        container->setLoadingTxt();
        advance(300);
        render(name + "_loading");
        EXPECT_EQ("", layoutcheck::join(layoutcheck::faults(m_window->rootView(), size)));
        UIRect box = windowRect(container->loadingContent());
        EXPECT_GE(box.minY(), 0);
        EXPECT_LE(box.maxY(), size.height);
        EXPECT_LE(box.maxX(), size.width / 2) << "beside the panel";
        for (const char* key : {"channel", "volume", "channelKeys", "volumeKeys"})
            EXPECT_NE(nullptr, findShownLabel(container->loadingContent(), localizedLabel(key))) << key;
        container->showSignalLost();
        advance(300);
        render(name + "_signal_lost");
        EXPECT_EQ("", layoutcheck::join(layoutcheck::faults(m_window->rootView(), size)));
        EXPECT_NE(nullptr, findShownLabel(container->loadingContent(), localizedLabel("signalLost")));
        container->stopLoading();
        advance(300);
    };
    for (const auto& c : kSizes) {
        std::string size = std::to_string((int)c.size.width) + "x" + std::to_string((int)c.size.height);
        m_window.reset(new Window(c.size, 1));
        m_window->setBackgroundColor(videoColour());
        EXPECT_EQ(c.pad, isPad()) << size;
        CommonUIParams::shareInstance().startGlobalInitialize();
        CommonUIParams::shareInstance().handleFontSize();
        UIContainerView* container = new UIContainerView(UIRect(0, 0, c.size.width, c.size.height));
        container->setAutoresizingMask(kFlexibleSize);
        m_window->rootView()->addSubview(container);
        checkLoading(container, c.size, "size_" + size);
        ASSERT_TRUE(waitForLogos(4)) << size;
        check(c.size, "size_" + size + "_channels");
        m_panel->changeCurrentContentPanel(ContentView::kEpgTag);
        check(c.size, "size_" + size + "_guide");
        // The same screens in a window resized to the next size of the
        // same class, and back: laid out again.
        UISize other = c.pad ? UISize(c.size.width + 200, c.size.height + 100)
                             : UISize(std::min(c.size.width + 20, kPadMinWidth - 1), c.size.height + 40);
        m_window->resize(other);
        check(other, "size_" + size + "_guide_resized");
        m_window->resize(c.size);
        m_panel->changeCurrentContentPanel(ContentView::kLiveTag);
        check(c.size, "size_" + size + "_channels_again");
        m_panel = nullptr;
    }
    // Across the classes: built as a pad, resized to the smallest window,
    // and back; the guide open before a resize stays open.
    m_window.reset(new Window(UISize(1024, 768), 1));
    m_window->setBackgroundColor(videoColour());
    UIContainerView* container = new UIContainerView(UIRect(0, 0, 1024, 768));
    container->setAutoresizingMask(kFlexibleSize);
    m_window->rootView()->addSubview(container);
    m_played.clear();
    m_window->resize(Window::minimumSize());
    EXPECT_FALSE(isPad());
    checkLoading(container, Window::minimumSize(), "size_pad_to_smallest");
    ASSERT_TRUE(waitForLogos(4));
    check(Window::minimumSize(), "size_pad_to_smallest_channels");
    m_panel->changeCurrentContentPanel(ContentView::kEpgTag);
    check(Window::minimumSize(), "size_pad_to_smallest_guide");
    m_window->resize(UISize(1024, 768));
    EXPECT_TRUE(isPad());
    check(UISize(1024, 768), "size_smallest_to_pad_guide");
    EXPECT_EQ(ContentView::kEpgTag, m_panel->lastSelectedPanelTag());
    EXPECT_FALSE(m_panel->epgView()->isHidden()) << "the guide is still open";
    EXPECT_TRUE(m_panel->liveProView()->isHidden());
    EXPECT_TRUE(container->isExpand()) << "the panel stays out";
    checkLoading(container, UISize(1024, 768), "size_smallest_to_pad");
    EXPECT_TRUE(m_played.empty()) << "a new panel played the channel again";
    m_panel = nullptr;
    UIContainerView::setContentViewFactory(nullptr);
    appSettings().uiIdiom = idiom;
}

// A window resized through sizes ends in the layout that a window opened
// at the last size has: the same views at the same places and sizes, on
// both pages of the list and the guide. Sequences cross the phone/pad
// boundary both ways, stay within one class, and go through very wide
// and very tall windows; every size on the way is checked for views that
// leave the window, are cut or lie over each other.
TEST_F(PanelTest, ResizedWindowsEndInTheLayoutOfAFreshOne) {
    // The layout once the window settled; `name` names its render. The
    // progress line follows the clock and the guide keeps its scroll
    // through a resize: both are set alike before the layouts are taken.
    auto settled = [&](UISize size, const std::string& name) {
        advance(600);
        m_panel->setEpgProgressBar(0.5f);
        if (m_panel->lastSelectedPanelTag() == ContentView::kEpgTag)
            m_panel->epgView()->refreshWithCurrentIndexAnimation(
                CommonDatas::shareInstance().getCurrentLivingEpgIndexPath(), TableView::ScrollPositionMiddle);
        render(name);
        EXPECT_EQ("", layoutcheck::join(layoutcheck::faults(m_window->rootView(), size))) << name;
        return layoutcheck::shownLayout(m_window->rootView(), size);
    };
    auto sizeName = [](UISize s) { return std::to_string((int)s.width) + "x" + std::to_string((int)s.height); };
    const std::vector<std::vector<UISize>> kSequences = {
        // Pad, then short and wide (phone), then back under the pad width.
        {UISize(1024, 744), UISize(1200, 400), UISize(792, 544), UISize(700, 700)},
        {UISize(640, 360), UISize(780, 560), UISize(667, 375)},
        {UISize(800, 600), UISize(1440, 900), UISize(1024, 768)},
        {UISize(640, 360), UISize(1024, 768), UISize(640, 360), UISize(1440, 900)},
        {UISize(800, 480), UISize(799, 480), UISize(800, 479), UISize(800, 480)},
        {UISize(1024, 768), UISize(1920, 360), UISize(640, 1000), UISize(1280, 720)},
        {UISize(1440, 900), UISize(640, 1000), UISize(1920, 360)},
    };
    for (const std::vector<UISize>& sequence : kSequences) {
        std::string steps;
        for (UISize s : sequence) steps += (steps.empty() ? "" : "_") + sizeName(s);
        SCOPED_TRACE(steps);
        UISize last = sequence.back();
        openContainer(last);
        ASSERT_TRUE(waitForLogos(4));
        std::vector<std::string> freshList = settled(last, "resize_fresh_" + steps);
        m_panel->changeCurrentContentPanel(ContentView::kEpgTag);
        std::vector<std::string> freshGuide = settled(last, "resize_fresh_" + steps + "_guide");

        openContainer(sequence.front());
        ASSERT_TRUE(waitForLogos(4));
        for (size_t i = 1; i < sequence.size(); ++i) {
            settled(sequence[i - 1], "resize_" + steps + "_" + std::to_string(i - 1));
            m_window->resize(sequence[i]);
        }
        ASSERT_TRUE(waitForLogos(4));
        EXPECT_EQ("", layoutcheck::layoutDifference(freshList, settled(last, "resize_" + steps)))
            << "the channel list differs from a window opened at " << sizeName(last);
        m_panel->changeCurrentContentPanel(ContentView::kEpgTag);
        EXPECT_EQ("", layoutcheck::layoutDifference(freshGuide, settled(last, "resize_" + steps + "_guide")))
            << "the guide differs from a window opened at " << sizeName(last);
    }
}

// The guide opens on the programme on air, scrolled near the middle where
// the window is too low to show it from the start: the day header floats
// over the top of the rows, and the first row under it shows whole (its
// times and title readable), at every window size. The header's grey ends
// where that row begins.
TEST_F(PanelTest, TheGuideShowsItsFirstRowWholeUnderTheDayHeader) {
    const UISize kSizes[] = {UISize(640, 360),  UISize(667, 375),  UISize(780, 560), UISize(800, 600),
                             UISize(1024, 768), UISize(1920, 360), UISize(640, 1000)};
    for (UISize size : kSizes) {
        std::string name = std::to_string((int)size.width) + "x" + std::to_string((int)size.height);
        SCOPED_TRACE(name);
        openContainer(size);
        ASSERT_TRUE(waitForLogos(4));
        m_panel->changeCurrentContentPanel(ContentView::kEpgTag);
        advance(600);
        render("guide_first_row_" + name);
        TableView* table = m_panel->epgView()->epgTableView();
        UIRect shown = layoutcheck::rectInWindow(table);
        float headerBottom = shown.minY() + EpgView::kHeaderHeight;
        // The topmost row reaching below the header.
        UIRect first(0, 1e9f, 0, 0);
        for (TableViewCell* cell : table->visibleCells()) {
            UIRect r = windowRect(cell);
            if (r.maxY() > headerBottom + 0.5f && r.minY() < first.minY()) first = r;
        }
        ASSERT_LT(first.minY(), shown.maxY()) << "no row under the header";
        EXPECT_NEAR(headerBottom, first.minY(), 0.5f) << "the header covers " << headerBottom - first.minY()
                                                      << " points of the first row";
        std::optional<EpgIndexPath> onAir = CommonDatas::shareInstance().getCurrentLivingEpgIndexPath();
        ASSERT_TRUE(onAir.has_value());
        UIRect live = rowRect(table, onAir->row, onAir->section);
        EXPECT_TRUE(layoutcheck::within(live, UIRect(shown.minX(), headerBottom, shown.width(),
                                                     shown.maxY() - headerBottom)))
            << "the programme on air shows whole";
        int x = (int)shown.minX() + 5;
        Pixel header = m_window->pixelAt(x, (int)headerBottom - 2);
        Pixel row = m_window->pixelAt(x, (int)headerBottom + 2);
        EXPECT_TRUE(pixelNear(header, 96, 96, 96, 2)) << describe(header);
        EXPECT_FALSE(pixelNear(row, 96, 96, 96, 20)) << "the row, not the header: " << describe(row);
    }
}

// WCAG 2 contrast ratio of two sRGB colours (0 to 255 each).
double relativeLuminance(double r, double g, double b) {
    auto linear = [](double c) {
        c /= 255;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}
double contrastRatio(const Pixel& a, const Pixel& b) {
    double la = relativeLuminance(a.r, a.g, a.b), lb = relativeLuminance(b.r, b.g, b.b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void collectTexts(View* v, std::vector<Label*>* out) {
    if (v->isHidden() || v->alpha() <= 0.01f) return;
    Label* l = dynamic_cast<Label*>(v);
    if (l && !l->text().empty()) out->push_back(l);
    for (View* s : v->subviews()) collectTexts(s, out);
}

// Over a white picture, the hardest for light text on a see-through
// panel, and over a black one, every text of the rows of the channel list
// and the guide keeps a contrast of 4.5 or more with the pixels composed
// behind it (the most common colour in its rectangle), in its own colour
// and in its brightest drawn pixel, and its glyphs stand out from them.
// The selected row (the channel playing; in the guide a row pressed) is
// checked among them: it is the row people look at most.
TEST_F(PanelTest, RowTextsReadOverWhiteAndBlackPictures) {
    struct Picture {
        UIColor colour;
        const char* name;
    } pictures[] = {{UIColor::white(), "white"}, {UIColor(0, 0, 0, 1), "black"}};
    for (const Picture& picture : pictures) {
        SCOPED_TRACE(picture.name);
        if (m_panel) {
            m_panel->removeFromSuperview();
            m_panel = nullptr;
        }
        m_window->setBackgroundColor(picture.colour);
        ContentView& panel = buildPanel();
        ASSERT_TRUE(waitForLogos(4));
        TableView* guide = panel.epgView()->epgTableView();
        struct Page {
            int tag;
            TableView* table;
            const char* name;
        } pages[] = {{ContentView::kLiveTag, panel.liveProView()->liveProTableView(), "panel_channels_over_"},
                     {ContentView::kEpgTag, guide, "panel_guide_over_"}};
        for (const Page& page : pages) {
            SCOPED_TRACE(page.name);
            panel.changeCurrentContentPanel(page.tag);
            m_window->render();
            if (page.table == guide) {
                // The row after the one on air, held down by a finger.
                std::optional<EpgIndexPath> onAir = CommonDatas::shareInstance().getCurrentLivingEpgIndexPath();
                ASSERT_TRUE(onAir.has_value());
                TableViewCell* next = guide->cellForRowAtIndexPath(IndexPath(onAir->row + 1, onAir->section));
                ASSERT_NE(nullptr, next);
                next->setHighlighted(true, false);
            }
            render(page.name + std::string(picture.name));
            UIRect shown = layoutcheck::rectInWindow(page.table);
            int checked = 0, selected = 0;
            for (TableViewCell* cell : page.table->visibleCells()) {
                bool marked = cell->isSelected() || cell->isHighlighted();
                std::vector<Label*> texts;
                collectTexts(cell, &texts);
                for (Label* text : texts) {
                    // Rows cut by the table's edges scroll into view whole.
                    UIRect r = windowRect(text);
                    if (!layoutcheck::within(r, shown)) continue;
                    std::map<uint32_t, int> counts;
                    std::vector<Pixel> pixels;
                    for (int y = (int)r.minY(); y < (int)r.maxY(); ++y)
                        for (int x = (int)r.minX(); x < (int)r.maxX(); ++x) {
                            Pixel p = m_window->pixelAt(x, y);
                            pixels.push_back(p);
                            ++counts[(uint32_t)p.r << 16 | p.g << 8 | p.b];
                        }
                    auto most = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                        return a.second < b.second;
                    });
                    Pixel back;
                    back.r = most->first >> 16;
                    back.g = (most->first >> 8) & 255;
                    back.b = most->first & 255;
                    UIColor c = text->textColor();
                    Pixel ink;
                    ink.r = (uint8_t)std::lround(c.r * 255);
                    ink.g = (uint8_t)std::lround(c.g * 255);
                    ink.b = (uint8_t)std::lround(c.b * 255);
                    std::string what = std::string(marked ? "selected " : "") + "\"" + text->text() + "\" in " +
                                       describe(ink) + " on " + describe(back);
                    EXPECT_GE(contrastRatio(ink, back), 4.5) << what;
                    int standOut = 0;
                    double drawn = 1;
                    for (const Pixel& p : pixels) {
                        double ratio = contrastRatio(p, back);
                        if (ratio >= 3) ++standOut;
                        drawn = std::max(drawn, ratio);
                    }
                    EXPECT_GE(drawn, 4.5) << what << ": the glyphs' pixels";
                    EXPECT_GT(standOut, 5) << what << " is not drawn";
                    ++checked;
                    if (marked) ++selected;
                }
            }
            EXPECT_GE(checked, 4) << "texts of rows checked";
            EXPECT_GE(selected, 2) << "texts of the selected row checked";
        }
    }
}

// The line between the rows and the menu column runs down as far as the
// rows: over black (the bars around a picture of another shape) nothing
// of it shows below a short channel list, while beside the rows and all
// along the guide it does.
TEST_F(PanelTest, TheMenuLineEndsWithTheRows) {
    m_window->setBackgroundColor(UIColor(0, 0, 0, 1));
    ContentView& panel = buildPanel();
    ASSERT_TRUE(waitForLogos(4));
    TableView* list = panel.liveProView()->liveProTableView();
    UIRect lastRow = rowRect(list, 0, 1);
    const int h = 768;
    struct Case {
        int tag;
        float y;
        bool line;
        const char* what;
    } cases[] = {
        {ContentView::kLiveTag, rowRect(list, 1, 0).midY(), true, "beside a row of the list"},
        {ContentView::kLiveTag, lastRow.maxY() + 20, false, "just below the list's last row"},
        {ContentView::kLiveTag, h - 2, false, "at the bottom under the list"},
        {ContentView::kEpgTag, h / 2.0f, true, "beside the guide's rows"},
        {ContentView::kEpgTag, h - 2, true, "at the bottom beside the guide"},
    };
    for (const Case& c : cases) {
        panel.changeCurrentContentPanel(c.tag);
        m_window->render();
        int x = (int)windowRect(panel.seperatorLineVer()).midX();
        Pixel at = m_window->pixelAt(x, (int)c.y);
        Pixel right = m_window->pixelAt(x + 3, (int)c.y);
        bool line = at.r > right.r + 20 && at.g > right.g + 20 && at.b > right.b + 20;
        EXPECT_EQ(c.line, line) << c.what << ": " << describe(at) << " beside " << describe(right);
    }
    render("panel_guide_over_black");  // the last case
}

// A toast about the panel's action (the booking's "Reminder set") shows
// over the video beside the panel, covering none of the guide's rows; with
// the panel slid out it is centred in the whole window.
TEST_F(PanelTest, ToastsShowBesideThePanelNotOverItsRows) {
    UIContainerView::setContentViewFactory([this](const UIRect& frame, UIContainerView* owner) -> View* {
        PanelHost host;
        host.handTap = [owner] { owner->handTap(); };
        host.playWithUrl = [this](const std::string& id) { m_played.push_back(id); };
        m_panel = new ContentView(frame, owner, host);
        return m_panel;
    });
    UIContainerView* container = new UIContainerView(UIRect(0, 0, 1024, 768));
    m_window->rootView()->addSubview(container);
    UIContainerView::setContentViewFactory(nullptr);
    container->stopLoading();
    advance(400);
    m_panel->changeCurrentContentPanel(ContentView::kEpgTag);
    struct Case {
        bool panelShown;
        float centreX;
        const char* name;
    } cases[] = {{true, 256, "panel_toast_beside_guide"}, {false, 512, "panel_toast_without_panel"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (container->isExpand() != c.panelShown) container->handTap();
        advance(400);
        size_t before = container->messageArea()->subviews().size();
        m_panel->showToast(true, localizedMessage("reservateSuccess"));
        advance(250);
        render(c.name);
        ASSERT_EQ(before + 1, container->messageArea()->subviews().size());
        UIRect box = layoutcheck::rectInWindow(container->messageArea()->subviews().back());
        EXPECT_NEAR(c.centreX, box.midX(), 1);
        EXPECT_NEAR(384, box.midY(), 1);
        if (c.panelShown) {
            EXPECT_TRUE(box.intersection(windowRect(m_panel)).isEmpty()) << "over the panel";
            // On screen: the toast's dark box over the video.
            Pixel inBox = m_window->pixelAt((int)box.minX() + 4, (int)box.midY());
            EXPECT_LT(inBox.g, 60) << describe(inBox);
        }
        advance(2000);  // gone
        EXPECT_EQ(before, container->messageArea()->subviews().size());
    }
    m_panel = nullptr;
}

class NoGuideTest : public PanelFixture {
protected:
    // The guide files leave News Two out.
    void beforeLogon() override { guide().setChannelIds({"news1", "sport1"}); }
};

TEST_F(NoGuideTest, AChannelWithoutAGuideShowsTheNoProgrammeView) {
    ContentView& panel = buildPanel();
    TableView* list = panel.liveProView()->liveProTableView();
    m_window->render();
    UIRect two = rowRect(list, 1, 0);
    click(UIPoint(two.midX(), two.midY()));
    ASSERT_EQ("news2", CommonDatas::shareInstance().currentOnLivePro()["channelId"].asString());
    panel.changeCurrentContentPanel(ContentView::kEpgTag);
    render("panel_no_guide");
    EpgView* guide = panel.epgView();
    ASSERT_NE(nullptr, guide->noEPGs());
    EXPECT_FALSE(guide->noEPGs()->isHidden());
    EXPECT_TRUE(guide->epgTableView()->isHidden());
    UIRect area = windowRect(guide);
    EXPECT_GT(countNear(UIRect(area.minX(), area.midY() - area.width() / 4, area.width(), area.width() / 2), 255,
                        255, 255, 10),
              500)
        << "the white calendar glyph";

    // Back to a channel with a guide: the table again.
    panel.changeCurrentContentPanel(ContentView::kLiveTag);
    UIRect one = rowRect(list, 0, 0);
    click(UIPoint(one.midX(), one.midY()));
    EXPECT_TRUE(guide->noEPGs()->isHidden());
    EXPECT_FALSE(guide->epgTableView()->isHidden());
}

class SlowGuideTest : public PanelFixture {
protected:
    void beforeLogon() override { guide().setVariant(GuideServer::GUIDE_TRICKLE); }
    // The guide trickles: code 0 comes when the guide wait (3 s) is over.
    bool logOn() override {
        startLogon();
        if (!waitFor([&] { return guide().requestCount() == 1; })) return false;
        advance(3000);
        return m_codes.size() == 1 && m_codes[0] == InitDataManager::LOGON_READY;
    }
    // The guide panel's text, and how many of its pixels are the text's
    // grey, in the band under the calendar glyph.
    int noProgrammeTextPixels(EpgView* epg) {
        m_window->render();
        UIRect area = windowRect(epg->noEPGsText());
        return countNear(area, 209, 209, 210, 40);
    }
};

// A guide that trickles in: the channel list and the start channel come at
// once, the guide panel says the guide is on its way, then that it could
// not be loaded when the download fails, and fills in with the refresh
// that brings it (rows, the programme on air, the top bar's programme).
TEST_F(SlowGuideTest, TheGuideScreenFillsInWhenTheGuideArrives) {
    ContentView& panel = buildPanel();
    EXPECT_EQ(std::vector<std::string>{"101"}, m_played) << "the start channel plays without the guide";
    EXPECT_EQ(3, panel.liveProView()->liveProTableView()->numberOfRowsInSection(0) +
                     panel.liveProView()->liveProTableView()->numberOfRowsInSection(1));
    panel.changeCurrentContentPanel(ContentView::kEpgTag);
    EpgView* epg = panel.epgView();
    ASSERT_NE(nullptr, epg->noEPGsText());
    EXPECT_FALSE(epg->noEPGs()->isHidden());
    EXPECT_EQ(localizedMessage("guideLoading"), epg->noEPGsText()->text());
    EXPECT_GT(noProgrammeTextPixels(epg), 20);
    render("panel_guide_loading");
    EXPECT_EQ("", panel.epgTitle()->text());

    // The guide server goes away mid-file: the download fails.
    int port = guide().port();
    guide().stop();
    ASSERT_TRUE(waitFor([] { return CommonDatas::shareInstance().epgState() == EPG_FAILED; }));
    EXPECT_EQ(localizedMessage("guideFailed"), epg->noEPGsText()->text());
    EXPECT_GT(noProgrammeTextPixels(epg), 20);
    render("panel_guide_failed");
    EXPECT_EQ(120, manager().lastRefreshDelaySeconds());

    // Back, and whole: the refresh 120 s later brings the guide.
    guide().setVariant(GuideServer::GUIDE_OK);
    ASSERT_TRUE(guide().start("127.0.0.1", port));
    advance(120 * 1000);
    ASSERT_TRUE(waitFor([&] { return !epg->epgTableView()->isHidden(); }));
    EXPECT_TRUE(epg->noEPGs()->isHidden());
    std::optional<EpgIndexPath> onAir = CommonDatas::shareInstance().getCurrentLivingEpgIndexPath();
    ASSERT_TRUE(onAir.has_value());
    TableView* table = epg->epgTableView();
    m_window->render();
    ASSERT_TRUE(table->hasSelection());
    EXPECT_EQ(IndexPath(onAir->row, onAir->section), table->indexPathForSelectedRow());
    UIRect onAirRow = rowRect(table, onAir->row, onAir->section);
    EXPECT_GT(countNear(UIRect(onAirRow.minX() + 10, onAirRow.minY(), 40, onAirRow.height()), 255, 190, 0), 5)
        << "the programme on air in orange";
    EXPECT_EQ(CommonDatas::shareInstance().getCurrentLivingEpgItem()->epgName, panel.epgTitle()->text());
    render("panel_guide_arrived");
    EXPECT_EQ(std::vector<std::string>{"101"}, m_played) << "the channel was not played again";
}

class NoChannelsTest : public PanelFixture {
protected:
    void beforeLogon() override { logon().setVariant(SimLogon::LOGON_NO_CHANNELS); }
};

TEST_F(NoChannelsTest, AnEmptyChannelListStartsNothingAndThePanelStaysUsable) {
    ASSERT_TRUE(CommonDatas::shareInstance().categoryMenus().empty());
    ContentView& panel = buildPanel();
    EXPECT_TRUE(m_played.empty());
    EXPECT_EQ(0, m_loadingShown);
    EXPECT_EQ("", panel.liveTitle()->text());
    EXPECT_EQ(0, panel.liveProView()->liveProTableView()->numberOfSections());
    UIRect guideButton = windowRect(panel.menuButton(ContentView::kEpgTag));
    click(UIPoint(guideButton.midX(), guideButton.midY()));
    EXPECT_FALSE(panel.epgView()->isHidden());
    ASSERT_NE(nullptr, panel.epgView()->noEPGs());
    EXPECT_FALSE(panel.epgView()->noEPGs()->isHidden());
    render("panel_no_channels");
}

}  // namespace
