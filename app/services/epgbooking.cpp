/*
 * Judges guide rows against the server clock and turns a booking request into a call on the
 * reminder store. currentStatusOf feeds statusOf with the session's guide, channel and reminders.
 * book checks the start time before it hands over the record, and unbook names the booking by the
 * same channel id and start text. Both answer with an Outcome, for which messageKey gives the
 * toast's key.
 */
#include "epgbooking.h"

#include "commondatas.h"
#include "dateutil.h"

namespace {

std::string textOf(const Json::Value& record, const char* key) {
    const Json::Value& v = record.isObject() ? record[key] : Json::Value::nullSingleton();
    return v.isString() ? v.asString() : std::string();
}

}  // namespace

EpgBooking::Status EpgBooking::statusOf(const LiveEpgItemModel* item, const LiveEpgModel* model,
                                        const std::string& channelId, const LocalNotificationManager& bookings) {
    if (item == nullptr) return STATUS_UNKNOWN;
    time_t now;
    if (!CommonDatas::shareInstance().getServerTime(&now)) return STATUS_PAST;
    size_t index = 0;
    const LiveEpgItemModel* onAir = SessionGuide::onAirItem(model, now, &index);
    std::string after;
    if (onAir != nullptr) {
        // The match is by address, so `item` must point into `model` itself; a copy of the item on
        // air would come out as past.
        if (onAir == item) return STATUS_ON_AIR;
        after = onAir->localDateStr;
    } else {
        after = DateUtil::stringFromDateAndDate("yyyy-MM-dd HH:mm", now);
    }
    // Text order is time order here, as the fields run from year to minute: with 20:00 on air,
    // rows at 19:30 and 20:00 are past, and 20:30 goes on to the booking check.
    if (item->localDateStr.compare(after) <= 0) return STATUS_PAST;
    return bookings.isEpgItemBeBookedAndTimeStr(channelId, item->localDateStr) ? STATUS_BOOKED : STATUS_BOOKABLE;
}

EpgBooking::Status EpgBooking::currentStatusOf(const LiveEpgItemModel* item) {
    const CommonDatas& data = CommonDatas::shareInstance();
    return statusOf(item, data.currentSelectEpgModel().get(), textOf(data.currentOnLivePro(), "channelId"),
                    LocalNotificationManager::shareInstance());
}

Json::Value EpgBooking::bookingRecord(const Json::Value& channel, const LiveEpgItemModel& item) {
    Json::Value info(Json::objectValue);
    info[LocalNotificationManager::kChannelIdKey] = textOf(channel, "channelId");
    info[LocalNotificationManager::kChannelNameKey] = textOf(channel, "name");
    info[LocalNotificationManager::kTimeKey] = item.localDateStr;
    info[LocalNotificationManager::kEpgNameKey] = item.epgName;
    info[LocalNotificationManager::kGenreKey] = textOf(channel, "genre");
    return info;
}

EpgBooking::Outcome EpgBooking::book(const LiveEpgItemModel& item, LocalNotificationManager& bookings) {
    const CommonDatas& data = CommonDatas::shareInstance();
    time_t start;
    time_t now;
    if (!DateUtil::dateFromStrAndDateStr("yyyy-MM-dd HH:mm", item.localDateStr, &start) || !data.getServerTime(&now))
        return FAILED;
    double t = difftime(start, now);
    // Both ends count as too soon: with a lead of 120 s, a start 0 to 120 s away is refused, 121 s
    // goes to the store, and one already past fails below.
    if (t >= 0 && t <= LocalNotificationManager::kLeadSeconds) return STARTS_TOO_SOON;
    if (t < 0) return FAILED;
    bool done = false;
    // The result is read as soon as the call returns, so the callback has to run within it; `done`
    // is a local held by reference.
    bookings.createNotificationWithDateAndInfoWithCallBack(start, bookingRecord(data.currentOnLivePro(), item),
                                                           [&done](bool ok) { done = ok; });
    if (!done && bookings.lastRefusedAsFull()) return STORE_FULL;
    return done ? BOOKED : FAILED;
}

EpgBooking::Outcome EpgBooking::unbook(const LiveEpgItemModel& item, LocalNotificationManager& bookings) {
    bool done = false;
    bookings.removeNotificationWithChannelIdEpgTimeStrWithCallBack(
        textOf(CommonDatas::shareInstance().currentOnLivePro(), "channelId"), item.localDateStr,
        [&done](bool ok) { done = ok; });
    return done ? UNBOOKED : FAILED;
}

const char* EpgBooking::messageKey(Outcome outcome) {
    switch (outcome) {
    case BOOKED:
        return "reservateSuccess";
    case UNBOOKED:
        return "delReservateSuccess";
    case STARTS_TOO_SOON:
        return "reserveWillStart";
    case STORE_FULL:
        return "reminderStoreFull";
    default:
        return "pOPFailed";
    }
}
