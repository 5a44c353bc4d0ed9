// The status of a guide row and booking or unbooking a programme of the
// channel now playing, apart from any view: the guide screen's rows call
// these and show the outcome (a glyph, a toast).
//
// Times are compared as "yyyy-MM-dd HH:mm" texts of the server clock, so a
// programme that starts in the current minute counts as past.
//
// Main thread only (reads CommonDatas and the reminders).
#ifndef TAVIK_EPGBOOKING_H
#define TAVIK_EPGBOOKING_H

#include <json/value.h>
#include <time.h>

#include <string>

#include "liveepgitemmodel.h"
#include "liveepgmodel.h"
#include "localnotificationmanager.h"

class EpgBooking {
public:
    enum Status {
        STATUS_UNKNOWN = 0,
        STATUS_PAST = 1,
        STATUS_ON_AIR = 2,
        STATUS_BOOKABLE = 3,
        STATUS_BOOKED = 4,
    };
    enum Outcome {
        BOOKED,           // "reservateSuccess"
        UNBOOKED,         // "delReservateSuccess"
        STARTS_TOO_SOON,  // "reserveWillStart": within two minutes
        FAILED,           // "pOPFailed": started, duplicate, gone, no clock
        STORE_FULL,       // "reminderStoreFull": as many bookings as the store keeps
    };

    // The status of `item`, a row of `model` (the selected guide) of the
    // channel `channelId`: on air when it is the very item on air in
    // `model`; else bookable or booked when it starts after the item on air
    // (after the server clock's minute when nothing is on air); else past.
    // Past as well while the server clock is unknown.
    static Status statusOf(const LiveEpgItemModel* item, const LiveEpgModel* model, const std::string& channelId,
                           const LocalNotificationManager& bookings);
    // The same with the session's selected guide, playing channel and
    // bookings.
    static Status currentStatusOf(const LiveEpgItemModel* item);

    // Books `item` for the channel now playing: refused when it starts
    // within 120 s of the server clock's now or has started.
    static Outcome book(const LiveEpgItemModel& item, LocalNotificationManager& bookings);
    static Outcome unbook(const LiveEpgItemModel& item, LocalNotificationManager& bookings);
    // The booking record of `item` on `channel` (a channel record).
    static Json::Value bookingRecord(const Json::Value& channel, const LiveEpgItemModel& item);
    // The localised message key a toast shows for `outcome`.
    static const char* messageKey(Outcome outcome);
    static bool isSuccess(Outcome outcome) { return outcome == BOOKED || outcome == UNBOOKED; }
};

#endif
