// Bookings: the reminder a booking makes (fire date by the device clock,
// text, record), the two-minute and past refusals, duplicates, unbooking,
// the status of guide rows, bookings read by another process, reminders
// due together shown as one; and the start-channel choice.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bundle.h"
#include "channelchoice.h"
#include "childprocess.h"
#include "commondatas.h"
#include "dateutil.h"
#include "epgbooking.h"
#include "languagemanager.h"
#include "localnotificationmanager.h"
#include "manualclock.h"
#include "reminderstore.h"
#include "runloop.h"
#include "userdefaults.h"
#include "zoneguard.h"

namespace {

// Reads device-local "YYYY-MM-DD hh:mm:ss" text into a time_t. Unreadable text fails the test
// through EXPECT, but -1 is still returned and the caller carries on with it, so look at the first
// failure reported.
time_t local(const char* text) {
    time_t t = localTimeOf(text);
    EXPECT_NE((time_t)-1, t) << text;
    return t;
}

// Builds a guide row whose start is given in minutes from midnight. The text form is derived from
// the same number, so the two can't disagree: 1140 gives 1140 / 60 = 19 and 1140 % 60 = 0, hence
// "2015-03-08 19:00". That text is also the start by which bookings are looked up later.
LiveEpgItemModel item(const std::string& day, int minute, int length, const std::string& name) {
    LiveEpgItemModel m;
    m.minCount = minute;
    m.totalEpgLengthMin = length;
    m.epgName = name;
    char hm[16];
    snprintf(hm, sizeof(hm), "%02d:%02d", minute / 60, minute % 60);
    m.localDateStr = day + " " + hm;
    return m;
}

// Builds a channel record as the channel lists and the playing channel hold it. Note the order of
// the arguments, id before genre; the lambdas of the start-channel table take them the other way
// round.
Json::Value channel(const char* id, const char* genre, const char* name) {
    Json::Value c(Json::objectValue);
    c["channelId"] = id;
    c["genre"] = genre;
    c["name"] = name;
    c["streamId"] = "1";
    c["logo"] = std::string("/logo/") + id + ".png";
    return c;
}

// Puts the process-wide state (time zone, application clock, main loop, session data, resource
// folder, language) into a known condition for one test, with a reminder store in a temporary
// folder. Time moves just when a test moves clock_, so fire dates can be checked to the
// millisecond. Members a test replaces must be put back through newStore() or logonAt(), which
// keep the pairs store/manager and device/server time consistent.
class BookingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The zone comes first because the local times below are turned into absolute ones; a
        // change of zone after that would shift the clock against the guide's texts.
        zone_.reset(new ZoneGuard(kBerlinZone));
        setAppClock(&clock_);
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
        datas().reset();
        Bundle::main().setResourceDir(std::string(TAVIK_TEST_DATA) + "/../../../resources");
        // Alert bodies are compared with English sentences further down, so the language can't be
        // left to the environment.
        LanguageManager::sharedInstance().chooseLanguageFor("en");
        char pattern[] = "/tmp/tavik-bookings-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
        // Needs root_, from which the path of the reminder file is made.
        newStore();

        // The guide of the playing channel: 18:00, 19:00 (on air at the
        // test's time), 20:00 "News".
        std::shared_ptr<LiveEpgModel> model = std::make_shared<LiveEpgModel>();
        // Filled through a non-const pointer before it is handed to model_, which points to a
        // const model. After that the rows stay where they are, which matters because a row's
        // address takes part in its status.
        model->channelId = "news1";
        model->epgItemsDic["2015-03-08"] = {item("2015-03-08", 1080, 60, "Early"),
                                           item("2015-03-08", 1140, 60, "Evening"),
                                           item("2015-03-08", 1200, 30, "News")};
        model_ = model;
        datas().setCurrentSelectEpgModel(model_);
        // A booking is made from a row alone; its channel id, name and genre come from this
        // playing channel. Tests that want a booking on another channel replace this record first.
        datas().setCurrentOnLivePro(channel("news1", "News", "Channel One"));
        // The device clock reads 19:00:00; the server's is 30 s ahead.
        logonAt("2015-03-08 19:00:00", "2015-03-08 19:00:30");
    }
    // Undoes SetUp from the users down to what they use: the manager holds a plain pointer to the
    // store, so it goes first. The application clock is detached before clock_ itself is destroyed
    // with the fixture.
    void TearDown() override {
        manager_.reset();
        store_.reset();
        datas().reset();
        RunLoop::main().reset();
        setAppClock(nullptr);
        zone_.reset();
        Bundle::main().setResourceDir("");
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }
    CommonDatas& datas() { return CommonDatas::shareInstance(); }
    // Sets the device clock first and then stores the server's time, so that both texts describe
    // the same instant. Their difference is what bookings are corrected by: 19:00:00 and 19:00:30
    // mean that a start given in server time comes 30 s earlier on the device.
    void logonAt(const char* localText, const char* serverText) {
        clock_.setWallMs((int64_t)local(localText) * 1000);
        datas().storeServerTime(serverText);
    }
    // Replaces store and manager by new ones that read the reminder file again, as a restart of
    // the application would. The old manager is dropped before the store it points to. Bookings
    // saved in the file survive this; a delivery handler set on the old store doesn't, so tests
    // set theirs afterwards.
    void newStore() {
        manager_.reset();
        store_.reset(new ReminderStore(storePath()));
        store_->load();
        manager_.reset(new LocalNotificationManager(store_.get()));
    }
    std::string storePath() const { return root_ + "/data/tavik/reminders.json"; }
    // Returns a reference into the shared model, not a copy. The status of a row depends on it
    // being the very item in the model, so keep the reference when passing it on.
    const LiveEpgItemModel& row(int i) const { return model_->epgItemsDic.at("2015-03-08")[i]; }
    // Asks for the status as the guide of "news1" would, whatever channel is set as playing at
    // that moment.
    EpgBooking::Status status(const LiveEpgItemModel& i) {
        return EpgBooking::statusOf(&i, model_.get(), "news1", *manager_);
    }

    std::unique_ptr<ZoneGuard> zone_;
    ManualClock clock_;
    std::string root_;
    std::shared_ptr<const LiveEpgModel> model_;
    std::unique_ptr<ReminderStore> store_;
    std::unique_ptr<LocalNotificationManager> manager_;
};

TEST_F(BookingTest, TheReminderFiresTwoMinutesEarlyByTheDeviceClockWithTheRecord) {
    std::vector<LocalNotification> delivered;
    // Collects over several calls, so a reminder delivered twice would show as a second entry. The
    // lambda refers to a local vector and is good for the length of this test body.
    store_->setDeliveryHandler([&](const std::vector<LocalNotification>& due) {
        delivered.insert(delivered.end(), due.begin(), due.end());
    });
    ASSERT_EQ(EpgBooking::BOOKED, EpgBooking::book(row(2), *manager_));

    ASSERT_EQ(1u, store_->scheduledLocalNotifications().size());
    LocalNotification n = store_->scheduledLocalNotifications()[0];
    EXPECT_EQ((int64_t)local("2015-03-08 19:57:30") * 1000, n.fireDateMs)
        << "20:00 by the server is 19:59:30 by the device; two minutes before that";
    // The text names the start by the device clock with the seconds cut off: 19:59:30 becomes
    // 19:59, although the guide says 20:00.
    EXPECT_EQ("News starts at 03-08 19:59. Open Tavik to watch it.", n.alertBody);
    EXPECT_EQ(1, n.applicationIconBadgeNumber);
    EXPECT_EQ("default", n.soundName);
    Json::Value want(Json::objectValue);
    want["liveProgram_ID"] = "news1";
    want["liveProgram_name"] = "Channel One";
    // The record keeps the guide's own start text, not the corrected device time, because the
    // later lookup by channel and start uses exactly this text.
    want["EPG_timeStr"] = "2015-03-08 20:00";
    want["EPG_name"] = "News";
    want["liveKind"] = "News";
    EXPECT_EQ(want, n.userInfo);

    // From 19:00:00 to the fire date are 57 min 30 s, or 3,450,000 ms. Stopping 1 ms short shows
    // that nothing comes early, and the single millisecond that follows that the reminder is due
    // at its fire date, not after it.
    RunLoop::main().advanceClock(clock_, (57 * 60 + 30) * 1000 - 1);
    EXPECT_TRUE(delivered.empty());
    RunLoop::main().advanceClock(clock_, 1);
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ(want, delivered[0].userInfo);
    EXPECT_FALSE(manager_->isEpgItemBeBookedAndTimeStr("news1", "2015-03-08 20:00")) << "fired: no longer booked";
}

// Reminders that come due together are shown as one: the latest
// programme's, saying how many others there are; the channel playing gets
// none (its reminders need no showing).
TEST_F(BookingTest, RemindersDueTogetherMakeOneGroupForTheLatestProgramme) {
    struct Booking {
        const char* channel;
        const char* start;
    };
    // One row gives the bookings in the order they are made, the channel playing when they come
    // due, and the expected grouping. In the second case "news1" has the latest start, 20:40, but
    // it is playing and set apart; of the other three "sport1" at 20:30 is shown and two remain as
    // others. An empty playing channel matches none, so nothing is set apart.
    struct {
        const char* name;
        std::vector<Booking> bookings;
        const char* playing;
        const char* shown;  // nullptr: nothing to show
        int others;
        size_t forPlaying;
    } cases[] = {
        {"one", {{"news2", "20:00"}}, "news1", "news2", 0, 0},
        {"the latest of several",
         {{"news2", "20:00"}, {"sport1", "20:30"}, {"news1", "20:40"}, {"news3", "20:10"}},
         "news1",
         "sport1",
         2,
         1},
        {"equal times: the last booked", {{"news2", "20:00"}, {"sport1", "20:00"}}, "news1", "sport1", 1, 0},
        {"only the channel playing", {{"news1", "20:00"}, {"news1", "20:30"}}, "news1", nullptr, 0, 2},
        {"nothing playing", {{"news1", "20:00"}, {"news2", "20:00"}}, "", "news2", 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The file must go before the new store loads, or the reminders of the previous case would
        // be read back. Cases that end early with nothing to show leave theirs unseen in it.
        unlink(storePath().c_str());
        newStore();
        // The previous case moved the clock on by two hours; without setting it back, the bookings
        // of this one would already lie in the past.
        logonAt("2015-03-08 19:00:00", "2015-03-08 19:00:30");
        for (const Booking& b : c.bookings) {
            Json::Value info(Json::objectValue);
            info["liveProgram_ID"] = b.channel;
            info["liveProgram_name"] = std::string("Channel ") + b.channel;
            info["EPG_timeStr"] = std::string("2015-03-08 ") + b.start;
            info["EPG_name"] = std::string("Show ") + b.start;
            info["liveKind"] = "News";
            bool ok = false;
            // Goes to the manager directly, since the cases need channels and starts that are not
            // in the fixture's guide. The callback must have run by the time the call returns, as
            // ok is checked at once.
            manager_->createNotificationWithDateAndInfoWithCallBack(
                local((std::string("2015-03-08 ") + b.start + ":00").c_str()), info,
                [&](bool done) { ok = done; });
            ASSERT_TRUE(ok);
        }
        // The device clock passes them all at once (the machine slept).
        std::vector<LocalNotification> due;
        // Assigns instead of appending, so due holds the last call's reminders. The size check
        // below therefore passes for several bookings just when they arrive together in one call.
        store_->setDeliveryHandler([&](const std::vector<LocalNotification>& d) { due = d; });
        // Takes the device from 19:00 to 21:00, beyond the latest start used here (20:40). The
        // loop isn't run; the next line has the store look for due reminders itself.
        clock_.suspend(2 * 3600 * 1000);
        store_->fireDue();
        ASSERT_EQ(c.bookings.size(), due.size());
        DueGroup group;
        bool show = LocalNotificationManager::groupDue(due, c.playing, &group);
        // Checked before the result is looked at, because the reminders of the playing channel are
        // handed back even when there is nothing to show.
        EXPECT_EQ(c.forPlaying, group.forPlaying.size());
        if (c.shown == nullptr) {
            EXPECT_FALSE(show);
            continue;
        }
        ASSERT_TRUE(show);
        EXPECT_EQ(c.shown, group.shown.userInfo["liveProgram_ID"].asString());
        EXPECT_EQ(c.others, group.others());
        std::string body = LocalNotificationManager::groupAlertBody(group);
        // A position of 0 means the text begins with the shown reminder's own alert; the count of
        // the others may only be added behind it.
        EXPECT_EQ(0u, body.find(group.shown.alertBody)) << body;
        if (c.others > 0) {
            EXPECT_NE(std::string::npos,
                      body.find(std::to_string(c.others) + " more of your booked programmes"))
                << body;
        } else {
            EXPECT_EQ(group.shown.alertBody, body);
        }
        // Seen, they leave the store.
        EXPECT_TRUE(store_->markSeen(group.covered));
        // Both lists have to be marked for the store to hold nothing unseen, so together they must
        // account for each due reminder. Marking succeeds for an empty list too, as the cases with
        // nothing for the playing channel show.
        EXPECT_TRUE(store_->markSeen(group.forPlaying));
        EXPECT_TRUE(store_->unseenReminders().empty());
    }
}

TEST_F(BookingTest, ProgrammesWithinTwoMinutesOrStartedAreRefused) {
    // The device clock stays at 19:00:00 and just the server's time varies, so the limits are
    // proved to follow the server. In the first case the server is 57:59 ahead: 20:00 becomes
    // 19:02:01 on the device, and the reminder is due at 19:00:01, one second on.
    struct Case {
        const char* serverNow;
        EpgBooking::Outcome outcome;
    } cases[] = {
        {"2015-03-08 19:57:59", EpgBooking::BOOKED},           // 121 s ahead
        {"2015-03-08 19:58:00", EpgBooking::STARTS_TOO_SOON},  // 120 s
        {"2015-03-08 20:00:00", EpgBooking::STARTS_TOO_SOON},  // 0 s
        {"2015-03-08 20:00:01", EpgBooking::FAILED},           // started 1 s ago
    };
    for (const Case& c : cases) {
        // Removes the booking of the case before; otherwise the same row would be refused as a
        // duplicate and the outcome would say nothing about the time.
        manager_->clearAllNotification();
        logonAt("2015-03-08 19:00:00", c.serverNow);
        EpgBooking::Outcome got = EpgBooking::book(row(2), *manager_);
        EXPECT_EQ(c.outcome, got) << c.serverNow;
        EXPECT_EQ(c.outcome == EpgBooking::BOOKED ? 1 : 0, manager_->getBookedNotificationCount()) << c.serverNow;
    }
    EXPECT_STREQ("reservateSuccess", EpgBooking::messageKey(EpgBooking::BOOKED));
    EXPECT_STREQ("reserveWillStart", EpgBooking::messageKey(EpgBooking::STARTS_TOO_SOON));
    EXPECT_STREQ("pOPFailed", EpgBooking::messageKey(EpgBooking::FAILED));
}

// A full store refuses the booking with a message of its own.
TEST_F(BookingTest, ABookingPastTheStoresLimitIsRefusedWithAMessage) {
    // A store holding as many reminders as it keeps, written as a file.
    std::string text = "{\"reminders\": [";
    // Fire dates start an hour from now and differ by 1 ms, and the channel ids differ as well, so
    // no entry is due or equal to another and the store has no ground to drop one while loading.
    for (size_t i = 0; i < ReminderStore::kMaxReminders; ++i) {
        text += (i == 0 ? "" : ",") + std::string("{\"fireDate\": ") +
                std::to_string(clock_.wallMs() + 3600 * 1000 + (int64_t)i) +
                ", \"userInfo\": {\"liveProgram_ID\": \"other" + std::to_string(i) + "\"}}";
    }
    text += "]}";
    // An output stream creates a file but not its folders, and no booking has been saved in this
    // test that could have made them.
    ASSERT_EQ(0, system(("mkdir -p '" + root_ + "/data/tavik'").c_str()));
    // The unnamed stream is closed at the end of this statement, so the whole text is in the file
    // before newStore() reads it.
    std::ofstream(storePath()) << text;
    newStore();
    // Guards the premise: were fewer entries kept, the booking below would find room and the test
    // would not reach the limit.
    ASSERT_EQ(ReminderStore::kMaxReminders, store_->scheduledLocalNotifications().size());
    EXPECT_EQ(EpgBooking::STORE_FULL, EpgBooking::book(row(2), *manager_));
    EXPECT_STREQ("reminderStoreFull", EpgBooking::messageKey(EpgBooking::STORE_FULL));
    EXPECT_FALSE(manager_->isEpgItemBeBookedAndTimeStr("news1", row(2).localDateStr));
}

TEST_F(BookingTest, DuplicatesAreRefusedAndUnbookingNeedsABooking) {
    ASSERT_EQ(EpgBooking::BOOKED, EpgBooking::book(row(2), *manager_));
    EXPECT_EQ(EpgBooking::FAILED, EpgBooking::book(row(2), *manager_)) << "same channel and start";
    EXPECT_EQ(1, manager_->getBookedNotificationCount());

    // Another channel's programme at the same time is another booking.
    datas().setCurrentOnLivePro(channel("news2", "News", "Channel Two"));
    // The row is the same as before; the playing channel alone makes the difference, since channel
    // id and start together identify a booking.
    EXPECT_EQ(EpgBooking::BOOKED, EpgBooking::book(row(2), *manager_));
    // Unbooking takes the channel from the playing one as well, so this removes the booking of
    // "news2".
    EXPECT_EQ(EpgBooking::UNBOOKED, EpgBooking::unbook(row(2), *manager_));
    EXPECT_EQ(EpgBooking::FAILED, EpgBooking::unbook(row(2), *manager_)) << "already gone";
    EXPECT_TRUE(manager_->isEpgItemBeBookedAndTimeStr("news1", "2015-03-08 20:00")) << "the other channel's stays";

    // clearAllNotification leaves reminders that are not bookings alone.
    LocalNotification other;
    // Due in a minute, so it is still scheduled when counted below. Its record has none of the
    // booking fields, which is how it is told from a booking.
    other.fireDateMs = clock_.wallMs() + 60000;
    other.userInfo["note"] = "not a booking";
    ASSERT_TRUE(store_->scheduleLocalNotification(other));
    manager_->clearAllNotification();
    EXPECT_EQ(0, manager_->getBookedNotificationCount());
    EXPECT_EQ(1u, store_->scheduledLocalNotifications().size());
}

TEST_F(BookingTest, RowStatusFollowsTheProgrammeOnAirAndTheBookings) {
    EXPECT_EQ(EpgBooking::STATUS_PAST, status(row(0)));
    EXPECT_EQ(EpgBooking::STATUS_ON_AIR, status(row(1)));
    // Equal in all its fields but at another address. Code that copies rows before asking for
    // their status would lose the programme on air.
    LiveEpgItemModel copy = row(1);
    EXPECT_EQ(EpgBooking::STATUS_PAST, status(copy)) << "on air means the very item on air";
    EXPECT_EQ(EpgBooking::STATUS_BOOKABLE, status(row(2)));
    ASSERT_EQ(EpgBooking::BOOKED, EpgBooking::book(row(2), *manager_));
    EXPECT_EQ(EpgBooking::STATUS_BOOKED, status(row(2)));

    // Nothing on air (a guide of tomorrow only): the server clock's minute
    // decides, and a programme of the current minute counts as past.
    LiveEpgModel tomorrow;
    // This guide has no item for the current day, so no row can be on air and the decision falls
    // to the minute of the server clock, 19:00.
    tomorrow.epgItemsDic["2015-03-09"] = {item("2015-03-09", 0, 60, "Night")};
    LiveEpgItemModel thisMinute = item("2015-03-08", 1140, 10, "Now");
    // Bookable by its status although, at 19:00:30 server time, it starts in 30 s. Status compares
    // minutes; the two-minute limit is applied when the booking is made, so a bookable row can
    // still be refused.
    LiveEpgItemModel nextMinute = item("2015-03-08", 1141, 10, "Soon");
    EXPECT_EQ(EpgBooking::STATUS_PAST, EpgBooking::statusOf(&thisMinute, &tomorrow, "news1", *manager_));
    EXPECT_EQ(EpgBooking::STATUS_BOOKABLE, EpgBooking::statusOf(&nextMinute, &tomorrow, "news1", *manager_));

    // Also drops the server time. Row 2 was booked above, yet its status becomes past: without a
    // server clock the booking no longer counts for it.
    datas().reset();  // before the logon: no server clock
    EXPECT_EQ(EpgBooking::STATUS_PAST, status(row(2)));
}

TEST_F(BookingTest, ANewProcessSeesTheBookingsAndCancelsThem) {
    ASSERT_EQ(EpgBooking::BOOKED, EpgBooking::book(row(2), *manager_));
    std::string path = storePath();
    // The child opens the reminder file with a store of its own and reports by its exit code, as a
    // failed expectation there would not reach this process: 1 means the booking was not found, 2
    // that it could not be removed.
    int rc = runInChildProcess([&] {
        ReminderStore store(path);
        store.load();
        LocalNotificationManager manager(&store);
        if (!manager.isEpgItemBeBookedAndTimeStr("news1", "2015-03-08 20:00")) return 1;
        bool removed = false;
        manager.removeNotificationWithChannelIdEpgTimeStrWithCallBack("news1", "2015-03-08 20:00",
                                                                      [&](bool ok) { removed = ok; });
        return removed ? 0 : 2;
    });
    EXPECT_EQ(0, rc);
    // Reads the file again, so the next check sees what the child saved and not what this process
    // still had in memory.
    newStore();
    EXPECT_FALSE(manager_->isEpgItemBeBookedAndTimeStr("news1", "2015-03-08 20:00"));
}

// The start channel: stored choice, launching reminder, channels moved or
// gone, and lists without channels.
TEST(StartChannelTest, ChoiceTable) {
    ChannelsByGenre byGenre;
    byGenre["News"] = {channel("n1", "News", "News One"), channel("n2", "News", "News Two")};
    byGenre["Sport"] = {channel("s1", "Sport", "Sport One")};
    std::vector<std::string> menus = {"News", "Sport"};
    std::vector<Json::Value> all = {byGenre["News"][0], byGenre["News"][1], byGenre["Sport"][0]};

    // The stored record carries a name that the lists don't have. That lets a check below tell
    // whether the result was taken from the current lists or from the stored choice.
    auto stored = [](const char* genre, const char* id) {
        Json::Value c = ChannelChoice::choiceOf(channel(id, genre, "old name"));
        return c;
    };
    // Has the keys of a booking's record, as a reminder that launches the application would
    // deliver them.
    auto reminder = [](const char* genre, const char* id) {
        Json::Value r(Json::objectValue);
        r["liveProgram_ID"] = id;
        r["liveKind"] = genre;
        r["liveProgram_name"] = "x";
        return r;
    };
    struct Case {
        const char* name;
        Json::Value stored;
        Json::Value reminder;
        const char* genre;  // expected; null: no choice
        const char* id;
    } cases[] = {
        {"nothing stored", Json::Value(), Json::Value(), "News", "n1"},
        {"stored choice kept", stored("News", "n2"), Json::Value(), "News", "n2"},
        {"stored channel moved to another genre", stored("Sport", "n2"), Json::Value(), "News", "n2"},
        {"stored channel removed", stored("News", "gone"), Json::Value(), "News", "n1"},
        {"stored choice damaged", Json::Value("text"), Json::Value(), "News", "n1"},
        {"launch by reminder", stored("News", "n2"), reminder("Sport", "s1"), "Sport", "s1"},
        {"reminder outside its genre", stored("News", "n2"), reminder("News", "s1"), "News", "n2"},
        {"reminder for a removed channel", Json::Value(), reminder("Sport", "gone"), "News", "n1"},
    };
    // The order of choice shown by the table is reminder, stored choice, first channel. A reminder
    // counts just when its channel is in the genre it names: "s1" under "News" is passed over and
    // the stored "n2" wins. A stored channel is looked for beyond its genre, so "n2" stored under
    // "Sport" comes back under "News".
    for (const Case& c : cases) {
        Json::Value got = ChannelChoice::startChoice(c.stored, c.reminder, menus, byGenre, all);
        ASSERT_TRUE(got.isObject()) << c.name;
        EXPECT_EQ(c.genre, got["category"].asString()) << c.name;
        EXPECT_EQ(c.id, got["live"]["channelId"].asString()) << c.name;
        int section = -1;
        int row = -1;
        EXPECT_TRUE(ChannelChoice::locate(got, menus, byGenre, &section, &row)) << c.name << ": it can be played";
    }
    Json::Value moved = ChannelChoice::startChoice(stored("Sport", "n2"), Json::Value(), menus, byGenre, all);
    EXPECT_EQ("News Two", moved["live"]["name"].asString()) << "the list's record, not the stored one";

    // Lists without channels start nothing; a first genre without channels
    // is passed over.
    ChannelsByGenre none;
    // A stored choice does not help when there are no channels at all; the caller gets a null
    // value and must be ready for it.
    EXPECT_TRUE(ChannelChoice::startChoice(stored("News", "n1"), Json::Value(), {}, none, {}).isNull());
    ChannelsByGenre firstEmpty;
    firstEmpty["Empty"] = {};
    firstEmpty["Sport"] = byGenre["Sport"];
    Json::Value got = ChannelChoice::startChoice(Json::Value(), Json::Value(), {"Empty", "Sport"}, firstEmpty,
                                                 firstEmpty["Sport"]);
    EXPECT_EQ("s1", got["live"]["channelId"].asString());
}

TEST_F(BookingTest, TheStartChoiceConsumesTheLaunchReminderAndTheChoiceIsRecorded) {
    ChannelsByGenre byGenre;
    byGenre["News"] = {channel("n1", "News", "News One")};
    byGenre["Sport"] = {channel("s1", "Sport", "Sport One")};
    // The same channels are set in three forms, as menu order, flat list and lists by genre. They
    // have to agree, because the choice is looked up across them.
    datas().setCategoryMenus({"News", "Sport"});
    datas().setAllLivesArray({byGenre["News"][0], byGenre["Sport"][0]});
    datas().setAllLivesWithCategory(byGenre);
    Json::Value r(Json::objectValue);
    r["liveProgram_ID"] = "s1";
    r["liveKind"] = "Sport";
    datas().setLocalNotificationUserInfo(r);

    UserDefaults defaults(root_ + "/config/tavik/defaults.json");
    defaults.load();
    EXPECT_EQ("s1", ChannelChoice::chooseStartChannel(defaults)["live"]["channelId"].asString());
    EXPECT_TRUE(datas().localNotificationUserInfo().isNull()) << "consumed";
    // With the reminder used up and nothing recorded yet, the second call falls back to the first
    // channel of the first genre.
    EXPECT_EQ("n1", ChannelChoice::chooseStartChannel(defaults)["live"]["channelId"].asString());

    datas().setCurrentOnLivePro(byGenre["Sport"][0]);
    ChannelChoice::recordCurrentLive(defaults);
    // A second object loaded from the same path shows that the choice was written to the file and
    // not just kept in memory.
    UserDefaults reread(defaults.path());
    reread.load();
    EXPECT_EQ(ChannelChoice::choiceOf(byGenre["Sport"][0]), reread.objectForKey("Local_LATESTLIVEPRO"));
    // The first channel would be "n1", so "s1" can come from the recorded choice alone.
    EXPECT_EQ("s1", ChannelChoice::chooseStartChannel(reread)["live"]["channelId"].asString());
}

}  // namespace
