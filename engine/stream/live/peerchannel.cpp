/*
 * Stamps each message begun here with the bound host's stream id and the session id, and sends it
 * through that host to the bound node's address. Binding must come first, and a reset clears the
 * target port, so it has to be set again before sending.
 */
#include "peerchannel.h"

#include "livemessages.h"
#include "ls.h"
#include "p2ppacket.h"
#include "peerhost.h"
#include "peernode.h"

// No random id here: the session's reset draws it, once per use.
PeerChannel::PeerChannel()
    : m_host(nullptr),
      m_node(nullptr),
      m_sessionId(0),
      m_targetPort(0),
      m_remoteUpnpPort(0),
      m_lastSend(0),
      m_lastRecv(0),
      m_lastKeepAlive(0) {}

void PeerChannel::reset() {
    m_sessionId = random64();
    m_lastSend = m_lastKeepAlive = m_lastRecv = 0;
    m_remoteUpnpPort = 0;
    m_targetPort = 0;
}

void PeerChannel::bind(PeerHost* host, PeerNode* node) {
    m_host = host;
    m_node = node;
}

P2PHeader* PeerChannel::begin(P2PPacket* p, int type) {
    P2PHeader* h = p->beginWrite();
    h->type = (uint8_t)type;
    h->flags = 0;
    h->streamId = m_host->getStreamId();
    h->sessionId = m_sessionId;
    return h;
}

// Leaves the last-send time alone; a caller that paces itself by it, as PeerHandshake::sendConnect
// does, sets it.
void PeerChannel::send(P2PPacket* p) { m_host->sendDatagram(p, m_node->addr.ip, m_targetPort); }
