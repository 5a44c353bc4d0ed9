/*
 * Looks for a gateway by multicast and passes the first acceptable answer to the owner. sendSearch
 * sets its own next run, so the search repeats through onSockSchedule until onSockRead accepts an
 * answer, cancels the schedule and clears m_searching. An answer has to pass parseReply,
 * fromOwnSubnet and locationOnHost, in that order, before its location is used. Addresses and
 * masks stay in network byte order, since they are only compared and masked.
 */
#include "ssdpclient.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "logger.h"
#include "ls.h"
#include "upnpc.h"

const char* const SsdpClient::kSearchTarget = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";

namespace {

const char* const kGroup = "239.255.255.250";
const uint16_t kSsdpPort = 1900;
// Sent as MX, the longest time in seconds a device may wait before it answers.
const unsigned kWaitSeconds = 2;

// The netmask of the interface that holds `ip`; 0 when none does.
uint32_t netmaskOf(uint32_t ip) {
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    uint32_t mask = 0;
    for (struct ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // getifaddrs can list an interface without an address, so the pointers are tested before
        // the family is read.
        if (ifa->ifa_addr == nullptr || ifa->ifa_netmask == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
        if (((const struct sockaddr_in*)ifa->ifa_addr)->sin_addr.s_addr != ip) continue;
        mask = ((const struct sockaddr_in*)ifa->ifa_netmask)->sin_addr.s_addr;
        break;
    }
    freeifaddrs(list);
    return mask;
}

}  // namespace

SsdpClient::SsdpClient(EventLooper* looper, Upnpc* owner)
    : PSocket(looper), m_owner(owner), m_searching(false), m_localIp(0), m_localMask(0), m_groupPort(kSsdpPort) {
    m_groupIp = inet_addr(kGroup);
    setName("udp:ssdp");
}

void SsdpClient::start() {
    openSocket();
    sendSearch();
}

bool SsdpClient::openSocket() {
    uint32_t ip = getLocalIp();
    if (ip == 0) return false;
    char text[INET_ADDRSTRLEN];
    snprintf(text, sizeof(text), "%s", int2addr(ip));
    LOGD("%s", text);
    if (!create(SOCK_DGRAM, text, 0, false, 0)) return false;
    setNonBlocking();
    setMulticastIf(ip);
    setMulticastLoop(false);
    setSelfEvt(true);
    if (!addEvent(EVENT_READ)) {
        releaseFd();
        return false;
    }
    // Set only once the socket is registered for reading: after a failure it is still 0, and the
    // next search tries to open again.
    m_localIp = ip;
    m_localMask = netmaskOf(ip);
    return true;
}

void SsdpClient::sendSearch() {
    // A socket opened before the engine had an address, or on an address
    // it no longer has, is opened again.
    if (getFd() < 0 || m_localIp != getLocalIp()) {
        if (getFd() >= 0) releaseFd();
        m_localIp = 0;
        openSocket();
    }
    if (getFd() >= 0) {
        char text[1024];
        int n = snprintf(text, sizeof(text),
                         "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nST: %s\r\nMAN: \"ssdp:discover\"\r\nMX: %u\r\n\r\n",
                         kSearchTarget, kWaitSeconds);
        if (n > 0 && n < (int)sizeof(text)) write2(text, n, m_groupIp, m_groupPort);
    }
    if (!m_searching) m_searching = true;
    cancelSchedule();
    // Scheduled whether or not a socket is open, which is what retries a failed open.
    schedule(kSearchIntervalMs);
}

void SsdpClient::onSockSchedule() { sendSearch(); }

bool SsdpClient::fromOwnSubnet(uint32_t ip) const {
    return m_localIp != 0 && m_localMask != 0 && (ip & m_localMask) == (m_localIp & m_localMask);
}

bool SsdpClient::onSockRead() {
    // One byte more than is read, for the terminator that parseReply's string functions need.
    char text[kMaxDatagram + 1];
    for (;;) {
        unsigned ip = 0;
        unsigned short port = 0;
        int n = readFrom(text, kMaxDatagram, ip, port);
        if (n <= 0) break;
        text[n] = '\0';
        // Once an answer was accepted, later ones are still read off the socket but dropped.
        if (!m_searching) continue;
        char location[kLocationSize];
        if (!parseReply(text, location, (int)sizeof(location))) continue;
        if (!fromOwnSubnet(ip)) {
            LOGD("ssdp answer from %s outside the local subnet, ignored", int2addr(ip));
            continue;
        }
        if (!locationOnHost(location, ip)) {
            LOGD("ssdp answer from %s names another host, ignored", int2addr(ip));
            continue;
        }
        cancelSchedule();
        m_searching = false;
        // The owner may start a request that outlives this turn; nothing of
        // this socket is touched after it.
        m_owner->startGetIGDdsp(location);
        return true;
    }
    return true;
}

bool SsdpClient::parseReply(const char* text, char* location, int size) {
    static const char kTargetLine[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n";
    if (text == nullptr || location == nullptr || size <= 0) return false;
    if (strncmp(text, "HTTP/1.1 200", 12) != 0) return false;
    bool seen = false;
    const char* line = text;
    for (;;) {
        const char* eol = strstr(line, "\r\n");
        if (eol == nullptr) return false;
        // strstr searches from this line to the end of the text, so a target further down is
        // already found on the status line, and LOCATION may stand before or after it.
        if (!seen && strstr(line, kTargetLine) != nullptr) {
            seen = true;
        } else if (strncasecmp(line, "LOCATION:", 9) == 0) {
            const char* v = line + 9;
            while (*v == ' ') v++;
            size_t len = (size_t)(eol - v);
            // The terminator needs a byte too: a size of 256 takes at most 255 characters.
            if (len >= (size_t)size) {
                LOGD("ssdp location too long");
                return false;
            }
            // The buffer is written before the answer is known to be good, so its content counts
            // only when the result is true.
            memcpy(location, v, len);
            location[len] = '\0';
            LOGD("%s", location);
            if (seen) return true;
        }
        line = eol + 2;
    }
}

bool SsdpClient::locationOnHost(const char* location, uint32_t ip) {
    if (location == nullptr || strncasecmp(location, "http://", 7) != 0) return false;
    const char* host = location + 7;
    size_t len = strcspn(host, ":/");
    char text[16];
    if (len == 0 || len >= sizeof(text)) return false;
    memcpy(text, host, len);
    text[len] = '\0';
    struct in_addr a;
    if (!isIpAddr(text) || inet_pton(AF_INET, text, &a) != 1) return false;
    return a.s_addr == ip;
}
