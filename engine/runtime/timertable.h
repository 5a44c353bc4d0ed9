// TimerTable: the looper's repeating timers, ordered by due time so that the
// loop only looks at the head. Setting, killing and finding walk the list:
// linear in the number of timers, fine for the few dozen the engine uses.
//
// Held by value by EventLooper, which clamps intervals and calls the timers'
// slots; loop thread only (setup before the loop starts is fine).
#ifndef TAVIK_TIMERTABLE_H
#define TAVIK_TIMERTABLE_H

#include <stdint.h>

#include "linklist.h"

class ServiceInterface;

// One timer, identified by (id, owner); owner null for the looper's own.
struct TimerNode {
    TimerNode() : id(-1), owner(nullptr), interval(0), due(0), link(this) {}

    int id;
    ServiceInterface* owner;
    int interval;  // ms
    int64_t due;   // jiffies of the next firing
    LinkNode<TimerNode> link;
};

class TimerTable {
public:
    TimerTable() {}
    ~TimerTable() { clear(); }

    // Timer (id, owner) fires every `ms` from `now` on; one already set
    // moves to its new due time.
    void set(int id, int ms, ServiceInterface* owner, int64_t now);
    void kill(int id, ServiceInterface* owner);
    // Every timer of `owner`; a null owner kills nothing.
    void killAll(ServiceInterface* owner);
    bool has(int id, ServiceInterface* owner) const;
    // The head timer when it falls due within `slackMs` of `now`, already
    // back in the list at its next due time (so its slot may kill or set it
    // again). Null when none is due; *waitMs then gets the time to the head,
    // and stays as it was when there are no timers.
    TimerNode* takeDue(int64_t now, int slackMs, int* waitMs);
    void clear();

    TimerTable(const TimerTable&) = delete;
    TimerTable& operator=(const TimerTable&) = delete;

private:
    TimerNode* find(int id, ServiceInterface* owner) const;
    void insert(TimerNode* timer);

    LinkList<LinkNode<TimerNode> > m_timers;  // by due time
};

#endif
