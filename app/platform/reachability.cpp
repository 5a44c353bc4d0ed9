/*
 * Turns the text of the IPv4 route table into a two-way link answer and polls it for changes. A
 * check runs from currentReachabilityStatus(), where a pinned setting wins, through linkStatus()
 * to the parsers for routes and interface kinds, which are static and keep no state. The watcher's
 * own state is the timer id and the last answer, and checkNow() posts only when a fresh answer
 * differs from that one. An unreadable route table gives NotReachable.
 */
#include "reachability.h"

#include <stdlib.h>
#include <string.h>

#include <sstream>

#include "appsettings.h"
#include "atomicfile.h"
#include "notificationcenter.h"
#include "runloop.h"

const char* const kReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

namespace {

// The route table of a machine with a few hundred routes fits easily.
const size_t kMaxRouteTableBytes = 1 << 20;
const size_t kMaxUeventBytes = 64 * 1024;
const size_t kMaxInterfaceName = 15;  // IFNAMSIZ - 1
const unsigned long kRouteUp = 0x1;

bool startsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// Fails on more than eight characters or when strtoul stops before the end: "0003" gives 3, "00G0"
// fails. *out may have been written even then.
bool parseHex(const std::string& text, unsigned long* out) {
    if (text.empty() || text.size() > 8) return false;
    char* end = nullptr;
    *out = strtoul(text.c_str(), &end, 16);
    return end != nullptr && *end == '\0';
}

// A name that can stand as one path component under /sys/class/net.
bool isPlainInterfaceName(const std::string& name) {
    if (name.empty() || name.size() > kMaxInterfaceName || name == "." || name == "..") return false;
    return name.find('/') == std::string::npos;
}

}  // namespace

Reachability::Reachability() : m_timer(0), m_last(NotReachable) {}

Reachability::Reachability(const Sources& sources) : m_sources(sources), m_timer(0), m_last(NotReachable) {}

Reachability::~Reachability() { stopNotifier(); }

std::string Reachability::defaultRouteInterface(const std::string& routeTable) {
    std::istringstream in(routeTable);
    std::string line;
    std::getline(in, line);  // the column names
    std::string best;
    unsigned long bestMetric = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
        // A row with fewer than eight columns is passed over, so one bad row does not spoil the
        // table.
        if (!(fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask)) continue;
        unsigned long destValue, maskValue, flagValue;
        if (!parseHex(dest, &destValue) || !parseHex(mask, &maskValue) || !parseHex(flags, &flagValue)) continue;
        // A default route has destination and mask both zero. With flags 0003 it is taken, as 0x3
        // & 0x1 is not zero; with flags 0002 it is not up and is passed over.
        if (destValue != 0 || maskValue != 0 || (flagValue & kRouteUp) == 0) continue;
        char* end = nullptr;
        unsigned long metricValue = strtoul(metric.c_str(), &end, 10);
        if (end == nullptr || *end != '\0') continue;
        if (!isPlainInterfaceName(iface)) continue;
        // Strictly lower, so on equal metrics the earlier row stays. The empty test lets the first
        // usable row in whatever its metric.
        if (best.empty() || metricValue < bestMetric) {
            best = iface;
            bestMetric = metricValue;
        }
    }
    return best;
}

bool Reachability::isMobileInterface(const std::string& name, const std::string& sysClassNet) {
    if (startsWith(name, "wwan") || startsWith(name, "ppp")) return true;
    if (!isPlainInterfaceName(name)) return false;
    std::string uevent;
    // An interface whose uevent cannot be read counts as not mobile.
    if (AtomicFile::read(sysClassNet + "/" + name + "/uevent", kMaxUeventBytes, &uevent) != AtomicFile::READ_OK)
        return false;
    std::istringstream in(uevent);
    std::string line;
    while (std::getline(in, line))
        if (line == "DEVTYPE=wwan") return true;
    return false;
}

Reachability::NetworkStatus Reachability::linkStatus(const Sources& sources) {
    std::string table;
    if (AtomicFile::read(sources.procRoute, kMaxRouteTableBytes, &table) != AtomicFile::READ_OK) return NotReachable;
    std::string iface = defaultRouteInterface(table);
    if (iface.empty() || isMobileInterface(iface, sources.sysClassNet)) return NotReachable;
    return ReachableViaWiFi;
}

Reachability::NetworkStatus Reachability::currentReachabilityStatus() const {
    const std::string& pin = appSettings().reachabilityPin;
    if (pin == "0") return ReachableViaWiFi;
    if (pin == "1") return NotReachable;
    return linkStatus(m_sources);
}

bool Reachability::startNotifier() {
    if (m_timer != 0) return true;
    // Taken before the timer exists, so the first check has something to compare with and the
    // state at the start is not announced.
    m_last = currentReachabilityStatus();
    m_timer = RunLoop::main().addTimer(kPollSeconds, true, [this] { checkNow(); });
    return true;
}

void Reachability::stopNotifier() {
    if (m_timer != 0) RunLoop::main().cancelTimer(m_timer);
    m_timer = 0;
}

void Reachability::checkNow() {
    NetworkStatus now = currentReachabilityStatus();
    if (now == m_last) return;
    // Stored before posting, so an observer that asks lastStatus() gets the new answer.
    m_last = now;
    NotificationCenter::defaultCenter().post(kReachabilityChangedNotification, this);
}
