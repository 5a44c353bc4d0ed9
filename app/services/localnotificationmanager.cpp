/*
 * Books programme reminders in the ReminderStore and prepares the alert for those that fall due.
 * The store's list is the record of bookings: queries scan it anew and recognise a booking by the
 * keys in its userInfo, where channel id and start text together identify it. Start times come in
 * on the server's clock and are shifted to the device's before they are stored or shown. For due
 * reminders, groupDue picks the one to show and groupAlertBody then words it.
 */
#include "localnotificationmanager.h"

#include <math.h>

#include "commondatas.h"
#include "dateutil.h"
#include "deviceinfo.h"
#include "languagemanager.h"
#include "systemlog.h"
#include "zpstringformat.h"

const char* const LocalNotificationManager::kChannelIdKey = "liveProgram_ID";
const char* const LocalNotificationManager::kChannelNameKey = "liveProgram_name";
const char* const LocalNotificationManager::kTimeKey = "EPG_timeStr";
const char* const LocalNotificationManager::kEpgNameKey = "EPG_name";
const char* const LocalNotificationManager::kGenreKey = "liveKind";

namespace {

bool isBooking(const Json::Value& info) {
    return info.isObject() && info.isMember(LocalNotificationManager::kChannelIdKey) &&
           info.isMember(LocalNotificationManager::kTimeKey);
}

bool matches(const Json::Value& info, const std::string& channelId, const std::string& epgTimeStr) {
    // Must come first: JsonCpp allows a lookup by key only on an object or null, and isBooking
    // rejects anything but an object.
    if (!isBooking(info)) return false;
    const Json::Value& id = info[LocalNotificationManager::kChannelIdKey];
    const Json::Value& time = info[LocalNotificationManager::kTimeKey];
    return id.isString() && time.isString() && id.asString() == channelId && time.asString() == epgTimeStr;
}

std::string textOf(const Json::Value& info, const char* key) {
    // A missing key reads as null and so gives an empty text; `info` must be an object.
    const Json::Value& v = info[key];
    return v.isString() ? v.asString() : std::string();
}

}  // namespace

LocalNotificationManager& LocalNotificationManager::shareInstance() {
    static LocalNotificationManager* manager = new LocalNotificationManager(&ReminderStore::shared());
    return *manager;
}

int64_t LocalNotificationManager::fireDateMsFor(time_t start, float serverMinusLocal) {
    // The lead and the clock difference are added as float, but the subtraction is done in double:
    // near 1.7 billion seconds a float moves in steps of 128 s. With start 10000 and a server 30 s
    // ahead, the reminder fires at 9970 s less the lead, times 1000.
    float lead = serverMinusLocal + (float)kLeadSeconds;
    return llround(((double)start - (double)lead) * 1000.0);
}

std::string LocalNotificationManager::alertBodyFor(time_t start, float serverMinusLocal, const std::string& epgName) {
    // The text gives the start itself, without the lead. floor drops part seconds: start 1000 and
    // difference 0.5 give 999.5, so 999 is formatted.
    time_t local = (time_t)floor((double)start - (double)serverMinusLocal);
    std::vector<std::string> args;
    args.push_back(DateUtil::stringFromDateAndDate("MM-dd HH:mm", local));
    args.push_back(epgName);
    return ZPStringFormat::formatStringWithArgs(localizedMessage("programWillStartSoon"), args);
}

void LocalNotificationManager::createNotificationWithDateAndInfoWithCallBack(time_t start, const Json::Value& info,
                                                                             const Callback& callback) {
    if (!info.isObject()) {
        if (callback) callback(false);
        return;
    }
    std::string channelId = textOf(info, kChannelIdKey);
    std::string epgTimeStr = textOf(info, kTimeKey);
    // A duplicate is judged by channel id and start text alone, so another name or genre does not
    // make a new booking.
    for (const LocalNotification& n : m_store->scheduledLocalNotifications()) {
        if (matches(n.userInfo, channelId, epgTimeStr)) {
            APPLOG("programme %s of channel %s is already booked", epgTimeStr.c_str(), channelId.c_str());
            if (callback) callback(false);
            return;
        }
    }
    // Read once, so the fire date and the alert text rest on the same clock difference.
    float diff = CommonDatas::shareInstance().timeDiffOnServerToLocal();
    LocalNotification n;
    n.fireDateMs = fireDateMsFor(start, diff);
    n.timeZone = DeviceInfo::timeZoneName();
    n.soundName = ReminderStore::kDefaultSoundName;
    n.alertBody = alertBodyFor(start, diff, textOf(info, kEpgNameKey));
    n.applicationIconBadgeNumber = 1;
    n.userInfo = info;
    time_t fireSeconds = (time_t)(n.fireDateMs / 1000);
    APPLOG("reminder fires at %s", DateUtil::stringFromDateAndDate("yyyy-MM-dd HH:mm:ss", fireSeconds).c_str());
    m_refusedFull = m_store->isFullFor(n);
    if (m_refusedFull) APPLOG("the reminder store is full: booking refused");
    bool ok = !m_refusedFull && m_store->scheduleLocalNotification(n);
    if (callback) callback(ok);
}

void LocalNotificationManager::removeNotificationWithChannelIdEpgTimeStrWithCallBack(const std::string& channelId,
                                                                                   const std::string& epgTimeStr,
                                                                                   const Callback& callback) {
    for (const LocalNotification& n : m_store->scheduledLocalNotifications()) {
        if (!matches(n.userInfo, channelId, epgTimeStr)) continue;
        bool ok = m_store->cancelLocalNotification(n);
        if (callback) callback(ok);
        // One match is enough, as booking refuses a second entry with the same id and time.
        return;
    }
    if (callback) callback(false);
}

bool LocalNotificationManager::isEpgItemBeBookedAndTimeStr(const std::string& channelId,
                                                           const std::string& epgTimeStr) const {
    for (const LocalNotification& n : m_store->scheduledLocalNotifications()) {
        if (matches(n.userInfo, channelId, epgTimeStr)) return true;
    }
    return false;
}

void LocalNotificationManager::clearAllNotification() {
    for (const LocalNotification& n : m_store->scheduledLocalNotifications()) {
        // Entries without both booking keys stay in the store.
        if (isBooking(n.userInfo)) m_store->cancelLocalNotification(n);
    }
}

int LocalNotificationManager::getBookedNotificationCount() const {
    int count = 0;
    for (const LocalNotification& n : m_store->scheduledLocalNotifications()) {
        // Looser than isBooking: the time key alone counts.
        if (n.userInfo.isObject() && n.userInfo.isMember(kTimeKey)) ++count;
    }
    return count;
}

bool LocalNotificationManager::groupDue(const std::vector<LocalNotification>& due,
                                        const std::string& playingChannelId, DueGroup* out) {
    *out = DueGroup();
    for (const LocalNotification& n : due) {
        const Json::Value& info = n.userInfo;
        // With an empty playingChannelId every reminder goes to covered, even one whose own id is
        // empty.
        bool playing = !playingChannelId.empty() && info.isObject() && info[kChannelIdKey].isString() &&
                       info[kChannelIdKey].asString() == playingChannelId;
        (playing ? out->forPlaying : out->covered).push_back(n);
    }
    if (out->covered.empty()) return false;
    const LocalNotification* latest = &out->covered.front();
    // `>=` lets the later entry win a tie: fire dates 5000, 9000, 9000 choose the third. The
    // pointer stays valid because covered no longer grows.
    for (const LocalNotification& n : out->covered)
        if (n.fireDateMs >= latest->fireDateMs) latest = &n;
    out->shown = *latest;
    return true;
}

std::string LocalNotificationManager::groupAlertBody(const DueGroup& group) {
    if (group.others() == 0) return group.shown.alertBody;
    // With two others and the body "A", the result is "A", a space and the remindersAlsoDue text
    // filled with "2".
    std::string more = ZPStringFormat::formatStringWithArgs(localizedMessage("remindersAlsoDue"),
                                                            {std::to_string(group.others())});
    return group.shown.alertBody.empty() ? more : group.shown.alertBody + " " + more;
}
