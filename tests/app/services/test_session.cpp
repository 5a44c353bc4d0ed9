/*
 * Checks the date helpers and the shared session data: texts turned into instants and back, a
 * server clock kept running from the logon, and the guide item that this clock puts on air. Most
 * tests set a manual clock, store a server time, let time pass and compare texts in a pinned zone.
 * The session data is one shared instance, so it is reset around each test and before table rows
 * that log on anew. The tests at the end hand work to a worker thread and run the main loop until
 * the result has arrived.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "bundle.h"
#include "commondatas.h"
#include "dateutil.h"
#include "languagemanager.h"
#include "manualclock.h"
#include "runloop.h"
#include "systemlog.h"
#include "workerqueue.h"
#include "zoneguard.h"

namespace {

// A zone with summer time: CET, CEST from the last Sunday of March 02:00
// to the last Sunday of October 03:00.
const char* const kBerlin = kBerlinZone;

// The instant of local fields "yyyy-MM-dd HH:mm:ss" in the pinned zone.
time_t local(const char* text) {
    time_t t = localTimeOf(text);
    // A fatal assertion cannot be used in a function that returns a value, so an unreadable text
    // is recorded as a failure and -1 is still returned.
    EXPECT_NE((time_t)-1, t) << text;
    return t;
}

// Pins what the results depend on: zone, clock, language and resource folder. The thread running
// the test acts as the main thread.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        zone_.reset(new ZoneGuard(kBerlin));
        setAppClock(&clock_);
        RunLoop::main().reset();
        // The setters of the shared data refuse writes from other threads, so the test thread has
        // to be bound as the main one before a test stores anything.
        RunLoop::main().bindToCurrentThread();
        datas().reset();
        Bundle::main().setResourceDir(std::string(TAVIK_TEST_DATA) + "/../../../resources");
        LanguageManager::sharedInstance().chooseLanguageFor("en");
    }
    void TearDown() override {
        datas().reset();
        RunLoop::main().reset();
        // Detached before the fixture's clock is destroyed, so that no later code reads time from
        // a dead object.
        setAppClock(nullptr);
        zone_.reset();
        Bundle::main().setResourceDir("");
    }
    static void pinZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    CommonDatas& datas() { return CommonDatas::shareInstance(); }
    // Sets the local clock to `text` and stores a logon whose server time
    // is `serverText`.
    void logonAt(const char* localText, const char* serverText) {
        // The local clock has to be set first, because storing the server time also fixes the
        // offset between the two clocks. With 12:00:00 here and 12:01:30 from the server, that
        // offset is 90 seconds. The cast comes before the multiplication so that the milliseconds
        // are computed in 64 bits.
        clock_.setWallMs((int64_t)local(localText) * 1000);
        datas().storeServerTime(serverText);
    }
    // Gives the running server clock as text in the pinned zone, or "(none)" while there is no
    // server clock, so one comparison covers both outcomes.
    std::string serverNow() {
        time_t t;
        if (!datas().getServerTime(&t)) return "(none)";
        return DateUtil::stringFromDateAndDate("yyyy-MM-dd HH:mm:ss", t);
    }

    ManualClock clock_;
    std::unique_ptr<ZoneGuard> zone_;
};

// Hours do not wrap at the end of the day: 1439 gives "23:59" and 1440 gives "24:00", not "00:00".
TEST_F(SessionTest, MinutesPrintAsHoursAndMinutes) {
    struct {
        int minutes;
        const char* text;
    } cases[] = {{0, "00:00"}, {59, "00:59"}, {60, "01:00"}, {61, "01:01"}, {1439, "23:59"}, {1440, "24:00"}};
    for (const auto& c : cases) EXPECT_EQ(c.text, DateUtil::timeStringByTimeMin(c.minutes)) << c.minutes;
}

// The date needs year, month and day, while missing time fields count as zero: "2015-03-08 06"
// becomes 06:00:00. Fields the format does not name are dropped, so the 45 seconds vanish under
// "HH:mm". An hour of 24 rolls over to midnight of the next day.
TEST_F(SessionTest, DateTextsAreReadLenientlyByFormat) {
    struct {
        const char* format;
        const char* text;
        const char* expected;  // null: nothing
    } cases[] = {
        {"yyyy-MM-dd", "2015-03-08 12:30", "2015-03-08 00:00:00"},
        {"yyyy-MM-dd", "2015-03", nullptr},
        {"yyyy-MM-dd", "20150308", nullptr},
        {"yyyy-MM-dd HH:mm", "2015-03-08 06:30:45", "2015-03-08 06:30:00"},
        {"yyyy-MM-dd HH:mm:ss", "2015-03-08 06:30:45", "2015-03-08 06:30:45"},
        {"yyyy-MM-dd HH:mm:ss", "2015-03-08 06", "2015-03-08 06:00:00"},
        {"yyyy-MM-dd HH:mm", "2015-03-08", "2015-03-08 00:00:00"},
        {"MM-dd HH:mm", "2015-03-08 06:30", "2015-03-08 00:00:00"},
        {"yyyy-MM-dd HH:mm", " 2015-3-8 7:05", "2015-03-08 07:05:00"},
        {"yyyy-MM-dd HH:mm", "2015-03-08 24:00", "2015-03-09 00:00:00"},
    };
    for (const auto& c : cases) {
        time_t t = 0;
        bool ok = DateUtil::dateFromStrAndDateStr(c.format, c.text, &t);
        if (c.expected == nullptr) {
            // A refused text must be reported through the return value; the output is not looked
            // at in that case.
            EXPECT_FALSE(ok) << c.format << " / " << c.text;
            continue;
        }
        ASSERT_TRUE(ok) << c.format << " / " << c.text;
        EXPECT_EQ(c.expected, DateUtil::stringFromDateAndDate("yyyy-MM-dd HH:mm:ss", t)) << c.text;
    }
    // Numbers past int are clamped, not overflowed (the sanitizer build
    // would stop on an overflow); whether an instant results is the C
    // library's affair.
    time_t t;
    // The result is ignored on purpose: the call only has to return without an overflow.
    DateUtil::dateFromStrAndDateStr("yyyy-MM-dd HH:mm:ss", "-99999999999999-99999999999-99999999999 "
                                    "99999999999:-99999999999:99999999999", &t);
}

TEST_F(SessionTest, DatesPrintInTheFourFormats) {
    time_t t = local("2015-03-08 06:05:09");
    EXPECT_EQ("2015-03-08", DateUtil::stringFromDateAndDate("yyyy-MM-dd", t));
    EXPECT_EQ("2015-03-08 06:05", DateUtil::stringFromDateAndDate("yyyy-MM-dd HH:mm", t));
    EXPECT_EQ("2015-03-08 06:05:09", DateUtil::stringFromDateAndDate("yyyy-MM-dd HH:mm:ss", t));
    EXPECT_EQ("03-08 06:05", DateUtil::stringFromDateAndDate("MM-dd HH:mm", t));
    // A format outside the four supported ones yields an empty text.
    EXPECT_EQ("", DateUtil::stringFromDateAndDate("dd/MM/yyyy", t));
    // Weekdays count from Sunday as 0, which gives Saturday the number 6.
    EXPECT_EQ(0, DateUtil::weekday(t)) << "8 March 2015 was a Sunday";
    EXPECT_EQ(6, DateUtil::getHour(t));
    EXPECT_EQ(5, DateUtil::getMinute(t));
    EXPECT_EQ(9, DateUtil::getSecend(t));
}

TEST_F(SessionTest, ServerClockAdvancesWithUptimeAcrossMidnight) {
    logonAt("2015-03-08 23:59:30", "2015-03-08 23:59:30");
    // 30 seconds are left of the day, so 45 seconds later the clock stands 15 seconds into 9
    // March, and the date must move with it.
    clock_.advance(45 * 1000);
    EXPECT_EQ("2015-03-09 00:00:15", serverNow());
    time_t t;
    ASSERT_TRUE(datas().getServerTime(&t));
    EXPECT_EQ("2015-03-09", DateUtil::stringFromDateAndDate("yyyy-MM-dd", t));
}

TEST_F(SessionTest, ServerClockCountsTimeSpentSuspended) {
    logonAt("2015-03-08 10:00:00", "2015-03-08 10:00:00");
    // Two hours asleep must count in full, so elapsed time has to come from a clock that keeps
    // running during suspension.
    clock_.suspend(2 * 3600 * 1000);
    EXPECT_EQ("2015-03-08 12:00:00", serverNow());
}

TEST_F(SessionTest, ServerClockIgnoresTheUserMovingTheLocalClock) {
    logonAt("2015-03-08 10:00:00", "2015-03-08 10:00:00");
    clock_.advance(60 * 1000);
    // The wall clock jumps by months, but only the 60 seconds that really passed may show in the
    // server time.
    clock_.setWallMs((int64_t)local("2016-01-01 00:00:00") * 1000);
    EXPECT_EQ("2015-03-08 10:01:00", serverNow());
}

// The offset is server time minus local time in seconds, so 11:50 against 12:00 gives -600. The
// summer rows would be wrong by 3600 if one of the two times were read without summer time.
TEST_F(SessionTest, OffsetToLocalClockIsTheSameAtLogonAndLaterInSummerAndWinter) {
    struct {
        const char* name;
        const char* localText;
        const char* serverText;
        float offset;
    } cases[] = {
        {"winter, clocks agree", "2015-01-15 12:00:00", "2015-01-15 12:00:00", 0},
        {"summer, clocks agree", "2015-07-01 12:00:00", "2015-07-01 12:00:00", 0},
        {"summer, server 90 s ahead", "2015-07-01 12:00:00", "2015-07-01 12:01:30", 90},
        {"summer, server 10 min behind", "2015-07-01 12:00:00", "2015-07-01 11:50:00", -600},
    };
    for (const auto& c : cases) {
        datas().reset();
        logonAt(c.localText, c.serverText);
        EXPECT_FLOAT_EQ(c.offset, datas().timeDiffOnServerToLocal()) << c.name << ", at logon";
        // An hour passes on both clocks, so the recomputed offset must equal the one taken at
        // logon.
        clock_.advance(3600 * 1000);
        ASSERT_TRUE(datas().refreshTimeDiffOnServerToLocal());
        EXPECT_FLOAT_EQ(c.offset, datas().timeDiffOnServerToLocal()) << c.name << ", an hour later";
    }
}

// The day texts and the server texts go through different functions; guide times and server time
// can only be compared if both treat summer time alike.
TEST_F(SessionTest, DayAndServerTextsOfSummerTimeMeanTheSameInstant) {
    time_t fromDate, fromServer;
    ASSERT_TRUE(DateUtil::dateFromStrAndDateStr("yyyy-MM-dd HH:mm:ss", "2015-07-01 20:15:00", &fromDate));
    ASSERT_TRUE(DateUtil::serverStrToServerTimeAndString(0, "2015-07-01 20:15:00", &fromServer));
    EXPECT_EQ(fromServer, fromDate);
    EXPECT_EQ(local("2015-07-01 20:15:00"), fromDate);
}

TEST_F(SessionTest, ServerClockCrossesTheSpringChange) {
    logonAt("2015-03-29 01:59:30", "2015-03-29 01:59:30");
    // On this day 02:00 does not exist in the pinned zone: one minute after 01:59:30 the local
    // time is 03:00:30.
    clock_.advance(60 * 1000);
    EXPECT_EQ("2015-03-29 03:00:30", serverNow());
}

TEST_F(SessionTest, NoServerClockBeforeLogonOrWithAnUnreadableTime) {
    EXPECT_EQ("(none)", serverNow());
    EXPECT_FALSE(datas().refreshTimeDiffOnServerToLocal());
    // A text that cannot be read leaves the session as if there had been no logon: no server clock
    // and an offset of zero.
    datas().storeServerTime("yesterday at noon");
    EXPECT_EQ("(none)", serverNow());
    EXPECT_FLOAT_EQ(0, datas().timeDiffOnServerToLocal());
}

// Elapsed time is the boot clock now minus the boot clock at logon. If either is missing, the
// server time stays at the logon value, so the ten minutes here are not counted, even once the
// clock can be read again.
TEST_F(SessionTest, UnreadableBootClockCountsNoTimeSinceLogon) {
    clock_.setBootUnavailable(true);
    logonAt("2015-03-08 10:00:00", "2015-03-08 10:00:00");
    clock_.advance(600 * 1000);
    EXPECT_EQ("2015-03-08 10:00:00", serverNow());
    clock_.setBootUnavailable(false);
    EXPECT_EQ("2015-03-08 10:00:00", serverNow()) << "the logon's boot time was unknown";
}

// Builds a channel's guide for one day, with an item of 60 minutes for each start given in minutes
// after midnight. Items keep the order of the list, so callers pass ascending starts. A start of
// 60 on 2015-03-08 gets the local date text "2015-03-08 01:00".
std::shared_ptr<LiveEpgModel> guide(const std::string& channel, const std::string& day, std::vector<int> starts) {
    auto model = std::make_shared<LiveEpgModel>();
    model->channelId = channel;
    for (int start : starts) {
        LiveEpgItemModel item;
        item.minCount = start;
        item.totalEpgLengthMin = 60;
        item.epgName = "show at " + std::to_string(start);
        item.localDateStr = day + " " + DateUtil::timeStringByTimeMin(start);
        model->epgItemsDic[day].push_back(item);
    }
    return model;
}

// The search looks for the first start later than now and takes the item before it. At 01:30,
// minute 90, that start is 120, so the item at 60 is on air. At 03:20 no start is later and the
// last item is taken, although its 60 minutes ended at 03:00. Before the first start nothing is on
// air.
TEST_F(SessionTest, OnAirIsTheItemBeforeTheFirstLaterStart) {
    struct {
        const char* now;
        std::vector<int> starts;
        int expected;  // index, -1: nothing
    } cases[] = {
        {"2015-03-08 01:30:00", {0, 60, 120}, 1},
        {"2015-03-08 03:20:00", {0, 60, 120}, 2},
        {"2015-03-08 00:00:00", {0, 60, 120}, 0},
        {"2015-03-08 01:00:59", {0, 60, 120}, 1},
        {"2015-03-08 05:00:00", {360, 420}, -1},
        {"2015-03-08 06:00:00", {360, 420}, 0},
        {"2015-03-08 23:59:00", {360}, 0},
    };
    for (const auto& c : cases) {
        datas().reset();
        logonAt(c.now, c.now);
        datas().setCurrentSelectEpgModel(guide("news1", "2015-03-08", c.starts));
        std::optional<LiveEpgItemModel> item = datas().getCurrentLivingEpgItem();
        if (c.expected < 0) {
            EXPECT_FALSE(item.has_value()) << c.now;
        } else {
            ASSERT_TRUE(item.has_value()) << c.now;
            EXPECT_EQ(c.starts[c.expected], item->minCount) << c.now;
        }
    }
}

TEST_F(SessionTest, OnAirPositionAndNameFollowTheServerDay) {
    logonAt("2015-03-08 01:30:00", "2015-03-08 01:30:00");
    auto selected = guide("news1", "2015-03-08", {0, 60, 120});
    // Both days get the same items, so only the server's date can tell which section is right.
    selected->epgItemsDic["2015-03-07"] = selected->epgItemsDic["2015-03-08"];
    datas().setCurrentSelectEpgModel(selected);
    datas().setCurrentSelectedLiveEpgDaysArray({{"2015-03-07", "Sat 03-07"}, {"2015-03-08", "Today 03-08"}});
    EpgModelMap all;
    all["news1"] = selected;
    all["sport1"] = guide("sport1", "2015-03-09", {0});
    datas().setAllEpgModels(all);

    std::optional<EpgIndexPath> path = datas().getCurrentLivingEpgIndexPath();
    ASSERT_TRUE(path.has_value());
    // The row is the index of the item within its day, the section the index of the day in the
    // list of days.
    EXPECT_EQ(1, path->row);
    EXPECT_EQ(1, path->section);
    EXPECT_EQ(std::optional<std::string>("show at 60"), datas().getCurrentLivingEpgNameByChannelId("news1"));
    EXPECT_FALSE(datas().getCurrentLivingEpgNameByChannelId("sport1").has_value()) << "no guide for today";
    EXPECT_FALSE(datas().getCurrentLivingEpgNameByChannelId("unknown").has_value());

    // The server day moves on: today is no longer listed.
    clock_.advance(2 * 86400 * 1000LL);
    // The server day is now 10 March, for which the guide has no items; all three lookups must
    // give nothing rather than an item of an older day.
    EXPECT_FALSE(datas().getCurrentLivingEpgItem().has_value());
    EXPECT_FALSE(datas().getCurrentLivingEpgIndexPath().has_value());
    EXPECT_FALSE(datas().getCurrentLivingEpgNameByChannelId("news1").has_value());
}

// An item on air is still found through the guide when the list of days lacks today; the section
// then falls back to 0 instead of the whole position being absent.
TEST_F(SessionTest, TodayNotListedGivesSectionZero) {
    logonAt("2015-03-08 01:30:00", "2015-03-08 01:30:00");
    datas().setCurrentSelectEpgModel(guide("news1", "2015-03-08", {0, 60}));
    datas().setCurrentSelectedLiveEpgDaysArray({{"2015-03-09", "Mon 03-09"}});
    ASSERT_TRUE(datas().getCurrentLivingEpgIndexPath().has_value());
    EXPECT_EQ(0, datas().getCurrentLivingEpgIndexPath()->section);
}

// "Today" depends on the server day, not on the text alone: 2015-03-08 reads "Today" on that day
// and "Sun" two days later.
TEST_F(SessionTest, DayHeadingsSayTodayOrTheWeekday) {
    logonAt("2015-03-08 12:00:00", "2015-03-08 12:00:00");
    EXPECT_EQ("Today 03-08", DateUtil::stringDayDesByLocalDateString("2015-03-08"));
    EXPECT_EQ("Sat 03-14", DateUtil::stringDayDesByLocalDateString("2015-03-14"));
    EXPECT_EQ("Mon 03-09", DateUtil::stringDayDesByLocalDateString("2015-03-09"));
    datas().reset();
    logonAt("2015-03-10 12:00:00", "2015-03-10 12:00:00");
    EXPECT_EQ("Sun 03-08", DateUtil::stringDayDesByLocalDateString("2015-03-08"));
    LanguageManager::sharedInstance().chooseLanguageFor("zh-Hans");
    EXPECT_EQ("今天 03-10", DateUtil::stringDayDesByLocalDateString("2015-03-10"));
}

TEST_F(SessionTest, ParsedGuideIsBuiltOnAWorkerAndPublishedOnTheMainThread) {
    logonAt("2015-03-08 01:30:00", "2015-03-08 01:30:00");
    WorkerQueue worker("test-guide");
    bool published = false;
    // The first function runs on the worker and its result is handed to the second on the main
    // thread. The map is built without touching the shared data, whose setters only accept the
    // main thread.
    worker.dispatchThenMain<EpgModelMap>(
        [] {
            EpgModelMap parsed;  // local to the worker
            for (int i = 0; i < 200; ++i) {
                std::string id = "ch" + std::to_string(i);
                parsed[id] = guide(id, "2015-03-08", {0, 60, 120});
            }
            return parsed;
        },
        [&](EpgModelMap& parsed) {
            EXPECT_TRUE(RunLoop::isMainThread());
            datas().setAllEpgModels(std::move(parsed));
            published = true;
        });
    // The main loop has to be run here, because the publishing step is queued on it; the wait ends
    // early once the flag is set.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return published; }, 30));
    EXPECT_EQ(200u, datas().allEpgModels().size());
    EXPECT_EQ(std::optional<std::string>("show at 60"), datas().getCurrentLivingEpgNameByChannelId("ch199"));
}

// A write from another thread must leave the value unchanged and log one line, which must not
// contain the refused value.
TEST_F(SessionTest, SettersRefuseWritesFromOtherThreads) {
    std::vector<std::string> lines;
    SystemLog::setSink([&](const std::string& l) { lines.push_back(l); });
    WorkerQueue worker("test-writer");
    bool done = false;
    worker.dispatchThenMain<int>(
        [this] {
            datas().setYnitest("STREAM-KEY-SECRET");
            datas().setEpgServer("http://127.0.0.1/epg");
            return 0;
        },
        [&](int&) { done = true; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 30));
    SystemLog::setSink(nullptr);
    EXPECT_EQ("", datas().ynitest());
    EXPECT_EQ("", datas().epgServer());
    // One line for each of the two refused setters.
    ASSERT_EQ(2u, lines.size());
    for (const std::string& l : lines) EXPECT_EQ(std::string::npos, l.find("SECRET"));
    datas().setYnitest("k");
    EXPECT_EQ("k", datas().ynitest()) << "the main thread may write";
}

}  // namespace
