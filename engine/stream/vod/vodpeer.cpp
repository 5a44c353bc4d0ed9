/*
 * Runs one session with a VOD peer as a small state machine driven by ticks and datagrams. An
 * assigned segment starts the CONNECT exchange. Once the peer accepts, missing chunks are turned
 * into group requests, and arriving data is copied into the segment's buffer. The request records
 * move between a free list and an in-flight list, both over the fixed m_reqs array. When the
 * gapless front of a segment advances, the puller is told to write. When the segment is complete,
 * the puller is asked for more work, which may instead take this session away.
 */
#include "vodpeer.h"

#include <arpa/inet.h>
#include <string.h>

#include "byteorder.h"
#include "logger.h"
#include "ls.h"
#include "vodmessages.h"
#include "vodpacket.h"
#include "vodpuller.h"
#include "vodworker.h"

VODPeer::VODPeer()
    : node(nullptr),
      link(this),
      worker(nullptr),
      puller(nullptr),
      m_segCount(0),
      m_sessionId(0),
      m_lastSend(0),
      m_lastRecv(0),
      m_state(STATE_IDLE),
      m_connectCount(0),
      m_shortItems(0) {
    m_segs[0] = m_segs[1] = nullptr;
    memset(m_reqs, 0, sizeof(m_reqs));
    for (int i = 0; i < kSlots; ++i) m_free.add_to_tail(&m_reqs[i]);
}

// Clears the requested marks so that another session can ask for the missing groups; the received
// chunks stay marked. With refCount back at 0 the puller sees the segment as free to hand out
// again.
void VODPeer::dropSegment(int slot) {
    VODDataSegment* seg = m_segs[slot];
    if (seg == nullptr) return;
    seg->clearRequested();
    if (seg->refCount > 0) seg->refCount--;
    m_segs[slot] = nullptr;
}

void VODPeer::reset() {
    while (_ChunksReq* r = m_inFlight.get_tail()) m_free.add_to_tail(r);
    node = nullptr;
    dropSegment(0);
    dropSegment(1);
    m_segCount = 0;
    m_lastSend = 0;
    puller = nullptr;
    m_state = STATE_IDLE;
    m_shortItems = 0;
}

// Must follow a true canTakeMore, since a segment is ignored when both slots are taken. While
// CONNECTING nothing is sent here; CONNECT OK plans the requests for whatever has been assigned by
// then.
void VODPeer::assignSegment(VODDataSegment* seg) {
    int slot = m_segs[0] == nullptr ? 0 : 1;
    if (m_segs[slot] != nullptr) return;
    m_segs[slot] = seg;
    m_segCount++;
    if (m_state == STATE_IDLE) {
        doConnect();
    } else if (m_state == STATE_CONNECTED) {
        planRequests();
    }
}

// A second segment is taken on early, while the first is still loading, but only if the first
// leaves room under the request limit.
bool VODPeer::canTakeMore() {
    if (m_segCount == 0) return true;
    if (m_segCount >= 2) return false;
    return m_inFlight.size() < worker->segmentCache().requestLimit();
}

void VODPeer::releaseSegments() {
    if (m_state == STATE_CONNECTED) sendBare(VOD_PEER_DISCONNECT);
    while (_ChunksReq* r = m_inFlight.get_tail()) m_free.add_to_tail(r);
    dropSegment(0);
    dropSegment(1);
    m_segCount = 0;
}

// The state goes to IDLE first, so that releaseSegments, reached through the puller, sends no
// DISCONNECT to a peer that is silent or has just sent one.
void VODPeer::release(bool forget) {
    m_state = STATE_IDLE;
    puller->releasePeer(this, forget);
}

void VODPeer::send(VODPacket* packet) { worker->sendDatagram(packet, node->addr.ip, ntohs(node->addr.port)); }

void VODPeer::sendBare(int type) {
    VODPacket packet;
    VODHeader* h = packet.beginWrite();
    h->type = (uint8_t)type;
    h->flags = 0;
    h->sessionId = m_sessionId;
    send(&packet);
}

void VODPeer::doConnect() {
    m_sessionId = worker->router().getSessionId();
    m_state = STATE_CONNECTING;
    m_connectCount = 0;
    LOGD("connect %s:%d", int2addr(node->addr.ip), ntohs(node->addr.port));
    sendConnect();
}

void VODPeer::sendConnect() {
    VODPacket packet;
    VODHeader* h = packet.beginWrite();
    h->type = VOD_PEER_CONNECT;
    h->flags = 0;
    h->sessionId = m_sessionId;
    char* item = nullptr;
    // If an item cannot be added nothing is sent and m_lastSend stays as it was; the next due tick
    // tries again, and that try counts towards kMaxConnects.
    if (packet.addVersion() == nullptr || !worker->addIdentityBlock(&packet, h) ||
        !worker->router().addTimeToken(&packet, h) || (item = packet.addBuf(kVodFileItemSize)) == nullptr)
        return;
    item[0] = 0;
    memcpy(item + 1, worker->fileId(), kVodFileIdSize);
    send(&packet);
    m_lastSend = worker->getJiffies();
}

void VODPeer::onTick(int64_t now) {
    if (m_state == STATE_CONNECTING) {
        if (now - m_lastSend < kConnectMs) return;
        // doConnect sent the first CONNECT, so up to 14 repeats follow, 200 ms apart, and the 15th
        // due tick gives the peer up after about 3 seconds.
        if (++m_connectCount >= kMaxConnects) {
            release(true);
            return;
        }
        sendConnect();
    } else if (m_state == STATE_CONNECTED) {
        if (now - m_lastRecv > kSilenceMs) {
            release(true);
            return;
        }
        planRequests();
        if (m_state != STATE_CONNECTED) return;
        if (m_inFlight.size() > 0) sendRequests(now);
        if (now - m_lastSend > kKeepaliveMs) sendKeepalive();
    }
}

void VODPeer::planRequests() {
    if (m_segCount == 0 || m_free.size() == 0) return;
    const int64_t groupBytes = 8 * (int64_t)worker->fileInfo().chunkSize;
    if (groupBytes == 0) return;
    const int limit = worker->segmentCache().requestLimit();
    const int64_t now = worker->getJiffies();
    bool made = false;
    for (int slot = 0; slot < 2; ++slot) {
        VODDataSegment* seg = m_segs[slot];
        if (seg == nullptr) continue;
        // Last group that holds segment data. With 1024-byte chunks a group is 8192 bytes, so a
        // segment of 20000 bytes from its base ends in group 19999 / 8192 = 2.
        int last = (int)((seg->end() - 1 - seg->base) / groupBytes);
        // Groups before the one holding fill are complete, so the search starts there.
        for (int g = (int)((seg->fill - seg->base) / groupBytes); g <= last && g < seg->groups; ++g) {
            if (m_free.size() == 0 || m_inFlight.size() >= limit) break;
            if (seg->masks == nullptr || seg->masks[g] == 0xFF || seg->groupRequested(g)) continue;
            _ChunksReq* r = m_free.get_tail();
            r->group = (uint8_t)g;
            r->segment = (uint32_t)(seg->base / worker->fileInfo().segmentSize);
            r->mask = seg->masks[g];
            r->dataSeen = false;
            r->madeAt = now;
            // Zero makes the request due at once in sendRequests below.
            r->lastSent = 0;
            r->seg = seg;
            m_inFlight.add_to_tail(r);
            seg->markRequested(g);
            made = true;
        }
    }
    if (made) sendRequests(now);
}

void VODPeer::sendRequests(int64_t now) {
    char entries[kSlots * kVodRequestEntrySize];
    int n = 0;
    for (int i = 0; i < m_inFlight.size() && n < kSlots; ++i) {
        _ChunksReq* r = m_inFlight[i];
        // Without data a request is repeated after 400 ms. Once data has begun to arrive, the rest
        // gets until 1000 ms after the request was made.
        bool due = r->dataSeen ? now - r->madeAt >= kResendSeenMs : (r->lastSent == 0 || now - r->lastSent >= kResendMs);
        if (!due) continue;
        r->lastSent = now;
        char* e = entries + n * kVodRequestEntrySize;
        putLe32(e, r->segment);
        e[4] = (char)r->group;
        // The mask as the segment has it now: chunks already here are not
        // sent again.
        e[5] = (char)(r->seg->masks != nullptr ? r->seg->masks[r->group] : r->mask);
        n++;
    }
    if (n == 0) return;
    VODPacket packet;
    VODHeader* h = packet.beginWrite();
    h->type = VOD_PEER_REQUESTS;
    h->flags = 0;
    h->sessionId = m_sessionId;
    char* list = packet.addBufWithLength(n * kVodRequestEntrySize);
    if (list == nullptr) return;
    memcpy(list, entries, (size_t)(n * kVodRequestEntrySize));
    send(&packet);
    m_lastSend = now;
}

void VODPeer::sendKeepalive() { sendBare(VOD_PEER_KEEPALIVE); }

void VODPeer::onPacket(VODPacket* packet, VODHeader* header) {
    // Datagrams of an earlier session from the same address carry another id and are dropped.
    if (header->sessionId != m_sessionId) return;
    int64_t now = worker->getJiffies();
    switch (header->type) {
        case VOD_PEER_CONNECT_OK:
            if (m_state != STATE_CONNECTING) return;
            m_state = STATE_CONNECTED;
            m_connectCount = 0;
            // reset leaves m_lastRecv alone, so it must be set here, or the silence check would
            // measure from an old session.
            m_lastRecv = now;
            planRequests();
            return;
        case VOD_PEER_DISCONNECT:
            if (m_state == STATE_CONNECTED) release(false);
            return;
        case VOD_PEER_KEEPALIVE:
            if (m_state == STATE_CONNECTED) m_lastRecv = now;
            return;
        case VOD_PEER_DATA:
            if (m_state == STATE_CONNECTED) dealChunkData(packet);
            return;
        default:
            return;
    }
}

void VODPeer::freeRequest(int index) {
    _ChunksReq* r = m_inFlight[index];
    m_inFlight.remove_at(index);
    m_free.add_to_tail(r);
}

void VODPeer::dealChunkData(VODPacket* packet) {
    VODDataItem* item = packet->getChunk();
    if (item == nullptr) return;
    uint32_t segNo = getLe32(&item->segment);
    int chunk = getLe16(&item->chunk);
    int dataLen = getLe16(&item->length);
    int index = -1;
    for (int i = 0; i < m_inFlight.size(); ++i) {
        _ChunksReq* r = m_inFlight[i];
        // Only data for a request in flight is accepted. Chunk 19, for example, belongs to group 2
        // and is bit 3 of its mask.
        if (r->segment == segNo && r->group == chunk / 8) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    _ChunksReq* r = m_inFlight[index];
    VODDataSegment* seg = r->seg;
    const int64_t chunkSize = worker->fileInfo().chunkSize;
    int64_t offset = (int64_t)segNo * worker->fileInfo().segmentSize + chunkSize * chunk;
    if (offset < seg->base || offset >= seg->end()) return;
    // At most one chunk, and never past the segment.
    int64_t limit = offset + chunkSize;
    // The last chunk may be short: in a 20000-byte segment from offset 0 with 1024-byte chunks,
    // chunk 19 starts at 19456 and holds 544 bytes.
    if (limit > seg->end()) limit = seg->end();
    int64_t len = dataLen;
    if (len < limit - offset) {
        // Fewer bytes than the chunk holds: never stored, so the chunk is
        // asked for again.
        if (m_shortItems++ == 0)
            LOGW("short data item from %s:%d: %d of %lld bytes", int2addr(node->addr.ip),
                 ntohs(node->addr.port), dataLen, (long long)(limit - offset));
        return;
    }
    if (offset + len > limit) len = limit - offset;
    r->dataSeen = true;
    memcpy(seg->buffer + (offset - seg->base), item->payload(), (size_t)len);
    r->mask |= (uint8_t)(1u << (chunk % 8));
    seg->setChunkPresent(chunk);
    // Chunks outside the wanted range were marked present by initMasks, so a partly wanted group
    // also reaches 0xFF.
    if (seg->masks != nullptr && seg->masks[r->group] == 0xFF) freeRequest(index);
    m_lastRecv = worker->getJiffies();
    worker->noteProgress();
    // Only a chunk that closes the first gap moves fill; it may join up with later chunks that
    // came early. The equality works because start lies on a chunk boundary.
    if (offset == seg->fill) {
        while (seg->fill < seg->end()) {
            int c = (int)((seg->fill - seg->base) / chunkSize);
            if (!seg->chunkPresent(c)) break;
            seg->fill = seg->base + (int64_t)(c + 1) * chunkSize;
        }
        if (seg->fill >= seg->end()) {
            // The step by whole chunks can pass a short last chunk, 20480 against 20000 above.
            seg->fill = seg->end();
            int slot = m_segs[0] == seg ? 0 : 1;
            // Requests still in flight for it are done with.
            for (int i = m_inFlight.size() - 1; i >= 0; --i)
                if (m_inFlight[i]->seg == seg) freeRequest(i);
            // The slot and counts are given up before segmentDone, which may assign the next
            // segment to this session at once.
            m_segs[slot] = nullptr;
            if (seg->refCount > 0) seg->refCount--;
            m_segCount--;
            VODPuller* p = puller;
            // On false the session may already be back in the worker's pool, so nothing of it is
            // touched.
            if (!p->segmentDone(this, seg)) return;
        } else {
            puller->writeAll();
        }
    }
    // Writing can close the last writer and so stop the puller, hence the state and puller are
    // tested again.
    if (m_state == STATE_CONNECTED && puller != nullptr) planRequests();
}
