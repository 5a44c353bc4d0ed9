// SocketTable: the sockets registered with an EventLooper and the one-shot
// schedules they have pending. The registered list gives the order in which
// a turn serves the sockets (the last to change its event bits comes last);
// the schedule list is ordered by due time. Both link through the LoopLinks
// inside each socket, so nothing here allocates.
//
// Held by value by EventLooper. PSocket registers and unregisters itself
// through EventLooper::sockets(); schedules go through the looper, which
// wakes its thread. Loop thread only (setup before the loop starts is fine).
#ifndef TAVIK_SOCKETTABLE_H
#define TAVIK_SOCKETTABLE_H

#include <stdint.h>
#include <sys/select.h>

#include "linklist.h"

class PSocket;
struct LoopEntry;

class SocketTable {
public:
    // Registered sockets at most; select() also limits descriptors to
    // below FD_SETSIZE (1024).
    static const int kMaxSockets = 200;

    SocketTable() {}

    // Registers the socket, or moves it to the end when it is registered.
    // False (logged) when it has no descriptor, one of FD_SETSIZE or more,
    // or when 200 sockets are registered.
    bool add(PSocket* socket);
    // The socket's event bits changed to `events`: it moves to the end, or
    // leaves the table when no bits are left.
    void update(PSocket* socket, unsigned events);
    void remove(PSocket* socket);
    int count() const { return m_registered.size(); }

    // Places the socket's pending schedule by its due time (moved when it
    // is already listed).
    void addSchedule(PSocket* socket);
    void removeSchedule(PSocket* socket);
    // The first schedule when it falls due within 5 ms of `now`, left in
    // the list (takeSchedule removes it). Null when none is due; *untilMs
    // then gets the time to the first, and stays as it was when none is
    // pending.
    PSocket* dueSchedule(int64_t now, int64_t* untilMs) const;
    // Off the list, due time cleared: the socket may schedule again from
    // its slot.
    void takeSchedule(PSocket* socket);

    // Fills the select() sets with the registered sockets' descriptors and
    // one entry per socket into `entries` (room for kMaxSockets). Returns
    // the number of entries; *maxFd gets the highest descriptor (0 when
    // none).
    int fillSets(LoopEntry* entries, fd_set* rset, fd_set* wset, fd_set* eset, int* maxFd) const;
    // Unlinks everything (the looper is going).
    void clear();

    SocketTable(const SocketTable&) = delete;
    SocketTable& operator=(const SocketTable&) = delete;

private:
    LinkList<LinkNode<PSocket> > m_registered;  // in order of the last change of their bits
    LinkList<LinkNode<PSocket> > m_schedules;   // by due time
};

#endif
