#include "vodworker.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include "byteorder.h"
#include "controlhttpactionpriv.h"
#include "enginesettings.h"
#include "httpconnection.h"
#include "logger.h"
#include "ls.h"
#include "vodpacket.h"

VODFileInfoCheck readVodFileInfo(const uint8_t* r, int cacheSize, VODFileInfo* out) {
    VODFileInfo fi;
    fi.fileSize = ((int64_t)r[0] << 32) | (int64_t)getLe32(r + 1);
    fi.segmentSize = getLe32(r + 5);
    fi.chunkSize = getLe16(r + 9);
    *out = fi;
    if (fi.fileSize == 0 || fi.chunkSize >= fi.segmentSize) return FILE_INFO_UNKNOWN;
    // A chunk of 0 bytes cannot be counted, a segment larger than the cache
    // gives no segment, and a segment of more than 2048 chunks has groups
    // that a one-byte group index cannot name.
    if (fi.chunkSize == 0 || (int64_t)fi.segmentSize > (int64_t)cacheSize ||
        ((int64_t)fi.segmentSize + fi.chunkSize - 1) / fi.chunkSize > kVodMaxSegmentChunks)
        return FILE_INFO_BAD;
    return FILE_INFO_OK;
}

VODWorker::VODWorker(EventLooper* looper)
    : ServiceInterface(looper),
      PSocket(looper),
      m_cache(nullptr),
      m_cacheSize(0),
      m_router(this),
      m_active(false),
      m_fileSize(0),
      m_segmentSize(0),
      m_chunkSize(0),
      m_segments(nullptr),
      m_segmentCount(0),
      m_stopping(false),
      m_queryCount(0),
      m_querying(false),
      m_queryId(0),
      m_freeBytes(0),
      m_routerPort(kDefaultRouterPort),
      m_hook(nullptr),
      m_hookArg(nullptr),
      m_lastProgress(0),
      m_forgottenCount(0) {
    memset(m_fileId, 0, sizeof(m_fileId));
    memset(m_forgotten, 0, sizeof(m_forgotten));
    memset(m_routerHost, 0, sizeof(m_routerHost));
    setSelfEvt(true);
}

VODWorker::~VODWorker() {
    // The connections are the HTTP server's; only the bookkeeping goes.
    while (LinkNode<VODPuller>* n = m_activePullers.getHead()) delete n->owner;
    while (LinkNode<VODPuller>* n = m_idlePullers.getHead()) delete n->owner;
    m_freeSegments.removeAll();
    delete[] m_segments;
}

void VODWorker::setCacheBuffer(char* buf, int size) {
    m_cache = buf;
    m_cacheSize = size;
}

void VODWorker::setUidKey(const char* uid, const char* key) {
    StreamCredentials c;
    if (!c.set(uid != nullptr ? uid : m_cred.uid, key)) LOGW("user id or key longer than its field, cut");
    m_cred = c;
}

void VODWorker::setRouterHost(const char* host, int port) {
    if (host == nullptr || strlen(host) >= sizeof(m_routerHost)) {
        LOGW("router host longer than %d characters, ignored", (int)sizeof(m_routerHost) - 1);
        return;
    }
    snprintf(m_routerHost, sizeof(m_routerHost), "%s", host);
    m_routerPort = (uint16_t)port;
    m_router.setRouterHost(host, port);
}

bool VODWorker::onInit() { return m_router.onInit(); }

void VODWorker::onUninit() {
    stop();
    m_router.onUninit();
}

// ---- requests ----

bool VODWorker::getFile(ControlHttpActionPriv* req, const unsigned char* fileId, int64_t offset, int64_t length,
                        const char* router) {
    LOGD("offset %lld %lld %lld", (long long)offset, (long long)length, (long long)m_fileSize);
    // The file is chosen first: a new file's size is not known yet.
    if (!m_active || memcmp(fileId, m_fileId, kVodFileIdSize) != 0) {
        if (router != nullptr && router[0] != '\0') {
            char host[RouterClient::kHostSize];
            int port = kDefaultRouterPort;
            splitHostPort(router, host, sizeof(host), &port, kDefaultRouterPort);
            m_router.setRouterHost(host, port);
        } else {
            m_router.setRouterHost(m_routerHost, m_routerPort);
        }
        memcpy(m_fileId, fileId, kVodFileIdSize);
        if (!startFile()) {
            // Nothing would ever answer the request.
            LOGD("vod download could not start");
            req->conn->setStatus(503);
            req->conn->addHeader("Connection", "close");
            req->conn->setContentLength(0);
            req->conn->send(nullptr, 0);
            req->conn->close();
            return false;
        }
    }
    // Range test. Without the size every request waits and is judged when
    // the size arrives; a suffix ("bytes=-N", a negative offset) is placed
    // by the size; an end past the file is cut to it.
    bool ok = false;
    if (m_fileSize == 0) {
        ok = true;
    } else if (offset < 0) {
        ok = true;
        offset = -offset >= m_fileSize ? 0 : m_fileSize + offset;
        length = m_fileSize - offset;
    } else {
        ok = offset < m_fileSize;
        if (ok && length > 0 && offset + length > m_fileSize) length = m_fileSize - offset;
    }
    if (!ok) {
        req->conn->setStatus(416);
        req->conn->send(nullptr, 0);
        req->conn->close();
        return false;
    }
    if (m_fileSize == 0) {
        // Requests wait, as writers of the puller for their offset, until
        // the size arrives.
        for (int list = 0; list < 2; ++list) {
            LinkList<LinkNode<VODPuller> >& pullers = list == 0 ? m_activePullers : m_idlePullers;
            for (LinkNode<VODPuller>* n = pullers.readHead(); n != nullptr; n = n->next) {
                VODPuller* p = n->owner;
                if (p->isStarted() || p->offset() != offset) continue;
                // Only an idle puller moves: removing an active one's node
                // through the idle list would corrupt both lists.
                if (list == 1) {
                    m_idlePullers.remove(&p->link);
                    m_activePullers.addTail(&p->link);
                }
                p->addWriter(req, offset, length);
                return true;
            }
        }
    } else {
        bool result = false;
        for (LinkNode<VODPuller>* n = m_activePullers.readHead(); n != nullptr; n = n->next)
            if (checkAttachPuller(n->owner, req, offset, length, true, &result)) return result;
        for (LinkNode<VODPuller>* n = m_idlePullers.readHead(); n != nullptr; n = n->next)
            if (checkAttachPuller(n->owner, req, offset, length, false, &result)) return result;
    }
    VODPuller* p = new VODPuller(this);
    p->setOffset(offset);
    m_activePullers.addTail(&p->link);
    p->addWriter(req, offset, length);
    recomputeFree();
    if (m_fileSize > 0) {
        p->fillLengths(m_fileSize);
        if (!p->sendHeaders(m_fileSize)) return false;
        p->start();
    }
    return true;
}

bool VODWorker::checkAttachPuller(VODPuller* puller, ControlHttpActionPriv* req, int64_t offset, int64_t length,
                                  bool isActive, bool* ok) {
    if (!puller->isStarted() || offset < puller->heldStart() || offset > puller->plannedEnd()) return false;
    if (!isActive) {
        m_idlePullers.remove(&puller->link);
        m_activePullers.addTail(&puller->link);
    }
    *ok = puller->attach(req, offset, length, m_fileSize);
    // The attach may have closed the request, and with its last writer
    // the puller went idle.
    if (m_activePullers.find(&puller->link)) puller->allocate();
    LOGD("attached puller");
    return true;
}

bool VODWorker::sendData2Ctrl(ControlHttpActionPriv* req) {
    if (req->puller == nullptr) return false;
    return req->puller->sendData2Ctrl();
}

void VODWorker::requestGone(ControlHttpActionPriv* req) {
    VODHttpPuller* w = req->puller;
    req->puller = nullptr;
    if (w != nullptr) w->onConnectionClose();
}

bool VODWorker::startFile() {
    if (m_active) stop();
    m_queryCount = 0;
    m_stopping = false;
    if (!createAny(SOCK_DGRAM, 0, false)) return false;
    setNonBlocking();
    setSendBufSize(kSocketBuf);
    setRecvBufSize(kSocketBuf);
    setSelfEvt(true);
    if (!addEvent(EVENT_READ)) {
        close();
        return false;
    }
    m_active = true;
    m_lastProgress = getJiffies();
    m_forgottenCount = 0;
    schedule(kTickMs);
    m_router.start();
    // A failed lookup may have stopped the download already.
    return m_active;
}

// ---- datagrams ----

void VODWorker::sendDatagram(VODPacket* packet, uint32_t ip, uint16_t port) {
    write2(packet->data(), packet->size(), ip, port);
}

bool VODWorker::onSockRead() {
    while (m_active) {
        VODPacket packet;
        unsigned ip = 0;
        unsigned short port = 0;
        int n = readFrom(packet.data(), packet.bufSize(), ip, port);
        if (n < 0) {
            LOGD("err========");
            break;
        }
        if (n == 0) break;
        if (!packet.setDataLen(n) || !packet.isValid()) continue;
        VODHeader* h = packet.header();
        if (h->type > VOD_FILE_INFO_REPLY) continue;
        switch (h->type) {
            case VOD_PEER_CONNECT_OK:
            case VOD_PEER_DISCONNECT:
            case VOD_PEER_KEEPALIVE:
            case VOD_PEER_DATA: {
                _PeerAddress a;
                a.ip = ip;
                a.port = htons(port);
                LinkNode<VODPeerNode>* n = nullptr;
                if (!m_connectedMap.get(a, n)) break;
                if (n->owner->peer == nullptr) {
                    LOGD("err");
                    break;
                }
                n->owner->peer->onPacket(&packet, h);
                break;
            }
            case VOD_ROUTER_CONNECT_RSP:
            case VOD_ROUTER_PEER_INFO:
            case VOD_ROUTER_LEAVE:
                m_router.onPacket(&packet, ip, port);
                break;
            case VOD_FILE_INFO_REPLY:
                if (m_fileSize == 0 && m_querying && h->sessionId == m_queryId) dealFileInfo(&packet);
                break;
            default:
                break;
        }
    }
    if (m_hook != nullptr) m_hook(m_hookArg);
    return m_active;
}

void VODWorker::onSockSchedule() {
    if (!m_active) return;
    schedule(kTickMs);
    int64_t now = getJiffies();
    if (!readersWaiting()) {
        m_lastProgress = now;
    } else if (now - m_lastProgress >= engineSettings().vodStallTimeoutMs) {
        // Nothing arrives for readers that wait: end the download as any
        // stop does (readers closed, router told).
        LOGE("download stalled for %lld ms: stopped", (long long)(now - m_lastProgress));
        stop();
        return;
    }
    // A tick may stop sessions and pullers: walk a copy of the list.
    PtrList<VODPuller> pullers;
    for (LinkNode<VODPuller>* n = m_activePullers.readHead(); n != nullptr; n = n->next) pullers.add_to_tail(n->owner);
    for (int i = 0; i < pullers.size() && m_active; ++i)
        if (m_activePullers.find(&pullers[i]->link)) pullers[i]->tickSessions(now);
    if (m_hook != nullptr) m_hook(m_hookArg);
}

void VODWorker::onTimer(int id) {
    if (id == TIMER_QUERY) sendQueryFileInfo();
}

void VODWorker::onEvent(LooperEvent* event) {
    if (!m_active) return;
    if (event->type == EVENT_SEGMENTS_FREED) recomputeFree();
    if (event->type == EVENT_PEER_RETURNED || event->type == EVENT_SEGMENTS_FREED) allocateAll();
}

bool VODWorker::readersWaiting() {
    for (LinkNode<VODPuller>* n = m_activePullers.readHead(); n != nullptr; n = n->next)
        if (n->owner->hasWaitingWriter()) return true;
    return false;
}

void VODWorker::allocateAll() {
    PtrList<VODPuller> pullers;
    for (LinkNode<VODPuller>* n = m_activePullers.readHead(); n != nullptr; n = n->next) pullers.add_to_tail(n->owner);
    for (int i = 0; i < pullers.size() && m_active; ++i)
        if (m_activePullers.find(&pullers[i]->link) && pullers[i]->isStarted()) pullers[i]->allocate();
}

// ---- file info and the address book ----

void VODWorker::startQueryFileInfo() {
    LOGD("%s", "");
    if (m_querying) return;
    m_querying = true;
    m_queryId = random64();
    setTimer(TIMER_QUERY, kQueryMs);
    sendQueryFileInfo();
}

void VODWorker::sendQueryFileInfo() {
    if (++m_queryCount > kMaxQueries) {
        LOGD("query file size to");
        stop();
        return;
    }
    for (LinkNode<VODPeerNode>* n = m_available.readHead(); n != nullptr; n = n->next) {
        VODPacket packet;
        VODHeader* h = packet.beginWrite();
        h->type = VOD_FILE_INFO_QUERY;
        h->flags = 0;
        h->sessionId = m_queryId;
        char* item = packet.addBuf(kVodFileItemSize);
        if (item == nullptr) return;
        item[0] = 0;
        memcpy(item + 1, m_fileId, kVodFileIdSize);
        sendDatagram(&packet, n->owner->addr.ip, ntohs(n->owner->addr.port));
    }
}

void VODWorker::stopQuery() {
    killTimer(TIMER_QUERY);
    m_querying = false;
}

bool VODWorker::dealFileInfo(VODPacket* packet) {
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(packet->getBuf(kVodFileInfoSize));
    if (rec == nullptr) return false;
    VODFileInfo fi;
    VODFileInfoCheck check = readVodFileInfo(rec, m_cacheSize, &fi);
    if (check == FILE_INFO_BAD) {
        LOGD("no file info: size %lld segment %u chunk %u", (long long)fi.fileSize, fi.segmentSize,
             (unsigned)fi.chunkSize);
        return false;
    }
    if (check == FILE_INFO_UNKNOWN) return true;
    if (m_fileSize != 0) {
        stopQuery();
        return true;
    }
    m_fileSize = fi.fileSize;
    stopQuery();
    m_segmentSize = fi.segmentSize;
    m_chunkSize = fi.chunkSize;
    LOGD("get file size %lld %d", (long long)m_fileSize, m_activePullers.size());
    initSegments();
    PtrList<VODPuller> pullers;
    for (LinkNode<VODPuller>* n = m_activePullers.readHead(); n != nullptr; n = n->next) pullers.add_to_tail(n->owner);
    for (int i = 0; i < pullers.size() && m_active; ++i) {
        VODPuller* p = pullers[i];
        if (!m_activePullers.find(&p->link)) continue;
        p->placeSuffix(m_fileSize);
        p->fillLengths(m_fileSize);
        if (p->sendHeaders(m_fileSize) && m_activePullers.find(&p->link)) p->start();
    }
    return true;
}

void VODWorker::initSegments() {
    m_freeSegments.removeAll();
    delete[] m_segments;
    m_segmentCount = m_segmentSize > 0 ? m_cacheSize / (int)m_segmentSize : 0;
    m_segments = new VODDataSegment[m_segmentCount > 0 ? m_segmentCount : 1];
    for (int i = 0; i < m_segmentCount; ++i) {
        m_segments[i].buffer = reinterpret_cast<uint8_t*>(m_cache) + (size_t)i * m_segmentSize;
        m_freeSegments.addTail(&m_segments[i].pendingLink);
    }
    m_freeBytes = m_cacheSize;
}

bool VODWorker::peerListValid(VODPacket* packet) {
    int len = 0;
    char* list = packet->getBufWithLength(&len);
    if (list == nullptr || len == 0 || len % kVodPeerEntrySize != 0) {
        LOGD("no peer %d", list != nullptr ? len : -1);
        return false;
    }
    return true;
}

void VODWorker::clearAddressBook() {
    m_available.removeAll();
    m_other.removeAll();
    LinkNode<VODPeerNode>* n = nullptr;
    for (;;) {
        m_availableMap.foreachStart();
        if (!m_availableMap.getNext(n)) break;
        m_availableMap.fastRemove(n->owner->addr, n);
        VODPeerNode* rec = n->owner;
        rec->peer = nullptr;
        rec->kind = 0;
        m_nodePool.putNode(rec);
    }
}

bool VODWorker::dealPeerInfo(VODPacket* packet) {
    int len = 0;
    const uint8_t* list = reinterpret_cast<const uint8_t*>(packet->getBufWithLength(&len));
    if (list == nullptr || len == 0 || len % kVodPeerEntrySize != 0) {
        LOGD("no peer %d", list != nullptr ? len : -1);
        return false;
    }
    clearAddressBook();
    // Addresses given up during this download go after the others.
    PtrList<VODPeerNode> later;
    for (int i = 0; i < len; i += kVodPeerEntrySize) {
        const uint8_t* e = list + i;
        _PeerAddress a;
        memcpy(&a.ip, e + 1, 4);
        a.port = htons(getLe16(e + 5));
        LOGD("%s:%d", int2addr(a.ip), ntohs(a.port));
        LinkNode<VODPeerNode>* found = nullptr;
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
    for (int i = 0; i < later.size(); ++i) m_available.addTail(&later[i]->link);
    if (m_fileSize == 0) {
        startQueryFileInfo();
    } else {
        allocateAll();
    }
    return true;
}

// ---- sessions and segments ----

VODPeer* VODWorker::getFreePeer() {
    LinkNode<VODPeerNode>* n = m_available.getHead();
    if (n == nullptr) return nullptr;
    VODPeerNode* rec = n->owner;
    m_availableMap.fastRemove(rec->addr, &rec->mapLink);
    VODPeer* s = m_sessionPool.getNode();
    s->reset();
    s->node = rec;
    rec->peer = s;
    s->worker = this;
    m_connectedMap.put(rec->addr, &rec->mapLink);
    return s;
}

void VODWorker::returnPeer(VODPeer* session, bool forget, bool announce) {
    LOGD("%p", (void*)session);
    VODPeerNode* rec = session->node;
    session->reset();
    m_sessionPool.putNode(session);
    if (rec == nullptr) return;
    rec->peer = nullptr;
    m_connectedMap.fastRemove(rec->addr, &rec->mapLink);
    if (forget) {
        rememberForgotten(rec->addr);
        rec->kind = 0;
        m_nodePool.putNode(rec);
        // Its segments go to the other sessions now, not at the next list.
        if (!m_stopping && announce) postEvent(EVENT_PEER_RETURNED, 0, 0, nullptr);
        return;
    }
    m_availableMap.put(rec->addr, &rec->mapLink);
    m_available.addTail(&rec->link);
    if (!m_stopping && announce) postEvent(EVENT_PEER_RETURNED, 0, 0, nullptr);
}

void VODWorker::rememberForgotten(const _PeerAddress& addr) {
    if (wasForgotten(addr)) return;
    if (m_forgottenCount == kForgottenMax) {
        memmove(m_forgotten, m_forgotten + 1, sizeof(m_forgotten[0]) * (kForgottenMax - 1));
        m_forgottenCount--;
    }
    m_forgotten[m_forgottenCount++] = addr;
}

bool VODWorker::wasForgotten(const _PeerAddress& addr) const {
    for (int i = 0; i < m_forgottenCount; ++i)
        if (m_forgotten[i].ip == addr.ip && m_forgotten[i].port == addr.port) return true;
    return false;
}

bool VODWorker::takeFreeSegments(VODDataSegment** out, int n) {
    while (m_freeSegments.size() < n && m_idlePullers.size() > 0) {
        VODPuller* p = m_idlePullers.readHead()->owner;
        deletePuller(p);
    }
    for (LinkNode<VODPuller>* p = m_activePullers.readHead(); p != nullptr && m_freeSegments.size() < n; p = p->next)
        p->owner->reclaim(n - m_freeSegments.size());
    if (m_freeSegments.size() < n) return false;
    for (int i = 0; i < n; ++i) {
        out[i] = m_freeSegments.getHead()->owner;
        m_freeBytes -= (int)m_segmentSize;
    }
    return true;
}

void VODWorker::deletePuller(VODPuller* puller) {
    // Out of the list that holds it only: a list's remove() takes any
    // linked node, and unlinking a node of the other list corrupts both.
    if (m_activePullers.find(&puller->link)) m_activePullers.remove(&puller->link);
    else m_idlePullers.remove(&puller->link);
    delete puller;
}

void VODWorker::releaseSegment(VODDataSegment* seg) {
    seg->reset();
    m_freeSegments.addTail(&seg->pendingLink);
}

void VODWorker::segmentsFreed() {
    if (!m_stopping) postEvent(EVENT_SEGMENTS_FREED, 0, 0, nullptr);
}

void VODWorker::recomputeFree() {
    int64_t bytes = (int64_t)m_segmentSize * m_freeSegments.size();
    for (LinkNode<VODPuller>* n = m_idlePullers.readHead(); n != nullptr; n = n->next)
        bytes += (int64_t)m_segmentSize * n->owner->reclaimable();
    for (LinkNode<VODPuller>* n = m_activePullers.readHead(); n != nullptr; n = n->next)
        bytes += (int64_t)m_segmentSize * n->owner->reclaimable();
    m_freeBytes = (int)(bytes < m_cacheSize ? bytes : m_cacheSize);
}

int VODWorker::getOutstanding() const {
    if (m_cacheSize <= 0) return 1;
    int64_t v = 1 + (int64_t)kMaxOutstanding * m_freeBytes / m_cacheSize;
    if (v < 1) v = 1;
    if (v > kMaxOutstanding) v = kMaxOutstanding;
    return (int)v;
}

void VODWorker::pullerStoped(VODPuller* puller) {
    LOGD("%s", "");
    if (!m_activePullers.remove(&puller->link)) {
        LOGD("not find puller");
        return;
    }
    m_idlePullers.addTail(&puller->link);
    puller->releaseAllPeers();
    if (!m_stopping) {
        LOGD("out %d", m_connectedMap.size());
        postEvent(EVENT_SEGMENTS_FREED, 0, 0, nullptr);
    }
}

bool VODWorker::addIdentityBlock(VODPacket* packet, VODHeader* header) {
    (void)header;
    char* block = packet->addBufWithLength(kPeerIdentitySize);
    return block != nullptr && EngineKeys::buildPeerIdentity(m_cred, reinterpret_cast<uint8_t*>(block));
}

bool VODWorker::addTimeToken(VODPacket* packet, VODHeader* header) { return m_router.addTimeToken(packet, header); }

void VODWorker::stop() {
    LOGD("stop");
    m_stopping = true;
    stopQuery();
    // Each close removes its writer; the last one of a puller moves it to
    // the idle list.
    while (LinkNode<VODPuller>* n = m_activePullers.readHead()) {
        VODPuller* p = n->owner;
        p->closeAll();
        if (m_activePullers.readHead() == n) {
            // A puller without writers (none attached yet).
            m_activePullers.remove(n);
            m_idlePullers.addTail(n);
            p->releaseAllPeers();
        }
    }
    while (LinkNode<VODPuller>* n = m_idlePullers.getHead()) {
        n->owner->releaseAllPeers();
        delete n->owner;
    }
    m_router.stop();
    close();
    m_active = false;
    m_freeSegments.removeAll();
    delete[] m_segments;
    m_segments = nullptr;
    m_segmentCount = 0;
    // Sessions are all back in the pool; the records follow.
    LinkNode<VODPeerNode>* n = nullptr;
    for (;;) {
        m_connectedMap.foreachStart();
        if (!m_connectedMap.getNext(n)) break;
        m_connectedMap.fastRemove(n->owner->addr, n);
        n->owner->peer = nullptr;
        m_nodePool.putNode(n->owner);
    }
    clearAddressBook();
    m_nodePool.clear();
    m_sessionPool.clear();
    m_fileSize = 0;
    m_segmentSize = 0;
    m_chunkSize = 0;
    m_freeBytes = 0;
    m_forgottenCount = 0;
    if (m_hook != nullptr) m_hook(m_hookArg);
}
