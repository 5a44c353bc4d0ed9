/*
 * Runs one reliable connection over UDP, with m_state deciding what each call and packet may do.
 * Incoming datagrams are filtered by onDatagram and sorted by onPacket: acknowledgements go to
 * m_send, payloads to m_recv, and the callback hears of the result. Outgoing bytes are queued in
 * m_send and leave through transmit, which send, acknowledgements and the timer step call. armStep
 * and cancelStep hide whether that step is the client socket's schedule or an entry in the
 * server's list. A false return passed up through the handlers means the object may be gone, so no
 * member may be touched after it.
 */
#include "udtsocket.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "eventlooper.h"
#include "logger.h"
#include "ls.h"
#include "psocket.h"
#include "udtserver.h"
#include "udtsocketevent.h"

// Owned by a client-mode UDTSocket: passes each datagram, and the schedule
// that drives its timer step, up to the owner.
class UDTClientSocket : public PSocket {
public:
    UDTClientSocket(EventLooper* looper, UDTSocket* owner) : PSocket(looper), m_owner(owner) {}

    // Reads until nothing is waiting (true) or a read fails (false). Stops
    // with false once a datagram produced an event: the owner, and this
    // socket with it, may be gone.
    bool onSockRead() override {
        char buf[kUdtMaxDatagram];
        for (;;) {
            unsigned ip = 0;
            unsigned short port = 0;
            int n = readFrom(buf, sizeof(buf), ip, port);
            if (n < 0) return false;
            if (n == 0) return true;
            if (!m_owner->onDatagram(buf, n, ip, port)) return false;
        }
    }

    void onSockSchedule() override { m_owner->onTimerStep(); }

private:
    UDTSocket* m_owner;
};

UDTSocket::UDTSocket(EventLooper* looper)
    : m_mapLink(this), m_stepLink(this) {
    init(looper);
    m_clientSock = new UDTClientSocket(looper, this);
    m_sendSock = m_clientSock;
}

// Starts out connected, since the peer's CONNECT has already been taken. No timer step is armed
// until send or setWantRead needs one.
UDTSocket::UDTSocket(UDTServer* server, PSocket* sendSock, unsigned ip, unsigned short port, unsigned short convId)
    : m_mapLink(this), m_stepLink(this) {
    init(server->getLooper());
    m_clientMode = false;
    m_server = server;
    m_sendSock = sendSock;
    m_peerIp = ip;
    m_peerPort = port;
    m_convId = convId;
    m_state = UDT_CONNECTED;
}

void UDTSocket::init(EventLooper* looper) {
    m_clientMode = true;
    m_state = UDT_IDLE;
    m_peerIp = 0;
    m_peerPort = 0;
    m_convId = 0;
    m_connectTries = 0;
    m_wantRead = false;
    m_wantWrite = false;
    m_stepDue = 0;
    m_sendSock = nullptr;
    m_looper = looper;
    m_server = nullptr;
    m_clientSock = nullptr;
    m_callback = nullptr;
}

UDTSocket::~UDTSocket() {
    // Nothing acknowledges or resends a DISCONNECT, so the second copy covers the loss of one.
    // Both must leave before the client socket, which is also m_sendSock, is deleted below.
    if (m_state == UDT_CONNECTING || m_state == UDT_CONNECTED) {
        sendDisconnectPkt();
        sendDisconnectPkt();
    }
    m_state = UDT_IDLE;
    if (m_server != nullptr) m_server->detach(this);
    if (m_clientSock != nullptr) {
        m_clientSock->close();
        delete m_clientSock;
        m_clientSock = nullptr;
    }
}

int64_t UDTSocket::now() const { return m_looper->getJiffies(); }

_PeerAddress UDTSocket::hashKey() const {
    _PeerAddress a;
    a.ip = m_peerIp;
    a.port = htons(m_peerPort);
    return a;
}

unsigned short UDTSocket::getLocalPort() const {
    return m_clientSock != nullptr ? m_clientSock->getLocalPort() : 0;
}

bool UDTSocket::open(unsigned short port) { return open(nullptr, port); }

bool UDTSocket::open(const char* bindIp, unsigned short port) {
    if (!m_clientMode || m_state != UDT_IDLE) return false;
    if (!m_clientSock->create(SOCK_DGRAM, bindIp, port, false, 0)) return false;
    m_clientSock->setSelfEvt(true);
    if (!m_clientSock->setNonBlocking() || !m_clientSock->addEvent(1)) {
        m_clientSock->close();
        return false;
    }
    m_state = UDT_OPEN;
    return true;
}

bool UDTSocket::connect(unsigned ip, unsigned short port) {
    if (m_state != UDT_OPEN) return false;
    m_peerIp = ip;
    m_peerPort = port;
    // A fresh random id lets onDatagram drop late packets of an earlier conversation between the
    // same two addresses, unless both happened to draw the same number.
    m_convId = (unsigned short)(random32() & 0xffff);
    m_connectTries = 0;
    sendPacket(UDT_CONNECT, 0, 0);
    m_state = UDT_CONNECTING;
    armStep(kUdtResendMs);
    return true;
}

void UDTSocket::sendPacket(int type, uint16_t seq, uint16_t ack) {
    if (m_sendSock == nullptr) return;  // the server went first
    char p[kUdtHeaderSize];
    putUdtHeader(p, type, m_convId, seq, ack, 0);
    m_sendSock->write2(p, sizeof(p), m_peerIp, m_peerPort);
}

void UDTSocket::sendDisconnectPkt() {
    LOGD("%s", "");
    sendPacket(UDT_DISCONNECT, 0, 0);
}

// Like a socket schedule, a step already pending is left as it is.
void UDTSocket::armStep(unsigned ms) {
    if (m_clientSock != nullptr) m_clientSock->schedule(ms);
    else if (m_server != nullptr) m_server->scheduleStep(this, ms);
}

void UDTSocket::cancelStep() {
    if (m_clientSock != nullptr) m_clientSock->cancelSchedule();
    else if (m_server != nullptr) m_server->cancelStep(this);
}

int UDTSocket::send(const char* data, int len) {
    if (m_state != UDT_CONNECTED) return -1;
    if (data == nullptr || len <= 0) return 0;
    // Only an empty queue needs arming here: as long as packets are queued, onTimerStep rearms
    // itself.
    if (m_send.queued() == 0) armStep(kUdtSendStepMs);
    int queuedBytes = m_send.queue(data, len, m_convId, m_recv.lastDelivered());
    transmit();
    return queuedBytes;
}

// Sends what the send window says is due (new packets, resends).
void UDTSocket::transmit() {
    if (m_sendSock == nullptr) return;
    const UDTSendWindow::Slot* due[kUdtSendWindow];
    int n = m_send.takeDue(now(), m_recv.lastDelivered(), due);
    for (int i = 0; i < n; ++i) m_sendSock->write2(due[i]->data, due[i]->length, m_peerIp, m_peerPort);
}

// Returns false when an event ran.
bool UDTSocket::onAck(uint16_t ack) {
    // Freed packets let later ones into the window, so transmit sends them now instead of at the
    // next step. With 1 to 10 queued and 1 to 5 just sent, an ack of 3 frees three packets and
    // puts 6, 7 and 8 on the wire.
    if (m_send.acknowledge(ack) == 0) return true;
    if (!notifyCanWrite()) return false;
    transmit();
    return true;
}

bool UDTSocket::onDatagram(const char* data, int len, unsigned ip, unsigned short port) {
    if (ip != m_peerIp || port != m_peerPort) return true;
    if (len < kUdtHeaderSize) return true;
    UdtHeader h = readUdtHeader(data);
    if (h.conv != m_convId) return true;
    // The datagram must be exactly as long as its header claims, so the payload length passed on
    // never runs past the bytes received.
    if (len != kUdtHeaderSize + h.length) return true;
    return onPacket(h.type, h.seq, h.ack, data + kUdtHeaderSize, h.length);
}

bool UDTSocket::onPacket(int type, uint16_t seq, uint16_t ack, const char* payload, int len) {
    if (m_state == UDT_CONNECTING) {
        // DATA that overtakes the CONNECT OK is dropped here without an acknowledgement, so the
        // peer sends it again.
        if (type != UDT_CONNECT_OK) return true;
        m_state = UDT_CONNECTED;
        // The pending CONNECT retry has to go before the callback runs: a send() from onConnected
        // arms its own step, which would be ignored while the retry was pending.
        cancelStep();
        if (m_callback != nullptr) {
            m_callback->onConnected();
            return false;
        }
        return true;
    }
    if (m_state != UDT_CONNECTED) return true;
    switch (type) {
    case UDT_DATA:
        return onData(seq, ack, payload, len);
    case UDT_ACK:
        return onAck(ack);
    case UDT_DISCONNECT:
        // Leaving the connected state also keeps the destructor from answering with DISCONNECT
        // packets of its own.
        m_state = UDT_CLOSED_BY_PEER;
        cancelStep();
        if (m_callback != nullptr) {
            m_callback->onClosed();
            return false;
        }
        return true;
    default:
        return true;
    }
}

bool UDTSocket::onData(uint16_t seq, uint16_t ack, const char* payload, int len) {
    // store() takes at most kUdtMaxPayload bytes, the limit that keeps its copy inside a slot.
    if (len > kUdtMaxPayload) return true;
    // The acknowledgement riding on the packet is handled first. If its event stops the handler,
    // the payload is neither stored nor acknowledged, and the peer sends it again.
    if (!onAck(ack)) return false;
    switch (m_recv.store(seq, payload, len)) {
    case UDTRecvWindow::STORED_OUTSIDE:
        // Delivered already or beyond what we hold: tell the peer where we are.
        sendPacket(UDT_ACK, 0, m_recv.lastDelivered());
        return true;
    // No ACK is sent for a packet behind a gap: lastDelivered has not moved, and the peer's resend
    // fills the gap.
    case UDTRecvWindow::STORED_AHEAD:
        return true;
    case UDTRecvWindow::STORED_NEXT:
        break;
    }
    // Sent before notifyDataIn, because the receiver may delete the socket. One ACK covers the
    // whole run: with 4 and 5 already held, the arrival of 3 is answered with 5.
    sendPacket(UDT_ACK, 0, m_recv.lastDelivered());
    return notifyDataIn();
}

int UDTSocket::recv(char* buf, int size) {
    if (m_state != UDT_CONNECTED) return -1;
    if (buf == nullptr || size <= 0) return 0;
    return m_recv.read(buf, size);
}

void UDTSocket::setWantRead(bool on) {
    if (m_wantRead == on) return;
    m_wantRead = on;
    // The step runs from the event loop, so onDataIn is not called from inside setWantRead.
    if (on) armStep(0);
}

// Calls onDataIn while it is wanted, bytes are readable and the previous
// call read some (a receiver that reads nothing would otherwise be called
// forever). False when the receiver stopped: the socket may be gone.
bool UDTSocket::notifyDataIn() {
    while (m_wantRead && m_recv.readable() > 0 && m_callback != nullptr) {
        int before = m_recv.readable();
        if (!m_callback->onDataIn()) return false;
        if (m_recv.readable() >= before) break;
    }
    return true;
}

bool UDTSocket::notifyCanWrite() {
    while (m_wantWrite && m_send.hasRoom() && m_callback != nullptr) {
        int before = m_send.queued();
        if (!m_callback->onCanWrite()) return false;
        if (m_send.queued() <= before) break;
    }
    return true;
}

bool UDTSocket::onTimerStep() {
    if (m_state == UDT_CONNECTING) {
        m_connectTries++;
        // connect() sent the first CONNECT itself. At 400 ms a step and a limit of 2000 ms, the
        // retries leave at 400, 800, 1200 and 1600, and the fifth expiry gives up.
        if (m_connectTries >= kUdtConnectExpiries) {
            m_state = UDT_CONNECT_FAILED;
            if (m_callback != nullptr) {
                m_callback->onError();
                return false;
            }
            return true;
        }
        sendPacket(UDT_CONNECT, 0, 0);
        armStep(kUdtResendMs);
        return true;
    }
    if (m_state != UDT_CONNECTED) return true;
    transmit();
    // Armed before the notifications, since either of them may end with the socket deleted.
    if (m_send.queued() > 0) armStep(kUdtSendStepMs);
    if (!notifyDataIn()) return false;
    return notifyCanWrite();
}
