#include "vodpullerset.h"

// A list's remove() unlinks any linked node, also one of the other list:
// a puller is always taken out of the list that holds it.

void VODPullerSet::add(VODPuller* puller) { m_active.addTail(&puller->link); }

void VODPullerSet::activate(VODPuller* puller) {
    if (!m_idle.find(&puller->link)) return;
    m_idle.remove(&puller->link);
    m_active.addTail(&puller->link);
}

bool VODPullerSet::deactivate(VODPuller* puller) {
    if (!m_active.find(&puller->link)) return false;
    m_active.remove(&puller->link);
    m_idle.addTail(&puller->link);
    return true;
}

bool VODPullerSet::destroyOldestIdle() {
    LinkNode<VODPuller>* n = m_idle.getHead();
    if (n == nullptr) return false;
    delete n->owner;
    return true;
}

void VODPullerSet::deleteAll() {
    // The connections are the HTTP server's; only the bookkeeping goes.
    while (LinkNode<VODPuller>* n = m_active.getHead()) delete n->owner;
    while (LinkNode<VODPuller>* n = m_idle.getHead()) delete n->owner;
}

void VODPullerSet::closeAll() {
    // Each close removes its writer; the last one of a puller moves it to
    // the idle list (through the worker's pullerStoped).
    while (LinkNode<VODPuller>* n = m_active.readHead()) {
        VODPuller* p = n->owner;
        p->closeAll();
        if (m_active.readHead() == n) {
            // A puller without writers (none attached yet).
            m_active.remove(n);
            m_idle.addTail(n);
            p->releaseAllPeers();
        }
    }
    while (LinkNode<VODPuller>* n = m_idle.getHead()) {
        n->owner->releaseAllPeers();
        delete n->owner;
    }
}

VODPuller* VODPullerSet::unstartedAt(int64_t offset) const {
    for (int list = 0; list < 2; ++list) {
        const LinkList<LinkNode<VODPuller> >& pullers = list == 0 ? m_active : m_idle;
        for (LinkNode<VODPuller>* n = pullers.readHead(); n != nullptr; n = n->next)
            if (!n->owner->isStarted() && n->owner->offset() == offset) return n->owner;
    }
    return nullptr;
}

VODPuller* VODPullerSet::covering(int64_t offset) const {
    for (int list = 0; list < 2; ++list) {
        const LinkList<LinkNode<VODPuller> >& pullers = list == 0 ? m_active : m_idle;
        for (LinkNode<VODPuller>* n = pullers.readHead(); n != nullptr; n = n->next) {
            VODPuller* p = n->owner;
            if (p->isStarted() && offset >= p->heldStart() && offset <= p->plannedEnd()) return p;
        }
    }
    return nullptr;
}

void VODPullerSet::copyActive(PtrList<VODPuller>* out) const {
    for (LinkNode<VODPuller>* n = m_active.readHead(); n != nullptr; n = n->next) out->add_to_tail(n->owner);
}

bool VODPullerSet::readersWaiting() const {
    for (LinkNode<VODPuller>* n = m_active.readHead(); n != nullptr; n = n->next)
        if (n->owner->hasWaitingWriter()) return true;
    return false;
}

int64_t VODPullerSet::reclaimable() const {
    int64_t segments = 0;
    for (LinkNode<VODPuller>* n = m_idle.readHead(); n != nullptr; n = n->next) segments += n->owner->reclaimable();
    for (LinkNode<VODPuller>* n = m_active.readHead(); n != nullptr; n = n->next)
        segments += n->owner->reclaimable();
    return segments;
}
