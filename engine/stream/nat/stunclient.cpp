/*
 * Finds out how the engine's UDP port looks from outside by probing one server on two neighbouring
 * ports. runTest settles the server address, with a lookup when the host is a name; startTest then
 * draws fresh ids and sends both probes, and TIMER_RESEND repeats those still unanswered. onPacket
 * matches replies to the ids and notes them. When all four have come or the resends are used up,
 * doJudge compares the two mappings, sets the peer type if it can, and arms TIMER_NEXT, so tests
 * repeat until onUninit.
 */
#include "stunclient.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include "byteorder.h"
#include "livemessages.h"
#include "logger.h"
#include "loglimiter.h"
#include "ls.h"
#include "p2ppacket.h"

StunClient::StunClient(ClientHost* worker)
    : PSocket(worker->clientLooper()),
      ClientService(worker, this),
      m_inNat(true),
      m_serverIp(0),
      m_reply1(false),
      m_reply3(false),
      m_reply5(false),
      m_reply6(false),
      m_mappedIp1(0),
      m_mappedPort1(0),
      m_mappedIp3(0),
      m_mappedPort3(0),
      m_transaction0(0),
      m_session0(0),
      m_transaction2(0),
      m_session2(0),
      m_countdown(0),
      m_running(false),
      m_peerType(PEER_SYMMETRIC),
      m_lookup(this),
      m_portA(0),
      m_portA1(0),
      m_decided(0) {
    snprintf(m_serverHost, sizeof(m_serverHost), "127.0.0.1");
}

StunClient::~StunClient() {}

// Both checks come before the first write, so a refused setting leaves the earlier host and ports
// whole.
void StunClient::setStunServer(const char* host, int port) {
    if (host == nullptr || strlen(host) > (size_t)kMaxHost) {
        LOGW("stun host longer than %d characters, ignored", kMaxHost);
        return;
    }
    // The limit is 65534, not 65535, because the port after it is probed as well.
    if (port < 1 || port > 0xfffe) {
        LOGW("stun port %d out of range, ignored", port);
        return;
    }
    snprintf(m_serverHost, sizeof(m_serverHost), "%s", host);
    m_portA = port;
    m_portA1 = port + 1;
}

bool StunClient::onInit() {
    if (!createAny(SOCK_DGRAM, 0, false)) return false;
    setNonBlocking();
    setName("udp:stun");
    if (!addEvent(EVENT_READ)) {
        close();
        return false;
    }
    runTest();
    return true;
}

void StunClient::onUninit() {
    // This stops TIMER_LOOKUP too, so no timer is left to start a test or send on the closed
    // socket.
    cancelResolve();
    killTimer(TIMER_RESEND);
    killTimer(TIMER_NEXT);
    m_running = false;
    close();
}

// ---- server address ----

void StunClient::runTest() {
    // A lookup still under way could otherwise finish later and start the test a second time.
    cancelResolve();
    if (isIpAddr(m_serverHost)) {
        m_serverIp = inet_addr(m_serverHost);
        startTest();
    } else {
        resolveServer();
    }
}

void StunClient::resolveServer() {
    setTimer(TIMER_LOOKUP, kLookupMs);
    // The answer may come before start returns (a cached name).
    m_lookup.start(ServiceInterface::m_looper, m_serverHost);
}

void StunClient::cancelResolve() {
    m_lookup.cancel();
    killTimer(TIMER_LOOKUP);
}

void StunClient::onAddressLookedUp(bool ok, uint32_t ip) {
    if (ok) m_serverIp = ip;
    killTimer(TIMER_LOOKUP);
    if (ok) {
        startTest();
    } else {
        scheduleNext(false);
    }
}

// ---- the test ----

void StunClient::startTest() {
    killTimer(TIMER_RESEND);
    killTimer(TIMER_NEXT);
    m_reply1 = m_reply3 = m_reply5 = m_reply6 = false;
    // Fresh random ids make late replies to an earlier test fail the match in onPacket.
    m_transaction0 = random32();
    m_session0 = random32() & 0xffff;
    m_transaction2 = random32();
    m_session2 = random32() & 0xffff;
    setTimer(TIMER_RESEND, kResendMs);
    m_countdown = kResends;
    m_running = true;
    sendProbes();
}

void StunClient::sendProbe(uint8_t subType, uint32_t transaction, uint64_t sessionId, int port) {
    P2PPacket packet;
    P2PHeader* h = packet.beginWrite();
    h->type = kMessageType;
    h->flags = 0;
    h->streamId = 0;
    h->sessionId = sessionId;
    char* body = packet.addBuf(kBodySize);
    if (body == nullptr) return;
    memset(body, 0, kBodySize);
    body[0] = (char)subType;
    putLe32(body + 1, transaction);
    write2(packet.data(), packet.size(), m_serverIp, (unsigned short)port);
}

void StunClient::sendProbes() {
    // Replies 1, 5 and 6 are all matched by this probe's ids, so it is repeated until the three
    // have arrived.
    if (!(m_reply1 && m_reply5 && m_reply6)) sendProbe(SUB_PROBE_A, m_transaction0, m_session0, m_portA);
    if (!m_reply3) sendProbe(SUB_PROBE_A1, m_transaction2, m_session2, m_portA1);
}

void StunClient::onTimer(int id) {
    switch (id) {
        case TIMER_RESEND:
            // A countdown of 3 resends at 2, 1 and 0 and judges on the fourth tick, so the last
            // resend also gets a full interval for its replies.
            if (--m_countdown < 0) {
                doJudge();
            } else {
                sendProbes();
            }
            break;
        case TIMER_NEXT:
            runTest();
            break;
        case TIMER_LOOKUP:
            cancelResolve();
            scheduleNext(false);
            break;
        default:
            break;
    }
}

void StunClient::scheduleNext(bool success) {
    setTimer(TIMER_NEXT, success ? kNextAfterSuccessMs : kNextAfterFailureMs);
}

bool StunClient::onSockRead() {
    for (;;) {
        P2PPacket packet;
        unsigned ip = 0;
        unsigned short port = 0;
        int n = readFrom(packet.data(), packet.bufSize(), ip, port);
        if (n <= 0) break;
        if (!packet.setDataLen(n) || !packet.isValid()) {
            LOGD_LIMITED("err packet");
            continue;
        }
        if (packet.header()->type == kMessageType) onPacket(&packet, ip, port);
    }
    return true;
}

void StunClient::onPacket(P2PPacket* packet, uint32_t ip, uint16_t port) {
    // doJudge clears m_running, so replies that come after the verdict change nothing.
    if (!m_running) return;
    uint64_t session = packet->header()->sessionId;
    const char* body = packet->getBuf(kBodySize);
    if (body == nullptr) return;
    uint8_t sub = (uint8_t)body[0];
    uint32_t transaction = getLe32(body + 1);
    uint32_t mappedIp;
    uint16_t mappedPort;
    // The mapped address sits at bytes 5 to 8 and the port at 9 and 10, after the sub type and the
    // transaction. memcpy avoids unaligned reads and keeps the byte order as sent.
    memcpy(&mappedIp, body + 5, 4);
    memcpy(&mappedPort, body + 9, 2);  // compared only, in the server's byte order
    bool matches0 = session == m_session0 && transaction == m_transaction0;
    switch (sub) {
        case SUB_REPLY_A:
            // The mapping as port A saw it must come from port A itself.
            if (!matches0 || ip != m_serverIp || port != m_portA) return;
            m_reply1 = true;
            m_mappedIp1 = mappedIp;
            m_mappedPort1 = mappedPort;
            // If the server saw the engine's own local address, nothing on the way rewrote it.
            if (mappedIp == getLocalIp()) {
                m_inNat = false;
                LOGD_LIMITED("not in nat");
            } else {
                m_inNat = true;
            }
            // Posted on the first mapping, without waiting for the peer type; a repeated reply
            // posts it again.
            ServiceInterface::postEvent(ClientHost::EVENT_NAT_DECIDED, 0, 0, nullptr);
            break;
        case SUB_REPLY_A1:
            if (session != m_session2 || transaction != m_transaction2 || ip != m_serverIp || port != m_portA1)
                return;
            m_reply3 = true;
            m_mappedIp3 = mappedIp;
            m_mappedPort3 = mappedPort;
            break;
        case SUB_OTHER_PORT:
            // What counts is that such a reply got through at all, so its mapping is not kept.
            if (matches0) m_reply5 = true;
            break;
        case SUB_OTHER_IP:
            if (matches0) m_reply6 = true;
            break;
        default:
            return;
    }
    if (m_reply1 && m_reply3 && m_reply5 && m_reply6) doJudge();
}

void StunClient::doJudge() {
    killTimer(TIMER_RESEND);
    m_running = false;
    // Both mappings are needed for the comparison. Without them the peer type of an earlier test
    // stays, and the event still goes out so that the worker hears of the failure.
    if (!m_reply1 || !m_reply3) {
        scheduleNext(false);
        ServiceInterface::postEvent(ClientHost::EVENT_NAT_DECIDED, 0, 0, nullptr);
        LOGD("network err, schedule next!");
        return;
    }
    // Equal mappings mean the NAT keeps one outside port for different destinations. The type then
    // depends on who gets through to it: another address gives full cone, only another port
    // restricted cone, neither port restricted cone. Reply 6 is tested first because it shows the
    // most open case.
    if (m_mappedIp1 == m_mappedIp3 && m_mappedPort1 == m_mappedPort3) {
        if (m_reply6) {
            m_peerType = PEER_FULL_CONE;
            LOGD("stun type: PEER_FULL_CONE");
        } else if (m_reply5) {
            m_peerType = PEER_RESTRICTED_CONE;
            LOGD("stun type: PEER_RESTRICTED_CONE");
        } else {
            m_peerType = PEER_PORT_RESTRICTED_CONE;
            LOGD("stun type: PEER_PORT_RESTRICTED_CONE");
        }
    } else {
        m_peerType = PEER_SYMMETRIC;
    }
    // Counts only the tests that reached a type, since a failed one has returned above.
    m_decided++;
    scheduleNext(true);
    m_worker->publishStatus();
}
