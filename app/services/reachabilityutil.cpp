/*
 * Turns reachability changes into a status of 0 or 1 and reports each change to one call-back.
 * startNotificate takes a first reading; after that a notification from the watcher goes through
 * reachabilityChanged to updateInterfaceWithReachability, which compares it with the stored
 * status. initWifiNoti stands apart and only loads a switch into CommonDatas.
 */
#include "reachabilityutil.h"

#include "commondatas.h"
#include "systemlog.h"
#include "userdefaults.h"

const char* const kWifiNotificateKey = "Local_WifiNotificate";

ReachabilityUtil::ReachabilityUtil(StatusCallBack callBack) : m_status(0), m_statusCallBack(std::move(callBack)) {}

// The observer's lambda captures this, so it has to be removed before the object is gone.
ReachabilityUtil::~ReachabilityUtil() { NotificationCenter::defaultCenter().removeObserver(this); }

void ReachabilityUtil::initWifiNoti() {
    UserDefaults& defaults = UserDefaults::standard();
    Json::Value stored = defaults.objectForKey(kWifiNotificateKey);
    // Only a missing value or a stored true turns the switch on; a value of another type counts as
    // off.
    if (stored.isNull() || (stored.isBool() && stored.asBool())) {
        CommonDatas::shareInstance().setIsWifiNotiOn(true);
        defaults.setBool(kWifiNotificateKey, true);
        defaults.synchronize();
    } else {
        CommonDatas::shareInstance().setIsWifiNotiOn(false);
    }
}

int ReachabilityUtil::jianche() {
    Reachability probe;
    return probe.currentReachabilityStatus() == Reachability::NotReachable ? 1 : 0;
}

void ReachabilityUtil::startNotificate() {
    m_status = jianche();
    NotificationCenter::defaultCenter().addObserver(this, kReachabilityChangedNotification, nullptr,
                                                    [this](const Notification& n) { reachabilityChanged(n); });
    m_globalWifiReach.reset(Reachability::reachabilityForLocalWiFi());
    m_globalWifiReach->startNotifier();
}

void ReachabilityUtil::reachabilityChanged(const Notification& notification) {
    // Only this util's own watcher; the object is never dereferenced
    // otherwise.
    if (notification.object == nullptr || notification.object != m_globalWifiReach.get()) return;
    updateInterfaceWithReachability(m_globalWifiReach.get());
}

void ReachabilityUtil::updateInterfaceWithReachability(Reachability* watcher) {
    if (watcher == nullptr) return;
    int status = watcher->lastStatus() == Reachability::NotReachable ? 1 : 0;
    if (status == m_status) return;
    APPLOG("wifi status %d -> %d", m_status, status);
    if (m_statusCallBack) {
        // The copy keeps the function alive should the call-back replace m_statusCallBack through
        // setStatusCallBack. While it runs, status() still gives the old value.
        StatusCallBack callBack = m_statusCallBack;
        callBack(status);
    }
    m_status = status;
}
