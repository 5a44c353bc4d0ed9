// The programme guide: item and model parsing, the on-air lookups over a
// week of 200 channels, the file address from the server date, the first
// download and its 1.5 s step to code 0 (a slow guide holding it back at
// most 3 s), the refresh schedule under the manual clock, the channel
// selection and the on-air watch.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <random>

#include "dateutil.h"
#include "epgdatautil.h"
#include "epgrefreshutil.h"
#include "jsontext.h"
#include "liveepgmodel.h"
#include "notificationcenter.h"
#include "operatorfixture.h"
#include "zoneguard.h"

namespace {

// Turns a wall-clock time into a time_t in the zone the process has at that moment, so a test that
// needs fixed results sets its ZoneGuard first. With tm_isdst at -1, mktime decides by itself
// whether daylight saving applies; a fixed 0 would shift summer dates by an hour in zones that
// have it.
time_t localTime(int y, int mo, int d, int h, int mi) {
    struct tm f = calendarFields(y, mo, d, h, mi);
    f.tm_isdst = -1;
    return mktime(&f);
}

// ------------------------------------------------------ item and model

TEST(GuideItemTest, ParseHexPrefixReadsLeadingDigitsOfEitherCase) {
    // Digits are weighted by 16, but letters past f still count, up to z as 35, so "00g" is 16 and
    // "00z" is 35. Reading stops at the first other character: "12|4" gives 0x12 = 18, and "-12"
    // gives 0 because it stops at once. A leading 0x of either case is skipped. The long row sums
    // 35 * 16^i over nine digits and keeps the low 32 bits.
    struct {
        const char* text;
        int value;
    } cases[] = {
        {"05A", 90}, {"5A0", 1440}, {"01E", 30}, {"00g", 16}, {"00z", 35}, {"05a", 90}, {"0x1F", 31},
        {"0X10", 16}, {"", 0},      {"1 2", 1},  {"-12", 0},  {"12|4", 18},
        {"zzzzzzzzz", (int)(uint32_t)(35ull * 0x111111111ull)},  // wraps as 32 bits
    };
    for (auto& c : cases) EXPECT_EQ(c.value, parseHexPrefix(c.text)) << c.text;
    EXPECT_EQ(0, parseHexPrefix(nullptr));
}

// An item is three hex digits of start minute, three of length in minutes, then the name. In
// "05A03CNews", 0x05A = 90 gives 01:30 and 0x03C = 60 is the length. The name may be empty, but
// fewer than six characters make the item fail. A start of 1440 is accepted and written as 24:00
// of the same day, not moved to the next date.
TEST(GuideItemTest, ItemFieldsAndTheirBadForms) {
    struct {
        const char* text;
        bool ok;
        int start;
        int length;
        const char* name;
        const char* dateStr;
    } cases[] = {
        {"05A03CNews", true, 90, 60, "News", "2015-03-08 01:30"},
        {"00001ENight Film | x", true, 0, 30, "Night Film | x", "2015-03-08 00:00"},
        {"59F001Last", true, 1439, 1, "Last", "2015-03-08 23:59"},
        {"5a003cLower", true, 1440, 60, "Lower", "2015-03-08 24:00"},
        {"0000A0", true, 0, 160, "", "2015-03-08 00:00"},
        {"03C03C午间新闻", true, 60, 60, "午间新闻", "2015-03-08 01:00"},
        {"", false, 0, 0, "", ""},
        {"05A", false, 0, 0, "", ""},
        {"05A03", false, 0, 0, "", ""},
        {"新闻联播", false, 0, 0, "", ""},  // non-ASCII in the field characters
    };
    for (auto& c : cases) {
        LiveEpgItemModel item;
        ASSERT_EQ(c.ok, item.initWithStringAndDayStr(c.text, "2015-03-08")) << c.text;
        // A refused item has no fields worth comparing, so the remaining columns of such a row are
        // only placeholders.
        if (!c.ok) continue;
        EXPECT_EQ(c.start, item.minCount) << c.text;
        EXPECT_EQ(c.length, item.totalEpgLengthMin) << c.text;
        EXPECT_EQ(c.name, item.epgName) << c.text;
        EXPECT_EQ(c.dateStr, item.localDateStr) << c.text;
    }
}

TEST(GuideItemTest, ALongNameIsCutTo256Characters) {
    std::string name;
    for (int i = 0; i < 100000; ++i) name += "\xE6\x96\xB0";  // "新", three bytes
    LiveEpgItemModel item;
    ASSERT_TRUE(item.initWithStringAndDayStr("05A03C" + name, "2015-03-08"));
    // The cut counts characters, not bytes: 256 characters of three bytes each leave 768 bytes,
    // and no character is split at the end.
    EXPECT_EQ(name.substr(0, 256 * 3), item.epgName);
}

TEST(GuideModelTest, KeepsFileOrderAndSkipsOnlyTheBadItems) {
    Json::Value days;
    ASSERT_TRUE(JsonText::parse(R"({
        "2015-03-08": "000078Morning Show|07803CNews at 2|0B4528Film: The Long Night",
        "2015-03-09": "|05A|00003CEarly|0003C|03C03CLate",
        "2015-03-10": 42,
        "2015-03-11": ""
    })",
                                &days));
    LiveEpgModel model;
    // The return value counts what was dropped. The second day has three bad items (the empty one
    // before the first bar, "05A" and "0003C"), the number 42 counts once as a whole day, and the
    // empty text of the last day counts as one empty item: 3 + 1 + 1 = 5.
    EXPECT_EQ(5, model.initWithAttributesAndChannelId(days, "news1"));
    EXPECT_EQ("news1", model.channelId);
    ASSERT_EQ(3u, model.epgItemsDic.size()) << "the day that is not a text is dropped";
    const auto& first = model.epgItemsDic["2015-03-08"];
    ASSERT_EQ(3u, first.size());
    EXPECT_EQ("Morning Show", first[0].epgName);
    EXPECT_EQ("News at 2", first[1].epgName);
    EXPECT_EQ("Film: The Long Night", first[2].epgName);
    EXPECT_EQ(180, first[2].minCount);
    const auto& second = model.epgItemsDic["2015-03-09"];
    ASSERT_EQ(2u, second.size());
    EXPECT_EQ("Early", second[0].epgName);
    EXPECT_EQ("Late", second[1].epgName);
    // Reading with [] would also give an empty list for an absent day, so it is the size check of
    // 3 above that shows this day was kept.
    EXPECT_TRUE(model.epgItemsDic["2015-03-11"].empty());

    LiveEpgModel none;
    // A null value means there is no guide and counts nothing as dropped, while a value of another
    // wrong type, such as the text below, counts as one.
    EXPECT_EQ(0, none.initWithAttributesAndChannelId(Json::Value(), "x"));
    EXPECT_TRUE(none.epgItemsDic.empty());
    EXPECT_EQ(1, none.initWithAttributesAndChannelId(Json::Value("text"), "x"));
}

TEST(GuideParseTest, ABadChannelOrItemDropsNothingElse) {
    Json::Value reply;
    ASSERT_TRUE(JsonText::parse(R"({"state": 1, "data": {
        "a": {"2015-03-08": "00003CA1|3|03C03CA2"},
        "b": "not an object",
        "c": {"2015-03-08": "00005AC1"}
    }})",
                                &reply));
    InitDataManager::GuideParse parsed = InitDataManager::subJiexiepg(reply);
    // One for the item "3" in channel a and one for channel b as a whole. Channel b still gets a
    // model, with no days in it, so a lookup by its id finds something.
    EXPECT_EQ(2, parsed.skipped);
    EXPECT_EQ(reply["data"], parsed.allEpgs);
    ASSERT_EQ(3u, parsed.allEpgModels.size());
    EXPECT_EQ(2u, parsed.allEpgModels["a"]->epgItemsDic.at("2015-03-08").size());
    EXPECT_TRUE(parsed.allEpgModels["b"]->epgItemsDic.empty());
    EXPECT_EQ("C1", parsed.allEpgModels["c"]->epgItemsDic.at("2015-03-08")[0].epgName);

    // When "data" is an array, or is absent as in the line after, the result is an empty map and
    // no error is raised.
    Json::Value notObject;
    ASSERT_TRUE(JsonText::parse(R"({"state": 1, "data": [1, 2]})", &notObject));
    EXPECT_TRUE(InitDataManager::subJiexiepg(notObject).allEpgModels.empty());
    EXPECT_TRUE(InitDataManager::subJiexiepg(Json::Value(Json::objectValue)).allEpgModels.empty());
}

// A week of 200 channels, written here from the file table: programmes of
// 5 to 180 minutes; odd channels start their day at 06:00.
struct WeekGuide {
    Json::Value reply;
    // The expected answers: channel id, then day, then the start minute and name of each programme
    // in order. Damaged items are left out, so positions here match those in the parsed lists.
    std::map<std::string, std::map<std::string, std::vector<std::pair<int, std::string>>>> starts;
    std::vector<std::string> bad;  // the damaged item texts mixed in
};

// Builds the reply and the expected answers side by side. The seed is fixed, and the numbers are
// taken from mt19937 with a plain remainder instead of a distribution class, whose results may
// differ between standard libraries, so each run sees the same week.
WeekGuide makeWeek(int channels) {
    WeekGuide w;
    std::mt19937 random(20150308);
    w.reply["state"] = 1;
    for (int c = 0; c < channels; ++c) {
        std::string id = "ch" + std::to_string(c);
        for (int d = 0; d < 7; ++d) {
            char day[24];
            snprintf(day, sizeof(day), "2015-03-%02d", 9 + d);
            std::string items;
            int start = c % 2 == 1 ? 360 : 0;
            // Each programme starts where the one before it ends, so from the day's first start to
            // midnight no minute is uncovered. The loop checks only the start; the last programme
            // may therefore run past 1440.
            for (int k = 0; start < 1440; ++k) {
                // The remainder is 0 to 175, which gives lengths of 5 to 180 minutes.
                int length = 5 + (int)(random() % 176);
                char item[64];
                // Starts stay below 1440 (0x5A0) and lengths reach at most 180 (0x0B4), so each
                // number fills exactly three digits and the name begins at offset 6. The expected
                // name below is cut at that offset.
                snprintf(item, sizeof(item), "%03X%03X%s p%d", start, length, id.c_str(), k);
                if (!items.empty()) items += "|";
                items += item;
                w.starts[id][day].push_back({start, std::string(item + 6)});
                // Every 50th channel carries a damaged item mid-day.
                if (c % 50 == 7 && k == 3) items += "|5A0";
                start += length;
            }
            w.reply["data"][id][day] = items;
        }
    }
    return w;
}

TEST(GuideParseTest, WeekOfTwoHundredChannelsGivesTheRightProgrammeOnAir) {
    ZoneGuard zone("UTC");
    WeekGuide w = makeWeek(200);
    InitDataManager::GuideParse parsed = InitDataManager::subJiexiepg(w.reply);
    // Channels 7, 57, 107 and 157 carry one damaged item on each of seven days, 28 in all. Each
    // day does reach its fourth programme: even from 06:00, three programmes of 180 minutes end at
    // 900, well before 1440.
    EXPECT_EQ(4 * 7, parsed.skipped);
    ASSERT_EQ(200u, parsed.allEpgModels.size());
    int checked = 0;
    for (const auto& channel : w.starts) {
        const LiveEpgModel* model = parsed.allEpgModels.at(channel.first).get();
        for (const auto& day : channel.second) {
            int dd = atoi(day.first.substr(8).c_str());
            const auto& items = day.second;
            ASSERT_EQ(items.size(), model->epgItemsDic.at(day.first).size());
            for (size_t i = 0; i < items.size(); ++i) {
                int start = items[i].first;
                // A value no list position can have, so a lookup that finds the item but leaves
                // the index unwritten still fails the comparison.
                size_t index = 99999;
                // At its start minute, and in the last minute before the
                // next one starts, the item is on air.
                const LiveEpgItemModel* on =
                    SessionGuide::onAirItem(model, localTime(2015, 3, dd, start / 60, start % 60), &index);
                ASSERT_NE(nullptr, on) << channel.first << " " << day.first << " " << start;
                EXPECT_EQ(i, index);
                EXPECT_EQ(items[i].second, on->epgName);
                // The minute before the next start, or 23:59 for the last programme of the day.
                // With starts at 0 and 90, minute 89 must still give the first one.
                int lastMinute = i + 1 < items.size() ? items[i + 1].first - 1 : 1439;
                on = SessionGuide::onAirItem(model, localTime(2015, 3, dd, lastMinute / 60, lastMinute % 60), &index);
                ASSERT_NE(nullptr, on);
                EXPECT_EQ(i, index);
                ++checked;
            }
            // Before the day's first start nothing is on air.
            size_t index;
            // At 05:59 the odd channels have nothing yet, since they begin at minute 360, while
            // the even ones have been running since midnight.
            const LiveEpgItemModel* early = SessionGuide::onAirItem(model, localTime(2015, 3, dd, 5, 59), &index);
            if (items[0].first == 360) EXPECT_EQ(nullptr, early);
            else EXPECT_NE(nullptr, early);
        }
        // A day outside the guide has nothing.
        size_t index;
        EXPECT_EQ(nullptr, SessionGuide::onAirItem(model, localTime(2015, 3, 16, 12, 0), &index));
    }
    // Guards against loops that ran over too little. A day holds at least six programmes, since
    // 1080 minutes divided by 180 is 6, so the true count is well above this bound of 7000.
    EXPECT_GT(checked, 200 * 7 * 5);
}

// ----------------------------------------------- download and refresh

typedef OperatorFixture GuideTest;

// The address is built anew at each call from the guide server and the running server time, as
// year, month and a file named by the full date, with month and day padded to two digits.
TEST_F(GuideTest, FileAddressFollowsTheServerDate) {
    CommonDatas& d = CommonDatas::shareInstance();
    EXPECT_EQ("", manager().getEPgDataUrl()) << "no address before the logon";
    d.setEpgServer("http://127.0.0.1:8659");
    d.storeServerTime("2015-12-31 23:59:30");
    EXPECT_EQ("http://127.0.0.1:8659/2015/12/20151231.txt", manager().getEPgDataUrl());
    // 23:59:30 plus 45 s is 00:00:15 of the next day, so day, month and year all change in one
    // step.
    advance(45000);
    EXPECT_EQ("http://127.0.0.1:8659/2016/01/20160101.txt", manager().getEPgDataUrl());
    d.storeServerTime("2015-03-08 06:00:00");
    EXPECT_EQ("http://127.0.0.1:8659/2015/03/20150308.txt", manager().getEPgDataUrl());
}

TEST_F(GuideTest, CodeZeroComesOnePointFiveSecondsAfterTheFirstGuideWhateverItsOutcome) {
    for (GuideServer::Variant v : {GuideServer::GUIDE_OK, GuideServer::GUIDE_MISSING}) {
        SCOPED_TRACE(v);
        guide().setVariant(v);
        // Each variant needs a fresh logon. If the codes of the first round stayed, the checks for
        // an empty list and for exactly one code would fail in the second.
        m_manager.reset();
        m_codes.clear();
        CommonDatas::shareInstance().reset();
        startLogon();
        ASSERT_TRUE(waitForFirstGuideEnd());
        // 1499 ms and then 1 ms pin the step to the exact millisecond; one larger advance would
        // also pass for a shorter delay.
        advance(1499);
        EXPECT_TRUE(m_codes.empty());
        advance(1);
        ASSERT_EQ(1u, m_codes.size());
        EXPECT_EQ(InitDataManager::LOGON_READY, m_codes[0]);
        EXPECT_TRUE(m_infos.back().isNull());
        EXPECT_EQ(v == GuideServer::GUIDE_OK ? 3u : 0u, CommonDatas::shareInstance().allEpgModels().size());
        // Later downloads never call back again.
        advance(7200 * 1000);
        waitFor([&] { return manager().isRefreshTimerArmed() && guide().requestCount() >= 2; });
        advance(5000);
        EXPECT_EQ(1u, m_codes.size());
    }
}

// A guide server that trickles its file holds the channels back only for
// the guide_wait_ms setting (3 s); the guide is published whenever it ends,
// with the state the screens show and the refresh schedule as usual.
TEST_F(GuideTest, ASlowGuideHoldsTheChannelsBackOnlyForTheGuideWait) {
    guide().setVariant(GuideServer::GUIDE_TRICKLE);
    std::vector<EpgState> states;
    // Registered before the logon starts, so the first change to EPG_LOADING is recorded too. The
    // callback writes to a local vector, which is why the observer has to be removed before the
    // test returns.
    NotificationCenter::defaultCenter().addObserver(
        this, kEpgDataChangedNotification, nullptr,
        [&](const Notification&) { states.push_back(CommonDatas::shareInstance().epgState()); });
    startLogon();
    CommonDatas& d = CommonDatas::shareInstance();
    // The clock is moved only once the guide request has arrived and the channels are stored; the
    // 2999 ms and 1 ms that follow then land on the end of the guide wait.
    ASSERT_TRUE(waitFor([&] { return guide().requestCount() == 1 && !d.allLivesArray().empty(); }));
    advance(2999);
    EXPECT_TRUE(m_codes.empty());
    advance(1);
    ASSERT_EQ(1u, m_codes.size()) << "the channels go on without the guide";
    EXPECT_EQ(InitDataManager::LOGON_READY, m_codes[0]);
    EXPECT_EQ(EPG_LOADING, d.epgState());
    EXPECT_TRUE(d.allEpgModels().empty());

    // The rest of the file comes at once: the guide is published then.
    guide().setVariant(GuideServer::GUIDE_OK);
    ASSERT_TRUE(waitFor([&] { return d.allEpgModels().size() == 3; }));
    EXPECT_EQ(EPG_READY, d.epgState());
    // Exactly two changes are announced: letting the channels go on after 3 s changes no guide
    // state and posts nothing.
    EXPECT_EQ((std::vector<EpgState>{EPG_LOADING, EPG_READY}), states);
    EXPECT_EQ(7200, manager().lastRefreshDelaySeconds());
    advance(5000);
    EXPECT_EQ(1u, m_codes.size()) << "one outcome only";
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(GuideTest, RefreshComesAfter7200sOrAfter120TimesTheFailuresInARow) {
    guide().setVariant(GuideServer::GUIDE_MISSING);
    ASSERT_TRUE(logonToReady());
    EXPECT_EQ(1, guide().requestCount());
    EXPECT_EQ(120, manager().lastRefreshDelaySeconds());
    // The 1.5 s of the logon already ran on the refresh timer.
    int64_t armedAgoMs = 1500;
    // Each row's delay equals the one armed by the row before. A failure adds 120 s for each
    // failure in a row, whatever its kind: 120, 240, 360. One success sets 7200 and clears the
    // count, so the next failure starts at 120 again.
    struct Step {
        int delay;                     // the timer armed before this step
        GuideServer::Variant answer;   // how the download at its end goes
        int next;                      // the delay armed after it
    } steps[] = {
        {120, GuideServer::GUIDE_MISSING, 240},
        {240, GuideServer::GUIDE_MALFORMED, 360},
        {360, GuideServer::GUIDE_OK, 7200},
        {7200, GuideServer::GUIDE_BAD_STATE, 120},
        {120, GuideServer::GUIDE_DROP, 240},
    };
    int requests = 1;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.delay);
        ASSERT_EQ(s.delay, manager().lastRefreshDelaySeconds());
        guide().setVariant(s.answer);
        // Stops 1 ms short of the timer. In the first row that is 120000 - 1500 - 1 = 118499 ms,
        // because the logon has already used 1.5 s of it; later rows start with a timer just
        // armed.
        advance(s.delay * 1000LL - armedAgoMs - 1);
        // Gives the loop a short while to work, so that a request sent too early would reach the
        // server and be counted.
        loop().runUntil([] { return false; }, 0.05);
        EXPECT_EQ(requests, guide().requestCount()) << "nothing 1 ms early";
        advance(1);
        ++requests;
        // The request count rises when the server is asked, which is before the outcome is known.
        // Only the armed timer shows that the download has been judged and the next delay chosen.
        ASSERT_TRUE(waitFor([&] { return guide().requestCount() == requests && manager().isRefreshTimerArmed(); }));
        EXPECT_EQ(s.next, manager().lastRefreshDelaySeconds());
        // NoEPGRTimerCount holds seconds, not a number of failures: 240 after two in a row, and 0
        // after a success.
        EXPECT_EQ(s.next == 7200 ? 0 : s.next, manager().NoEPGRTimerCount());
        armedAgoMs = 0;
    }
    EXPECT_EQ(1u, m_codes.size());
}

TEST_F(GuideTest, AFailedRefreshKeepsTheGuideAndTheNextFileFollowsTheDate) {
    logon().setServerTime("2015-03-08 23:00:00");
    ASSERT_TRUE(logonToReady());
    EXPECT_EQ("/2015/03/20150308.txt", guide().lastPath());
    // Keeps the pointer itself. The comparison after the failed refresh is by identity, so an
    // equal guide built again would not pass.
    EpgModelPtr before = CommonDatas::shareInstance().allEpgModels().at("news1");
    guide().setVariant(GuideServer::GUIDE_BAD_ENVELOPE);
    int posted = 0;
    // Added after the first guide has been published, so the counter sees only what the failed
    // refresh posts.
    NotificationCenter::defaultCenter().addObserver(this, kEpgDataChangedNotification, nullptr,
                                                    [&](const Notification&) { ++posted; });
    // 23:00 plus 7200 s is 01:00 on 9 March, so this refresh has to ask for another file than the
    // first.
    advance(7200 * 1000);
    ASSERT_TRUE(waitFor([&] { return guide().requestCount() == 2 && manager().isRefreshTimerArmed(); }));
    EXPECT_EQ("/2015/03/20150309.txt", guide().lastPath()) << "two hours later it is the next day";
    EXPECT_EQ(before, CommonDatas::shareInstance().allEpgModels().at("news1"));
    EXPECT_EQ(120, manager().lastRefreshDelaySeconds());
    EXPECT_EQ(EPG_READY, CommonDatas::shareInstance().epgState());
    EXPECT_EQ(0, posted) << "the guide on screen is left as it is";
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(GuideTest, BadItemsFromTheServerAreSkippedAndTheRestIsKept) {
    guide().setVariant(GuideServer::GUIDE_BAD_ITEMS);
    ASSERT_TRUE(logonToReady());
    const EpgModelMap& models = CommonDatas::shareInstance().allEpgModels();
    ASSERT_EQ(3u, models.size());
    for (const std::string& id : logon().channelIds()) {
        const auto& items = models.at(id)->epgItemsDic.at("2015-03-08");
        ASSERT_FALSE(items.empty()) << id;
        EXPECT_EQ(0, items.front().minCount) << id;
        // The first item starts at 0 and the last one ends at 1440, so skipping bad items has not
        // cost the day its beginning or its end.
        int end = items.back().minCount + items.back().totalEpgLengthMin;
        EXPECT_EQ(1440, end) << id << ": the whole day is there";
        for (const LiveEpgItemModel& item : items) EXPECT_NE("", item.epgName);
    }
    EXPECT_EQ(3u, models.at("news1")->epgItemsDic.size()) << "three days per file";
}

// ------------------------------------------ selection and on-air watch

class Watcher : public EPGItemUtilDelegate {
public:
    // Records each move for the test to compare later. The check inside holds for every call: the
    // watch asks for moves without animation.
    void recentEpgItemIndexInDayAnimation(EpgIndexPath index, bool animated) override {
        moves.push_back(index);
        EXPECT_FALSE(animated);
    }
    void setEpgProgress(float progress) override { progress_.push_back(progress); }
    std::vector<EpgIndexPath> moves;
    std::vector<float> progress_;
};

TEST_F(GuideTest, SelectionListsTheChannelsDaysWithTheirHeadings) {
    ASSERT_TRUE(logonToReady());
    EPGDataUtil::shareInstance().handleEpgsByChannelId("sport1");
    CommonDatas& d = CommonDatas::shareInstance();
    ASSERT_TRUE(d.currentSelectEpgModel());
    EXPECT_EQ("sport1", d.currentSelectEpgModel()->channelId);
    const std::vector<EpgDay>& days = d.currentSelectedLiveEpgDaysArray();
    ASSERT_EQ(3u, days.size());
    EXPECT_EQ("2015-03-08", days[0].day);
    // The day of the server date gets the "today" text and the others a numbered day text; month
    // and day follow in each.
    EXPECT_EQ(localizedLabel("today") + " 03-08", days[0].label);
    EXPECT_EQ(localizedLabel("day1") + " 03-09", days[1].label);  // a Monday
    EXPECT_EQ(localizedLabel("day2") + " 03-10", days[2].label);

    // An unknown channel clears the selection and its days. If the earlier ones stayed, the
    // screens would show sport1's programmes under another channel.
    EPGDataUtil::shareInstance().handleEpgsByChannelId("no-such-channel");
    EXPECT_FALSE(d.currentSelectEpgModel());
    EXPECT_TRUE(d.currentSelectedLiveEpgDaysArray().empty());
}

TEST_F(GuideTest, WatchReportsProgressAndMovesOnlyWhenTheProgrammeChanges) {
    ZoneGuard zone("UTC");
    CommonDatas& d = CommonDatas::shareInstance();
    d.storeServerTime("2015-03-08 01:29:00");
    auto model = std::make_shared<LiveEpgModel>();
    Json::Value days;
    // The first item runs from 0 for 90 minutes, the second from 90 for 60, the third from 150 for
    // 240. At 01:29 the first is 89 minutes in, hence 89/90 below.
    days["2015-03-08"] = "00005AFirst|05A03CSecond|0960F0Third";
    model->initWithAttributesAndChannelId(days, "x");
    EpgModelMap models;
    models["x"] = model;
    d.setAllEpgModels(models);
    // Storing the models selects nothing; the current index path used below depends on this
    // selection.
    EPGDataUtil::shareInstance().handleEpgsByChannelId("x");

    // Declared before the util, which keeps a pointer to it, so that it is destroyed after the
    // util.
    Watcher watcher;
    EPGRefreshUtil util;
    util.setDelegate(&watcher);
    // Reports the progress once straight away; the following reports come at 60 s steps from here,
    // at 01:30:00 and 01:31:00.
    util.handleWhenChangeLive(d.getCurrentLivingEpgIndexPath());
    ASSERT_EQ(1u, watcher.progress_.size());
    EXPECT_NEAR(89.0 / 90.0, watcher.progress_[0], 1e-4);
    EXPECT_TRUE(util.isWatching());
    advance(55000);  // 01:29:55: still the first
    EXPECT_TRUE(watcher.moves.empty());
    advance(5000);  // 01:30:00: the second starts
    ASSERT_EQ(1u, watcher.moves.size());
    EXPECT_EQ(1, watcher.moves[0].row);
    EXPECT_EQ(0, watcher.moves[0].section);
    ASSERT_EQ(2u, watcher.progress_.size()) << "the 60 s progress report";
    EXPECT_NEAR(0.0, watcher.progress_[1], 1e-4);
    advance(55000);  // 01:30:55
    EXPECT_EQ(1u, watcher.moves.size()) << "no move without a change";
    EXPECT_EQ(2u, watcher.progress_.size());
    advance(5000);  // 01:31:00
    EXPECT_EQ(1u, watcher.moves.size());
    ASSERT_EQ(3u, watcher.progress_.size());
    EXPECT_NEAR(1.0 / 60.0, watcher.progress_.back(), 1e-4);

    util.clearTimer();
    // Drops the reports of the first part, so that the count of one below covers only the case
    // with nothing on air.
    watcher.progress_.clear();
    d.storeServerTime("2015-03-08 00:00:00");
    d.setAllEpgModels(EpgModelMap());
    // Selecting x again after the guide was emptied leaves no model selected. The watch then
    // reports 0 and starts no timer.
    EPGDataUtil::shareInstance().handleEpgsByChannelId("x");
    util.handleWhenChangeLive(d.getCurrentLivingEpgIndexPath());
    ASSERT_EQ(1u, watcher.progress_.size());
    EXPECT_EQ(0.0f, watcher.progress_[0]) << "nothing on air: 0, once";
    EXPECT_FALSE(util.isWatching());
}

}  // namespace
