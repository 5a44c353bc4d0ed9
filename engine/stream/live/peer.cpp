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
#include "requesttables.h"

namespace {

const int kPeerMaxReq = 2;      // outstanding requests to an ordinary peer
const int kTimeoutMs = 12000;
const int kKeepAliveMs = 3900;
const int kRangeIdleMs = 4000;  // window item with requests after this long

const int kWindowItemSize = 10;
const int kReqEntrySize = 9;
const int kTimeShiftRecordSize = 28;

void addRecvCount(P2PPacket* p, P2PHeader* h, const PeerCounters& counters) {
    char* item = p->addBuf(4);
    if (item == nullptr) return;
    h->flags |= PeerChannel::kFlagCount;
    putLe32(item, counters.recvCount());
}

// The count of our chunks the other side says it has received.
bool dealRecvCount(P2PPacket* packet, PeerCounters* counters) {
    if (!(packet->header()->flags & PeerChannel::kFlagCount)) return true;
    const char* item = packet->getBuf(4);
    if (item == nullptr) return false;
    counters->setAcked(getLe32(item));
    return true;
}

void relayedKeys(P2PPacket* packet, PeerHost* host) {
    int len = 0;
    const char* list = packet->getBufWithLength(&len);
    if (list != nullptr) host->setCrypto(reinterpret_cast<const uint8_t*>(list), len);
}

int missingChunks(uint8_t mask) {
    int n = 8;
    for (; mask != 0; mask &= (uint8_t)(mask - 1)) n--;
    return n;
}

}  // namespace

Peer::Peer() : link(this), activeNode(this) { reset(); }

void Peer::reset() {
    m_handshake.reset();
    m_channel.reset();
    m_counters.reset();
    m_map.clear();
    m_requests.reset();
    m_uploads.reset();
    m_pacer.reset();
}

void Peer::bind(PeerHost* host, PeerNode* node) { m_channel.bind(host, node); }

bool Peer::isSource() const { return m_channel.node() != nullptr && isSourceType(m_channel.node()->peerType); }

int Peer::peerType() const { return m_channel.node() != nullptr ? m_channel.node()->peerType : -1; }

// ---- sending ----

void Peer::addBlockRangeIfIdle(P2PPacket* p, P2PHeader* h) {
    PeerHost* host = m_channel.host();
    if (host->peerClock() - m_channel.lastSend() < kRangeIdleMs) return;
    if (host->chunkWindow().writeBlockRange(p)) h->flags |= PeerChannel::kFlagRange;
}

bool Peer::startConnect() {
    if (m_channel.node() == nullptr || m_channel.host() == nullptr) return false;
    return m_handshake.start(m_channel);
}

void Peer::sendKeepAlive() {
    PeerHost* host = m_channel.host();
    P2PPacket p;
    P2PHeader* h = m_channel.begin(&p, MSG_KEEPALIVE);
    if (isSource()) {
        if (!host->addTimeToken(&p, h)) return;
        if (host->isTimeShift()) host->addKeyReq(&p, h);
    } else {
        addRecvCount(&p, h, m_counters);
        if (host->chunkWindow().writeBlockMap(&p)) h->flags |= PeerChannel::kFlagMap;
    }
    m_channel.send(&p);
    int64_t now = host->peerClock();
    m_channel.setLastSend(now);
    m_channel.setLastKeepAlive(now);
}

void Peer::sendLeave() {
    if (getState() != CONNECTED) return;
    P2PPacket p;
    m_channel.begin(&p, MSG_LEAVE);
    m_channel.send(&p);
}

void Peer::leave() {
    sendLeave();
    m_channel.host()->putBackPeer(this, false);
}

void Peer::sendNoChunk(uint64_t block) {
    P2PPacket p;
    P2PHeader* h = m_channel.begin(&p, MSG_NO_BLOCK);
    addRecvCount(&p, h, m_counters);
    if (m_channel.host()->chunkWindow().writeBlockRange(&p)) h->flags |= PeerChannel::kFlagRange;
    char* item = p.addBuf(8);
    if (item == nullptr) return;
    putLe64(item, block);
    m_channel.send(&p);
}

void Peer::sendHave(P2PPacket* have, char* countSlot) {
    if (getState() != CONNECTED) return;
    putLe32(countSlot, m_counters.recvCount());
    have->header()->sessionId = m_channel.sessionId();
    m_channel.setLastSend(m_channel.host()->peerClock());
    m_channel.send(have);
}

bool Peer::sendChunk(int64_t chunk, const uint8_t* data) {
    P2PPacket p;
    P2PHeader* h = m_channel.begin(&p, MSG_CHUNK_DATA);
    addRecvCount(&p, h, m_counters);
    P2PChunkItem* item = p.addChunk(ChunkWindow::kChunkSize);
    if (item == nullptr) return false;
    item->chunkNumber = (uint64_t)chunk;
    memcpy(item->payload(), data, ChunkWindow::kChunkSize);
    m_channel.send(&p);
    m_counters.countSent();
    return true;
}

// ---- block requests ----

bool Peer::pacedSource() const {
    return isSource() && m_channel.host()->chunkWindow().rules().swarm;
}

// The newest block this source is known to have produced: the newest block
// of which a chunk arrived, or the newest its map showed.
int64_t Peer::sourceNewest() const {
    return m_channel.host()->chunkWindow().liveEdge().newest();
}

void Peer::requestBlocks(bool ahead) {
    if (getState() != CONNECTED) return;
    PeerHost* host = m_channel.host();
    ChunkWindow& w = host->chunkWindow();
    const ScheduleRules& rules = w.rules();
    bool source = isSource();
    bool paced = source && rules.swarm;
    int most = source ? RequestTables::sourceMaxRequests(w.span().fillDecile()) : kPeerMaxReq;
    if (rules.swarm) most = source ? rules.sourceMaxRequests : rules.peerMaxRequests;
    int limit = most - m_requests.size();
    int64_t now = host->peerClock();
    bool taken = false;
    while (limit > 0 && m_requests.freeCount() > 0) {
        int64_t block = 0;
        uint8_t mask = 0;
        bool found = paced ? w.getSourceBlock(m_map.first(), m_map.bits(), m_map.bytes(), w.picker().nextPick(), &block,
                                              &mask, ahead)
                           : w.getReqBlock(source, m_map.first(), m_map.bits(), m_map.bytes(), &block, &mask);
        if (!found) break;
        // A paced source is asked only what the pace allows, a token per
        // chunk.
        if (paced && !m_pacer.take(missingChunks(mask), now, rules, w.picker().neighbours() + 1)) {
            w.cancelBlockReq(block);
            break;
        }
        m_requests.add((uint64_t)block, mask, now);
        limit--;
        taken = true;
    }
    if (taken) sendBlockReq();
}

void Peer::cancelAllReq() { m_requests.dropAll(m_channel.host()->chunkWindow()); }

void Peer::sendBlockReq() {
    ChunkWindow& w = m_channel.host()->chunkWindow();
    const ScheduleRules& rules = w.rules();
    int64_t now = m_channel.host()->peerClock();
    int decile = w.span().fillDecile();
    int firstGap = RequestTables::firstRetryGap(decile);
    int gap = RequestTables::retryGap(decile);
    bool paced = pacedSource();
    bool source = isSource();
    int64_t newest = paced ? sourceNewest() : -1;
    const BlockReqNode* due[PeerRequests::kSlots];
    int entries = 0;
    for (int i = 0; i < m_requests.size();) {
        BlockReqNode* r = m_requests.at(i);
        if (PeerRequests::expired(r, now, rules)) {
            m_requests.drop(i, w);
            continue;
        }
        // The block the output waits on, of which this peer sent nothing
        // for peer_retry_ms: a peer swamped by joiners that all want the
        // same blocks may take a second to get to it, while those it served
        // first announce it at once. Given up here, it goes to whichever
        // peer that announces it asks next.
        if (rules.swarm && !source && (int64_t)r->block == w.finishedChunk() / ChunkWindow::kBlockChunks &&
            PeerRequests::quietMs(r, now) >= rules.peerRetryMs) {
            m_requests.drop(i, w);
            continue;
        }
        bool produced = paced && (int64_t)r->block <= newest;
        if (r->lastSend != 0 && !PeerRequests::resendDue(r, now, firstGap, gap, produced, source, rules)) {
            ++i;
            continue;
        }
        // What the source left unanswered while a peer has announced the
        // whole block since: the peer is asked instead.
        if (produced && r->lastSend != 0 && w.isAnnounced((int64_t)r->block)) {
            m_requests.drop(i, w);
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
    if (rules.swarm && !source) {
        for (int i = 0; i < entries; ++i) sendReqEntries(&due[i], 1, now);
    } else {
        sendReqEntries(due, entries, now);
    }
}

void Peer::sendReqEntries(const BlockReqNode* const* entries, int count, int64_t now) {
    P2PPacket p;
    P2PHeader* h = m_channel.begin(&p, MSG_BLOCK_REQ);
    if (!isSource()) {
        addRecvCount(&p, h, m_counters);
        addBlockRangeIfIdle(&p, h);
    }
    for (int i = 0; i < count; ++i) {
        char* e = p.addBuf(kReqEntrySize);
        if (e == nullptr) break;
        putLe64(e, entries[i]->block);
        e[8] = (char)entries[i]->mask;
    }
    m_channel.send(&p);
    m_channel.setLastSend(now);
}

// ---- the tick ----

void Peer::onJiffies(int64_t now) {
    PeerHost* host = m_channel.host();
    switch (getState()) {
        case CONNECTING:
            if (!m_handshake.retry(m_channel, now)) host->putBackPeer(this, false);
            return;
        case PUNCH_REQUESTED:
            m_handshake.sendConnect(m_channel);
            return;
        case WAITING:
            if (now - m_channel.lastRecv() > kTimeoutMs) {
                LOGD("peer timeout");
                host->putBackPeer(this, false);
            }
            return;
        case CONNECTED:
            if (now - m_channel.lastRecv() > kTimeoutMs) {
                LOGD("peer timeout");
                leave();
                return;
            }
            // Swarm rules: a source's pace is set, and paced and given-up
            // requests to it are made up, on the tick (peers are asked again
            // on their HAVEs). Resends go first: what was asked before takes
            // the pace's tokens before new requests do.
            if (pacedSource()) {
                ChunkWindow& w = host->chunkWindow();
                m_pacer.tick(now, w.sourceNeed(), w.rules(), w.picker().neighbours() + 1);
                sendBlockReq();
                requestBlocks();
            } else {
                sendBlockReq();
            }
            if (now - m_channel.lastKeepAlive() > kKeepAliveMs) sendKeepAlive();
            return;
        default:
            return;
    }
}

// ---- receiving ----

void Peer::onPacket(P2PPacket* packet) {
    P2PHeader* h = packet->header();
    if (m_channel.node() == nullptr || h->sessionId != m_channel.sessionId()) return;
    if (h->type == MSG_CONNECT_RSP) {
        onConnectOk(packet);
        return;
    }
    if (getState() != CONNECTED) return;
    switch (h->type) {
        case MSG_HAVE:
            dealHave(packet);
            break;
        case MSG_BLOCK_REQ:
            if (dealRecvCount(packet, &m_counters) && dealBlockRange(packet)) dealChunkReq(packet);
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
            m_channel.host()->putBackPeer(this, true);
            break;
        default:
            break;
    }
}

// A paced source's map also tells the window the newest block the source
// has produced, for its estimate of the stream rate.
void Peer::storeMap(uint64_t first, int bits, const uint8_t* bitmap) {
    m_map.store(first, bits, bitmap);
    if (!pacedSource()) return;
    int newest = m_map.newestBit();
    if (newest < 0 || m_map.first() >= ((uint64_t)1 << 60)) return;
    PeerHost* host = m_channel.host();
    host->chunkWindow().liveEdge().noteProduced((int64_t)m_map.first() + newest, host->peerClock());
}

// A CONNECT OK is read whole before anything is applied: a malformed one
// leaves the session as it was.
void Peer::onConnectOk(P2PPacket* packet) {
    PeerNode* node = m_channel.node();
    PeerHost* host = m_channel.host();
    LOGD_LIMITED("connect peer ok %s:%d", int2addr(node->addr.ip), node->addr.port);
    if (getState() != CONNECTING && getState() != PUNCH_REQUESTED) return;
    uint16_t flags = packet->header()->flags;
    P2PBlockMapItem* map = nullptr;
    if (flags & PeerChannel::kFlagMap) {
        map = packet->getBlockMap();
        if (!PeerMap::usable(map)) return;
    }
    const uint8_t* record = nullptr;
    if (flags & PeerChannel::kFlagTimeShift) {
        record = reinterpret_cast<const uint8_t*>(packet->getBuf(kTimeShiftRecordSize));
        if (record == nullptr) return;
    }
    if (map != nullptr) storeMap(map->firstBlock, map->bitCount, map->bitmap());
    setState(CONNECTED);
    // Only a type-2 source is asked for the time-shift start point.
    if (record != nullptr && node->peerType == PEER_SOURCE_2) host->dealTimeShiftInfo(record);
    if ((flags & PeerChannel::kFlagKeys) && node->peerType == PEER_SOURCE_2) relayedKeys(packet, host);
    int64_t now = host->peerClock();
    m_channel.setLastRecv(now);
    m_channel.setLastKeepAlive(now);
    requestBlocks();
}

// The other side's window item: its map moves with its window.
bool Peer::dealBlockRange(P2PPacket* packet) {
    if (!(packet->header()->flags & PeerChannel::kFlagRange)) return true;
    const char* item = packet->getBuf(kWindowItemSize);
    if (item == nullptr) return false;
    uint64_t first = getLe64(item);
    int count = getLe16(item + 8);
    if (count % 8 != 0 || count > PeerMap::kBits) return false;
    m_map.moveTo(first, count);
    m_requests.dropOutside(m_map, m_channel.host()->chunkWindow());
    return true;
}

void Peer::dealBlockInfo(P2PPacket* packet) {
    if (!(packet->header()->flags & PeerChannel::kFlagMap)) return;
    P2PBlockMapItem* map = packet->getBlockMap();
    if (map == nullptr || map->bitCount > PeerMap::kBits) return;
    storeMap(map->firstBlock, map->bitCount, map->bitmap());
    m_requests.dropOutside(m_map, m_channel.host()->chunkWindow());
}

void Peer::dealHave(P2PPacket* packet) {
    if (!dealRecvCount(packet, &m_counters) || !dealBlockRange(packet)) return;
    ChunkWindow& w = m_channel.host()->chunkWindow();
    while (packet->remaining() >= 8) {
        uint64_t b = getLe64(packet->getBuf(8));
        if (!m_map.mark(b)) continue;
        if (w.rules().swarm) w.markAnnounced((int64_t)b);
    }
    m_channel.setLastRecv(m_channel.host()->peerClock());
    requestBlocks();
}

void Peer::dealChunkReq(P2PPacket* packet) {
    const char* entry = packet->getBuf(kReqEntrySize);
    if (entry == nullptr) return;
    PeerHost* host = m_channel.host();
    m_channel.setLastRecv(host->peerClock());
    uint64_t block = getLe64(entry);
    if (block < ((uint64_t)1 << 60) && host->chunkWindow().hasBlock((int64_t)block)) {
        const ScheduleRules& rules = host->chunkWindow().rules();
        m_uploads.add((int64_t)block, (uint8_t)entry[8], rules.swarm ? rules.peerMaxRequests : 1);
        host->sendChunkData(this);
        return;
    }
    LOGD_LIMITED("no chunk");
    sendNoChunk(block);
}

void Peer::onChunkData(P2PPacket* packet) {
    if (!dealRecvCount(packet, &m_counters) || !dealBlockRange(packet)) return;
    P2PChunkItem* item = packet->getChunk();
    if (item == nullptr || item->length != ChunkWindow::kChunkSize) return;
    PeerHost* host = m_channel.host();
    uint64_t chunk = item->chunkNumber;
    uint64_t block = chunk / ChunkWindow::kBlockChunks;
    BlockReqNode* r = m_requests.find(block);
    if (r == nullptr) return;
    host->dealChunkData(this, (int64_t)chunk, item->payload());
    uint8_t bit = (uint8_t)(1 << (chunk % ChunkWindow::kBlockChunks));
    if (!(r->mask & bit)) {
        r->newData = 1;
        if (pacedSource()) m_pacer.delivered(r->produced != 0);
    }
    m_counters.countReceived();
    r->mask |= bit;
    int64_t now = host->peerClock();
    m_channel.setLastRecv(now);
    r->lastData = now;
    if (r->mask != 0xff) return;
    host->dealBlockFinish(this, (int64_t)block);
    m_requests.finish(r);
    // A finished block frees a slot at once. With more than one source,
    // blocks a source would hold until they exist are asked on the tick,
    // where the sessions take turns, so that no source takes every new
    // block.
    requestBlocks(!pacedSource() || m_channel.host()->connectedSources() <= 1);
}

void Peer::onNoChunk(P2PPacket* packet) {
    if (!dealRecvCount(packet, &m_counters) || !dealBlockRange(packet)) return;
    const char* item = packet->getBuf(8);
    if (item == nullptr) return;
    m_requests.dropBlock(getLe64(item), m_channel.host()->chunkWindow());
    m_channel.setLastRecv(m_channel.host()->peerClock());
}

void Peer::onKeepAlive(P2PPacket* packet) {
    if (!dealRecvCount(packet, &m_counters)) return;
    dealBlockInfo(packet);
    m_channel.setLastRecv(m_channel.host()->peerClock());
    if ((packet->header()->flags & PeerChannel::kFlagKeys) && m_channel.node()->peerType == PEER_SOURCE_2)
        relayedKeys(packet, m_channel.host());
}

// ---- answers of the admission functions ----

void Peer::dealConnect(const P2PBlockMapItem* map) {
    if (getState() != WAITING && getState() != CONNECTED) return;
    setState(CONNECTED);
    m_channel.setTargetPort(m_channel.node()->addr.port);
    int64_t now = m_channel.host()->peerClock();
    m_channel.setLastRecv(now);
    P2PBlockMapItem* m = const_cast<P2PBlockMapItem*>(map);
    storeMap(m->firstBlock, m->bitCount, m->bitmap());
    m_handshake.sendConnectOk(m_channel, MSG_CONNECT_RSP);
    m_channel.setLastKeepAlive(now);
}

void Peer::dealPunch() {
    if (getState() != WAITING) return;
    m_channel.setLastRecv(m_channel.host()->peerClock());
    m_channel.setTargetPort(m_channel.node()->addr.port);
    m_handshake.sendConnectOk(m_channel, MSG_CONNECT_RSP);
}

void Peer::dealUpnpConnect(const P2PBlockMapItem* map) {
    if (getState() != CONNECTED) return;
    uint16_t upnp = m_channel.remoteUpnpPort();
    m_channel.setTargetPort(upnp != 0 ? upnp : m_channel.node()->addr.port);
    int64_t now = m_channel.host()->peerClock();
    m_channel.setLastRecv(now);
    P2PBlockMapItem* m = const_cast<P2PBlockMapItem*>(map);
    storeMap(m->firstBlock, m->bitCount, m->bitmap());
    m_handshake.sendConnectOk(m_channel, MSG_UPNP_CONNECT_RSP);
    m_channel.setLastKeepAlive(now);
    LOGD_LIMITED("====== %s %d", int2addr(m_channel.node()->addr.ip), m_channel.targetPort());
}

void Peer::dealUpnpConnectRsp(P2PPacket* packet, uint16_t port) {
    if (getState() != CONNECTING) return;
    LOGD_LIMITED(" ");
    P2PBlockMapItem* map = nullptr;
    if (packet->header()->flags & PeerChannel::kFlagMap) {
        map = packet->getBlockMap();
        if (!PeerMap::usable(map)) return;
        storeMap(map->firstBlock, map->bitCount, map->bitmap());
    }
    setState(CONNECTED);
    m_channel.host()->changePeerPort(this, port);
    int64_t now = m_channel.host()->peerClock();
    m_channel.setLastRecv(now);
    m_channel.setLastKeepAlive(now);
    requestBlocks();
}
