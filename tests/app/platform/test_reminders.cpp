// The reminder store: persistence across processes with private modes,
// firing from the main loop on the device clock (also after a wall-clock
// jump), reminders due together in one delivery and kept until seen,
// duplicates, cancelling, reminders that fell due while the program was
// closed, damaged files and a store that cannot be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "jsontext.h"
#include "manualclock.h"
#include "reminderstore.h"
#include "runloop.h"
#include "systemlog.h"
#include "testfiles.h"

namespace {

const int64_t kMinute = 60 * 1000;

class ReminderStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavik-reminders-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        root_ = pattern;
        path_ = root_ + "/data/tavik/reminders.json";
        setAppClock(&clock_);
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
        SystemLog::setSink([this](const std::string& line) { log_.push_back(line); });
    }
    void TearDown() override {
        SystemLog::setSink(SystemLog::Sink());
        RunLoop::main().reset();
        setAppClock(nullptr);
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(0, system(cmd.c_str()));
    }

    LocalNotification reminder(const std::string& channel, int64_t inMs) {
        LocalNotification n;
        n.fireDateMs = clock_.wallMs() + inMs;
        n.timeZone = "Europe/Berlin";
        n.soundName = ReminderStore::kDefaultSoundName;
        n.alertBody = "News starts at 03-08 20:00.";
        n.applicationIconBadgeNumber = 1;
        n.userInfo["liveProgram_ID"] = channel;
        n.userInfo["liveProgram_name"] = "Channel " + channel;
        n.userInfo["EPG_timeStr"] = "2015-03-08 20:00";
        n.userInfo["EPG_name"] = "News";
        return n;
    }
    static mode_t modeOf(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    bool logged(const std::string& text) const {
        for (const std::string& l : log_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    void advance(int64_t ms) { RunLoop::main().advanceClock(clock_, ms); }
    // The store's file with these reminders scheduled, as another run wrote it.
    void writeReminders(const std::vector<LocalNotification>& list) {
        Json::Value root(Json::objectValue);
        root["reminders"] = Json::Value(Json::arrayValue);
        for (const LocalNotification& n : list) {
            Json::Value v(Json::objectValue);
            v["fireDate"] = Json::Int64(n.fireDateMs);
            v["alertBody"] = n.alertBody;
            v["userInfo"] = n.userInfo;
            root["reminders"].append(v);
        }
        std::string text;
        ASSERT_TRUE(JsonText::write(root, false, &text));
        ASSERT_EQ(0, system(("mkdir -p '" + root_ + "/data/tavik'").c_str()));
        std::ofstream(path_) << text;
    }

    ManualClock clock_;
    std::string root_;
    std::string path_;
    std::vector<std::string> log_;
};

TEST_F(ReminderStoreTest, RemindersSurviveARestartInAPrivateFile) {
    int64_t fireAt = clock_.wallMs() + 10 * kMinute;
    int rc = runInChildProcess([&] {
        ReminderStore store(path_);
        store.load();
        return store.scheduleLocalNotification(reminder("news1", 10 * kMinute)) &&
                       store.scheduleLocalNotification(reminder("news2", 5 * kMinute))
                   ? 0
                   : 1;
    });
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0600, modeOf(path_));
    EXPECT_EQ(0700, modeOf(root_ + "/data/tavik"));

    ReminderStore store(path_);
    EXPECT_TRUE(store.load());
    std::vector<LocalNotification> all = store.scheduledLocalNotifications();
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ("news2", all[0].userInfo["liveProgram_ID"].asString()) << "kept in fire-date order";
    EXPECT_EQ(fireAt, all[1].fireDateMs);
    EXPECT_EQ("News starts at 03-08 20:00.", all[1].alertBody);
    EXPECT_EQ("default", all[1].soundName);
    EXPECT_EQ(1, all[1].applicationIconBadgeNumber);
    EXPECT_EQ("Europe/Berlin", all[1].timeZone);
    EXPECT_TRUE(store.isWatching());
}

TEST_F(ReminderStoreTest, FiresOnTheDeviceClockOnceAndLeavesTheStore) {
    ReminderStore store(path_);
    store.load();
    std::vector<LocalNotification> delivered;
    store.setDeliveryHandler([&](const std::vector<LocalNotification>& due) {
        delivered.insert(delivered.end(), due.begin(), due.end());
    });
    ASSERT_TRUE(store.scheduleLocalNotification(reminder("news1", 10 * kMinute)));
    ASSERT_TRUE(store.scheduleLocalNotification(reminder("news2", 10 * kMinute + 1)));

    advance(10 * kMinute - 1);
    EXPECT_TRUE(delivered.empty()) << "nothing 1 ms early";
    advance(1);
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ("news1", delivered[0].userInfo["liveProgram_ID"].asString());
    EXPECT_EQ(1u, store.scheduledLocalNotifications().size());
    advance(1);
    ASSERT_EQ(2u, delivered.size());
    EXPECT_TRUE(store.scheduledLocalNotifications().empty());
    EXPECT_FALSE(store.isWatching()) << "no timer once nothing is scheduled";

    advance(60 * kMinute);
    EXPECT_EQ(2u, delivered.size()) << "each fires once";
    ReminderStore reread(path_);
    reread.load();
    EXPECT_TRUE(reread.scheduledLocalNotifications().empty()) << "a fired reminder is gone from the file too";
}

// Reminders due at the same time come in one delivery, and a fired one
// stays in the file until the application says it was seen: one whose
// alert was still up at quit is delivered again by the next run.
TEST_F(ReminderStoreTest, RemindersDueTogetherComeInOneCallAndStayUntilSeen) {
    std::vector<std::vector<LocalNotification>> calls;
    auto record = [&](const std::vector<LocalNotification>& due) { calls.push_back(due); };
    {
        std::vector<LocalNotification> booked;
        for (int i = 0; i < 500; ++i) booked.push_back(reminder("c" + std::to_string(i), kMinute));
        booked.push_back(reminder("later", 2 * kMinute));
        writeReminders(booked);
        ReminderStore store(path_);
        ASSERT_TRUE(store.load());
        store.setDeliveryHandler(record);
        advance(kMinute);
        ASSERT_EQ(1u, calls.size()) << "one call for the 500";
        ASSERT_EQ(500u, calls[0].size());
        EXPECT_EQ("c0", calls[0].front().userInfo["liveProgram_ID"].asString());
        EXPECT_EQ(1u, store.scheduledLocalNotifications().size());
        EXPECT_EQ(500u, store.unseenReminders().size());
        // The person sees 200 of them; the program then ends.
        std::vector<LocalNotification> seen(calls[0].begin(), calls[0].begin() + 200);
        EXPECT_TRUE(store.markSeen(seen));
        EXPECT_EQ(300u, store.unseenReminders().size());
    }
    Json::Value file;
    ASSERT_TRUE(JsonText::parse(readFile(path_), &file));
    EXPECT_EQ(300u, file["fired"].size());
    EXPECT_EQ(1u, file["reminders"].size());

    // The next run: the 300 not seen come again, in one call, with the
    // scheduled one still to come.
    calls.clear();
    ReminderStore store(path_);
    EXPECT_TRUE(store.load());
    store.setDeliveryHandler(record);
    ASSERT_EQ(1u, calls.size());
    ASSERT_EQ(300u, calls[0].size());
    EXPECT_EQ("c200", calls[0].front().userInfo["liveProgram_ID"].asString());
    EXPECT_EQ(1u, store.scheduledLocalNotifications().size());
    EXPECT_TRUE(store.markSeen(calls[0]));
    ReminderStore reread(path_);
    reread.load();
    EXPECT_TRUE(reread.unseenReminders().empty());
    // Fired ones count toward the store's limit.
    EXPECT_FALSE(store.isFullFor(reminder("x", 3 * kMinute)));
}

TEST_F(ReminderStoreTest, AWallClockJumpIsNoticedWithinTheRecheckInterval) {
    ReminderStore store(path_);
    store.load();
    int fired = 0;
    store.setDeliveryHandler([&](const std::vector<LocalNotification>& due) { fired += (int)due.size(); });
    ASSERT_TRUE(store.scheduleLocalNotification(reminder("news1", 3 * 60 * kMinute)));
    // The machine sleeps for four hours: the wall clock moves, the
    // monotonic clock (and with it every timer) does not.
    clock_.suspend(4 * 60 * kMinute);
    RunLoop::main().runPending();
    EXPECT_EQ(0, fired);
    advance((int64_t)(ReminderStore::kRecheckSeconds * 1000));
    EXPECT_EQ(1, fired);
}

TEST_F(ReminderStoreTest, DuplicatesAreRefusedAndCancelTakesTheFirstEqualOne) {
    ReminderStore store(path_);
    store.load();
    LocalNotification a = reminder("news1", 10 * kMinute);
    ASSERT_TRUE(store.scheduleLocalNotification(a));
    EXPECT_FALSE(store.scheduleLocalNotification(a)) << "same date and user information";
    LocalNotification later = a;
    later.fireDateMs += 1000;
    EXPECT_TRUE(store.scheduleLocalNotification(later)) << "another date is another reminder";
    LocalNotification notObject = reminder("news1", kMinute);
    notObject.userInfo = Json::Value("text");
    EXPECT_FALSE(store.scheduleLocalNotification(notObject));

    EXPECT_TRUE(store.cancelLocalNotification(a));
    EXPECT_FALSE(store.cancelLocalNotification(a)) << "already gone";
    ASSERT_EQ(1u, store.scheduledLocalNotifications().size());
    EXPECT_EQ(later.fireDateMs, store.scheduledLocalNotifications()[0].fireDateMs);
    EXPECT_TRUE(store.cancelAllLocalNotifications());
    ReminderStore reread(path_);
    reread.load();
    EXPECT_TRUE(reread.scheduledLocalNotifications().empty());
}

TEST_F(ReminderStoreTest, RemindersDueWhileClosedAreDroppedAndLoggedAtTheNextStart) {
    {
        ReminderStore store(path_);
        store.load();
        ASSERT_TRUE(store.scheduleLocalNotification(reminder("gone", 5 * kMinute)));
        ASSERT_TRUE(store.scheduleLocalNotification(reminder("kept", 60 * kMinute)));
    }
    clock_.advance(30 * kMinute);  // the program is closed meanwhile
    log_.clear();
    ReminderStore store(path_);
    int fired = 0;
    store.setDeliveryHandler([&](const std::vector<LocalNotification>& due) { fired += (int)due.size(); });
    EXPECT_TRUE(store.load());
    ASSERT_EQ(1u, store.scheduledLocalNotifications().size());
    EXPECT_EQ("kept", store.scheduledLocalNotifications()[0].userInfo["liveProgram_ID"].asString());
    EXPECT_TRUE(logged("reminder for Channel gone / News at 2015-03-08 20:00 fell due while the application was closed"));
    RunLoop::main().runPending();
    EXPECT_EQ(0, fired) << "dropped, not shown late";
    ReminderStore reread(path_);
    reread.load();
    EXPECT_EQ(1u, reread.scheduledLocalNotifications().size()) << "the file no longer holds it";
}

TEST_F(ReminderStoreTest, DeliveriesWaitForAHandler) {
    ReminderStore store(path_);
    store.load();
    ASSERT_TRUE(store.scheduleLocalNotification(reminder("news1", kMinute)));
    advance(kMinute);
    EXPECT_TRUE(store.scheduledLocalNotifications().empty());
    std::vector<std::string> got;
    store.setDeliveryHandler([&](const std::vector<LocalNotification>& due) {
        for (const LocalNotification& n : due) got.push_back(n.userInfo["liveProgram_ID"].asString());
    });
    EXPECT_EQ(std::vector<std::string>{"news1"}, got);
}

TEST_F(ReminderStoreTest, DamagedFilesAndEntries) {
    ASSERT_EQ(0, system(("mkdir -p '" + root_ + "/data/tavik'").c_str()));
    int64_t future = clock_.wallMs() + kMinute;
    struct Case {
        const char* name;
        std::string text;
        bool loads;
        size_t kept;
    } cases[] = {
        {"not JSON", "{\"reminders\": [", false, 0},
        {"no list", "{\"reminders\": 3}", false, 0},
        {"bad entries skipped alone",
         "{\"reminders\": [{\"fireDate\": \"soon\"}, {\"fireDate\": " + std::to_string(future) +
             ", \"userInfo\": [1]}, {\"fireDate\": " + std::to_string(future) +
             ", \"badge\": \"x\"}, {\"fireDate\": " + std::to_string(future) +
             ", \"userInfo\": {\"liveProgram_ID\": \"ok\"}}]}",
         true, 1},
        {"past the read limit",
         "{\"reminders\": [], \"pad\": \"" + std::string(ReminderStore::kMaxReadBytes, 'x') + "\"}", false,
         0},
    };
    for (const Case& c : cases) {
        FILE* f = fopen(path_.c_str(), "w");
        ASSERT_NE(nullptr, f);
        fwrite(c.text.data(), 1, c.text.size(), f);
        fclose(f);
        ReminderStore store(path_);
        EXPECT_EQ(c.loads, store.load()) << c.name;
        EXPECT_EQ(c.kept, store.scheduledLocalNotifications().size()) << c.name;
        // The next change writes a whole file again.
        EXPECT_TRUE(store.scheduleLocalNotification(reminder("new", 2 * kMinute))) << c.name;
        ReminderStore reread(path_);
        EXPECT_TRUE(reread.load()) << c.name;
        EXPECT_EQ(c.kept + 1, reread.scheduledLocalNotifications().size()) << c.name;
    }
}

TEST_F(ReminderStoreTest, AStoreThatCannotBeWrittenChangesNothing) {
    ReminderStore store(path_);
    store.load();
    LocalNotification a = reminder("news1", 10 * kMinute);
    ASSERT_TRUE(store.scheduleLocalNotification(a));
    // A folder where the file should be: no rename can replace it (root
    // included).
    ASSERT_EQ(0, unlink(path_.c_str()));
    ASSERT_EQ(0, mkdir(path_.c_str(), 0700));
    EXPECT_FALSE(store.scheduleLocalNotification(reminder("news2", kMinute)));
    EXPECT_FALSE(store.cancelLocalNotification(a));
    EXPECT_EQ(1u, store.scheduledLocalNotifications().size());
}

// A file past the store's limits (written by another version, or by hand)
// keeps the reminders that come due first, as many as fit, and is
// rewritten within the limits; a new reminder past them is refused.
TEST_F(ReminderStoreTest, AFileOverItsLimitsKeepsTheRemindersThatFit) {
    // 1500 reminders of about 1.5 KiB each: over both limits. Written
    // latest first, so the kept ones are chosen by date, not by place.
    std::vector<LocalNotification> all;
    for (int i = 1500; i >= 1; --i) {
        LocalNotification n = reminder("c" + std::to_string(i), i * kMinute);
        n.userInfo["EPG_name"] = std::string(1400, 'n');
        all.push_back(n);
    }
    ASSERT_NO_FATAL_FAILURE(writeReminders(all));
    ASSERT_GT(readFile(path_).size(), ReminderStore::kMaxFileBytes);

    ReminderStore store(path_);
    EXPECT_TRUE(store.load());
    std::vector<LocalNotification> kept = store.scheduledLocalNotifications();
    ASSERT_GT(kept.size(), 100u);
    EXPECT_LE(kept.size(), ReminderStore::kMaxReminders);
    for (size_t i = 0; i < kept.size(); ++i)
        EXPECT_EQ("c" + std::to_string(i + 1), kept[i].userInfo["liveProgram_ID"].asString())
            << "the first due";
    EXPECT_LE(readFile(path_).size(), ReminderStore::kMaxFileBytes) << "rewritten within the limit";
    EXPECT_TRUE(logged("over its limits"));

    LocalNotification late = reminder("late", 2000 * kMinute);
    late.userInfo["EPG_name"] = std::string(1400, 'n');
    EXPECT_TRUE(store.isFullFor(late));
    EXPECT_FALSE(store.scheduleLocalNotification(late));
    EXPECT_EQ(kept.size(), store.scheduledLocalNotifications().size());
    // Room again once one is cancelled.
    ASSERT_TRUE(store.cancelLocalNotification(kept.back()));
    EXPECT_TRUE(store.scheduleLocalNotification(late));

    ReminderStore reread(path_);
    EXPECT_TRUE(reread.load());
    EXPECT_EQ(kept.size(), reread.scheduledLocalNotifications().size());
}

// A FIFO in the file's place is refused at once (it used to hold the
// launch until someone wrote to it).
TEST_F(ReminderStoreTest, AFifoInPlaceOfTheFileIsRefusedWithoutBlocking) {
    ASSERT_EQ(0, system(("mkdir -p '" + root_ + "/data/tavik'").c_str()));
    ASSERT_EQ(0, mkfifo(path_.c_str(), 0600));
    // Should the load block, a watchdog opens the FIFO for writing after
    // 20 s so that it ends and the failure shows.
    std::atomic<bool> loaded{false};
    std::atomic<bool> rescued{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !loaded.load(); ++i) usleep(100 * 1000);
        if (loaded.load()) return;
        rescued.store(true);
        int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) close(fd);
    });
    ReminderStore store(path_);
    bool ok = store.load();
    loaded.store(true);
    watchdog.join();
    EXPECT_FALSE(rescued.load()) << "loading blocked on the FIFO";
    EXPECT_FALSE(ok);
    EXPECT_TRUE(store.scheduledLocalNotifications().empty());
}

}  // namespace
