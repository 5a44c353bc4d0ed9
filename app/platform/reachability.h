// Watches whether this machine is on an unmetered link, the desktop's
// meaning of "on Wi-Fi": the IPv4 default route leaves through a wired or
// wireless interface. No default route, or one through a mobile-broadband
// interface (named wwan* or ppp*, or DEVTYPE=wwan in its uevent), counts
// as not reachable.
//
// The setting reachability_pin ("0" on Wi-Fi, "1" not) overrides what the
// system says; it is read at every check, so tests may change it while a
// watcher runs.
//
// A started watcher checks every 2 s on the main run loop and, when the
// answer changed, posts kReachabilityChangedNotification with itself as the
// object.
//
// Main thread only (linkStatus and the file readers: any thread).
#ifndef TAVIK_REACHABILITY_H
#define TAVIK_REACHABILITY_H

#include <stdint.h>

#include <string>

extern const char* const kReachabilityChangedNotification;

// Where the system's facts are read (tests point them at fixtures).
struct ReachabilitySources {
    std::string procRoute = "/proc/net/route";
    std::string sysClassNet = "/sys/class/net";
};

class Reachability {
public:
    enum NetworkStatus { NotReachable = 0, ReachableViaWiFi = 1 };

    static constexpr double kPollSeconds = 2.0;

    typedef ReachabilitySources Sources;

    Reachability();
    explicit Reachability(const Sources& sources);
    ~Reachability();
    Reachability(const Reachability&) = delete;
    Reachability& operator=(const Reachability&) = delete;

    // A watcher of the local Wi-Fi link on the system's files.
    static Reachability* reachabilityForLocalWiFi() { return new Reachability(); }

    // Starts the 2 s checks; the answer now is the one changes are counted
    // from. True when started (also when already running).
    bool startNotifier();
    void stopNotifier();
    // The answer now: the pinned value, else the system's.
    NetworkStatus currentReachabilityStatus() const;
    // The answer last seen by the checks (or by startNotifier).
    NetworkStatus lastStatus() const { return m_last; }
    // One check now, as the timer makes it.
    void checkNow();

    // The system's answer from a route table and an interface folder.
    static NetworkStatus linkStatus(const Sources& sources);
    // The interface of the IPv4 default route with the lowest metric, or
    // empty when there is none.
    static std::string defaultRouteInterface(const std::string& routeTable);
    // True for a mobile-broadband interface.
    static bool isMobileInterface(const std::string& name, const std::string& sysClassNet);

private:
    Sources m_sources;
    uint64_t m_timer;
    NetworkStatus m_last;
};

#endif
