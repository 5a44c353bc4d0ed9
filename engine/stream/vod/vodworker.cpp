/*
 * Ties HTTP range requests to pullers, and pullers to the peer sessions and cache slots they need,
 * for one file at a time. getFile selects the file and attaches the request to a puller; until the
 * size is known that puller only waits, and dealFileInfo later carves the cache and starts it.
 * Datagrams come in through onSockRead, while the tick drives sessions and watches for stalls.
 * Freed slots and returned sessions are announced as events, so new allocation runs from onEvent
 * and not inside the call that freed them. Nearly any call into a puller may end in stop(), hence
 * the repeated checks of m_active.
 */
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

// The record holds a 40-bit size with its high byte first and the low 32 bits little-endian after
// it: bytes 1, 0, 0, 0, 0 mean 4 GiB. *out is filled whatever the verdict, so a caller can log a
// refused record.
VODFileInfoCheck readVodFileInfo(const uint8_t* r, int cacheSize, VODFileInfo* out) {
    VODFileInfo fi;
    fi.fileSize = ((int64_t)r[0] << 32) | (int64_t)getLe32(r + 1);
    fi.segmentSize = getLe32(r + 5);
    fi.chunkSize = getLe16(r + 9);
    *out = fi;
    // After this test the segment is larger than the chunk, so it cannot be 0 when the cache is
    // carved.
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
      m_query(this),
      m_router(this),
      m_active(false),
      m_stopping(false),
      m_info(),
      m_hook(nullptr),
      m_hookArg(nullptr),
      m_lastProgress(0) {
    memset(m_fileId, 0, sizeof(m_fileId));
    memset(&m_defaultRouter, 0, sizeof(m_defaultRouter));
    m_defaultRouter.port = kDefaultRouterPort;
    setSelfEvt(true);
}

// The pullers go while the cache they hand their segments back to lives.
VODWorker::~VODWorker() { m_pullers.deleteAll(); }

void VODWorker::setUidKey(const char* uid, const char* key) {
    StreamCredentials c;
    // A value that was cut is still taken; the warning is the only sign of it.
    if (!c.set(uid != nullptr ? uid : m_cred.uid, key)) LOGW("user id or key longer than its field, cut");
    m_cred = c;
}

void VODWorker::setRouterHost(const char* host, int port) {
    if (host == nullptr || strlen(host) >= sizeof(m_defaultRouter.host)) {
        LOGW("router host longer than %d characters, ignored", (int)sizeof(m_defaultRouter.host) - 1);
        return;
    }
    snprintf(m_defaultRouter.host, sizeof(m_defaultRouter.host), "%s", host);
    m_defaultRouter.port = (uint16_t)port;
    m_router.setRouterHost(host, port);
}

bool VODWorker::onInit() { return m_router.onInit(); }

void VODWorker::onUninit() {
    // Stopping comes first: it still uses the router client, which is shut down after it.
    stop();
    m_router.onUninit();
}

// ---- requests ----

bool VODWorker::getFile(ControlHttpActionPriv* req, const unsigned char* fileId, int64_t offset, int64_t length,
                        const char* router) {
    LOGD("offset %lld %lld %lld", (long long)offset, (long long)length, (long long)m_info.fileSize);
    // The file is chosen first: a new file's size is not known yet.
    if (!m_active || memcmp(fileId, m_fileId, kVodFileIdSize) != 0) {
        // A router named by the request goes to the router client only. m_defaultRouter keeps its
        // value, so the next file without a router returns to it. For the file already running,
        // the argument is ignored.
        if (router != nullptr && router[0] != '\0') {
            char host[RouterClient::kHostSize];
            int port = kDefaultRouterPort;
            splitHostPort(router, host, sizeof(host), &port, kDefaultRouterPort);
            m_router.setRouterHost(host, port);
        } else {
            m_router.setRouterHost(m_defaultRouter.host, m_defaultRouter.port);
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
    // Read after startFile, since stopping the previous file resets the size to 0.
    const int64_t fileSize = m_info.fileSize;
    // Range test. Without the size every request waits and is judged when
    // the size arrives; a suffix ("bytes=-N", a negative offset) is placed
    // by the size; an end past the file is cut to it.
    bool ok = false;
    if (fileSize == 0) {
        ok = true;
    } else if (offset < 0) {
        ok = true;
        // For a file of 1000 bytes, offset -300 becomes 700 with length 300, and offset -1500
        // becomes 0 with length 1000.
        offset = -offset >= fileSize ? 0 : fileSize + offset;
        length = fileSize - offset;
    } else {
        ok = offset < fileSize;
        // Offset 900 with length 300 in a file of 1000 bytes is cut to 100. Length 0 stays 0 and
        // means up to the end.
        if (ok && length > 0 && offset + length > fileSize) length = fileSize - offset;
    }
    if (!ok) {
        req->conn->setStatus(416);
        req->conn->send(nullptr, 0);
        req->conn->close();
        return false;
    }
    if (fileSize == 0) {
        // Requests wait, as writers of the puller for their offset, until
        // the size arrives.
        if (VODPuller* p = m_pullers.unstartedAt(offset)) {
            m_pullers.activate(p);
            p->addWriter(req, offset, length);
            return true;
        }
    } else if (VODPuller* p = m_pullers.covering(offset)) {
        // The puller has to be active before the attach: if its last writer closes in there,
        // pullerStoped acts only on a puller it finds in the active list.
        m_pullers.activate(p);
        bool attached = p->attach(req, offset, length, fileSize);
        // The attach may have closed the request, and with its last writer
        // the puller went idle.
        if (m_pullers.isActive(p)) p->allocate();
        LOGD("attached puller");
        return attached;
    }
    VODPuller* p = new VODPuller(this);
    p->setOffset(offset);
    // From here the set owns the puller, so the early return below deletes nothing.
    m_pullers.add(p);
    p->addWriter(req, offset, length);
    recomputeFree();
    if (fileSize > 0) {
        p->fillLengths(fileSize);
        if (!p->sendHeaders(fileSize)) return false;
        p->start();
    }
    return true;
}

bool VODWorker::sendData2Ctrl(ControlHttpActionPriv* req) {
    if (req->puller == nullptr) return false;
    return req->puller->sendData2Ctrl();
}

void VODWorker::requestGone(ControlHttpActionPriv* req) {
    VODHttpPuller* w = req->puller;
    // The link is cut before the writer is told, so a sendData2Ctrl for this request during the
    // close finds no writer and returns false.
    req->puller = nullptr;
    if (w != nullptr) w->onConnectionClose();
}

bool VODWorker::startFile() {
    if (m_active) stop();
    m_query.reset();
    // stop() leaves this flag true, which mutes the events; it must be cleared for the new
    // download to allocate again.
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
    // The stall clock starts afresh, or the time since the previous file's last chunk would count
    // against this one.
    m_lastProgress = getJiffies();
    m_book.clearForgotten();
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
    // Reads until the socket is empty. m_active is tested each round because handling a datagram
    // can stop the download and close the socket.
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
                // Address records are in network order. Only the port needs converting here; ip is
                // used as received.
                a.port = htons(port);
                VODPeerNode* rec = m_book.connectedAt(a);
                if (rec == nullptr) break;
                if (rec->peer == nullptr) {
                    LOGD("err");
                    break;
                }
                rec->peer->onPacket(&packet, h);
                break;
            }
            case VOD_ROUTER_CONNECT_RSP:
            case VOD_ROUTER_PEER_INFO:
            case VOD_ROUTER_LEAVE:
                m_router.onPacket(&packet, ip, port);
                break;
            case VOD_FILE_INFO_REPLY:
                // Only the first usable size counts, and only from a reply to a query still
                // awaited; later replies are dropped.
                if (m_info.fileSize == 0 && m_query.awaits(h->sessionId)) dealFileInfo(&packet);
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
    // Rearmed before the work below. An inactive worker returns without rearming, which ends the
    // ticks until startFile schedules them again.
    schedule(kTickMs);
    int64_t now = getJiffies();
    // Time counts as a stall only while a reader waits. With a timeout of 10000 ms, a reader left
    // waiting since 50000 with no chunk stored ends the download at the first tick from 60000 on.
    if (!m_pullers.readersWaiting()) {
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
    m_pullers.copyActive(&pullers);
    for (int i = 0; i < pullers.size() && m_active; ++i)
        if (m_pullers.isActive(pullers[i])) pullers[i]->tickSessions(now);
    if (m_hook != nullptr) m_hook(m_hookArg);
}

void VODWorker::onTimer(int id) {
    if (id == TIMER_QUERY) m_query.sendRound();
}

void VODWorker::onEvent(LooperEvent* event) {
    if (!m_active) return;
    // The recount goes first, so that the allocation after it works with the new request limit.
    // Events still queued when the download stops are ignored above.
    if (event->type == EVENT_SEGMENTS_FREED) recomputeFree();
    if (event->type == EVENT_PEER_RETURNED || event->type == EVENT_SEGMENTS_FREED) allocateAll();
}

void VODWorker::allocateAll() {
    PtrList<VODPuller> pullers;
    m_pullers.copyActive(&pullers);
    for (int i = 0; i < pullers.size() && m_active; ++i)
        if (m_pullers.isActive(pullers[i]) && pullers[i]->isStarted()) pullers[i]->allocate();
}

// ---- file info and peer lists ----

bool VODWorker::dealFileInfo(VODPacket* packet) {
    // Returns false only for a missing or unusable record. An unknown size returns true but
    // changes nothing, so the query keeps running.
    const uint8_t* rec = reinterpret_cast<const uint8_t*>(packet->getBuf(kVodFileInfoSize));
    if (rec == nullptr) return false;
    VODFileInfo fi;
    VODFileInfoCheck check = readVodFileInfo(rec, m_cache.bytes(), &fi);
    if (check == FILE_INFO_BAD) {
        LOGD("no file info: size %lld segment %u chunk %u", (long long)fi.fileSize, fi.segmentSize,
             (unsigned)fi.chunkSize);
        return false;
    }
    if (check == FILE_INFO_UNKNOWN) return true;
    if (m_info.fileSize != 0) {
        m_query.stop();
        return true;
    }
    m_info = fi;
    m_query.stop();
    LOGD("get file size %lld %d", (long long)m_info.fileSize, m_pullers.activeCount());
    // Slots must exist before any puller starts, since starting is what makes pullers ask for
    // them.
    m_cache.carve(m_info.segmentSize);
    PtrList<VODPuller> pullers;
    m_pullers.copyActive(&pullers);
    for (int i = 0; i < pullers.size() && m_active; ++i) {
        VODPuller* p = pullers[i];
        if (!m_pullers.isActive(p)) continue;
        p->placeSuffix(m_info.fileSize);
        p->fillLengths(m_info.fileSize);
        // Sending the headers can close requests whose range does not fit the size, and the puller
        // may go idle with them; it is then not started.
        if (p->sendHeaders(m_info.fileSize) && m_pullers.isActive(p)) p->start();
    }
    return true;
}

bool VODWorker::dealPeerInfo(VODPacket* packet) {
    int len = 0;
    const uint8_t* list = reinterpret_cast<const uint8_t*>(packet->getBufWithLength(&len));
    if (list == nullptr || len == 0 || len % kVodPeerEntrySize != 0) {
        LOGD("no peer %d", list != nullptr ? len : -1);
        return false;
    }
    m_book.replace(list, len);
    // Without a size the new peers are first asked for the file info; with one, they can be given
    // segments at once.
    if (m_info.fileSize == 0) {
        m_query.start();
    } else {
        allocateAll();
    }
    return true;
}

// ---- sessions and segments ----

VODPeer* VODWorker::getFreePeer() {
    VODPeer* s = m_book.openSession();
    if (s != nullptr) s->worker = this;
    return s;
}

void VODWorker::returnPeer(VODPeer* session, bool forget, bool announce) {
    // No event is posted while stopping, when there is nothing left to allocate for.
    LOGD("%p", (void*)session);
    // Segments of a forgotten session go to the others now, not at the
    // next list.
    if (m_book.closeSession(session, forget) && !m_stopping && announce)
        postEvent(EVENT_PEER_RETURNED, 0, 0, nullptr);
}

// Idle pullers are sacrificed first, oldest first, and active ones are asked only for what is
// still lacking. With n = 2 and 1 slot free, deleting an idle puller that holds 3 leaves 4 free,
// and no active puller is touched. Pullers deleted here stay gone even if the take then fails.
bool VODWorker::takeFreeSegments(VODDataSegment** out, int n) {
    while (m_cache.freeCount() < n && m_pullers.idleCount() > 0) m_pullers.destroyOldestIdle();
    for (LinkNode<VODPuller>* p = m_pullers.active().readHead(); p != nullptr && m_cache.freeCount() < n;
         p = p->next)
        p->owner->reclaim(n - m_cache.freeCount());
    return m_cache.take(out, n);
}

void VODWorker::segmentsFreed() {
    if (!m_stopping) postEvent(EVENT_SEGMENTS_FREED, 0, 0, nullptr);
}

void VODWorker::pullerStoped(VODPuller* puller) {
    LOGD("%s", "");
    // Moving the puller to the idle list doubles as a guard: a second report for the same puller
    // ends here.
    if (!m_pullers.deactivate(puller)) {
        LOGD("not find puller");
        return;
    }
    puller->releaseAllPeers();
    if (!m_stopping) {
        LOGD("out %d", m_book.connectedCount());
        // The idle puller keeps its segments, but more of them may now be reclaimable, so the free
        // share is counted again.
        postEvent(EVENT_SEGMENTS_FREED, 0, 0, nullptr);
    }
}

bool VODWorker::addIdentityBlock(VODPacket* packet, VODHeader* header) {
    (void)header;
    char* block = packet->addBufWithLength(kPeerIdentitySize);
    return block != nullptr && EngineKeys::buildPeerIdentity(m_cred, reinterpret_cast<uint8_t*>(block));
}

void VODWorker::stop() {
    LOGD("stop");
    // Set before the pullers close, so that their pullerStoped and returnPeer calls post no
    // events.
    m_stopping = true;
    m_query.stop();
    // The order matters: closing pullers hand slots and sessions back, so the slot table and the
    // address book must outlive them, and the router is told before the socket closes.
    m_pullers.closeAll();
    m_router.stop();
    close();
    m_active = false;
    m_cache.drop();
    // Sessions are all back in the pool by now.
    m_book.clear();
    // A size of 0 makes requests for the next file wait until its own size arrives.
    m_info = VODFileInfo();
    if (m_hook != nullptr) m_hook(m_hookArg);
}
