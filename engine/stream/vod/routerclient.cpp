/*
 * Runs one registration with the router as a state machine: start resolves or connects, connect
 * repeats its CONNECT on a timer, and a reply that passes its checks moves it to connected. One
 * counter serves both timers. Until connected it counts ticks towards the give-up limit, then
 * unanswered keepalives, so resolve, connect and a completed reply each set it back to zero.
 * Lookup answers and packets are filtered by m_state, which stop returns to idle together with the
 * timers and the lookup.
 */
#include "routerclient.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "byteorder.h"
#include "enginesettings.h"
#include "logger.h"
#include "ls.h"
#include "vodmessages.h"
#include "vodpacket.h"
#include "vodworker.h"

RouterClient::RouterClient(VODWorker* owner)
    : ServiceInterface(owner->ServiceInterface::getLooper()),
      m_routerIp(0),
      m_routerPort(0),
      m_lookup(this),
      m_connectSession(0),
      m_routerSession(0),
      m_owner(owner),
      m_counter(0),
      m_state(STATE_IDLE),
      m_publicKey(nullptr),
      m_registrations(0) {
    memset(m_host, 0, sizeof(m_host));
    memset(m_sessionKey, 0, sizeof(m_sessionKey));
}

RouterClient::~RouterClient() {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_publicKey));
}

bool RouterClient::onInit() {
    // A settings file writes the key's line breaks as "\n".
    std::string pem = engineSettings().routerPublicKey;
    // Each pass turns two characters into one line break and searches again from the start; the
    // replacement holds no backslash, so the loop ends.
    for (size_t at; (at = pem.find("\\n")) != std::string::npos;) pem.replace(at, 2, "\n");
    // The BIO reads the string's own memory without copying it, so pem has to outlive the BIO.
    BIO* bio = BIO_new_mem_buf(pem.data(), (int)pem.size());
    if (bio == nullptr) {
        LOGE("could not open pub key");
        return false;
    }
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free_all(bio);
    if (key == nullptr || EVP_PKEY_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        LOGE("invalid pub key");
        return false;
    }
    // The old key goes only once the new one has parsed, so a failed reload leaves the earlier key
    // in place. Freeing null does nothing on the first load.
    EVP_PKEY_free(static_cast<EVP_PKEY*>(m_publicKey));
    m_publicKey = key;
    return true;
}

void RouterClient::onUninit() {}

void RouterClient::setRouterHost(const char* host, int port) {
    // At most 127 characters fit beside the terminator. The port check comes before the narrowing
    // cast, which would otherwise turn 65537 into 1. A rejected call keeps the earlier host and
    // port.
    if (host == nullptr || strlen(host) >= sizeof(m_host) || port < 0 || port > 0xffff) {
        LOGW("router host or port out of range, ignored");
        return;
    }
    LOGD("%s:%d", host, port);
    snprintf(m_host, sizeof(m_host), "%s", host);
    m_routerPort = (uint16_t)port;
}

void RouterClient::start() {
    // Counts every attempt, including the restart after missed keepalives.
    m_registrations++;
    if (isIpAddr(m_host)) {
        m_routerIp = inet_addr(m_host);
        connect();
    } else {
        resolve();
    }
}

void RouterClient::stop() {
    m_lookup.cancel();
    killTimer(TIMER_CONNECT);
    killTimer(TIMER_KEEPALIVE);
    // Only a connected client has a current router session to leave. The state is idle afterwards,
    // so a second stop sends no second leave.
    if (m_state == STATE_CONNECTED) {
        VODPacket packet;
        VODHeader* h = packet.beginWrite();
        h->type = VOD_ROUTER_LEAVE;
        h->flags = 0;
        h->sessionId = m_routerSession;
        m_owner->sendDatagram(&packet, m_routerIp, m_routerPort);
    }
    m_state = STATE_IDLE;
}

void RouterClient::resolve() {
    // State, counter and timer are set before the lookup starts: set afterwards, they would
    // overwrite the connecting state that an immediate answer has already brought about.
    m_state = STATE_RESOLVING;
    m_counter = 0;
    setTimer(TIMER_CONNECT, kConnectMs);
    // The answer may come before start returns (a cached name, or a name
    // that cannot be asked).
    m_lookup.start(m_looper, m_host);
}

void RouterClient::onAddressLookedUp(bool ok, uint32_t ip) {
    // An answer outside the resolving state is dropped, so it cannot start a connection after a
    // stop.
    if (m_state != STATE_RESOLVING) return;
    if (ok) {
        m_routerIp = ip;
        connect();
        return;
    }
    LOGD("router lookup failed");
    giveUp();
}

void RouterClient::giveUp() {
    stop();
    m_owner->stop();
}

void RouterClient::connect() {
    // Zero is redrawn, so a connection's id is never 0. Id and nonces are drawn once here and
    // reused by each repeated CONNECT, so a reply to any of the repeats can still be matched.
    do m_connectSession = random64();
    while (m_connectSession == 0);
    m_nonces.draw();
    killTimer(TIMER_CONNECT);
    setTimer(TIMER_CONNECT, kConnectMs);
    // Connecting gets its own full 9 s, whatever the lookup has used up.
    m_counter = 0;
    m_state = STATE_CONNECTING;
    sendConnect();
}

void RouterClient::sendConnect() {
    LOGD("%s:%d", int2addr(m_routerIp), m_routerPort);
    VODPacket packet;
    VODHeader* h = packet.beginWrite();
    h->type = VOD_ROUTER_CONNECT;
    h->flags = VOD_FLAG_KEY_EXCHANGE;
    h->sessionId = m_connectSession;
    char* item = nullptr;
    char* block = nullptr;
    // If an item does not fit or the identity block cannot be built, nothing is sent; the next
    // tick tries again.
    if (packet.addVersion() == nullptr || (item = packet.addBuf(kVodFileItemSize)) == nullptr ||
        (block = packet.addBufWithLength(kTrackerIdentitySize)) == nullptr)
        return;
    item[0] = 0;
    memcpy(item + 1, m_owner->fileId(), kVodFileIdSize);
    if (!EngineKeys::buildTrackerIdentity(m_nonces, m_owner->credentials(), reinterpret_cast<uint8_t*>(block)))
        return;
    m_owner->sendDatagram(&packet, m_routerIp, m_routerPort);
}

void RouterClient::sendKeepalive() {
    VODPacket packet;
    VODHeader* h = packet.beginWrite();
    h->type = VOD_ROUTER_KEEPALIVE;
    h->flags = 0;
    h->sessionId = m_routerSession;
    m_owner->sendDatagram(&packet, m_routerIp, m_routerPort);
}

void RouterClient::onTimer(int id) {
    if (id == TIMER_CONNECT) {
        // The first CONNECT goes out from connect, ticks 1 to 29 repeat it, and tick 30 gives up.
        // While resolving, ticks are only counted.
        if (++m_counter >= kGiveUpTicks) {
            LOGD("vodrouter not answering, give up");
            giveUp();
            return;
        }
        if (m_state == STATE_CONNECTING) sendConnect();
    } else if (id == TIMER_KEEPALIVE) {
        // The first firing after a silence shortens the period from 12 s to 1 s. Keepalives go out
        // at 12, 13 and 14 s with before at 0, 1 and 2; at 15 s it is 3 and the client registers
        // again.
        if (m_counter == 0) setTimer(TIMER_KEEPALIVE, kKeepaliveMs);
        int before = m_counter++;
        if (before >= kMaxMissed) {
            LOGD("vodrouter silent, register again");
            stop();
            start();
            return;
        }
        sendKeepalive();
    }
}

void RouterClient::onPacket(VODPacket* packet, uint32_t ip, uint16_t port) {
    if (ip != m_routerIp || port != m_routerPort || m_state == STATE_IDLE) return;
    VODHeader* h = packet->header();
    if (h->type == VOD_ROUTER_CONNECT_RSP) {
        // CONNECT is repeated, so several replies may arrive; those after the first accepted one
        // are dropped here.
        if (m_state == STATE_CONNECTING) dealConnectRsp(packet);
        return;
    }
    if (h->type == VOD_ROUTER_LEAVE && m_state == STATE_CONNECTING) {
        // The router names this connection by the id of its CONNECT.
        if (h->sessionId != m_connectSession) return;
        LOGD("server not found file, leave");
        giveUp();
        return;
    }
    if (m_state != STATE_CONNECTED || h->sessionId != m_routerSession) return;
    if (h->type == VOD_ROUTER_LEAVE) {
        LOGD("leave packet");
        giveUp();
    } else if (h->type == VOD_ROUTER_PEER_INFO) {
        // Only peer info that the worker accepts counts as a sign of life: it clears the missed
        // count and puts the next keepalive 12 s away.
        if (m_owner->dealPeerInfo(packet)) {
            m_counter = 0;
            setTimer(TIMER_KEEPALIVE, kKeepaliveFirstMs);
        }
    }
}

void RouterClient::dealConnectRsp(VODPacket* packet) {
    VODHeader* h = packet->header();
    // Every item is located and checked before any is applied.
    if ((h->flags & VOD_FLAG_KEY_EXCHANGE) == 0) {
        LOGD("vodrouter reply without key exchange");
        return;
    }
    int exchangeLen = 0;
    const uint8_t* exchange = reinterpret_cast<const uint8_t*>(packet->getBufWithLength(&exchangeLen));
    if (exchange == nullptr || exchangeLen != kKeyExchangeSize) {
        LOGD("vodrouter reply refused");
        return;
    }
    // The rest is checked on a copy, so the worker reads the items after.
    VODPacket rest(*packet);
    // Reading from the copy leaves the original packet positioned just after the key exchange,
    // where dealFileInfo and then dealPeerInfo pick up.
    const uint8_t* info = reinterpret_cast<const uint8_t*>(rest.getBuf(kVodFileInfoSize));
    VODFileInfo fi;
    if (info == nullptr || readVodFileInfo(info, m_owner->segmentCache().bytes(), &fi) == FILE_INFO_BAD) {
        LOGD("no file info");
        return;
    }
    if (!VODAddressBook::listValid(&rest)) return;
    uint8_t key[kAesKeySize];
    uint64_t serverTime = 0;
    // The key is read into a local buffer, so a reply that fails here leaves the stored session
    // key and the clock unchanged.
    if (!EngineKeys::readKeyExchange(exchange, exchangeLen, m_nonces.chosen(), key, &serverTime)) return;
    memcpy(m_sessionKey, key, sizeof(m_sessionKey));
    memset(key, 0, sizeof(key));
    m_clock.sync(serverTime, jiffies());
    // The checked items, in the reply's order: file info, the session id,
    // the peer list (the peers are contacted under that id).
    if (!m_owner->dealFileInfo(packet)) return;
    m_routerSession = h->sessionId;
    if (!m_owner->dealPeerInfo(packet)) return;
    // Set only after the worker has taken both items; an early return above leaves the connect
    // timer running.
    m_state = STATE_CONNECTED;
    m_counter = 0;
    killTimer(TIMER_CONNECT);
    setTimer(TIMER_KEEPALIVE, kKeepaliveFirstMs);
    LOGD("vodrouter connected");
}

bool RouterClient::addTimeToken(VODPacket* packet, VODHeader* header) {
    char* token = packet->addBuf(kTimeTokenSize);
    if (token == nullptr) return false;
    uint8_t engineKey[kAesKeySize];
    EngineKeys::engineKey(engineKey);
    bool ok = EngineKeys::buildTimeToken(m_clock.at(jiffies()), engineKey, reinterpret_cast<uint8_t*>(token));
    memset(engineKey, 0, sizeof(engineKey));
    // The flag is raised only when a token was really built.
    if (ok) header->flags |= VOD_FLAG_TIME_TOKEN;
    return ok;
}
