/*
 * Moves file data from peer sessions to HTTP connections through segments held in the cache. A
 * puller takes free segments in file order, lists them as held and pending, and gives them to
 * sessions to fill. A completed segment leaves the pending list but stays held, so that writers
 * can still read it, until reclaim returns it to the worker. The file info must be known and a
 * suffix offset placed before start, and allocate does nothing until then. Sends, ticks and
 * allocation can remove writers or sessions from their lists, so those loops walk a copy and check
 * membership before each use.
 */
#include "vodpuller.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controlhttpactionpriv.h"
#include "httpconnection.h"
#include "logger.h"
#include "ptrlist.h"
#include "vodpeer.h"
#include "vodworker.h"

// ---- VODDataSegment ----

VODDataSegment::VODDataSegment()
    : pendingLink(this),
      heldLink(this),
      start(0),
      length(0),
      fill(0),
      base(0),
      buffer(nullptr),
      masks(nullptr),
      groups(0),
      requestedBytes(0),
      refCount(0),
      chunkSize(0) {}

VODDataSegment::~VODDataSegment() { free(masks); }

// Needs start, length and base set, and sizes above zero. For 20000 bytes in 1024-byte chunks
// there are 20 chunks in 3 groups, and one further byte holds the requested bits, all in a single
// allocation.
void VODDataSegment::initMasks(uint32_t segmentSize, uint16_t chunk) {
    free(masks);
    chunkSize = chunk;
    groups = (int)(((segmentSize - 1) / chunk) / 8) + 1;
    requestedBytes = (groups - 1) / 8 + 1;
    masks = static_cast<uint8_t*>(calloc((size_t)(groups + requestedBytes), 1));
    // With masks null no chunk counts as present and sessions plan no requests for the segment.
    if (masks == nullptr) return;
    const int64_t groupBytes = 8 * (int64_t)chunk;
    // The chunks before start count as present.
    int64_t s = start - base;
    int first = (int)(s / groupBytes);
    for (int g = 0; g < first && g < groups; ++g) masks[g] = 0xFF;
    if (first < groups) {
        // With start 10240 bytes into the slot, group 0 is full, and k = (10240 - 8192) / 1024 = 2
        // sets the two low bits of group 1.
        int k = (int)((s - first * groupBytes) / chunk);
        masks[first] = (uint8_t)((1u << k) - 1);
    }
    // So do the chunks past the end.
    int64_t e = start + length - base;
    if (e % groupBytes != 0) {
        int g = (int)(e / groupBytes);
        // With the end at 20000, g is 2 and m is 3615 / 1024 + 1 = 4, so bits 4 to 7 are set.
        // Groups wholly past the end stay 0; sessions stop at the last group that holds data.
        int m = (int)(((e % groupBytes) - 1) / chunk) + 1;
        if (g < groups)
            for (int i = m; i < 8; ++i) masks[g] |= (uint8_t)(1u << i);
    }
}

void VODDataSegment::clearRequested() {
    if (masks != nullptr) memset(masks + groups, 0, (size_t)requestedBytes);
}

// The buffer pointer is kept, as the slot in the cache stays with this object.
void VODDataSegment::reset() {
    free(masks);
    masks = nullptr;
    groups = 0;
    requestedBytes = 0;
    start = base = fill = 0;
    length = 0;
    refCount = 0;
}

bool VODDataSegment::chunkPresent(int chunk) const {
    int g = chunk / 8;
    return masks != nullptr && g >= 0 && g < groups && (masks[g] & (1u << (chunk % 8))) != 0;
}

void VODDataSegment::setChunkPresent(int chunk) {
    int g = chunk / 8;
    if (masks != nullptr && g >= 0 && g < groups) masks[g] |= (uint8_t)(1u << (chunk % 8));
}

bool VODDataSegment::groupRequested(int group) const {
    return masks != nullptr && group >= 0 && group < groups &&
           (masks[groups + group / 8] & (1u << (group % 8))) != 0;
}

void VODDataSegment::markRequested(int group) {
    if (masks != nullptr && group >= 0 && group < groups) masks[groups + group / 8] |= (uint8_t)(1u << (group % 8));
}

// ---- VODHttpPuller ----

VODHttpPuller::VODHttpPuller(VODPuller* p, ControlHttpActionPriv* req, int64_t offset, int64_t len)
    : link(this),
      request(req),
      start(offset),
      position(offset),
      length(len),
      requestedLength(len),
      puller(p),
      current(nullptr),
      headersSent(false),
      status(0),
      waiting(true) {}

void VODHttpPuller::close() {
    // The connection's close runs the request's destoryData, which comes
    // back through onConnectionClose and deletes this writer.
    request->conn->close();
}

// On false this writer has been deleted by close, so the caller must not touch it again.
bool VODHttpPuller::sendHeader(int64_t fileSize) {
    if (headersSent) return true;
    headersSent = true;
    HttpConnection* c = request->conn;
    // A range that ends past the file is cut to it.
    if (start < fileSize && start + length > fileSize) length = fileSize - start;
    if (start >= fileSize || start + length > fileSize) {
        status = 416;
        c->setStatus(416);
        c->send(nullptr, 0);
        close();
        return false;
    }
    // Zero stands for an open end, which becomes the rest of the file.
    if (length == 0) length = fileSize - start;
    c->addHeader("Accept-Ranges", "bytes");
    c->addHeader("Connection", "close");
    // requestedLength, not length, tells whether a range was asked for, because length has been
    // filled in by now. The last byte in Content-Range is inclusive: start 100 and length 50 of
    // 1000 give "bytes 100-149/1000".
    if (start > 0 || requestedLength != 0) {
        char range[96];
        snprintf(range, sizeof(range), "bytes %lld-%lld/%lld", (long long)start, (long long)(start + length - 1),
                 (long long)fileSize);
        c->setStatus(206);
        c->addHeader("Content-Range", range);
        status = 206;
    } else {
        status = 200;
    }
    c->setContentLength(length);
    c->send(nullptr, 0);
    return true;
}

// Sends until the response is complete, the data runs out or the connection is full. Only the last
// case asks for write events; when data is missing, writeAll resumes the writer as chunks land.
bool VODHttpPuller::sendData2Ctrl() {
    waiting = false;
    if (!headersSent) {
        // The size is not known yet: wait without write events.
        waiting = true;
        request->conn->delEvent(PSocket::EVENT_WRITE);
        return true;
    }
    const int64_t end = start + length;
    bool passed = false;
    VODWorker* worker = puller->worker();
    while (position < end) {
        if (current == nullptr) {
            current = puller->heldSegmentAt(position);
            if (current == nullptr) break;
        }
        // Never past this request's own end, whoever else reads the segment.
        int64_t upto = current->fill < end ? current->fill : end;
        if (position >= upto) break;
        int64_t want = upto - position;
        // At most 1 MiB is offered per call, which also keeps the count within an int.
        int offered = want > (1 << 20) ? (1 << 20) : (int)want;
        int n = request->conn->send(reinterpret_cast<const char*>(current->buffer + (position - current->base)),
                                    offered);
        if (n < 0) {
            LOGE("write2 http err!");
            close();
            return false;
        }
        position += n;
        // A short write means the connection is full. waiting stays false, since data is not what
        // is lacking.
        if (n < offered) {
            request->conn->addEvent(PSocket::EVENT_WRITE);
            if (passed) worker->segmentsFreed();
            return true;
        }
        if (position >= current->end()) {
            // The pointer is dropped as soon as the segment is passed, because reclaim may then
            // return it. While current is set, position is below its end, which keeps reclaim away
            // from it.
            current = nullptr;
            passed = true;
        }
    }
    if (position >= end) {
        close();
        return false;
    }
    waiting = true;
    request->conn->delEvent(PSocket::EVENT_WRITE);
    // The worker is told after the loop, once no segment is being read from here.
    if (passed) worker->segmentsFreed();
    return true;
}

void VODHttpPuller::onConnectionClose() { puller->onConnectionClose(this); }

// ---- VODPuller ----

VODPuller::VODPuller(VODWorker* worker)
    : link(this),
      m_offset(0),
      m_heldStart(0),
      m_span(0),
      m_plannedEnd(0),
      m_worker(worker),
      m_next(0),
      m_started(false) {}

VODPuller::~VODPuller() {
    // pendingLink also serves the worker's free list, so the segments must be off this list before
    // they are released.
    m_pending.removeAll();
    while (LinkNode<VODDataSegment>* n = m_held.getHead()) m_worker->releaseSegment(n->owner);
}

void VODPuller::start() {
    LOGD("============= %p", (void*)this);
    m_started = true;
    int64_t seg = m_worker->fileInfo().segmentSize;
    int64_t chunk = m_worker->fileInfo().chunkSize;
    // Rounds down to a segment, then to a chunk. With 65536-byte segments and 1024-byte chunks,
    // offset 70000 gives m_next 65536 and m_heldStart 69632.
    m_next = m_offset / seg * seg;
    m_heldStart = m_next + (m_offset - m_next) / chunk * chunk;
    m_plannedEnd = m_heldStart;
    recomputeSpan();
    allocate();
}

// Sets the span so that m_offset + m_span is the furthest writer's end, but not below m_heldStart.
// Planning stops at that point, so this must run whenever writers or their lengths change.
void VODPuller::recomputeSpan() {
    int64_t a = m_heldStart;
    for (LinkNode<VODHttpPuller>* n = m_writers.readHead(); n != nullptr; n = n->next) {
        int64_t e = n->owner->start + n->owner->length;
        if (e > a) a = e;
    }
    m_span = a - m_offset;
}

// There is work for another session if a segment was given up unfinished or part of the stretch is
// still unplanned.
bool VODPuller::needNewPeer() {
    for (LinkNode<VODDataSegment>* n = m_pending.readHead(); n != nullptr; n = n->next)
        if (n->owner->refCount == 0) return true;
    return m_next < m_offset + m_span && m_next < m_worker->fileSize();
}

void VODPuller::allocate() {
    if (!m_started) return;
    PtrList<VODPeer> sessions;
    for (LinkNode<VODPeer>* n = m_sessions.readHead(); n != nullptr; n = n->next) sessions.add_to_tail(n->owner);
    for (int i = 0; i < sessions.size(); ++i) {
        VODPeer* s = sessions[i];
        if (!m_sessions.find(&s->link)) continue;
        // A session that got a segment goes to the tail, so the others are asked first next time.
        if (doAllocateData2Peer(s) && m_sessions.remove(&s->link)) m_sessions.addTail(&s->link);
    }
    while (needNewPeer()) {
        VODPeer* s = m_worker->getFreePeer();
        if (s == nullptr) break;
        s->puller = this;
        if (getData2Peer(s) == 2) {
            m_sessions.addTail(&s->link);
        } else {
            // No segment could be had, for instance because the cache is full, so asking for
            // further peers would be pointless.
            m_worker->returnPeer(s, false, false);
            break;
        }
    }
}

int VODPuller::getData2Peer(VODPeer* session) {
    if (!session->canTakeMore()) return 3;
    // Segments dropped by another session come first: they lie before m_next, so writers need them
    // sooner.
    for (LinkNode<VODDataSegment>* n = m_pending.readHead(); n != nullptr; n = n->next) {
        VODDataSegment* seg = n->owner;
        if (seg->refCount != 0) continue;
        seg->refCount = 1;
        session->assignSegment(seg);
        return 2;
    }
    if (m_next >= m_offset + m_span || m_next >= m_worker->fileSize()) return 0;
    VODDataSegment* seg = nullptr;
    if (!m_worker->takeFreeSegments(&seg, 1)) return 1;
    // Whole segments are planned (cut only at the end of the file), so a
    // later request for the rest of a segment finds no gap.
    int64_t segSize = m_worker->fileInfo().segmentSize;
    seg->base = m_next;
    // Only the first segment can begin inside its slot. In the example at start it has base 65536,
    // start 69632 and length 131072 - 69632 = 61440.
    seg->start = m_next < m_offset ? m_heldStart : m_next;
    int64_t end = m_next + segSize;
    if (end > m_worker->fileSize()) end = m_worker->fileSize();
    seg->length = (uint32_t)(end - seg->start);
    seg->fill = seg->start;
    seg->refCount = 1;
    seg->initMasks((uint32_t)segSize, m_worker->fileInfo().chunkSize);
    // Advances by a full segment even when the end was cut at the file size; m_next then lies past
    // the file and planning stops.
    m_next += segSize;
    if (end > m_plannedEnd) m_plannedEnd = end;
    // Adding at the tail keeps the held list in file order, which reclaim depends on.
    m_held.addTail(&seg->heldLink);
    m_pending.addTail(&seg->pendingLink);
    session->assignSegment(seg);
    return 2;
}

bool VODPuller::doAllocateData2Peer(VODPeer* session) {
    int r = getData2Peer(session);
    if (r == 2) return true;
    // Nothing is left to plan and the session is empty, so it goes back to the worker. In the
    // other cases it stays listed and is asked again by a later allocate.
    if (r == 0 && session->segmentCount() == 0) {
        LOGD("end");
        m_sessions.remove(&session->link);
        session->releaseSegments();
        m_worker->returnPeer(session, false, true);
    }
    return false;
}

bool VODPuller::segmentDone(VODPeer* session, VODDataSegment* seg) {
    m_pending.remove(&seg->pendingLink);
    // The session gets new work before the writers run. writeAll may close the last writer and
    // stop the puller, so only the saved result is used after it.
    bool r = doAllocateData2Peer(session);
    writeAll();
    return r;
}

bool VODPuller::hasWaitingWriter() const {
    for (LinkNode<VODHttpPuller>* n = m_writers.readHead(); n != nullptr; n = n->next)
        if (n->owner->waiting) return true;
    return false;
}

void VODPuller::writeAll() {
    PtrList<VODHttpPuller> writers;
    for (LinkNode<VODHttpPuller>* n = m_writers.readHead(); n != nullptr; n = n->next) writers.add_to_tail(n->owner);
    for (int i = 0; i < writers.size(); ++i)
        if (m_writers.find(&writers[i]->link)) writers[i]->sendData2Ctrl();
}

void VODPuller::releasePeer(VODPeer* session, bool forget) {
    // Frees the segments while they are still pending, so that needNewPeer and getData2Peer can
    // pass them to another session.
    session->releaseSegments();
    m_sessions.remove(&session->link);
    m_worker->returnPeer(session, forget, true);
}

void VODPuller::releaseAllPeers() {
    while (LinkNode<VODPeer>* n = m_sessions.getHead()) {
        n->owner->releaseSegments();
        m_worker->returnPeer(n->owner, false, false);
    }
}

void VODPuller::tickSessions(int64_t now) {
    PtrList<VODPeer> sessions;
    for (LinkNode<VODPeer>* n = m_sessions.readHead(); n != nullptr; n = n->next) sessions.add_to_tail(n->owner);
    for (int i = 0; i < sessions.size(); ++i)
        if (m_sessions.find(&sessions[i]->link)) sessions[i]->onTick(now);
}

VODDataSegment* VODPuller::heldSegmentAt(int64_t pos) {
    // Compares with start, not base, since the bytes of the slot before start are not fetched.
    for (LinkNode<VODDataSegment>* n = m_held.readHead(); n != nullptr; n = n->next)
        if (n->owner->start <= pos && pos < n->owner->end()) return n->owner;
    return nullptr;
}

void VODPuller::reclaim(int n) {
    if (m_writers.size() == 0) return;
    int64_t slowest = INT64_MAX;
    for (LinkNode<VODHttpPuller>* w = m_writers.readHead(); w != nullptr; w = w->next)
        if (w->owner->position < slowest) slowest = w->owner->position;
    // Only segments that every writer has passed, and that no session
    // still fills, go back.
    while (n > 0) {
        LinkNode<VODDataSegment>* h = m_held.readHead();
        if (h == nullptr) break;
        VODDataSegment* seg = h->owner;
        // The list is in file order, so the first segment that must stay ends the search.
        if (seg->end() > slowest || seg->refCount > 0) break;
        m_held.remove(h);
        m_pending.remove(&seg->pendingLink);
        // The start moves forward and the span shrinks by the same amount, so the planned limit
        // m_offset + m_span stays put.
        m_heldStart += seg->length;
        m_offset += seg->length;
        m_span -= seg->length;
        m_worker->releaseSegment(seg);
        n--;
    }
}

int VODPuller::reclaimable() {
    int64_t segSize = m_worker->fileInfo().segmentSize;
    if (segSize == 0) return 0;
    if (m_writers.size() == 0) return m_held.size();
    int64_t slowest = INT64_MAX;
    for (LinkNode<VODHttpPuller>* w = m_writers.readHead(); w != nullptr; w = w->next)
        if (w->owner->position < slowest) slowest = w->owner->position;
    // Counts whole segments behind the slowest writer, less one. With 65536-byte segments held
    // from 0 and the writer at 200000, that is 3 - 1 = 2.
    int64_t r = (slowest - m_heldStart) / segSize - 1;
    return r > 0 ? (int)r : 0;
}

bool VODPuller::attach(ControlHttpActionPriv* req, int64_t offset, int64_t length, int64_t fileSize) {
    VODHttpPuller* w = new VODHttpPuller(this, req, offset, length != 0 ? length : fileSize - offset);
    // Keeps the length as asked, 0 for an open one, because sendHeader chooses between 200 and 206
    // by it.
    w->requestedLength = length;
    req->puller = w;
    LOGD("next req %p %lld", (void*)this, (long long)m_next);
    // The writer is linked before anything is sent, since a failed send closes it and
    // onConnectionClose then unlinks it.
    m_writers.addTail(&w->link);
    recomputeSpan();
    if (!w->sendHeader(fileSize)) return false;
    return w->sendData2Ctrl();
}

// Unlike attach it sends nothing, so a length of 0 can stay until fillLengths replaces it.
void VODPuller::addWriter(ControlHttpActionPriv* req, int64_t offset, int64_t length) {
    VODHttpPuller* w = new VODHttpPuller(this, req, offset, length);
    req->puller = w;
    m_writers.addTail(&w->link);
    recomputeSpan();
}

void VODPuller::fillLengths(int64_t fileSize) {
    for (LinkNode<VODHttpPuller>* n = m_writers.readHead(); n != nullptr; n = n->next)
        if (n->owner->length == 0) n->owner->length = fileSize - n->owner->start;
    recomputeSpan();
}

// Must run before start, which needs an offset of 0 or more. Offset -500 in a file of 2000 bytes
// becomes 1500; in a file of 300 bytes it becomes 0, the whole file.
void VODPuller::placeSuffix(int64_t fileSize) {
    if (m_offset >= 0) return;
    int64_t start = -m_offset >= fileSize ? 0 : fileSize + m_offset;
    m_offset = start;
    for (LinkNode<VODHttpPuller>* n = m_writers.readHead(); n != nullptr; n = n->next) {
        VODHttpPuller* w = n->owner;
        w->start = w->position = start;
        // Setting requestedLength too makes the answer a 206 even when the suffix covers the whole
        // file.
        w->length = w->requestedLength = fileSize - start;
    }
    recomputeSpan();
}

bool VODPuller::sendHeaders(int64_t fileSize) {
    PtrList<VODHttpPuller> writers;
    for (LinkNode<VODHttpPuller>* n = m_writers.readHead(); n != nullptr; n = n->next) writers.add_to_tail(n->owner);
    bool any = false;
    for (int i = 0; i < writers.size(); ++i)
        if (m_writers.find(&writers[i]->link) && writers[i]->sendHeader(fileSize)) any = true;
    return any;
}

void VODPuller::closeAll() {
    while (LinkNode<VODHttpPuller>* n = m_writers.readHead()) {
        VODHttpPuller* w = n->owner;
        w->close();
        // A writer whose connection did not report back goes here.
        if (m_writers.readHead() == n) onConnectionClose(w);
    }
}

void VODPuller::onConnectionClose(VODHttpPuller* writer) {
    LOGD("%s", "");
    m_writers.remove(&writer->link);
    delete writer;
    // Without this writer the stretch may end earlier, and planning must not run on for a reader
    // that is gone.
    recomputeSpan();
    if (m_writers.size() == 0) m_worker->pullerStoped(this);
}
