// The scheduled reminders (local notifications) of the application: each
// has a fire date on the device's wall clock, an alert text, a sound name,
// a badge number and a JSON object of user information. They are kept in
// $XDG_DATA_HOME/tavik/reminders.json (mode 0600, folder 0700), rewritten
// whole and atomically on every change, so they survive restarts.
//
// While the application runs, a main-loop timer watches the device clock:
// the reminders that come due at one look leave the scheduled list and go
// to the delivery handler together, in one call (held until a handler is
// set). They stay in the file, as fired, until the application says the
// person has seen them (markSeen): a reminder whose alert was still up at
// quit is delivered again at the next launch. The timer never waits more
// than kRecheckSeconds, so a wall clock that jumps (the user sets the
// time, the machine wakes from sleep) is noticed within that time. A
// reminder that fell due while the application was closed is dropped by
// load() and logged: there was nobody to show it to.
//
// Scheduling a reminder equal to one already scheduled (same fire date and
// user information) is refused. The badge number is kept and shown
// nowhere: a desktop has no application badge.
//
// Main thread (the loop given at construction) only.
#ifndef TAVIK_REMINDERSTORE_H
#define TAVIK_REMINDERSTORE_H

#include <json/value.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "timer.h"

class RunLoop;

struct LocalNotification {
    // Device wall clock, milliseconds since the epoch.
    int64_t fireDateMs = 0;
    // The device's zone name when it was scheduled (informative).
    std::string timeZone;
    std::string soundName;
    std::string alertBody;
    int applicationIconBadgeNumber = 0;
    // A JSON object; null counts as an empty object.
    Json::Value userInfo;

    bool sameAs(const LocalNotification& other) const;
};

class ReminderStore {
public:
    // The reminders that came due together, in fire-date order.
    typedef std::function<void(const std::vector<LocalNotification>&)> Handler;

    // The store's limits: its file never grows past kMaxFileBytes nor
    // kMaxReminders reminders (scheduled and fired together). A file found past them keeps the reminders
    // that come due first, as many as fit (and is rewritten so); one
    // larger than kMaxReadBytes is not read (the store then starts empty).
    static constexpr size_t kMaxFileBytes = 1 << 20;
    static constexpr size_t kMaxReminders = 1000;
    static constexpr size_t kMaxReadBytes = 16 << 20;
    // The longest the timer waits before it looks at the wall clock again.
    static constexpr double kRecheckSeconds = 60;
    static const char* const kDefaultSoundName;

    // The application's store at the standard path, loaded on first use.
    static ReminderStore& shared();
    // <data home>/tavik/reminders.json; empty without a home folder (the
    // store then lives in memory only).
    static std::string standardPath();

    // A store kept at `path`; nothing is read until load().
    explicit ReminderStore(const std::string& path);
    ReminderStore(const std::string& path, RunLoop& loop);
    ReminderStore(const ReminderStore&) = delete;
    ReminderStore& operator=(const ReminderStore&) = delete;

    // Reads the file and starts the watch. Reminders already due are
    // dropped, logged and removed from the file; fired ones not yet seen
    // are delivered again. A missing file is an
    // empty store (true); a damaged one (or one past kMaxReadBytes) is
    // logged, gives an empty store (false) and is replaced at the next
    // change. Damaged
    // entries of a readable file are skipped one by one.
    bool load();

    std::vector<LocalNotification> scheduledLocalNotifications() const { return m_reminders; }
    // Adds a reminder (kept in fire-date order, equal dates in the order
    // they came). False, and nothing changes, for a duplicate, a
    // userInfo that is neither null nor an object, a full store or a file
    // that cannot be written.
    bool scheduleLocalNotification(const LocalNotification& notification);
    // True when `notification` would take the store past its limits.
    bool isFullFor(const LocalNotification& notification) const;
    // Removes the first scheduled reminder equal to `notification`. False
    // when none is, or when the file cannot be written (nothing changes).
    bool cancelLocalNotification(const LocalNotification& notification);
    bool cancelAllLocalNotifications();

    // Receives the reminders as they come due; those that came due while
    // no handler was set are delivered, in one call, when one is.
    void setDeliveryHandler(const Handler& handler);
    // Fired reminders the person has not seen yet, in fire-date order.
    const std::vector<LocalNotification>& unseenReminders() const { return m_fired; }
    // The person has seen these fired reminders (answered their alert or
    // notice, or the alert was not needed): they leave the file. False
    // when the file cannot be written (they are gone from memory anyway,
    // and the next launch shows them once more).
    bool markSeen(const std::vector<LocalNotification>& seen);

    void setApplicationIconBadgeNumber(int badge) { m_badge = badge; }

    // Delivers what is due now on the device clock, then re-arms the
    // timer (the timer calls it; tests may too).
    void fireDue();
    bool isWatching() const { return m_timer.isValid(); }
    // The file the reminders are kept in (empty: kept in memory only).
    const std::string& path() const { return m_path; }

private:
    bool save(const std::vector<LocalNotification>& reminders);
    bool save(const std::vector<LocalNotification>& reminders, const std::vector<LocalNotification>& fired);
    // The file's content (empty when it cannot be made).
    static std::string fileText(const std::vector<LocalNotification>& reminders,
                                const std::vector<LocalNotification>& fired);
    std::vector<LocalNotification> withAdded(const LocalNotification& notification) const;
    void arm();
    void deliverHeld();

    std::string m_path;
    RunLoop* m_loop;
    std::vector<LocalNotification> m_reminders;
    std::vector<LocalNotification> m_fired;
    std::vector<LocalNotification> m_held;
    Handler m_handler;
    Timer m_timer;
    int m_badge;
    bool m_delivering;
};

#endif
