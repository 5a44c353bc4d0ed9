/*
 * Owns heap-allocated timer nodes in a list sorted by due time. set, kill and takeDue unlink a
 * node before changing its due time or deleting it, because the order and the link both live in
 * the node. Firing is left to the caller, which gets the node from takeDue.
 */
#include "timertable.h"

TimerNode* TimerTable::find(int id, ServiceInterface* owner) const {
    for (LinkNode<TimerNode>* n = m_timers.readHead(); n != nullptr; n = n->next)
        if (n->owner->id == id && n->owner->owner == owner) return n->owner;
    return nullptr;
}

void TimerTable::insert(TimerNode* timer) {
    for (LinkNode<TimerNode>* n = m_timers.readHead(); n != nullptr; n = n->next) {
        // Strictly greater, so timers due at the same moment stay in the order they were inserted.
        if (n->owner->due > timer->due) {
            m_timers.addBefore(n, &timer->link);
            return;
        }
    }
    m_timers.addTail(&timer->link);
}

void TimerTable::set(int id, int ms, ServiceInterface* owner, int64_t now) {
    TimerNode* timer = find(id, owner);
    if (timer != nullptr) {
        m_timers.remove(&timer->link);
    } else {
        timer = new TimerNode();
        timer->id = id;
        timer->owner = owner;
    }
    timer->interval = ms;
    timer->due = now + ms;
    insert(timer);
}

void TimerTable::kill(int id, ServiceInterface* owner) {
    TimerNode* timer = find(id, owner);
    if (timer == nullptr) return;
    m_timers.remove(&timer->link);
    delete timer;
}

void TimerTable::killAll(ServiceInterface* owner) {
    // A null owner marks the looper's own timers, which must survive this call.
    if (owner == nullptr) return;
    LinkNode<TimerNode>* n = m_timers.readHead();
    while (n != nullptr) {
        // Read first, because deleting the timer frees n, which is part of it.
        LinkNode<TimerNode>* next = n->next;
        if (n->owner->owner == owner) {
            m_timers.remove(n);
            delete n->owner;
        }
        n = next;
    }
}

bool TimerTable::has(int id, ServiceInterface* owner) const { return find(id, owner) != nullptr; }

TimerNode* TimerTable::takeDue(int64_t now, int slackMs, int* waitMs) {
    LinkNode<TimerNode>* head = m_timers.readHead();
    if (head == nullptr) return nullptr;
    TimerNode* timer = head->owner;
    int32_t diff = (int32_t)(timer->due - now);
    // With slackMs 5 and now 1000, a timer due at 1004 is taken and one due at 1005 waits 5 ms.
    if (diff >= slackMs) {
        *waitMs = diff;
        return nullptr;
    }
    m_timers.remove(head);
    // Counts from now, so a late firing shifts the later ones and missed ones are not made up:
    // interval 100, due 1000, taken at 1030, next due 1130. An interval below slackMs would make
    // the timer due again at the same now.
    timer->due = now + timer->interval;
    insert(timer);
    return timer;
}

void TimerTable::clear() {
    while (LinkNode<TimerNode>* n = m_timers.getHead()) delete n->owner;
}
