/*
 * Keeps two intrusive lists of sockets, one for select() and one for pending schedules, each
 * threaded through its own link in the socket. For a turn, fillSets turns the first list into
 * descriptor sets and an entry array. Schedules are peeked at with dueSchedule and then taken off
 * with takeSchedule, so a caller needs both calls to run one.
 */
#include "sockettable.h"

#include "eventlooper.h"
#include "logger.h"

namespace {

// A schedule due within this many ms runs in the current pass.
const int kScheduleSlackMs = 5;

// A node alone in its list has neither neighbour, so only the comparison with the head tells it
// from an unlinked one. This relies on unlinked nodes having both pointers null.
bool isLinked(const LinkNode<PSocket>& node, const LinkList<LinkNode<PSocket> >& list) {
    return node.prev != nullptr || node.next != nullptr || list.readHead() == &node;
}

}  // namespace

bool SocketTable::add(PSocket* socket) {
    int fd = socket->m_fd;
    if (fd < 0 || fd >= FD_SETSIZE) {
        LOGE("socket %s refused: descriptor %d outside 0..%d", socket->getName(), fd, FD_SETSIZE - 1);
        return false;
    }
    LinkNode<PSocket>* link = &socket->m_loop.regLink;
    // A socket already listed is moved without the limit check, since the count does not rise.
    if (isLinked(*link, m_registered)) {
        m_registered.remove(link);
    } else if (m_registered.size() >= kMaxSockets) {
        LOGE("socket %s refused: %d sockets registered", socket->getName(), kMaxSockets);
        return false;
    }
    m_registered.addTail(link);
    return true;
}

void SocketTable::update(PSocket* socket, unsigned events) {
    m_registered.remove(&socket->m_loop.regLink);
    if (events != 0) m_registered.addTail(&socket->m_loop.regLink);
}

void SocketTable::remove(PSocket* socket) { m_registered.remove(&socket->m_loop.regLink); }

void SocketTable::addSchedule(PSocket* socket) {
    LinkNode<PSocket>* link = &socket->m_loop.scheduleLink;
    if (isLinked(*link, m_schedules)) m_schedules.remove(link);
    for (LinkNode<PSocket>* n = m_schedules.readHead(); n != nullptr; n = n->next) {
        // The due time must be set before the call, as it decides the place. Equal times keep
        // their order of arrival: with 100 and 200 listed, a new 100 goes between them.
        if (n->owner->m_loop.due > socket->m_loop.due) {
            m_schedules.addBefore(n, link);
            return;
        }
    }
    m_schedules.addTail(link);
}

void SocketTable::removeSchedule(PSocket* socket) { m_schedules.remove(&socket->m_loop.scheduleLink); }

PSocket* SocketTable::dueSchedule(int64_t now, int64_t* untilMs) const {
    LinkNode<PSocket>* head = m_schedules.readHead();
    if (head == nullptr) return nullptr;
    // Negative when overdue, which also counts as due. At now 1000, a due time of 1005 is
    // returned, while 1006 sets *untilMs to 6.
    int64_t diff = head->owner->m_loop.due - now;
    if (diff > kScheduleSlackMs) {
        *untilMs = diff;
        return nullptr;
    }
    return head->owner;
}

void SocketTable::takeSchedule(PSocket* socket) {
    m_schedules.remove(&socket->m_loop.scheduleLink);
    socket->m_loop.due = 0;
}

// Only adds bits, so the caller must zero the three sets first. The entries keep the list order,
// and the count check in the loop keeps them within the array.
int SocketTable::fillSets(LoopEntry* entries, fd_set* rset, fd_set* wset, fd_set* eset, int* maxFd) const {
    int count = 0;
    *maxFd = 0;
    for (LinkNode<PSocket>* n = m_registered.readHead(); n != nullptr && count < kMaxSockets; n = n->next) {
        PSocket* s = n->owner;
        int fd = s->m_fd;
        if (fd < 0 || fd >= FD_SETSIZE) continue;  // refused at registration
        if (fd > *maxFd) *maxFd = fd;
        if (s->m_events & PSocket::EVENT_READ) FD_SET(fd, rset);
        if (s->m_events & PSocket::EVENT_WRITE) FD_SET(fd, wset);
        if (s->m_events & PSocket::EVENT_ERROR) FD_SET(fd, eset);
        entries[count].fd = fd;
        entries[count].socket = s;
        ++count;
    }
    return count;
}

void SocketTable::clear() {
    m_registered.removeAll();
    m_schedules.removeAll();
}
