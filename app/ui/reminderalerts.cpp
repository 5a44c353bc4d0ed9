/*
 * Keeps the due bookings in m_waiting and turns them into at most one alert. remindersDue adds to
 * the list, present groups it and asks the maker for an alert, and seen takes entries out of both
 * the list and the store. m_shownFor records what the alert up stands for, so that present can
 * tell whether it is still right. Taking an alert down unanswered leaves its reminders waiting.
 */
#include "reminderalerts.h"

#include "alertview.h"
#include "commondatas.h"
#include "localnotificationmanager.h"
#include "systemlog.h"

namespace {

bool contains(const std::vector<LocalNotification>& list, const LocalNotification& n) {
    for (const LocalNotification& have : list)
        if (have.sameAs(n)) return true;
    return false;
}

// Order does not matter: A, B equals B, A. Comparing sizes and one direction is enough as long as
// neither list repeats an entry, and remindersDue keeps repeats out of m_waiting.
bool sameSet(const std::vector<LocalNotification>& a, const std::vector<LocalNotification>& b) {
    if (a.size() != b.size()) return false;
    for (const LocalNotification& n : a)
        if (!contains(b, n)) return false;
    return true;
}

bool isBooking(const LocalNotification& n) {
    return n.userInfo.isObject() && n.userInfo.isMember(LocalNotificationManager::kChannelIdKey);
}

std::string playingChannelId() {
    const Json::Value& live = CommonDatas::shareInstance().currentOnLivePro();
    const Json::Value& id = live.isObject() ? live["channelId"] : Json::Value::nullSingleton();
    return id.isString() ? id.asString() : std::string();
}

}  // namespace

ReminderAlerts::ReminderAlerts(ReminderStore& store)
    : m_store(store), m_fromEarlierRun(store.unseenReminders()), m_alive(std::make_shared<bool>(true)) {}

ReminderAlerts::~ReminderAlerts() {
    *m_alive = false;
}

AlertView* ReminderAlerts::alert() const {
    return m_alert.as<AlertView>();
}

void ReminderAlerts::remindersDue(const std::vector<LocalNotification>& due, const AlertMaker& maker) {
    APPLOG("reminder received");
    std::vector<LocalNotification> bookings, others;
    for (const LocalNotification& n : due) (isBooking(n) ? bookings : others).push_back(n);
    seen(others);  // nothing to show for them
    for (const LocalNotification& n : bookings)
        if (!contains(m_waiting, n)) m_waiting.push_back(n);
    if (maker) {
        present(maker);
        return;
    }
    // Before the screens: the start channel is the latest one's that fell
    // due in this run (one from an earlier run gets its alert instead).
    const LocalNotification* latest = nullptr;
    // On equal times the later entry wins through >=: of fire times 100, 200 and 200 the third is
    // taken.
    for (const LocalNotification& n : bookings)
        if (!contains(m_fromEarlierRun, n) && (latest == nullptr || n.fireDateMs >= latest->fireDateMs))
            latest = &n;
    if (latest != nullptr) CommonDatas::shareInstance().setLocalNotificationUserInfo(latest->userInfo);
    APPLOG("%zu reminders wait for the screens", m_waiting.size());
}

void ReminderAlerts::present(const AlertMaker& maker) {
    if (!maker || m_waiting.empty()) return;
    DueGroup group;
    bool show = LocalNotificationManager::groupDue(m_waiting, playingChannelId(), &group);
    // Done before the check of `show`, so reminders for the playing channel are settled even when
    // no alert is needed.
    seen(group.forPlaying);
    if (!show) {
        dismissAlert();
        return;
    }
    if (alert() != nullptr && sameSet(m_shownFor, group.covered)) return;
    dismissAlert();
    AlertView* shown = maker(group.shown.userInfo, LocalNotificationManager::groupAlertBody(group));
    APPLOG("one alert for %zu reminders", group.covered.size());
    // A maker that shows nothing settles the reminders too; otherwise each later present would try
    // them again.
    if (shown == nullptr) {
        seen(group.covered);
        return;
    }
    m_alert = WeakView(shown);
    m_shownFor = group.covered;
    std::shared_ptr<bool> alive = m_alive;
    // The handler holds its own copy, so an answer settles just what this alert stood for, and
    // reminders that arrived later keep waiting. The alive flag covers an alert that outlasts this
    // object.
    std::vector<LocalNotification> covered = group.covered;
    shown->onClicked = [this, alive, covered](AlertView&, int) {
        if (!*alive) return;
        m_shownFor.clear();
        seen(covered);
    };
}

void ReminderAlerts::seen(const std::vector<LocalNotification>& reminders) {
    if (reminders.empty()) return;
    std::vector<LocalNotification> left;
    for (const LocalNotification& n : m_waiting)
        if (!contains(reminders, n)) left.push_back(n);
    m_waiting.swap(left);
    // The waiting list is already shortened here, so a failed write is only logged and the
    // reminders are not shown again through this list.
    if (!m_store.markSeen(reminders)) APPLOG("seen reminders could not be written as seen");
}

void ReminderAlerts::dismissAlert() {
    // Dismissed without an answer: what it stood for waits on.
    if (AlertView* up = alert()) {
        // Cleared before dismissing, so that the dismissal cannot run the handler and mark the
        // reminders as seen.
        up->onClicked = nullptr;
        up->dismissWithClickedButtonIndex(0, false);
    }
    m_alert = WeakView();
    m_shownFor.clear();
}
