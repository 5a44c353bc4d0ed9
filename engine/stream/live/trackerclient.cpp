/*
 * Runs the tracker session as a small state machine driven by timers and incoming packets. start()
 * draws fresh nonces and a client session id, finds the address and sends CONNECT; an accepted
 * reply sets m_connected, and from then on TIMER_REPORT sends REPORTs instead of CONNECTs.
 * m_reportOutstanding covers a REPORT and its repeats until one answer is accepted. Replies are
 * read and their keys opened on local copies, and members and worker are touched only once all of
 * that has succeeded.
 */
#include "trackerclient.h"

#include <arpa/inet.h>
#include <string.h>

#include "byteorder.h"
#include "livemessages.h"
#include "logger.h"
#include "loglimiter.h"
#include "ls.h"
#include "p2ppacket.h"
#include "trackerreply.h"

namespace {

const int kConnectMs = 200;
const int kReportMs = 5000;
const int kReportRetryMs = 1000;
const int kLookupMs = 5000;
const int kRestartMs = 1000;
const int kMaxUnanswered = 20;
const int kPeerEvery = 5;

}  // namespace

TrackerClient::TrackerClient(ClientHost* worker, PSocket* socket)
    : ClientService(worker, socket),
      m_timeShift(false),
      m_trackerIp(0),
      m_trackerPort(0),
      m_clientSession(0),
      m_trackerSession(0),
      m_lookup(this),
      m_connected(false),
      m_reportOutstanding(false),
      m_peersWanted(false),
      m_peerCountdown(0),
      m_unanswered(0),
      m_reportsSent(0),
      m_connectsSent(0) {
    memset(m_trackerHost, 0, sizeof(m_trackerHost));
    memset(m_sessionKey, 0, sizeof(m_sessionKey));
}

TrackerClient::~TrackerClient() {}

void TrackerClient::setTrackerServerIp(const char* host, int port) {
    if (host == nullptr || strlen(host) >= sizeof(m_trackerHost)) return;
    // Host and port are both checked before either is stored, so a refused call never leaves a new
    // host with an old port.
    if (port < 0 || port > 0xffff) {
        LOGW("tracker port %d out of range, ignored", port);
        return;
    }
    LOGD("%s:%d", host, port);
    snprintf(m_trackerHost, sizeof(m_trackerHost), "%s", host);
    m_trackerPort = (uint16_t)port;
}

void TrackerClient::setUidKey(const char* uid, const char* key) {
    if (!m_cred.set(uid, key)) LOGW("user id or key longer than its field, cut");
}

bool TrackerClient::onInit() {
    // Each accepted answer takes one off this count. With no reportNow() call in between, answers
    // one to five bring it to 0 and the sixth REPORT asks for peers; that one's answer counts too,
    // so later requests come every fifth REPORT.
    m_peerCountdown = kPeerEvery;
    m_unanswered = 0;
    return true;
}

void TrackerClient::onUninit() { cancelResolve(); }

void TrackerClient::start() {
    m_nonces.draw();
    m_connected = false;
    do m_clientSession = random64();
    while (m_clientSession == 0);
    m_peersWanted = false;
    m_reportOutstanding = false;
    m_keys.clear();
    if (isIpAddr(m_trackerHost)) {
        m_trackerIp = inet_addr(m_trackerHost);
        sendConnect();
        // The first CONNECT goes out at once. onTimer() does not arm the timer again while
        // unconnected, so the repeats rely on it firing periodically.
        setTimer(TIMER_REPORT, kConnectMs);
    } else {
        resolveTracker();
    }
}

void TrackerClient::stop() {
    // LEAVE needs the tracker's session id, so it is sent only from a connected state and before
    // m_connected is cleared below. m_trackerSession itself keeps its old value after a stop.
    if (m_connected) {
        P2PPacket packet;
        P2PHeader* h = packet.beginWrite();
        h->type = MSG_LEAVE;
        h->flags = 0;
        h->streamId = m_worker->getStreamId();
        h->sessionId = m_trackerSession;
        m_socket->write2(packet.data(), packet.size(), m_trackerIp, m_trackerPort);
    }
    cancelResolve();
    m_connected = false;
    m_reportOutstanding = false;
    // Unreported samples belong to the ended session; the next one begins again at batch number 0.
    m_samples.clear();
    killTimer(TIMER_REPORT);
    killTimer(TIMER_RESTART);
}

void TrackerClient::resolveTracker() {
    // Armed before the lookup starts, because a cached answer calls onAddressLookedUp() from
    // inside start() and that kills this timer. Armed afterwards, it would outlive the answer and
    // later restart a session that is already under way.
    setTimer(TIMER_LOOKUP, kLookupMs);
    // The answer may come before start returns (a cached name).
    m_lookup.start(m_looper, m_trackerHost);
}

void TrackerClient::cancelResolve() {
    m_lookup.cancel();
    killTimer(TIMER_LOOKUP);
}

void TrackerClient::retryLater() {
    // The lookup and its time-out end first, so that only the restart timer is left to bring the
    // client back.
    cancelResolve();
    killTimer(TIMER_RESTART);
    setTimer(TIMER_RESTART, kRestartMs);
}

void TrackerClient::onAddressLookedUp(bool ok, uint32_t ip) {
    if (ok) m_trackerIp = ip;
    killTimer(TIMER_LOOKUP);
    if (!ok) {
        LOGD("tracker lookup failed");
        retryLater();
        return;
    }
    sendConnect();
    setTimer(TIMER_REPORT, kConnectMs);
}

void TrackerClient::sendConnect() {
    P2PPacket packet;
    P2PHeader* h = packet.beginWrite();
    h->type = MSG_CONNECT;
    h->flags = TRK_CONNECT_ALWAYS | TRK_CONNECT_IDENTITY | (m_timeShift ? TRK_CONNECT_TIMESHIFT : 0);
    h->streamId = m_worker->getStreamId();
    h->sessionId = m_clientSession;
    char* type = nullptr;
    char* block = nullptr;
    // The order of this chain is the order of the items in the datagram: version, peer type,
    // identity. If one does not fit, nothing is sent or counted, and the next timer expiry tries
    // again.
    if (packet.addVersion() == nullptr || (type = packet.addBuf(1)) == nullptr ||
        (block = packet.addBufWithLength(kTrackerIdentitySize)) == nullptr)
        return;
    *type = (char)m_worker->getPeerType();
    if (!EngineKeys::buildTrackerIdentity(m_nonces, m_cred, reinterpret_cast<uint8_t*>(block))) return;
    m_socket->write2(packet.data(), packet.size(), m_trackerIp, m_trackerPort);
    m_connectsSent++;
}

void TrackerClient::sendReport() {
    uint8_t peerType = m_worker->getPeerType();
    uint16_t upnpPort = m_worker->getExtUpnpPort();
    // The mapped port is reported only for these two peer types, and only when there is one.
    bool withUpnp = upnpPort != 0 && (peerType == PEER_SYMMETRIC || peerType == PEER_PORT_RESTRICTED_CONE);
    P2PPacket packet;
    P2PHeader* h = packet.beginWrite();
    h->type = MSG_REPORT;
    // The flags tell the tracker which items follow, so each condition here must match the one
    // that appends its item below, and the items must keep their order.
    h->flags = TRK_REPORT_TOKEN | (m_peersWanted ? TRK_REPORT_WANT_PEERS : 0) |
               (m_samples.inFlight() > 0 ? TRK_REPORT_SAMPLES : 0) | (withUpnp ? TRK_REPORT_UPNP : 0);
    h->streamId = m_worker->getStreamId();
    h->sessionId = m_trackerSession;
    char* head = packet.addBuf(7);
    char* token = packet.addBuf(kTimeTokenSize);
    if (head == nullptr || token == nullptr) return;
    memset(head, 0, 7);
    head[6] = (char)peerType;
    // The token is built from the clock and session key that a key exchange in the CONNECT reply
    // sets.
    if (!EngineKeys::buildTimeToken(m_clock.at(jiffies()), m_sessionKey, reinterpret_cast<uint8_t*>(token)))
        return;
    if (m_samples.inFlight() > 0 && !m_samples.write(&packet)) return;
    if (withUpnp) {
        char* port = packet.addBuf(2);
        if (port == nullptr) return;
        putLe16(port, upnpPort);
    }
    m_socket->write2(packet.data(), packet.size(), m_trackerIp, m_trackerPort);
    m_reportsSent++;
    // Only the first send of a REPORT shortens the timer to 1000 ms; repeats leave it running at
    // that pace until an accepted answer sets it back to 5000.
    if (!m_reportOutstanding) setTimer(TIMER_REPORT, kReportRetryMs);
    m_reportOutstanding = true;
}

bool TrackerClient::reportNow() {
    // A REPORT already waiting is not doubled, since one flag tracks them all.
    if (!m_connected || m_reportOutstanding) return false;
    m_peersWanted = true;
    sendReport();
    return true;
}

void TrackerClient::onTimer(int id) {
    switch (id) {
        case TIMER_REPORT:
            if (!m_connected) {
                sendConnect();
                return;
            }
            // The count is refilled when the list is asked for, not when it arrives; m_peersWanted
            // stays set until an accepted answer, so repeats go on asking.
            if (m_peerCountdown <= 0) {
                m_peersWanted = true;
                m_peerCountdown = kPeerEvery;
            }
            // With no answer at all, expiries 1 to 20 each send a REPORT and the 21st, about 20 s
            // after the first of them, restarts the session.
            if (++m_unanswered > kMaxUnanswered) {
                // The tracker went silent: start over, without a LEAVE.
                LOGD("tracker silent, restart");
                m_unanswered = 0;
                // Cleared before stop() so that it sends no LEAVE.
                m_connected = false;
                stop();
                start();
                return;
            }
            sendReport();
            return;
        case TIMER_LOOKUP:
            LOGD("tracker lookup timed out");
            retryLater();
            return;
        case TIMER_RESTART:
            // Killed first, so that one failed lookup leads to one restart and not a series of
            // them.
            killTimer(TIMER_RESTART);
            start();
            return;
        default:
            return;
    }
}

void TrackerClient::addSpeedSample(unsigned outSpeed, unsigned inSpeed) { m_samples.add(outSpeed, inSpeed); }

bool TrackerClient::setCrypto(const uint8_t* keyList, int len) { return m_keys.setRelayedList(keyList, len); }

void TrackerClient::onPacket(P2PPacket* packet, uint32_t ip, uint16_t port) {
    P2PHeader* h = packet->header();
    if (h->streamId != m_worker->getStreamId()) return;
    switch (h->type) {
        // Not matched against a session id, since this reply is what brings the tracker's id.
        case MSG_CONNECT_RSP:
            dealConnectRsp(packet);
            return;
        case MSG_KILL:
            dealKill(packet, ip, port);
            return;
        case MSG_REPORT_RSP:
            if (m_trackerSession != 0 && h->sessionId == m_trackerSession) dealReportRsp(packet);
            return;
        default:
            return;
    }
}

// A KILL carries nothing but the stream id and the session id, so that is
// all there is to check: the session must be the one standing now, and the
// datagram a bare header (no flag, no payload). Anything else is not a
// KILL, whatever its type byte says.
void TrackerClient::dealKill(P2PPacket* packet, uint32_t ip, uint16_t port) {
    P2PHeader* h = packet->header();
    // m_connected is tested as well because the id of a stopped session stays in m_trackerSession.
    if (!m_connected || m_trackerSession == 0 || h->sessionId != m_trackerSession) {
        LOGD_LIMITED("kill for another session dropped");
        return;
    }
    if (h->flags != 0 || h->payloadLen != 0) {
        LOGD_LIMITED("malformed kill dropped: flags %x, payload %d bytes", h->flags, h->payloadLen);
        return;
    }
    LOGI("kill from %s:%d", int2addr(ip), port);
    m_worker->dealKill();
}

void TrackerClient::dealConnectRsp(P2PPacket* packet) {
    // CONNECT is repeated every 200 ms, so several replies may arrive; the first accepted one wins
    // and the rest are dropped.
    if (m_connected) return;
    P2PHeader* h = packet->header();
    LOGD_LIMITED("sessionId %lld", (long long)h->sessionId);
    // Everything is checked before anything is applied.
    TrackerReply r;
    if ((h->flags & TRK_RSP_ERROR_BITS) != 0) {
        LOGD_LIMITED("connect refused, error %d", (h->flags & TRK_RSP_ERROR_BITS) >> 5);
        return;
    }
    if (!r.read(packet, true, m_timeShift)) {
        LOGD_LIMITED("connect rsp malformed");
        return;
    }
    uint8_t sessionKey[kAesKeySize];
    // Starts from the key already held, which serves when the reply has no key exchange. Working
    // on a copy keeps m_sessionKey intact if the exchange or the key list is refused.
    memcpy(sessionKey, m_sessionKey, sizeof(sessionKey));
    uint64_t serverTime = 0;
    if (r.exchange != nullptr &&
        !EngineKeys::readKeyExchange(r.exchange, r.exchangeLen, m_nonces.chosen(), sessionKey, &serverTime)) {
        LOGD_LIMITED("key exchange refused (%d bytes)", r.exchangeLen);
        return;
    }
    StreamKeyTable keys = m_keys;
    if (!r.openKeys(sessionKey, m_timeShift, &keys)) return;

    // From here on nothing can refuse the reply, so the new state is stored. When dealTrackerRsp()
    // runs, the session id is already the new one but isConnected() is still false.
    if (r.exchange != nullptr) {
        memcpy(m_sessionKey, sessionKey, sizeof(m_sessionKey));
        m_clock.sync(serverTime, jiffies());
    }
    if (r.window != nullptr) m_worker->dealChunk(r.window);
    if (r.patPmt != nullptr) m_worker->dealPatPmt(r.patPmt);
    m_keys = keys;
    m_trackerSession = h->sessionId;
    bool paused = (r.flags & TRK_RSP_PAUSED) != 0;
    if (r.peers != nullptr) m_worker->dealTrackerRsp(r.peers, r.peersLen, paused);
    m_connected = true;
    LOGD("connected");
    // Replaces the 200 ms CONNECT pace; the first regular REPORT follows 5 s later.
    setTimer(TIMER_REPORT, kReportMs);
    if (paused) {
        m_worker->streamPause();
    } else {
        m_worker->streamResume();
    }
}

void TrackerClient::dealReportRsp(P2PPacket* packet) {
    // Repeated REPORTs can bring several answers. Only the first accepted one counts: a second
    // would swap the sample batches again and drop samples that were never acknowledged.
    if (!m_connected || !m_reportOutstanding) return;
    TrackerReply r;
    if (!r.read(packet, false, m_timeShift)) {
        LOGD_LIMITED("report rsp malformed");
        return;
    }
    // An answer without the peer list that was asked for does not count.
    if (m_peersWanted && r.peers == nullptr) return;
    // The key list is the one item sealed with the session key: a reply
    // whose list does not open is not the tracker's, and none of it is used.
    StreamKeyTable keys = m_keys;
    if (!r.openKeys(m_sessionKey, m_timeShift, &keys)) return;
    m_peersWanted = false;
    m_reportOutstanding = false;
    setTimer(TIMER_REPORT, kReportMs);
    m_peerCountdown--;
    if (r.window != nullptr) m_worker->dealChunk(r.window);
    m_keys = keys;
    bool paused = (r.flags & TRK_RSP_PAUSED) != 0;
    if (r.peers != nullptr) m_worker->dealTrackerRsp(r.peers, r.peersLen, paused);
    // The batch in flight is let go only now that the reply has passed every check; a refused
    // reply leaves it to be sent again.
    m_samples.answered();
    m_unanswered = 0;
    if (paused) {
        m_worker->streamPause();
    } else {
        m_worker->streamResume();
    }
}
