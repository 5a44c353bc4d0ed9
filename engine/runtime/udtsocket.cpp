#include "udtsocket.h"

#include <arpa/inet.h>
#include <string.h>
#include <sys/socket.h>

#include "byteorder.h"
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

namespace {

struct UdtHeader {
    int type;
    uint16_t conv;
    uint16_t seq;
    uint16_t ack;
    uint16_t length;
};

void putHeader(char* p, int type, uint16_t conv, uint16_t seq, uint16_t ack, uint16_t length) {
    p[0] = (char)type;
    putLe16(p + 1, conv);
    putLe16(p + 3, seq);
    putLe16(p + 5, ack);
    putLe16(p + 7, length);
}

UdtHeader getHeader(const char* p) {
    UdtHeader h;
    h.type = (unsigned char)p[0];
    h.conv = getLe16(p + 1);
    h.seq = getLe16(p + 3);
    h.ack = getLe16(p + 5);
    h.length = getLe16(p + 7);
    return h;
}

}  // namespace

UDTSocket::UDTSocket(EventLooper* looper)
    : m_mapLink(this), m_stepLink(this) {
    init(looper);
    m_clientSock = new UDTClientSocket(looper, this);
    m_sendSock = m_clientSock;
}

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
    m_nextSeq = 1;
    m_lastDelivered = 0;
    m_wantRead = false;
    m_wantWrite = false;
    memset(m_sendSlots, 0, sizeof(m_sendSlots));
    for (int i = 0; i < kUdtSlotCount; ++i) m_sendSlots[i].data = m_sendSlots[i].packet;
    m_sendSlotCount = kUdtSlotCount;
    m_sendEnd = 0;
    m_sendStart = 0;
    m_queued = 0;
    memset(m_recvSlots, 0, sizeof(m_recvSlots));
    m_recvSlotCount = kUdtSlotCount;
    m_readPos = 0;
    m_expectPos = 0;
    m_readable = 0;
    m_stepDue = 0;
    m_sendSock = nullptr;
    m_looper = looper;
    m_server = nullptr;
    m_clientSock = nullptr;
    m_callback = nullptr;
}

UDTSocket::~UDTSocket() {
    if (m_state == UDT_CONNECTING || m_state == UDT_CONNECTED) {
        sendDisconnectPkt();
        sendDisconnectPkt();
    }
    m_state = UDT_IDLE;
    m_queued = 0;
    m_readable = 0;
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
    putHeader(p, type, m_convId, seq, ack, 0);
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
    if (m_queued == 0) armStep(kUdtSendStepMs);
    int queuedBytes = 0;
    while (queuedBytes < len && m_queued < m_sendSlotCount) {
        int n = len - queuedBytes;
        if (n > kUdtMaxPayload) n = kUdtMaxPayload;
        SendSlot& s = m_sendSlots[m_sendEnd];
        putHeader(s.packet, UDT_DATA, m_convId, m_nextSeq, m_lastDelivered, (uint16_t)n);
        memcpy(s.packet + kUdtHeaderSize, data + queuedBytes, n);
        s.length = kUdtHeaderSize + n;
        s.sentAt = 0;
        m_nextSeq++;
        m_sendEnd = (m_sendEnd + 1) % m_sendSlotCount;
        m_queued++;
        queuedBytes += n;
    }
    transmit();
    return queuedBytes;
}

// Sends the oldest unacknowledged packets, at most the window, that were
// never sent or not for the resend interval.
void UDTSocket::transmit() {
    if (m_sendSock == nullptr) return;
    int n = m_queued < kUdtSendWindow ? m_queued : kUdtSendWindow;
    int64_t t = now();
    for (int i = 0; i < n; ++i) {
        SendSlot& s = m_sendSlots[(m_sendStart + i) % m_sendSlotCount];
        if (s.sentAt != 0 && t - s.sentAt < kUdtResendMs) continue;
        putLe16(s.data + 5, m_lastDelivered);
        s.sentAt = t > 0 ? t : 1;  // 0 means never sent
        m_sendSock->write2(s.data, s.length, m_peerIp, m_peerPort);
    }
}

// An acknowledgement frees the packets up to the one it names, but only
// when that packet is queued and was sent: a stray, repeated or future
// number (the peer cannot have received what was never sent) changes
// nothing. Returns false when an event ran.
bool UDTSocket::onAck(uint16_t ack) {
    if (m_queued == 0) return true;
    uint16_t oldest = getLe16(m_sendSlots[m_sendStart].data + 3);
    int d = (uint16_t)(ack - oldest);
    int window = m_queued < kUdtSendWindow ? m_queued : kUdtSendWindow;
    if (d >= window) return true;
    if (m_sendSlots[(m_sendStart + d) % m_sendSlotCount].sentAt == 0) return true;
    for (int i = 0; i <= d; ++i) {
        m_sendSlots[m_sendStart].sentAt = 0;
        m_sendSlots[m_sendStart].length = 0;
        m_sendStart = (m_sendStart + 1) % m_sendSlotCount;
        m_queued--;
    }
    if (!notifyCanWrite()) return false;
    transmit();
    return true;
}

bool UDTSocket::onDatagram(const char* data, int len, unsigned ip, unsigned short port) {
    if (ip != m_peerIp || port != m_peerPort) return true;
    if (len < kUdtHeaderSize) return true;
    UdtHeader h = getHeader(data);
    if (h.conv != m_convId) return true;
    if (len != kUdtHeaderSize + h.length) return true;
    return onPacket(h.type, h.seq, h.ack, data + kUdtHeaderSize, h.length);
}

bool UDTSocket::onPacket(int type, uint16_t seq, uint16_t ack, const char* payload, int len) {
    if (m_state == UDT_CONNECTING) {
        if (type != UDT_CONNECT_OK) return true;
        m_state = UDT_CONNECTED;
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
    if (len > kUdtMaxPayload) return true;
    if (!onAck(ack)) return false;
    int k = (uint16_t)(seq - m_lastDelivered);
    if (k == 0 || k > m_recvSlotCount) {
        // Delivered already or beyond what we hold: tell the peer where we are.
        sendPacket(UDT_ACK, 0, m_lastDelivered);
        return true;
    }
    RecvSlot& slot = m_recvSlots[(m_expectPos + k - 1) % m_recvSlotCount];
    if (!slot.filled) {
        memcpy(slot.payload, payload, len);
        slot.length = (uint16_t)len;
        slot.readBytes = 0;
        slot.seq = seq;
        slot.filled = true;
    }
    if (k > 1) return true;
    deliverInOrder();
    sendPacket(UDT_ACK, 0, m_lastDelivered);
    return notifyDataIn();
}

// Delivers the run of consecutive packets from the next expected slot. A
// filled slot there holds either the next packet or, when the ring is full
// of unread data, an unread one (whose sequence is not the next).
void UDTSocket::deliverInOrder() {
    for (;;) {
        RecvSlot& slot = m_recvSlots[m_expectPos];
        if (!slot.filled || slot.seq != (uint16_t)(m_lastDelivered + 1)) break;
        m_lastDelivered = slot.seq;
        m_readable += slot.length;
        m_expectPos = (m_expectPos + 1) % m_recvSlotCount;
    }
    dropEmptyReadSlots();
}

// Slots from the read position to the next expected one hold delivered
// data; when both positions meet, the ring is either empty or full.
bool UDTSocket::hasDeliveredSlot() const {
    return m_readPos != m_expectPos || m_recvSlots[m_readPos].filled;
}

// A delivered slot with nothing left to read (an empty DATA payload) would
// otherwise hold its place until the next read.
void UDTSocket::dropEmptyReadSlots() {
    while (hasDeliveredSlot()) {
        RecvSlot& slot = m_recvSlots[m_readPos];
        if (slot.readBytes < slot.length) break;
        slot.filled = false;
        slot.length = 0;
        slot.readBytes = 0;
        m_readPos = (m_readPos + 1) % m_recvSlotCount;
    }
}

int UDTSocket::recv(char* buf, int size) {
    if (m_state != UDT_CONNECTED) return -1;
    if (buf == nullptr || size <= 0) return 0;
    int copied = 0;
    while (copied < size && m_readable > 0 && hasDeliveredSlot()) {
        RecvSlot& slot = m_recvSlots[m_readPos];
        int n = slot.length - slot.readBytes;
        if (n > size - copied) n = size - copied;
        memcpy(buf + copied, slot.payload + slot.readBytes, n);
        slot.readBytes = (uint16_t)(slot.readBytes + n);
        copied += n;
        m_readable -= n;
        dropEmptyReadSlots();
    }
    return copied;
}

void UDTSocket::setWantRead(bool on) {
    if (m_wantRead == on) return;
    m_wantRead = on;
    if (on) armStep(0);
}

// Calls onDataIn while it is wanted, bytes are readable and the previous
// call read some (a receiver that reads nothing would otherwise be called
// forever). False when the receiver stopped: the socket may be gone.
bool UDTSocket::notifyDataIn() {
    while (m_wantRead && m_readable > 0 && m_callback != nullptr) {
        int before = m_readable;
        if (!m_callback->onDataIn()) return false;
        if (m_readable >= before) break;
    }
    return true;
}

bool UDTSocket::notifyCanWrite() {
    while (m_wantWrite && m_queued < m_sendSlotCount && m_callback != nullptr) {
        int before = m_queued;
        if (!m_callback->onCanWrite()) return false;
        if (m_queued <= before) break;
    }
    return true;
}

bool UDTSocket::onTimerStep() {
    if (m_state == UDT_CONNECTING) {
        m_connectTries++;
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
    if (m_queued > 0) armStep(kUdtSendStepMs);
    if (!notifyDataIn()) return false;
    return notifyCanWrite();
}
