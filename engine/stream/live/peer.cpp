#include "peer.h"

#include <string.h>

#include "byteorder.h"
#include "chunkwindow.h"
#include "livemessages.h"
#include "logger.h"
#include "loglimiter.h"
#include "ls.h"
#include "p2ppacket.h"
#include "peerhost.h"
#include "peernode.h"

namespace {

// Items shared by peer messages, in this order when present.
const uint16_t kFlagCount = 0x0008;  // u32 chunks received from the receiver
const uint16_t kFlagRange = 0x0004;  // window item
const uint16_t kFlagMap = 0x0002;    // block map item
// Items of CONNECT, CONNECT OK and keepalive.
const uint16_t kFlagUpnpPort = 0x0001;   // UPnP CONNECT: own mapped port
const uint16_t kFlagTimeShift = 0x0010;  // CONNECT: u32 start point; CONNECT OK: 28-byte record
const uint16_t kFlagKeys = 0x0020;       // key request, or a relayed key list from a type-2 source
const uint16_t kFlagToken = 0x0040;      // time token (messages to sources)

const int kWindowItemSize = 10;
const int kReqEntrySize = 9;
const int kTimeShiftRecordSize = 28;

// A block map from the wire, usable as the other side's window: at most
// one window of blocks, in whole bytes.
bool mapUsable(const P2PBlockMapItem* m) {
    return m != nullptr && m->bitCount <= Peer::kMapBits && m->bitCount % 8 == 0;
}

}  // namespace

Peer::Peer()
    : link(this),
      activeNode(this),
      m_sessionId(0),
      m_node(nullptr),
      m_state(IDLE),
      m_host(nullptr),
      m_free(32),
      m_outstanding(32) {
    reset();
}

void Peer::reset() {
    m_state = IDLE;
    m_sessionId = random64();
    m_recvCount = m_sentCount = m_ackedCount = 0;
    m_sentAtRatio = m_ackedAtRatio = m_recvAtSpeed = m_sentAtSpeed = 0;
    m_downSpeed = m_upSpeed = 0;
    m_mapFirst = 0;
    m_mapBits = 0;
    memset(m_map, 0, sizeof(m_map));
    m_lastSend = m_lastKeepAlive = m_lastRecv = 0;
    m_resends = 0;
    while (m_outstanding.get_tail() != nullptr) {
    }
    while (m_free.get_tail() != nullptr) {
    }
    for (int i = 0; i < kRequestSlots; ++i) m_free.add_to_tail(&m_slots[i]);
    m_pendingCount = 0;
    m_remoteUpnpPort = 0;
    m_targetPort = 0;
    m_pacer.reset();
}

void Peer::bind(PeerHost* host, PeerNode* node) {
    m_host = host;
    m_node = node;
}

bool Peer::isSource() const { return m_node != nullptr && isSourceType(m_node->peerType); }

int Peer::peerType() const { return m_node != nullptr ? m_node->peerType : -1; }

// ---- sending ----

P2PHeader* Peer::begin(P2PPacket* p, int type) {
    P2PHeader* h = p->beginWrite();
    h->type = (uint8_t)type;
    h->flags = 0;
    h->streamId = m_host->getStreamId();
    h->sessionId = m_sessionId;
    return h;
}

void Peer::send(P2PPacket* p) { m_host->sendDatagram(p, m_node->addr.ip, m_targetPort); }

void Peer::addRecvCount(P2PPacket* p, P2PHeader* h) {
    char* item = p->addBuf(4);
    if (item == nullptr) return;
    h->flags |= kFlagCount;
    putLe32(item, m_recvCount);
}

void Peer::addBlockRangeIfIdle(P2PPacket* p, P2PHeader* h) {
    if (m_host->peerClock() - m_lastSend < kRangeIdleMs) return;
    if (m_host->chunkWindow().writeBlockRange(p)) h->flags |= kFlagRange;
}

// Pair rules: a symmetric NAT reaches nobody behind a symmetric NAT, and
// reaches ordinary peers only when they are open, restricted-cone or mapped;
// behind a port-restricted or symmetric NAT a UPnP peer needs an own mapping.
bool Peer::pairAllowed() const {
    int own = m_host->getPeerType();
    int t = m_node->peerType;
    if (t == PEER_SYMMETRIC) return false;
    if (own == PEER_SYMMETRIC && !(isSourceType(t) || t == PEER_FULL_CONE || t == PEER_RESTRICTED_CONE ||
                                   t == PEER_UPNP))
        return false;
    if ((own == PEER_PORT_RESTRICTED_CONE || own == PEER_SYMMETRIC) && t == PEER_UPNP &&
        m_host->getExtUpnpPort() == 0)
        return false;
    return true;
}

bool Peer::startConnect() {
    if (m_node == nullptr || m_host == nullptr || !pairAllowed()) return false;
    if (isSource()) m_sessionId = m_host->getSessionId();
    m_state = CONNECTING;
    m_targetPort = m_node->addr.port;
    LOGD("connect2 %s:%d %x %d", int2addr(m_node->addr.ip), m_node->addr.port,
         (unsigned)(uintptr_t)m_node, m_node->peerType);
    sendConnect();
    return true;
}

void Peer::sendSourceConnect(P2PPacket* p, P2PHeader* h) {
    if (!m_host->addIdentityBlock(p, h) || !m_host->addTimeToken(p, h)) return;
    int shiftPts = m_host->getShiftPts();
    if (m_node->peerType == PEER_SOURCE_2 && m_host->isTimeShift() && shiftPts != 0) {
        char* item = p->addBuf(4);
        if (item == nullptr) return;
        h->flags |= kFlagTimeShift;
        putLe32(item, (uint32_t)shiftPts);
    }
    send(p);
}

void Peer::sendPeerConnect(P2PPacket* p, P2PHeader* h) {
    char* type = p->addBuf(1);
    if (type == nullptr) return;
    *type = (char)m_host->getPeerType();
    if (!m_host->chunkWindow().writeBlockMap(p)) return;
    h->flags |= kFlagMap;
    send(p);
}

void Peer::sendPunchReq() {
    P2PPacket p;
    begin(&p, MSG_PUNCH);
    char* item = p.addVersion();
    char* addr = p.addBuf(7);
    if (item == nullptr || addr == nullptr) return;
    memcpy(addr, &m_node->addr.ip, 4);  // network order
    putLe16(addr + 4, m_node->addr.port);
    addr[6] = (char)m_host->getPeerType();
    m_host->send2Tracker(&p);
}

void Peer::sendConnect() {
    int t = m_node->peerType;
    int64_t now = m_host->peerClock();
    P2PPacket p;
    if (t == PEER_UPNP) {
        P2PHeader* h = begin(&p, MSG_UPNP_CONNECT);
        char* type = nullptr;
        if (p.addVersion() != nullptr) type = p.addBuf(1);
        if (type == nullptr) return;
        *type = (char)m_host->getPeerType();
        uint16_t mapped = m_host->getExtUpnpPort();
        if (mapped != 0) {
            char* port = p.addBuf(2);
            if (port == nullptr) return;
            putLe16(port, mapped);
            h->flags |= kFlagUpnpPort;
        }
        if (!m_host->chunkWindow().writeBlockMap(&p)) return;
        send(&p);
        m_lastSend = now;
        return;
    }
    if (isSourceType(t) || t == PEER_FULL_CONE || m_state == PUNCH_REQUESTED) {
        P2PHeader* h = begin(&p, MSG_CONNECT);
        if (p.addVersion() == nullptr) return;
        if (isSourceType(t)) sendSourceConnect(&p, h);
        else sendPeerConnect(&p, h);
        m_lastSend = now;
        if (m_state == PUNCH_REQUESTED) m_state = CONNECTING;
        return;
    }
    if (m_state == CONNECTING) {
        // Behind a restricted NAT the other side must first send towards
        // us: the tracker relays our request, and CONNECT follows.
        sendPunchReq();
        m_lastSend = now;
        m_state = PUNCH_REQUESTED;
    }
}

void Peer::sendConnectOk(int type) {
    P2PPacket p;
    P2PHeader* h = begin(&p, type);
    if (!m_host->chunkWindow().writeBlockMap(&p)) return;
    h->flags |= kFlagMap;
    send(&p);
}

void Peer::sendKeepAlive() {
    P2PPacket p;
    P2PHeader* h = begin(&p, MSG_KEEPALIVE);
    if (isSource()) {
        if (!m_host->addTimeToken(&p, h)) return;
        if (m_host->isTimeShift()) m_host->addKeyReq(&p, h);
    } else {
        addRecvCount(&p, h);
        if (m_host->chunkWindow().writeBlockMap(&p)) h->flags |= kFlagMap;
    }
    send(&p);
    m_lastSend = m_lastKeepAlive = m_host->peerClock();
}

void Peer::sendLeave() {
    if (m_state != CONNECTED) return;
    P2PPacket p;
    begin(&p, MSG_LEAVE);
    send(&p);
}

void Peer::leave() {
    sendLeave();
    m_host->putBackPeer(this, false);
}

void Peer::sendNoChunk(uint64_t block) {
    P2PPacket p;
    P2PHeader* h = begin(&p, MSG_NO_BLOCK);
    addRecvCount(&p, h);
    if (m_host->chunkWindow().writeBlockRange(&p)) h->flags |= kFlagRange;
    char* item = p.addBuf(8);
    if (item == nullptr) return;
    putLe64(item, block);
    send(&p);
}

void Peer::sendHave(P2PPacket* have, char* countSlot) {
    if (m_state != CONNECTED) return;
    putLe32(countSlot, m_recvCount);
    have->header()->sessionId = m_sessionId;
    m_lastSend = m_host->peerClock();
    send(have);
}

bool Peer::sendChunk(int64_t chunk, const uint8_t* data) {
    P2PPacket p;
    P2PHeader* h = begin(&p, MSG_CHUNK_DATA);
    addRecvCount(&p, h);
    P2PChunkItem* item = p.addChunk(ChunkWindow::kChunkSize);
    if (item == nullptr) return false;
    item->chunkNumber = (uint64_t)chunk;
    memcpy(item->payload(), data, ChunkWindow::kChunkSize);
    send(&p);
    m_sentCount++;
    return true;
}

// ---- block requests ----

namespace {

int missingChunks(uint8_t mask) {
    int n = 8;
    for (; mask != 0; mask &= (uint8_t)(mask - 1)) n--;
    return n;
}

}  // namespace

bool Peer::pacedSource() const {
    return isSource() && m_host->chunkWindow().rules().swarm;
}

// The newest block this source is known to have produced: the newest block
// of which a chunk arrived, or the newest its map showed.
int64_t Peer::sourceNewest() const {
    const ChunkWindow& w = m_host->chunkWindow();
    return w.newestBlock() > w.producedBlock() ? w.newestBlock() : w.producedBlock();
}

void Peer::requestBlocks() {
    if (m_state != CONNECTED) return;
    ChunkWindow& w = m_host->chunkWindow();
    const ScheduleRules& rules = w.rules();
    bool source = isSource();
    bool paced = source && rules.swarm;
    int most = source ? w.getSourceMaxReqcnt() : kPeerMaxReq;
    if (rules.swarm) most = source ? rules.sourceMaxRequests : rules.peerMaxRequests;
    int limit = most - m_outstanding.size();
    int64_t now = m_host->peerClock();
    bool taken = false;
    while (limit > 0 && m_free.size() > 0) {
        int64_t block = 0;
        uint8_t mask = 0;
        bool found = paced ? w.getSourceBlock(m_mapFirst, m_mapBits, m_map, w.nextPick(), &block, &mask)
                           : w.getReqBlock(source, m_mapFirst, m_mapBits, m_map, &block, &mask);
        if (!found) break;
        // A paced source is asked only what the pace allows, a token per
        // chunk.
        if (paced && !m_pacer.take(missingChunks(mask), now, rules, w.neighbours() + 1)) {
            w.cancelBlockReq(block);
            break;
        }
        BlockReqNode* r = m_free.get_tail();
        r->block = (uint64_t)block;
        r->mask = mask;
        r->newData = 0;
        r->lastSend = 0;
        r->reqTime = now;
        r->lastData = 0;
        r->produced = 0;
        m_outstanding.add_to_tail(r);
        limit--;
        taken = true;
    }
    if (taken) sendBlockReq();
}

// Drops outstanding request i: its block may be asked of another peer.
void Peer::dropReq(int index) {
    BlockReqNode* r = m_outstanding[index];
    if (r == nullptr) return;
    m_outstanding.remove_at(index);
    m_host->chunkWindow().cancelBlockReq((int64_t)r->block);
    m_free.add_to_tail(r);
}

void Peer::cancelAllReq() {
    while (m_outstanding.size() > 0) dropReq(m_outstanding.size() - 1);
}

BlockReqNode* Peer::findReq(uint64_t block) {
    for (int i = 0; i < m_outstanding.size(); ++i)
        if (m_outstanding[i]->block == block) return m_outstanding[i];
    return nullptr;
}

// Whether an outstanding request goes out again now. Swarm rules: to a
// source, a block it has produced as soon as nothing of it came for
// sourceRetryMs, one it has not produced yet (the source holds it) on the
// full retry gap; to a peer (which announced the block, so holds it) as
// soon as nothing of it came for peerRetryMs. Classic rules: on the retry
// gaps of the fill decile.
bool Peer::resendDue(const BlockReqNode* r, int64_t now, int firstGap, int gap, bool pacedProduced) const {
    const ScheduleRules& rules = m_host->chunkWindow().rules();
    int64_t since = now - r->lastSend;
    int64_t quiet = now - (r->lastData > r->lastSend ? r->lastData : r->lastSend);
    if (pacedProduced) return quiet >= rules.sourceRetryMs;
    if (rules.swarm) return isSource() ? since >= gap : quiet >= rules.peerRetryMs;
    return (!r->newData && since >= firstGap) || since >= gap;
}

void Peer::sendBlockReq() {
    ChunkWindow& w = m_host->chunkWindow();
    const ScheduleRules& rules = w.rules();
    int64_t now = m_host->peerClock();
    int firstGap = w.getFirstRetryGap();
    int gap = w.getRetryGap();
    bool paced = pacedSource();
    int64_t newest = paced ? sourceNewest() : -1;
    const BlockReqNode* due[kRequestSlots];
    int entries = 0;
    for (int i = 0; i < m_outstanding.size();) {
        BlockReqNode* r = m_outstanding[i];
        // Classic rules: 8 s after the request. Swarm rules: once it has
        // brought nothing for the give-up time, another session may have
        // the block sooner.
        int64_t quiet = now - (r->lastData > r->reqTime ? r->lastData : r->reqTime);
        if (rules.swarm ? quiet >= rules.requestGiveUpMs : now - r->reqTime >= kRequestExpiryMs) {
            dropReq(i);
            continue;
        }
        bool produced = paced && (int64_t)r->block <= newest;
        if (r->lastSend != 0 && !resendDue(r, now, firstGap, gap, produced)) {
            ++i;
            continue;
        }
        // What the source left unanswered while a peer has announced the
        // whole block since: the peer is asked instead.
        if (produced && r->lastSend != 0 && w.isAnnounced((int64_t)r->block)) {
            dropReq(i);
            continue;
        }
        // A resend to a paced source takes tokens for the chunks it asks
        // again (a new request took them when it was made); a block the
        // source holds until it exists costs nothing more.
        int missing = missingChunks(r->mask);
        if (produced && r->lastSend != 0 && !m_pacer.take(missing, now, rules)) {
            ++i;
            continue;
        }
        if (produced) m_pacer.asked(missing);
        r->produced = produced ? 1 : 0;
        r->lastSend = now;
        r->newData = 0;
        due[entries++] = r;
        ++i;
    }
    if (entries == 0) return;
    // An ordinary peer serves the first entry of a request: under the
    // swarm rules each entry goes in a datagram of its own.
    if (rules.swarm && !isSource()) {
        for (int i = 0; i < entries; ++i) sendReqEntries(&due[i], 1, now);
    } else {
        sendReqEntries(due, entries, now);
    }
}

void Peer::sendReqEntries(const BlockReqNode* const* entries, int count, int64_t now) {
    P2PPacket p;
    P2PHeader* h = begin(&p, MSG_BLOCK_REQ);
    if (!isSource()) {
        addRecvCount(&p, h);
        addBlockRangeIfIdle(&p, h);
    }
    for (int i = 0; i < count; ++i) {
        char* e = p.addBuf(kReqEntrySize);
        if (e == nullptr) break;
        putLe64(e, entries[i]->block);
        e[8] = (char)entries[i]->mask;
    }
    send(&p);
    m_lastSend = now;
}

// The newest block the source's map shows produced, for the window's
// estimate of the stream rate.
void Peer::noteProduced() {
    for (int i = m_mapBits - 1; i >= 0; --i) {
        if (!((m_map[i / 8] >> (i % 8)) & 1)) continue;
        if (m_mapFirst < ((uint64_t)1 << 60))
            m_host->chunkWindow().noteProduced((int64_t)m_mapFirst + i, m_host->peerClock());
        return;
    }
}

// ---- the tick ----

void Peer::onJiffies(int64_t now) {
    switch (m_state) {
        case CONNECTING:
            if (now - m_lastSend < kConnectRetryMs) return;
            if (m_resends >= kConnectResends) {
                m_state = FAILED;
                LOGD("peer connect to");
                m_host->putBackPeer(this, false);
                return;
            }
            m_resends++;
            sendConnect();
            return;
        case PUNCH_REQUESTED:
            sendConnect();
            return;
        case WAITING:
            if (now - m_lastRecv > kTimeoutMs) {
                LOGD("peer timeout");
                m_host->putBackPeer(this, false);
            }
            return;
        case CONNECTED:
            if (now - m_lastRecv > kTimeoutMs) {
                LOGD("peer timeout");
                leave();
                return;
            }
            // Swarm rules: a source's pace is set, and paced and given-up
            // requests to it are made up, on the tick (peers are asked again
            // on their HAVEs). Resends go first: what was asked before takes
            // the pace's tokens before new requests do.
            if (pacedSource()) {
                ChunkWindow& w = m_host->chunkWindow();
                m_pacer.tick(now, w.sourceNeed(), w.rules());
                sendBlockReq();
                requestBlocks();
            } else {
                sendBlockReq();
            }
            if (now - m_lastKeepAlive > kKeepAliveMs) sendKeepAlive();
            return;
        default:
            return;
    }
}

// ---- receiving ----

void Peer::onPacket(P2PPacket* packet) {
    P2PHeader* h = packet->header();
    if (m_node == nullptr || h->sessionId != m_sessionId) return;
    if (h->type == MSG_CONNECT_RSP) {
        onConnectOk(packet);
        return;
    }
    if (m_state != CONNECTED) return;
    switch (h->type) {
        case MSG_HAVE:
            dealHave(packet);
            break;
        case MSG_BLOCK_REQ:
            if (dealRecvCount(packet) && dealBlockRange(packet)) dealChunkReq(packet);
            break;
        case MSG_CHUNK_DATA:
            onChunkData(packet);
            break;
        case MSG_NO_BLOCK:
            onNoChunk(packet);
            break;
        case MSG_KEEPALIVE:
            onKeepAlive(packet);
            break;
        case MSG_LEAVE:
            // A LEAVE is a bare header; anything more is a damaged datagram
            // and must not end the session.
            if (h->flags != 0 || h->payloadLen != 0) {
                LOGD_LIMITED("malformed leave dropped: flags %x, payload %d bytes", h->flags, h->payloadLen);
                break;
            }
            LOGD_LIMITED("peer leave");
            m_host->putBackPeer(this, true);
            break;
        default:
            break;
    }
}

void Peer::storeMap(uint64_t first, int bits, const uint8_t* bitmap) {
    if (bits > kMapBits) bits = kMapBits;
    m_mapFirst = first;
    m_mapBits = bits;
    memset(m_map, 0, sizeof(m_map));
    memcpy(m_map, bitmap, (size_t)(bits / 8));
    if (pacedSource()) noteProduced();
}

void Peer::relayedKeys(P2PPacket* packet) {
    int len = 0;
    const char* list = packet->getBufWithLength(&len);
    if (list != nullptr) m_host->setCrypto(reinterpret_cast<const uint8_t*>(list), len);
}

// A CONNECT OK is read whole before anything is applied: a malformed one
// leaves the session as it was.
void Peer::onConnectOk(P2PPacket* packet) {
    LOGD_LIMITED("connect peer ok %s:%d", int2addr(m_node->addr.ip), m_node->addr.port);
    if (m_state != CONNECTING && m_state != PUNCH_REQUESTED) return;
    uint16_t flags = packet->header()->flags;
    P2PBlockMapItem* map = nullptr;
    if (flags & kFlagMap) {
        map = packet->getBlockMap();
        if (!mapUsable(map)) return;
    }
    const uint8_t* record = nullptr;
    if (flags & kFlagTimeShift) {
        record = reinterpret_cast<const uint8_t*>(packet->getBuf(kTimeShiftRecordSize));
        if (record == nullptr) return;
    }
    if (map != nullptr) storeMap(map->firstBlock, map->bitCount, map->bitmap());
    m_state = CONNECTED;
    // Only a type-2 source is asked for the time-shift start point.
    if (record != nullptr && m_node->peerType == PEER_SOURCE_2) m_host->dealTimeShiftInfo(record);
    if ((flags & kFlagKeys) && m_node->peerType == PEER_SOURCE_2) relayedKeys(packet);
    int64_t now = m_host->peerClock();
    m_lastRecv = m_lastKeepAlive = now;
    requestBlocks();
}

bool Peer::dealRecvCount(P2PPacket* packet) {
    if (!(packet->header()->flags & kFlagCount)) return true;
    const char* item = packet->getBuf(4);
    if (item == nullptr) return false;
    m_ackedCount = getLe32(item);
    return true;
}

// The other side's window item: its map moves with its window.
bool Peer::dealBlockRange(P2PPacket* packet) {
    if (!(packet->header()->flags & kFlagRange)) return true;
    const char* item = packet->getBuf(kWindowItemSize);
    if (item == nullptr) return false;
    uint64_t first = getLe64(item);
    int count = getLe16(item + 8);
    if (count % 8 != 0 || count > kMapBits) return false;
    if (first < m_mapFirst || (first - m_mapFirst) % 8 != 0) {
        // Backwards, or not by whole bytes of the map: start it afresh.
        LOGD_LIMITED("reset block range");
        m_mapFirst = first;
        m_mapBits = count;
        memset(m_map, 0, sizeof(m_map));
    } else if (first > m_mapFirst) {
        uint64_t n = (first - m_mapFirst) / 8;
        LOGD_LIMITED("move peer block range %d %lld %lld", (int)(n > kMapBytes ? kMapBytes : n), (long long)m_mapFirst,
             (long long)first);
        if (n >= (uint64_t)kMapBytes) {
            memset(m_map, 0, sizeof(m_map));
        } else {
            memmove(m_map, m_map + n, kMapBytes - n);
            memset(m_map + kMapBytes - n, 0, n);
        }
        m_mapFirst = first;
        m_mapBits = count;
    }
    dropReqsOutside();
    return true;
}

// Requests for blocks the other side's window no longer holds are given up.
void Peer::dropReqsOutside() {
    for (int i = 0; i < m_outstanding.size();) {
        uint64_t b = m_outstanding[i]->block;
        if (b < m_mapFirst || b - m_mapFirst >= (uint64_t)m_mapBits) {
            LOGD_LIMITED("cancel req");
            dropReq(i);
            continue;
        }
        ++i;
    }
}

void Peer::dealBlockInfo(P2PPacket* packet) {
    if (!(packet->header()->flags & kFlagMap)) return;
    P2PBlockMapItem* map = packet->getBlockMap();
    if (map == nullptr || map->bitCount > kMapBits) return;
    storeMap(map->firstBlock, map->bitCount, map->bitmap());
    dropReqsOutside();
}

void Peer::dealHave(P2PPacket* packet) {
    if (!dealRecvCount(packet) || !dealBlockRange(packet)) return;
    while (packet->remaining() >= 8) {
        uint64_t b = getLe64(packet->getBuf(8));
        if (b < m_mapFirst || b - m_mapFirst >= (uint64_t)kMapBits) continue;
        uint64_t at = b - m_mapFirst;
        m_map[at / 8] |= (uint8_t)(1 << (at % 8));
        if (m_host->chunkWindow().rules().swarm) m_host->chunkWindow().markAnnounced((int64_t)b);
    }
    m_lastRecv = m_host->peerClock();
    requestBlocks();
}

void Peer::setPending(int64_t block, uint8_t mask) {
    if (block < 0) {
        if (m_pendingCount == 0) return;
        for (int i = 1; i < m_pendingCount; ++i) m_pending[i - 1] = m_pending[i];
        m_pendingCount--;
        return;
    }
    if (m_pendingCount == 0) m_pendingCount = 1;
    m_pending[0].block = block;
    m_pending[0].mask = mask;
}

void Peer::queuePending(int64_t block, uint8_t mask, int most) {
    if (most < 1) most = 1;
    if (most > kPendingMost) most = kPendingMost;
    for (int i = 0; i < m_pendingCount; ++i) {
        if (m_pending[i].block != block) continue;
        m_pending[i].mask = mask;
        return;
    }
    if (m_pendingCount < most) m_pendingCount++;
    m_pending[m_pendingCount - 1].block = block;
    m_pending[m_pendingCount - 1].mask = mask;
}

void Peer::dealChunkReq(P2PPacket* packet) {
    const char* entry = packet->getBuf(kReqEntrySize);
    if (entry == nullptr) return;
    m_lastRecv = m_host->peerClock();
    uint64_t block = getLe64(entry);
    if (block < ((uint64_t)1 << 60) && m_host->chunkWindow().hasBlock((int64_t)block)) {
        const ScheduleRules& rules = m_host->chunkWindow().rules();
        queuePending((int64_t)block, (uint8_t)entry[8], rules.swarm ? rules.peerMaxRequests : 1);
        m_host->sendChunkData(this);
        return;
    }
    LOGD_LIMITED("no chunk");
    sendNoChunk(block);
}

void Peer::onChunkData(P2PPacket* packet) {
    if (!dealRecvCount(packet) || !dealBlockRange(packet)) return;
    P2PChunkItem* item = packet->getChunk();
    if (item == nullptr || item->length != ChunkWindow::kChunkSize) return;
    uint64_t chunk = item->chunkNumber;
    uint64_t block = chunk / ChunkWindow::kBlockChunks;
    BlockReqNode* r = findReq(block);
    if (r == nullptr) return;
    m_host->dealChunkData(this, (int64_t)chunk, item->payload());
    uint8_t bit = (uint8_t)(1 << (chunk % ChunkWindow::kBlockChunks));
    if (!(r->mask & bit)) {
        r->newData = 1;
        if (pacedSource()) m_pacer.delivered(r->produced != 0);
    }
    m_recvCount++;
    r->mask |= bit;
    m_lastRecv = r->lastData = m_host->peerClock();
    if (r->mask != 0xff) return;
    m_host->dealBlockFinish(this, (int64_t)block);
    for (int i = 0; i < m_outstanding.size(); ++i) {
        if (m_outstanding[i] == r) {
            m_outstanding.remove_at(i);
            m_free.add_to_tail(r);
            break;
        }
    }
    requestBlocks();
}

void Peer::onNoChunk(P2PPacket* packet) {
    if (!dealRecvCount(packet) || !dealBlockRange(packet)) return;
    const char* item = packet->getBuf(8);
    if (item == nullptr) return;
    uint64_t block = getLe64(item);
    for (int i = 0; i < m_outstanding.size(); ++i) {
        if (m_outstanding[i]->block == block) {
            dropReq(i);
            break;
        }
    }
    m_lastRecv = m_host->peerClock();
}

void Peer::onKeepAlive(P2PPacket* packet) {
    if (!dealRecvCount(packet)) return;
    dealBlockInfo(packet);
    m_lastRecv = m_host->peerClock();
    if ((packet->header()->flags & kFlagKeys) && m_node->peerType == PEER_SOURCE_2) relayedKeys(packet);
}

// ---- answers of the admission functions ----

void Peer::dealConnect(const P2PBlockMapItem* map) {
    if (m_state != WAITING && m_state != CONNECTED) return;
    m_state = CONNECTED;
    m_targetPort = m_node->addr.port;
    int64_t now = m_host->peerClock();
    m_lastRecv = now;
    P2PBlockMapItem* m = const_cast<P2PBlockMapItem*>(map);
    storeMap(m->firstBlock, m->bitCount, m->bitmap());
    sendConnectOk(MSG_CONNECT_RSP);
    m_lastKeepAlive = now;
}

void Peer::dealPunch() {
    if (m_state != WAITING) return;
    m_lastRecv = m_host->peerClock();
    m_targetPort = m_node->addr.port;
    sendConnectOk(MSG_CONNECT_RSP);
}

void Peer::dealUpnpConnect(const P2PBlockMapItem* map) {
    if (m_state != CONNECTED) return;
    m_targetPort = m_remoteUpnpPort != 0 ? m_remoteUpnpPort : m_node->addr.port;
    int64_t now = m_host->peerClock();
    m_lastRecv = now;
    P2PBlockMapItem* m = const_cast<P2PBlockMapItem*>(map);
    storeMap(m->firstBlock, m->bitCount, m->bitmap());
    sendConnectOk(MSG_UPNP_CONNECT_RSP);
    m_lastKeepAlive = now;
    LOGD_LIMITED("====== %s %d", int2addr(m_node->addr.ip), m_targetPort);
}

void Peer::dealUpnpConnectRsp(P2PPacket* packet, uint16_t port) {
    if (m_state != CONNECTING) return;
    LOGD_LIMITED(" ");
    P2PBlockMapItem* map = nullptr;
    if (packet->header()->flags & kFlagMap) {
        map = packet->getBlockMap();
        if (!mapUsable(map)) return;
        storeMap(map->firstBlock, map->bitCount, map->bitmap());
    }
    m_state = CONNECTED;
    m_host->changePeerPort(this, port);
    int64_t now = m_host->peerClock();
    m_lastRecv = m_lastKeepAlive = now;
    requestBlocks();
}

// ---- figures ----

void Peer::tallySpeed(int64_t elapsedMs) {
    if (elapsedMs <= 0) return;
    // 1316 bytes per chunk, per 1000 ms; at loopback rates the product
    // passes 32 bits, so it is taken in 64 and the result saturated.
    uint64_t in = (uint64_t)(uint32_t)(m_recvCount - m_recvAtSpeed) * 1316000u / (uint64_t)elapsedMs;
    uint64_t out = (uint64_t)(uint32_t)(m_sentCount - m_sentAtSpeed) * 1316000u / (uint64_t)elapsedMs;
    m_downSpeed = in > 0xffffffffu ? 0xffffffffu : (uint32_t)in;
    m_upSpeed = out > 0xffffffffu ? 0xffffffffu : (uint32_t)out;
    m_recvAtSpeed = m_recvCount;
    m_sentAtSpeed = m_sentCount;
}

void Peer::tallyRatio(uint32_t* sent, uint32_t* acked) {
    *sent += m_sentCount - m_sentAtRatio;
    *acked += m_ackedCount - m_ackedAtRatio;
    m_sentAtRatio = m_sentCount;
    m_ackedAtRatio = m_ackedCount;
}
