// Bookings of programmes: each is a reminder in the ReminderStore whose
// user information is the booking record
//
//   "liveProgram_ID"   the channel's "channelId"
//   "liveProgram_name" the channel's "name"
//   "EPG_timeStr"      the programme's start, "yyyy-MM-dd HH:mm", as the
//                      guide gives it (server clock)
//   "EPG_name"         the programme's name
//   "liveKind"         the channel's "genre"
//
// and which fires two minutes before the programme starts by the device's
// clock. A booking is identified by ("liveProgram_ID", "EPG_timeStr"): at
// most one reminder exists for a pair. The reminder is the booking: cancel
// it and the programme is no longer booked.
//
// Reminders that come due together are shown as one alert or notice
// (DueGroup): the latest programme's, saying how many others there are.
// None is shown for the channel already playing.
//
// Main thread only; the callbacks run before the call returns.
#ifndef TAVIK_LOCALNOTIFICATIONMANAGER_H
#define TAVIK_LOCALNOTIFICATIONMANAGER_H

#include <json/value.h>
#include <stdint.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "reminderstore.h"

// What one alert shows for reminders that came due together.
struct DueGroup {
    // The reminder shown: the latest to fall due (the last of equal ones).
    LocalNotification shown;
    // Every reminder the alert stands for, `shown` among them.
    std::vector<LocalNotification> covered;
    // Reminders of the channel playing: nothing to show, seen as they are.
    std::vector<LocalNotification> forPlaying;
    int others() const { return covered.empty() ? 0 : (int)covered.size() - 1; }
};

class LocalNotificationManager {
public:
    typedef std::function<void(bool)> Callback;
    // The reminder comes this long before the programme starts.
    static const int kLeadSeconds = 120;

    static const char* const kChannelIdKey;    // "liveProgram_ID"
    static const char* const kChannelNameKey;  // "liveProgram_name"
    static const char* const kTimeKey;         // "EPG_timeStr"
    static const char* const kEpgNameKey;      // "EPG_name"
    static const char* const kGenreKey;        // "liveKind"

    // The manager over ReminderStore::shared().
    static LocalNotificationManager& shareInstance();
    explicit LocalNotificationManager(ReminderStore* store) : m_store(store) {}

    // Books the programme starting at `start` (server clock) with the
    // booking record `info`: true when scheduled, false for a duplicate
    // (or a store that cannot keep it).
    void createNotificationWithDateAndInfoWithCallBack(time_t start, const Json::Value& info, const Callback& callback);
    // True when the last booking was refused because the store is full.
    bool lastRefusedAsFull() const { return m_refusedFull; }
    // Cancels the first reminder whose record has both values: true, or
    // false when none matched.
    void removeNotificationWithChannelIdEpgTimeStrWithCallBack(const std::string& channelId,
                                                               const std::string& epgTimeStr,
                                                               const Callback& callback);
    bool isEpgItemBeBookedAndTimeStr(const std::string& channelId, const std::string& epgTimeStr) const;
    // Cancels all bookings (reminders carrying a channel id and a start
    // time); any other reminder is left alone.
    void clearAllNotification();
    // The reminders whose record has "EPG_timeStr".
    int getBookedNotificationCount() const;

    // The device-clock instant (ms) of the reminder for a programme that
    // starts at `start` by a server clock `serverMinusLocal` seconds ahead
    // of the device: start - (serverMinusLocal + 120), the sum taken in
    // single precision.
    static int64_t fireDateMsFor(time_t start, float serverMinusLocal);
    // The reminder's text: "programWillStartSoon" with the start by the
    // device's clock ("MM-dd HH:mm") and the programme's name.
    static std::string alertBodyFor(time_t start, float serverMinusLocal, const std::string& epgName);

    // Sorts reminders that came due into one group for the channel
    // `playingChannelId` (empty when none plays). False when none of them
    // needs to be shown (all are for the channel playing, or none came).
    static bool groupDue(const std::vector<LocalNotification>& due, const std::string& playingChannelId,
                         DueGroup* out);
    // The group's alert text: the shown reminder's, followed when there
    // are others by "remindersAlsoDue" with their number.
    static std::string groupAlertBody(const DueGroup& group);


private:
    ReminderStore* m_store;
    bool m_refusedFull = false;
};

#endif
