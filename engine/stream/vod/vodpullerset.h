// VODPullerSet: the pullers of a VOD download. Active pullers have writers
// (HTTP requests reading from them) and get sessions and segments; a
// puller whose last writer went is idle: it keeps its segments, so that a
// request near its data can take it up again, until the cache needs them
// (the oldest idle puller goes first).
//
// Held by value by VODWorker, which creates the pullers; the set deletes
// them. Engine thread only.
#ifndef TAVIK_VODPULLERSET_H
#define TAVIK_VODPULLERSET_H

#include <stdint.h>

#include "linklist.h"
#include "ptrlist.h"
#include "vodpuller.h"

class VODPullerSet {
public:
    VODPullerSet() {}
    // Deletes the pullers still held.
    ~VODPullerSet() { deleteAll(); }

    // A new puller, active.
    void add(VODPuller* puller);
    // Idle to active; nothing when it is not idle.
    void activate(VODPuller* puller);
    // Active to idle; false when it was not active.
    bool deactivate(VODPuller* puller);
    bool isActive(VODPuller* puller) const { return m_active.find(&puller->link); }
    // Deletes the oldest idle puller; false when there is none.
    bool destroyOldestIdle();
    // Every puller, without closing anything (the owner is going).
    void deleteAll();
    // The download stops: every writer closed, every session released,
    // every puller deleted.
    void closeAll();

    // A puller not started yet that starts at offset, active ones first;
    // null when none. (While the size is unknown requests wait on these.)
    VODPuller* unstartedAt(int64_t offset) const;
    // A started puller whose held or planned stretch covers offset, active
    // ones first; null when none.
    VODPuller* covering(int64_t offset) const;
    // The active pullers now, for a pass that may stop some of them.
    void copyActive(PtrList<VODPuller>* out) const;
    const LinkList<LinkNode<VODPuller> >& active() const { return m_active; }
    // A writer of an active puller waits for data.
    bool readersWaiting() const;
    // Segments all pullers could hand back.
    int64_t reclaimable() const;

    int activeCount() const { return m_active.size(); }
    int idleCount() const { return m_idle.size(); }

    VODPullerSet(const VODPullerSet&) = delete;
    VODPullerSet& operator=(const VODPullerSet&) = delete;

private:
    LinkList<LinkNode<VODPuller> > m_active;
    LinkList<LinkNode<VODPuller> > m_idle;  // oldest first
};

#endif
