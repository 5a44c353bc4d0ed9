#include "peerrequests.h"

#include "chunkwindow.h"
#include "loglimiter.h"
#include "peermap.h"
#include "schedulerules.h"

PeerRequests::PeerRequests() : m_free(32), m_outstanding(32) { reset(); }

void PeerRequests::reset() {
    while (m_outstanding.get_tail() != nullptr) {
    }
    while (m_free.get_tail() != nullptr) {
    }
    for (int i = 0; i < kSlots; ++i) m_free.add_to_tail(&m_slots[i]);
}

BlockReqNode* PeerRequests::find(uint64_t block) {
    for (int i = 0; i < m_outstanding.size(); ++i)
        if (m_outstanding[i]->block == block) return m_outstanding[i];
    return nullptr;
}

const BlockReqNode* PeerRequests::find(uint64_t block) const {
    return const_cast<PeerRequests*>(this)->find(block);
}

BlockReqNode* PeerRequests::add(uint64_t block, uint8_t mask, int64_t now) {
    BlockReqNode* r = m_free.get_tail();
    if (r == nullptr) return nullptr;
    r->block = block;
    r->mask = mask;
    r->newData = 0;
    r->lastSend = 0;
    r->reqTime = now;
    r->lastData = 0;
    r->produced = 0;
    m_outstanding.add_to_tail(r);
    return r;
}

void PeerRequests::drop(int index, ChunkWindow& window) {
    BlockReqNode* r = m_outstanding[index];
    if (r == nullptr) return;
    m_outstanding.remove_at(index);
    window.cancelBlockReq((int64_t)r->block);
    m_free.add_to_tail(r);
}

void PeerRequests::dropAll(ChunkWindow& window) {
    while (m_outstanding.size() > 0) drop(m_outstanding.size() - 1, window);
}

void PeerRequests::dropBlock(uint64_t block, ChunkWindow& window) {
    for (int i = 0; i < m_outstanding.size(); ++i) {
        if (m_outstanding[i]->block == block) {
            drop(i, window);
            return;
        }
    }
}

void PeerRequests::dropOutside(const PeerMap& map, ChunkWindow& window) {
    for (int i = 0; i < m_outstanding.size();) {
        if (!map.covers(m_outstanding[i]->block)) {
            LOGD_LIMITED("cancel req");
            drop(i, window);
            continue;
        }
        ++i;
    }
}

void PeerRequests::finish(BlockReqNode* r) {
    for (int i = 0; i < m_outstanding.size(); ++i) {
        if (m_outstanding[i] == r) {
            m_outstanding.remove_at(i);
            m_free.add_to_tail(r);
            return;
        }
    }
}

int64_t PeerRequests::quietMs(const BlockReqNode* r, int64_t now) {
    return now - (r->lastData > r->reqTime ? r->lastData : r->reqTime);
}

// Classic rules: 8 s after the request. Swarm rules: once it has brought
// nothing for the give-up time, another session may have the block sooner.
bool PeerRequests::expired(const BlockReqNode* r, int64_t now, const ScheduleRules& rules) {
    return rules.swarm ? quietMs(r, now) >= rules.requestGiveUpMs : now - r->reqTime >= kExpiryMs;
}

// Swarm rules: to a source, a block it has produced as soon as nothing of
// it came for sourceRetryMs, one it has not produced yet (the source holds
// it) on the full retry gap; to a peer (which announced the block, so
// holds it) as soon as nothing of it came for peerRetryMs. Classic rules:
// on the retry gaps of the fill decile.
bool PeerRequests::resendDue(const BlockReqNode* r, int64_t now, int firstGap, int gap, bool pacedProduced,
                             bool toSource, const ScheduleRules& rules) {
    int64_t since = now - r->lastSend;
    int64_t quiet = now - (r->lastData > r->lastSend ? r->lastData : r->lastSend);
    if (pacedProduced) return quiet >= rules.sourceRetryMs;
    if (rules.swarm) return toSource ? since >= gap : quiet >= rules.peerRetryMs;
    return (!r->newData && since >= firstGap) || since >= gap;
}
