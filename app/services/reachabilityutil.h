// The player's Wi-Fi watch: records a two-valued status (0 on Wi-Fi, 1
// not; see Reachability for what "Wi-Fi" means on a desktop) and calls its
// status call-back when a change is recorded. Every change is recorded,
// whatever the Wi-Fi reminder switch: the switch only decides whether the
// player asks the user (VideoPlayer::handleNetstatus).
//
// The class operation initWifiNoti loads the reminder switch (user default
// "Local_WifiNotificate", absent counts as on) into
// CommonDatas::isWifiNotiOn at launch.
//
// Main thread only.
#ifndef TAVIK_REACHABILITYUTIL_H
#define TAVIK_REACHABILITYUTIL_H

#include <functional>
#include <memory>

#include "notificationcenter.h"
#include "reachability.h"

extern const char* const kWifiNotificateKey;

class ReachabilityUtil {
public:
    typedef std::function<void(int)> StatusCallBack;

    explicit ReachabilityUtil(StatusCallBack callBack);  // initWithCallBack
    ~ReachabilityUtil();
    ReachabilityUtil(const ReachabilityUtil&) = delete;
    ReachabilityUtil& operator=(const ReachabilityUtil&) = delete;

    // Loads the reminder switch; writes true back when it was absent.
    static void initWifiNoti();

    // The status right now: 1 without a local Wi-Fi link, 0 with one.
    int jianche();
    // Records the status now and starts watching.
    void startNotificate();
    void reachabilityChanged(const Notification& notification);
    // Records the watcher's answer; a change is reported, then stored.
    void updateInterfaceWithReachability(Reachability* watcher);

    int status() const { return m_status; }
    void setStatus(int status) { m_status = status; }
    void setStatusCallBack(StatusCallBack callBack) { m_statusCallBack = std::move(callBack); }

private:
    int m_status;
    StatusCallBack m_statusCallBack;
    std::unique_ptr<Reachability> m_globalWifiReach;
};

#endif
