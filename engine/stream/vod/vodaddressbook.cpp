/*
 * Keeps each peer record in exactly one of two address maps, connected or available, while the two
 * lists hold the order of the records without a session. The available map covers both lists, so
 * it also holds the peers of other kinds. Records move between maps through their single mapLink,
 * which is why a record is taken out of one map before it enters the other. Replacing the list
 * touches only records without a session.
 */
#include "vodaddressbook.h"

#include <arpa/inet.h>
#include <string.h>

#include "byteorder.h"
#include "logger.h"
#include "ls.h"
#include "vodmessages.h"
#include "vodpacket.h"

VODAddressBook::VODAddressBook() : m_forgottenCount(0) { memset(m_forgotten, 0, sizeof(m_forgotten)); }

bool VODAddressBook::listValid(VODPacket* packet) {
    int len = 0;
    char* list = packet->getBufWithLength(&len);
    // Entries are 7 bytes, so a length of 14 passes as two peers and 15 is refused.
    if (list == nullptr || len == 0 || len % kVodPeerEntrySize != 0) {
        LOGD("no peer %d", list != nullptr ? len : -1);
        return false;
    }
    return true;
}

void VODAddressBook::clearUnconnected() {
    // The lists are emptied before their records return to the pool, so neither list still links a
    // pooled record.
    m_available.removeAll();
    m_other.removeAll();
    LinkNode<VODPeerNode>* n = nullptr;
    for (;;) {
        // The walk restarts after each removal, because removing the current node would upset an
        // iteration in progress.
        m_availableMap.foreachStart();
        if (!m_availableMap.getNext(n)) break;
        m_availableMap.fastRemove(n->owner->addr, n);
        VODPeerNode* rec = n->owner;
        rec->peer = nullptr;
        rec->kind = 0;
        m_nodePool.putNode(rec);
    }
}

void VODAddressBook::replace(const uint8_t* list, int len) {
    clearUnconnected();
    // Addresses given up during this download go after the others.
    PtrList<VODPeerNode> later;
    for (int i = 0; i < len; i += kVodPeerEntrySize) {
        const uint8_t* e = list + i;
        _PeerAddress a;
        memcpy(&a.ip, e + 1, 4);
        // The port is little-endian on the wire and kept in network order: bytes 90 1F read as
        // 0x1F90, port 8080.
        a.port = htons(getLe16(e + 5));
        LOGD("%s:%d", int2addr(a.ip), ntohs(a.port));
        LinkNode<VODPeerNode>* found = nullptr;
        // The available map was emptied above, so a hit there is a repeat within this list; the
        // first entry wins.
        if (m_connectedMap.get(a, found) || m_availableMap.get(a, found)) continue;
        VODPeerNode* rec = m_nodePool.getNode();
        rec->addr = a;
        rec->kind = e[0];
        rec->peer = nullptr;
        m_availableMap.put(a, &rec->mapLink);
        if (rec->kind != 0) {
            m_other.addTail(&rec->link);
        } else if (wasForgotten(a)) {
            later.add_to_tail(rec);
        } else {
            m_available.addTail(&rec->link);
        }
    }
    // With A, B, C received and A given up earlier, the order becomes B, C, A.
    for (int i = 0; i < later.size(); ++i) m_available.addTail(&later[i]->link);
}

VODPeer* VODAddressBook::openSession() {
    LinkNode<VODPeerNode>* n = m_available.getHead();
    if (n == nullptr) return nullptr;
    VODPeerNode* rec = n->owner;
    m_availableMap.fastRemove(rec->addr, &rec->mapLink);
    VODPeer* s = m_sessionPool.getNode();
    s->reset();
    s->node = rec;
    rec->peer = s;
    m_connectedMap.put(rec->addr, &rec->mapLink);
    return s;
}

bool VODAddressBook::closeSession(VODPeer* session, bool forget) {
    // The record is read first, since the session is reset and handed back to the pool before the
    // record is dealt with.
    VODPeerNode* rec = session->node;
    session->reset();
    m_sessionPool.putNode(session);
    if (rec == nullptr) return false;
    rec->peer = nullptr;
    m_connectedMap.fastRemove(rec->addr, &rec->mapLink);
    if (forget) {
        rememberForgotten(rec->addr);
        rec->kind = 0;
        m_nodePool.putNode(rec);
        return true;
    }
    m_availableMap.put(rec->addr, &rec->mapLink);
    // Joins at the tail, so peers already waiting are tried before this one.
    m_available.addTail(&rec->link);
    return true;
}

VODPeerNode* VODAddressBook::connectedAt(const _PeerAddress& addr) {
    LinkNode<VODPeerNode>* n = nullptr;
    return m_connectedMap.get(addr, n) ? n->owner : nullptr;
}

void VODAddressBook::rememberForgotten(const _PeerAddress& addr) {
    if (wasForgotten(addr)) return;
    if (m_forgottenCount == kForgottenMax) {
        // When full, the oldest address drops out: the 33rd shifts 31 entries down and takes the
        // last slot.
        memmove(m_forgotten, m_forgotten + 1, sizeof(m_forgotten[0]) * (kForgottenMax - 1));
        m_forgottenCount--;
    }
    m_forgotten[m_forgottenCount++] = addr;
}

bool VODAddressBook::wasForgotten(const _PeerAddress& addr) const {
    for (int i = 0; i < m_forgottenCount; ++i)
        if (m_forgotten[i].ip == addr.ip && m_forgotten[i].port == addr.port) return true;
    return false;
}

// Sessions must be closed beforehand: this only drops the records' pointers to them and then
// empties the session pool.
void VODAddressBook::clear() {
    // The sessions are back in their pool by now; the records follow.
    LinkNode<VODPeerNode>* n = nullptr;
    for (;;) {
        m_connectedMap.foreachStart();
        if (!m_connectedMap.getNext(n)) break;
        m_connectedMap.fastRemove(n->owner->addr, n);
        n->owner->peer = nullptr;
        m_nodePool.putNode(n->owner);
    }
    clearUnconnected();
    m_nodePool.clear();
    m_sessionPool.clear();
    m_forgottenCount = 0;
}
