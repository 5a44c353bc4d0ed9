// The in-window alert of reminders that came due: one at a time, standing
// for every reminder that came due and was not seen yet. Reminders that
// come due while it is up join it: it is shown again for all of them, the
// latest programme's with the number of the others. The channel playing
// needs no alert: its reminders count as seen. So do all those an alert
// stands for once it is answered (either button); seen reminders leave the
// store (ReminderStore::markSeen), the others are shown again at the next
// launch.
//
// Before the screens exist, the latest reminder that came due in this run
// picks the start channel (CommonDatas' localNotificationUserInfo), so its
// alert is not needed; the others wait for present().
//
// Main thread only.
#ifndef TAVIK_REMINDERALERTS_H
#define TAVIK_REMINDERALERTS_H

#include <json/value.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reminderstore.h"
#include "view.h"

class AlertView;

class ReminderAlerts {
public:
    // Shows the alert of one reminder over the screens (the channel list's
    // bookedEPGHasStartedActionAndAlertMessage) with the text given; the
    // alert shown, or null when it shows none.
    typedef std::function<AlertView*(const Json::Value& userInfo, const std::string& body)> AlertMaker;

    // The store's unseen reminders now came from an earlier run.
    explicit ReminderAlerts(ReminderStore& store);
    ~ReminderAlerts();
    ReminderAlerts(const ReminderAlerts&) = delete;
    ReminderAlerts& operator=(const ReminderAlerts&) = delete;

    // Reminders that came due together (the store's delivery): shown at
    // once through `maker`, or without one (no screens yet) kept waiting.
    void remindersDue(const std::vector<LocalNotification>& due, const AlertMaker& maker);
    // Shows one alert for every reminder waiting, in place of the one up
    // (the same one stays when nothing changed); nothing without a maker.
    void present(const AlertMaker& maker);
    // The alert up, or null.
    AlertView* alert() const;
    // The person has seen these (or needs not see them).
    void seen(const std::vector<LocalNotification>& reminders);

private:
    void dismissAlert();

    ReminderStore& m_store;
    std::vector<LocalNotification> m_fromEarlierRun;
    std::vector<LocalNotification> m_waiting;
    std::vector<LocalNotification> m_shownFor;
    WeakView m_alert;
    std::shared_ptr<bool> m_alive;
};

#endif
