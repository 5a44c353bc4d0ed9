/*
 * Keeps the address records of sources and ordinary peers, and the sessions opened on them.
 * Candidates and connected records each have an address map plus two ordered lists, so a record's
 * map node and list link must change sides together. Tracker entries become candidates,
 * connectNewPeer or an incoming message gives a record a session, and putBackPeer takes the
 * session away and returns or forgets the record. The tick, request and HAVE methods walk the
 * connected lists. Sessions and records come from pools, and a Peer bound to no node is one that
 * has been released.
 */
#include "peertable.h"

#include <string.h>

#include "byteorder.h"
#include "chunkwindow.h"
#include "livemessages.h"
#include "logger.h"
#include "loglimiter.h"
#include "ls.h"
#include "p2ppacket.h"
#include "peerhost.h"

namespace {

// Bits of the header's flags field. The map bit is tested on CONNECT and the port bit on UPnP
// CONNECT, while a HAVE is sent with count and range together, 0x0008 | 0x0004 = 0x000C.
const uint16_t kFlagMap = 0x0002;
const uint16_t kFlagUpnpPort = 0x0001;
const uint16_t kFlagCount = 0x0008;
const uint16_t kFlagRange = 0x0004;

// Both maps use this key, so the two fields must have one form everywhere: the ip as its four wire
// bytes lie in memory, the port as a plain number.
_PeerAddress makeKey(uint32_t ip, uint16_t port) {
    _PeerAddress key;
    key.ip = ip;
    key.port = port;
    return key;
}

}  // namespace

PeerTable::PeerTable(PeerHost* host)
    : m_host(host), m_connected(1024), m_candidates(1024), m_maxPeers(kMaxPeers) {}

PeerTable::~PeerTable() {
    // The lists never own their nodes; the pools destroy the objects.
    m_activePeers.removeAll();
    m_sourceList.removeAll();
    m_peerList.removeAll();
    m_candidateSources.removeAll();
    m_candidatePeers.removeAll();
    m_connected.clear();
    m_candidates.clear();
}

// The map holds the mapNode embedded in each record, and its owner pointer leads back to the
// record.
PeerNode* PeerTable::connectedNode(uint32_t ip, uint16_t port) {
    LinkNode<PeerNode>* found = nullptr;
    if (!m_connected.get(makeKey(ip, port), found) || found == nullptr) return nullptr;
    return found->owner;
}

Peer* PeerTable::findConnected(uint32_t ip, uint16_t port) {
    PeerNode* n = connectedNode(ip, port);
    return n != nullptr ? n->peer : nullptr;
}

PeerNode* PeerTable::findCandidate(uint32_t ip, uint16_t port) {
    LinkNode<PeerNode>* found = nullptr;
    if (!m_candidates.get(makeKey(ip, port), found) || found == nullptr) return nullptr;
    return found->owner;
}

PeerNode* PeerTable::newNode(uint32_t ip, uint16_t port, int type) {
    PeerNode* n = m_peerNodePool.getNode();
    // A pooled record may have served another address before, so it is cleared before the new
    // address and type go in.
    n->clear();
    n->addr = makeKey(ip, port);
    n->peerType = type;
    return n;
}

// ---- candidates ----

void PeerTable::clearCandidates() {
    NodeList* lists[] = {&m_candidateSources, &m_candidatePeers};
    for (NodeList* list : lists) {
        // The loop ends because getHead takes the node off its list. The record leaves the map
        // before it goes to the pool, since the map would otherwise still point at a record that
        // can be handed out again.
        while (LinkNode<PeerNode>* n = list->getHead()) {
            m_candidates.fastRemove(n->owner->addr, &n->owner->mapNode);
            m_peerNodePool.putNode(n->owner);
        }
    }
    m_candidates.clear();
}

bool PeerTable::dealTrackerRsp(const uint8_t* list, int len) {
    // The length is checked before the old candidates go, so a list of 15 bytes changes nothing,
    // while one of 14 bytes replaces them with two entries.
    if (list == nullptr || len <= 0 || len % kPeerEntrySize != 0) return false;
    clearCandidates();
    for (int at = 0; at + kPeerEntrySize <= len; at += kPeerEntrySize) {
        uint32_t ip;
        memcpy(&ip, list + at, 4);
        // The port is little-endian, unlike the ip: bytes 0x50 0x1F give 0x1F50, port 8016.
        uint16_t port = getLe16(list + at + 4);
        int type = list[at + 6];
        LOGD("%s:%d  %d", int2addr(ip), port, type);
        PeerNode* n = connectedNode(ip, port);
        // An address with a session is not listed as a candidate as well, so connectNewPeer cannot
        // open a second session to it.
        if (n != nullptr) {
            // A connected record stays on its side of the source/peer line
            // (its list depends on it); sources and UPnP peers keep their type.
            if (!isSourceType(n->peerType) && n->peerType != PEER_UPNP && !isSourceType(type)) n->peerType = type;
            continue;
        }
        // When the tracker repeats an address, the first entry stands and the type of the later
        // one is ignored.
        if (findCandidate(ip, port) != nullptr) continue;
        n = newNode(ip, port, type);
        (isSourceType(type) ? m_candidateSources : m_candidatePeers).addTail(&n->link);
        m_candidates.put(n->addr, &n->mapNode);
    }
    return true;
}

Peer* PeerTable::newPeer(PeerNode* node) {
    Peer* peer = m_peerPool.getNode();
    // Reset comes before bind so that nothing of the Peer's previous session remains. The link is
    // made both ways, node to peer and peer to node, and putBackPeer undoes both.
    peer->reset();
    peer->bind(m_host, node);
    node->peer = peer;
    return peer;
}

bool PeerTable::startPeer(PeerNode* node) { return newPeer(node)->startConnect(); }

void PeerTable::connectNewPeer(int64_t now) {
    // Sources are tried without the retry wait that peers get below. Each is linked as connected
    // before startConnect, and a failed start is only logged, so the source keeps its place in the
    // list. Sources do not join m_activePeers.
    while (m_sourceList.size() < kMaxSources) {
        LinkNode<PeerNode>* ln = m_candidateSources.getHead();
        if (ln == nullptr) break;
        PeerNode* node = ln->owner;
        newPeer(node);
        m_candidates.fastRemove(node->addr, &node->mapNode);
        m_connected.put(node->addr, &node->mapNode);
        m_sourceList.addTail(&node->link);
        if (!node->peer->startConnect()) LOGE("source connect err!!!!!");
    }
    // Candidates that cannot start now are parked here and return to the tail after the loop. Put
    // straight back, they would come up again from getHead and the loop would not end while there
    // is room.
    NodeList aside;
    while (m_peerList.size() < m_maxPeers) {
        LinkNode<PeerNode>* ln = m_candidatePeers.getHead();
        if (ln == nullptr) break;
        PeerNode* node = ln->owner;
        // With failCount 2 and a release at 10000, the address is passed over at 11500 (1500 <
        // 2000) and tried again from 12000 on. A failCount of 0 means no wait.
        if (now - node->releaseTime < (int64_t)node->failCount * kRetryPerFailMs) {
            aside.addTail(ln);
            continue;
        }
        if (startPeer(node)) {
            m_candidates.fastRemove(node->addr, &node->mapNode);
            m_connected.put(node->addr, &node->mapNode);
            m_peerList.addTail(&node->link);
            m_activePeers.addTail(&node->peer->activeNode);
        } else {
            // The record never left m_candidates, so only its list link needs restoring. The
            // unused Peer is unbound and pooled, and node->peer is cleared so that the record does
            // not point at a Peer another address may get.
            aside.addTail(ln);
            node->peer->reset();
            node->peer->bind(nullptr, nullptr);
            m_peerPool.putNode(node->peer);
            node->peer = nullptr;
        }
    }
    while (LinkNode<PeerNode>* ln = aside.getHead()) m_candidatePeers.addTail(ln);
}

// ---- release ----

void PeerTable::unlinkConnected(PeerNode* node) {
    // The record leaves the list it is actually on, whatever its type says.
    if (m_sourceList.find(&node->link)) m_sourceList.remove(&node->link);
    else if (m_peerList.find(&node->link)) m_peerList.remove(&node->link);
    // The map is given node->addr to find the entry, so the address may change only after this
    // call.
    m_connected.fastRemove(node->addr, &node->mapNode);
}

void PeerTable::putBackPeer(Peer* peer, bool drop, int64_t now) {
    PeerNode* node = peer->getNode();
    // LEAVE goes out first, while the Peer is still bound to its host and node.
    peer->sendLeave();
    if (node != nullptr) {
        LOGD("%s:%d  %d", int2addr(node->addr.ip), node->addr.port, m_connected.size());
        // Releases one to three leave the count at 1 to 3, which connectNewPeer turns into the
        // wait. The fourth makes it 4, above kMaxFails, and the record is dropped.
        if (++node->failCount > kMaxFails) {
            node->failCount = 0;
            drop = true;
        }
        peer->cancelAllReq();
        // Read before unlinking, because afterwards the record is on neither list. The list, not
        // the type, decides which candidate list it returns to.
        bool source = m_sourceList.find(&node->link);
        unlinkConnected(node);
        // A UPnP peer's record goes back to the mapped port it was reached at.
        if (node->peerType == PEER_UPNP && peer->channel().targetPort() != 0)
            node->addr.port = peer->channel().targetPort();
        // From here the record has no session. The code that walks the lists tests this pointer
        // before using it.
        node->peer = nullptr;
        if (drop) {
            m_peerNodePool.putNode(node);
        } else {
            (source ? m_candidateSources : m_candidatePeers).addTail(&node->link);
            m_candidates.put(node->addr, &node->mapNode);
            node->releaseTime = now;
        }
    }
    m_activePeers.remove(&peer->activeNode);
    // The unbound Peer is what tickPeers looks for when its copy still holds a session that ended
    // during the walk.
    peer->bind(nullptr, nullptr);
    m_peerPool.putNode(peer);
}

// The first record with a session wins, sources before peers. The session may be in any state, not
// just Peer::CONNECTED.
Peer* PeerTable::firstConnected() {
    NodeList* lists[] = {&m_sourceList, &m_peerList};
    for (NodeList* list : lists) {
        for (int i = 0; i < list->size(); ++i) {
            LinkNode<PeerNode>* n = (*list)[i];
            if (n != nullptr && n->owner->peer != nullptr) return n->owner->peer;
        }
    }
    return nullptr;
}

// ---- walks ----

int PeerTable::snapshot(Peer** out, int most) {
    int n = 0;
    NodeList* lists[] = {&m_sourceList, &m_peerList};
    for (NodeList* list : lists) {
        // The list keeps the walk position itself, so nothing called inside such a loop may start
        // another walk of the same list.
        list->foreachStart();
        while (LinkNode<PeerNode>* ln = list->getNext()) {
            if (n >= most) return n;
            if (ln->owner->peer != nullptr) out[n++] = ln->owner->peer;
        }
    }
    return n;
}

void PeerTable::tickPeers(int64_t now, int64_t speedElapsedMs, bool ratioTick, uint32_t* ratioSent,
                          uint32_t* ratioAcked, bool rotate) {
    // Each session's record is in m_connected, so its size is room enough for both lists. The
    // vector is a member so that its storage is reused from tick to tick.
    m_tickPeers.resize((size_t)m_connected.size());
    int n = m_tickPeers.empty() ? 0 : snapshot(m_tickPeers.data(), (int)m_tickPeers.size());
    // With three sessions and m_tickRound at 7, the walk starts at 7 % 3 = 1 and goes 1, 2, 0; the
    // next rotating tick starts at 2.
    int first = rotate && n > 0 ? (int)(m_tickRound++ % (uint32_t)n) : 0;
    for (int i = 0; i < n; ++i) {
        Peer* p = m_tickPeers[(size_t)((first + i) % n)];
        // A session that ended earlier in this walk is back in its pool.
        if (p->getNode() == nullptr) continue;
        // The figures are taken before onJiffies, which may end the session and unbind it.
        if (speedElapsedMs > 0) p->counters().tallySpeed(speedElapsedMs);
        if (ratioTick) p->tallyRatio(ratioSent, ratioAcked);
        p->onJiffies(now);
    }
}

bool PeerTable::sendHaveToPeers(ChunkWindow& window, uint16_t streamId, int minBlocks) {
    // At least 1, so an empty have list never produces a message.
    if (minBlocks < 1) minBlocks = 1;
    if (window.haveList().count() < minBlocks) return false;
    // With nobody to tell, the finished blocks are forgotten instead of piling up. Newcomers do
    // not get them from this list later.
    if (m_peerList.size() == 0) {
        window.haveList().clear();
        return true;
    }
    // One datagram for all: each peer fills in its count and session id.
    P2PPacket have;
    P2PHeader* h = have.beginWrite();
    h->type = MSG_HAVE;
    h->flags = kFlagCount | kFlagRange;
    h->streamId = streamId;
    h->sessionId = 0;
    // These four bytes are reserved ahead of the window range and the blocks, and each sendHave
    // gets the pointer to fill them in. If the count or the range does not fit, nothing is sent to
    // anyone.
    char* count = have.addBuf(4);
    if (count == nullptr || !window.writeBlockRange(&have)) return false;
    window.writeHaveBlocks(&have);
    m_peerList.foreachStart();
    while (LinkNode<PeerNode>* n = m_peerList.getNext())
        if (n->owner->peer != nullptr) n->owner->peer->sendHave(&have, count);
    return true;
}

bool PeerTable::blockFinished(ChunkWindow& window, uint16_t streamId, int64_t block) {
    // A threshold of 1 replaces the usual batch. The block itself is not passed on: the message is
    // built from the window's have list.
    if (window.rules().swarm && window.isLate(block)) return sendHaveToPeers(window, streamId, 1);
    return sendHaveToPeers(window, streamId);
}

void PeerTable::showPeersToWindow(ChunkWindow& window) {
    // The announcements are rebuilt from nothing on each call; without the clearing, maps of
    // sessions that have ended would still count.
    window.clearAnnounced();
    int peers = 0;
    m_peerList.foreachStart();
    while (LinkNode<PeerNode>* n = m_peerList.getNext()) {
        Peer* p = n->owner->peer;
        if (p == nullptr || p->getState() != Peer::CONNECTED) continue;
        peers++;
        window.addAnnounced(p->remoteMap().first(), p->remoteMap().bits(), p->remoteMap().bytes());
    }
    // The two numbers differ: with four peers listed, three of them in state CONNECTED, and six
    // candidates, the picker gets 3 and the window 10 neighbours. Sources are in neither.
    window.picker().setPeerCount(peers);
    window.setNeighbours(knownPeerCount());
}

void PeerTable::requestTick() {
    NodeList* lists[] = {&m_sourceList, &m_peerList};
    for (NodeList* list : lists) {
        list->foreachStart();
        while (LinkNode<PeerNode>* n = list->getNext()) {
            Peer* p = n->owner->peer;
            // Sessions still connecting or waiting are passed over here, whereas cancelAllReq
            // below covers every state.
            if (p != nullptr && p->getState() == Peer::CONNECTED) p->requestBlocks();
        }
    }
}

void PeerTable::cancelAllReq() {
    NodeList* lists[] = {&m_sourceList, &m_peerList};
    for (NodeList* list : lists) {
        list->foreachStart();
        while (LinkNode<PeerNode>* n = list->getNext())
            if (n->owner->peer != nullptr) n->owner->peer->cancelAllReq();
    }
}

// ---- admission ----

PeerNode* PeerTable::admitNode(uint32_t ip, uint16_t port) {
    PeerNode* cand = findCandidate(ip, port);
    // PEER_SYMMETRIC is only a placeholder, as linkAdmitted overwrites it with the type from the
    // message. A candidate keeps its record, failure count included. The caller must link what it
    // gets, since the record is now in no list or map.
    if (cand == nullptr) return newNode(ip, port, PEER_SYMMETRIC);
    if (isSourceType(cand->peerType)) return nullptr;
    m_candidatePeers.remove(&cand->link);
    m_candidates.fastRemove(cand->addr, &cand->mapNode);
    return cand;
}

// The record goes on the peer list whatever the type, so callers must have refused source types
// first, as all three do.
void PeerTable::linkAdmitted(PeerNode* node, Peer* peer, int type) {
    node->peerType = type;
    m_peerList.addTail(&node->link);
    m_connected.put(node->addr, &node->mapNode);
    m_activePeers.addTail(&peer->activeNode);
}

void PeerTable::dealPunchReq(P2PPacket* packet) {
    if (m_peerList.size() >= m_maxPeers) return;
    P2PHeader* h = packet->header();
    // The tracker's relay is a version and one 7-byte address entry,
    // nothing more.
    const char* version = packet->getBuf(2);
    const char* addr = packet->getBuf(7);
    if (version == nullptr || addr == nullptr || getLe16(version) != P2PPacket::kVersion || packet->remaining() != 0) {
        LOGD_LIMITED("malformed punch request dropped");
        return;
    }
    uint32_t ip;
    memcpy(&ip, addr, 4);
    uint16_t port = getLe16(addr + 4);
    // The cast matters where char is signed: byte 0x80 must read as 128, not -128.
    int type = (uint8_t)addr[6];
    // Sources never punch; an ordinary peer cannot take a source's place.
    if (isSourceType(type)) return;
    PeerNode* node = connectedNode(ip, port);
    if (node != nullptr) {
        Peer* p = node->peer;
        // A repeated punch reaches a waiting session only with the same session id. Anything else
        // for a connected address is ignored, so a punch never replaces a session.
        if (p != nullptr && !isSourceType(node->peerType) && p->getState() == Peer::WAITING &&
            p->getSessionId() == h->sessionId)
            p->dealPunch();
        return;
    }
    node = admitNode(ip, port);
    if (node == nullptr) return;
    Peer* peer = newPeer(node);
    peer->channel().setSessionId(h->sessionId);
    // The session takes the sender's id and waits; dealPeerConnect then accepts a CONNECT from
    // this address carrying the same id.
    peer->setState(Peer::WAITING);
    linkAdmitted(node, peer, type);
    peer->dealPunch();
}

void PeerTable::dealPeerConnect(P2PPacket* packet, uint32_t ip, uint16_t port) {
    if (m_peerList.size() >= m_maxPeers) return;
    P2PHeader* h = packet->header();
    const char* version = packet->getBuf(2);
    const char* typeByte = packet->getBuf(1);
    if (version == nullptr || typeByte == nullptr || !(h->flags & kFlagMap)) return;
    int type = (uint8_t)*typeByte;
    if (isSourceType(type)) return;
    // The map is checked before any record is looked up or taken, so an unusable message leaves
    // the table as it was.
    P2PBlockMapItem* map = packet->getBlockMap();
    if (!PeerMap::usable(map)) return;
    PeerNode* node = connectedNode(ip, port);
    Peer* peer = nullptr;
    if (node != nullptr) {
        peer = node->peer;
        // WAITING is the session a punch opened, and CONNECTED allows for a repeated CONNECT.
        // Other states, another session id or a source are refused.
        if (peer == nullptr || isSourceType(node->peerType) || peer->getSessionId() != h->sessionId ||
            (peer->getState() != Peer::WAITING && peer->getState() != Peer::CONNECTED))
            return;
    } else {
        node = admitNode(ip, port);
        if (node == nullptr) return;
        peer = newPeer(node);
        peer->channel().setSessionId(h->sessionId);
        peer->setState(Peer::CONNECTED);
        linkAdmitted(node, peer, type);
    }
    peer->dealConnect(map);
}

void PeerTable::dealUpnpConnection(P2PPacket* packet, uint32_t ip, uint16_t port) {
    if (m_peerList.size() >= m_maxPeers) return;
    P2PHeader* h = packet->header();
    const char* version = packet->getBuf(2);
    const char* typeByte = packet->getBuf(1);
    if (version == nullptr || typeByte == nullptr) return;
    int type = (uint8_t)*typeByte;
    uint16_t mapped = 0;
    // The optional port lies between the type byte and the map, so it has to be read before
    // getBlockMap. Without the flag, mapped stays 0.
    if (h->flags & kFlagUpnpPort) {
        const char* p = packet->getBuf(2);
        if (p == nullptr) return;
        mapped = getLe16(p);
        LOGD_LIMITED("peerupnport %d", mapped);
    }
    P2PBlockMapItem* map = packet->getBlockMap();
    if (!PeerMap::usable(map) || isSourceType(type)) return;
    PeerNode* node = connectedNode(ip, port);
    Peer* peer = nullptr;
    if (node != nullptr) {
        peer = node->peer;
        if (peer == nullptr || peer->getSessionId() != h->sessionId) return;
    } else {
        node = admitNode(ip, port);
        if (node == nullptr) return;
        LOGD_LIMITED("3");
        peer = newPeer(node);
        peer->channel().setSessionId(h->sessionId);
        peer->channel().setRemoteUpnpPort(mapped);
        peer->setState(Peer::CONNECTED);
        linkAdmitted(node, peer, type);
    }
    peer->dealUpnpConnect(map);
}

void PeerTable::dealUpnpConnectionRsp(P2PPacket* packet, uint32_t ip, uint16_t port) {
    P2PHeader* h = packet->header();
    LOGD_LIMITED("%s %d", int2addr(ip), port);
    PeerNode* found = nullptr;
    LinkNode<PeerNode>* ln = nullptr;
    // The answer may come from another port than the one the record is filed under, so a lookup by
    // address could miss it. The search goes by ip, session id and UPnP type instead.
    m_connected.foreachStart();
    while (m_connected.getNext(ln)) {
        PeerNode* n = ln->owner;
        if (n->peer == nullptr) continue;
        LOGD_LIMITED("%s %d header->sessionId:%lld peer->sessionId:%lld", int2addr(n->addr.ip), n->peerType,
             (long long)h->sessionId, (long long)n->peer->getSessionId());
        if (n->peerType == PEER_UPNP && n->peer->getSessionId() == h->sessionId && n->addr.ip == ip) {
            found = n;
            break;
        }
    }
    if (found == nullptr) return;
    // If another record already holds this port, the answer is refused, because moving the found
    // one there would put two records under one key.
    PeerNode* there = connectedNode(ip, port);
    if (there != nullptr && there != found) return;
    LOGD_LIMITED("find peer");
    found->peer->dealUpnpConnectRsp(packet, port);
}

void PeerTable::changePeerPort(Peer* peer, int port) {
    PeerNode* node = peer->getNode();
    if (node == nullptr || node->addr.port == (uint16_t)port) return;
    // The entry is removed under the old port, then filed under the new one. Changing the port
    // first would leave fastRemove with a key the record was never stored under. The list position
    // does not change.
    m_connected.fastRemove(node->addr, &node->mapNode);
    node->addr.port = (uint16_t)port;
    m_connected.put(node->addr, &node->mapNode);
}
