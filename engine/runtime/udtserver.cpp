/*
 * Hands datagrams from one UDP socket to per-peer sockets and runs their timer steps off one
 * schedule. onSockRead drains the socket; onDatagram then finds the peer in m_peers or lets a bare
 * CONNECT add one. Steps wait in m_steps by due time, and a nonzero m_stepDue marks a socket as
 * being in that list. Both containers link nodes embedded in the UDTSocket, so a socket must
 * detach before its memory goes.
 */
#include "udtserver.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "byteorder.h"
#include "eventlooper.h"
#include "logger.h"
#include "psocket.h"
#include "udtsocket.h"

// The server's UDP socket: readiness and its schedule go to the server.
class UDTServerSocket : public PSocket {
public:
    UDTServerSocket(EventLooper* looper, UDTServer* owner) : PSocket(looper), m_owner(owner) {}
    bool onSockRead() override { return m_owner->onSockRead(); }
    void onSockSchedule() override { m_owner->onSockSchedule(); }

private:
    UDTServer* m_owner;
};

namespace {

// Has to build the same key as UDTSocket::hashKey, network-order port included, or detach would
// look up a different entry.
_PeerAddress peerKey(unsigned ip, unsigned short port) {
    _PeerAddress a;
    a.ip = ip;
    a.port = htons(port);
    return a;
}

}  // namespace

UDTServer::UDTServer(EventLooper* looper) : m_looper(looper), m_socket(new UDTServerSocket(looper, this)) {}

UDTServer::~UDTServer() {
    Node* n = nullptr;
    m_peers.foreachStart();
    while (m_peers.getNext(n)) {
        UDTSocket* s = n->owner;
        // With these two null, deleting the socket later skips detach and its DISCONNECT packets
        // go nowhere, so it never reaches the freed server.
        s->m_server = nullptr;
        s->m_sendSock = nullptr;
        s->m_stepDue = 0;
    }
    m_peers.clear();
    m_steps.removeAll();
    m_socket->close();
    delete m_socket;
}

bool UDTServer::open(const char* bindIp, unsigned short port) {
    if (m_socket->getFd() != -1) return false;
    if (!m_socket->create(SOCK_DGRAM, bindIp, port, false, 0)) return false;
    m_socket->setSelfEvt(true);
    if (!m_socket->setNonBlocking() || !m_socket->addEvent(PSocket::EVENT_READ)) {
        m_socket->close();
        return false;
    }
    return true;
}

unsigned short UDTServer::getLocalPort() const { return m_socket->getLocalPort(); }

void UDTServer::onAccept(UDTSocket* socket) { delete socket; }

bool UDTServer::onSockRead() {
    char buf[kUdtMaxDatagram];
    for (;;) {
        unsigned ip = 0;
        unsigned short port = 0;
        int n = m_socket->readFrom(buf, sizeof(buf), ip, port);
        if (n < 0) return false;
        if (n == 0) return true;
        onDatagram(buf, n, ip, port);
    }
}

// A socket's event may delete that socket, never the server: reading
// goes on whatever the socket's handler reports.
void UDTServer::onDatagram(const char* data, int len, unsigned ip, unsigned short port) {
    if (len < kUdtHeaderSize) return;
    int type = (unsigned char)data[0];
    uint16_t conv = getLe16(data + 1);
    Node* n = nullptr;
    if (m_peers.get(peerKey(ip, port), n)) {
        // Our CONNECT OK was lost: the peer asks again.
        if (type == UDT_CONNECT && conv == n->owner->getConversationId()) {
            sendConnectOk(conv, ip, port);
            return;
        }
        n->owner->onDatagram(data, len, ip, port);
        return;
    }
    if (type != UDT_CONNECT || len != kUdtHeaderSize) return;
    accept(conv, ip, port);
}

void UDTServer::accept(uint16_t conv, unsigned ip, unsigned short port) {
    UDTSocket* s = new UDTSocket(this, m_socket, ip, port, conv);
    // The map entry comes before onAccept, which may delete the socket and so detach it. CONNECT
    // OK also goes first: a connecting client ignores a DISCONNECT that arrives before it.
    m_peers.put(peerKey(ip, port), &s->m_mapLink);
    sendConnectOk(conv, ip, port);
    onAccept(s);
}

void UDTServer::sendConnectOk(uint16_t conv, unsigned ip, unsigned short port) {
    char p[kUdtHeaderSize] = {};
    p[0] = (char)UDT_CONNECT_OK;
    putLe16(p + 1, conv);
    m_socket->write2(p, sizeof(p), ip, port);
}

// Like a socket schedule, a step already pending is left as it is.
void UDTServer::scheduleStep(UDTSocket* socket, unsigned ms) {
    if (socket->m_stepDue != 0) return;
    int64_t due = m_looper->getJiffies() + ms;
    // Zero stands for no step pending, so a due time of 0 is moved to 1.
    socket->m_stepDue = due > 0 ? due : 1;
    // The walk passes equal due times, so steps due together run in the order they were scheduled.
    Node* pos = m_steps.readHead();
    while (pos != nullptr && pos->owner->m_stepDue <= socket->m_stepDue) pos = pos->next;
    if (pos != nullptr) m_steps.addBefore(pos, &socket->m_stepLink);
    else m_steps.addTail(&socket->m_stepLink);
    if (m_steps.readHead() == &socket->m_stepLink) armSchedule();
}

void UDTServer::cancelStep(UDTSocket* socket) {
    if (socket->m_stepDue == 0) return;
    bool wasFirst = m_steps.readHead() == &socket->m_stepLink;
    m_steps.remove(&socket->m_stepLink);
    socket->m_stepDue = 0;
    if (wasFirst) armSchedule();
}

void UDTServer::detach(UDTSocket* socket) {
    cancelStep(socket);
    m_peers.fastRemove(socket->hashKey(), &socket->m_mapLink);
}

// The server socket's one schedule follows the earliest step.
void UDTServer::armSchedule() {
    // schedule() leaves a pending schedule at its old time, so the old one has to go first.
    m_socket->cancelSchedule();
    Node* head = m_steps.readHead();
    if (head == nullptr) return;
    int64_t wait = head->owner->m_stepDue - m_looper->getJiffies();
    m_socket->schedule(wait > 0 ? (unsigned)wait : 0);
}

// Runs every step that is due. A step may delete its socket (it has left
// the list by then) or schedule it again.
void UDTServer::onSockSchedule() {
    int64_t now = m_looper->getJiffies();
    // A step may rearm itself with 0 ms and be due again at the same `now`. The bound lets the
    // loop end; armSchedule then sets a wait of 0 for whatever is left.
    for (int ran = 0; ran < 1000; ++ran) {
        Node* head = m_steps.readHead();
        if (head == nullptr || head->owner->m_stepDue > now) break;
        m_steps.remove(head);
        // Cleared before the call, so that scheduleStep inside the step is not refused as already
        // pending and a deletion does not unlink the node twice.
        head->owner->m_stepDue = 0;
        head->owner->onTimerStep();
    }
    armSchedule();
}
