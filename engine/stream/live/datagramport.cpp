#include "datagramport.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "logger.h"
#include "loglimiter.h"
#include "ls.h"

namespace {

// Whether a datagram socket can be bound to `port` now (a quiet probe; the
// socket base logs every failed bind).
bool udpPortFree(unsigned short port) {
    int fd = ls_sock_create(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    bool ok = ls_sock_bind(fd, (struct sockaddr*)&a, sizeof(a)) == 0;
    ls_sock_close(fd);
    return ok;
}

}  // namespace

bool DatagramPort::open() {
    // A busy port is no reason to stay dead: after a few random ports of
    // the range, the rest of the range is tried in turn.
    unsigned first = random32() % kUdpPortRange;
    for (int i = 0; i < kUdpPortRange + kUdpPortTries; ++i) {
        unsigned offset = i < kUdpPortTries ? (i == 0 ? first : random32() % kUdpPortRange)
                                            : (first + i - kUdpPortTries + 1) % kUdpPortRange;
        unsigned short port = (unsigned short)(kUdpPortBase + offset);
        if (!udpPortFree(port) || !m_socket.createAny(SOCK_DGRAM, port, false)) continue;
        m_socket.setNonBlocking();
        m_socket.setSelfEvt(false);
        m_socket.setName("udp:client");
        if (!m_socket.addEvent(PSocket::EVENT_READ)) {
            m_socket.close();
            return false;
        }
        if (i > 0) LOGW("udp port %d busy, using %d", kUdpPortBase + (int)first, port);
        return true;
    }
    return false;
}

int DatagramPort::readBatch() {
    char* bufs[kReadBatch];
    for (int i = 0; i < kReadBatch; ++i) {
        m_rxPackets[i].reset();
        bufs[i] = m_rxPackets[i].data();
    }
    return m_socket.readFromMany(bufs, PacketBuffer::kBufSize, kReadBatch, m_rxLens, m_rxIps, m_rxPorts);
}

P2PPacket* DatagramPort::received(int i, uint32_t* ip, uint16_t* port) {
    P2PPacket& packet = m_rxPackets[i];
    m_datagramsIn++;
    if (!packet.setDataLen(m_rxLens[i]) || !packet.isValid()) {
        LOGD_LIMITED("err packet");
        return nullptr;
    }
    *ip = m_rxIps[i];
    *port = (uint16_t)m_rxPorts[i];
    return &packet;
}

void DatagramPort::send(P2PPacket* packet, uint32_t ip, uint16_t port) {
    if (!m_batching) {
        m_socket.write2(packet->data(), packet->size(), ip, port);
        return;
    }
    if (m_txCount == kSendBatch) flush();
    memcpy(m_txBufs[m_txCount], packet->data(), (size_t)packet->size());
    m_txLens[m_txCount] = packet->size();
    m_txIps[m_txCount] = ip;
    m_txPorts[m_txCount] = port;
    m_txCount++;
}

// What the kernel does not take (a full send buffer) is lost, as a single
// send would be.
void DatagramPort::flush() {
    if (m_txCount == 0) return;
    const char* bufs[kSendBatch];
    for (int i = 0; i < m_txCount; ++i) bufs[i] = m_txBufs[i];
    m_socket.writeToMany(bufs, m_txLens, m_txCount, m_txIps, m_txPorts);
    m_txCount = 0;
}

void DatagramPort::endBatch() {
    flush();
    m_batching = false;
}
