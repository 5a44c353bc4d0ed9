/*
 * Holds the state of one pooled session. reset clears it and draws a fresh session id, bind then
 * attaches worker, socket and node, and startConnect needs both done, as it reads the node and
 * asks the worker for an id.
 */
#include "peer.h"

#include "livemessages.h"
#include "logger.h"
#include "ls.h"
#include "peernode.h"
#include "streamerworker.h"

Peer::Peer()
    : link(this),
      activeNode(this),
      m_sessionId(0),
      m_state(IDLE),
      m_node(nullptr),
      m_socket(nullptr),
      m_worker(nullptr),
      m_sent(0),
      m_acked(0),
      m_originalPort(0) {}

void Peer::reset() {
    m_state = IDLE;
    m_sessionId = random64();
    m_node = nullptr;
    m_sent = 0;
    m_acked = 0;
    m_originalPort = 0;
}

void Peer::bind(StreamerWorker* worker, PSocket* socket, PeerNode* n) {
    m_worker = worker;
    m_socket = socket;
    m_node = n;
    m_originalPort = n != nullptr ? n->addr.port : 0;
}

bool Peer::startConnect() {
    if (m_node == nullptr || !isSourceType(m_node->peerType)) return false;
    // The id from the worker replaces the random one that reset drew.
    m_sessionId = m_worker->getSessionId();
    m_state = CONNECTING;
    return true;
}

void Peer::onPacket(P2PPacket* packet) { (void)packet; }

void Peer::leave() {
    if (m_worker != nullptr) m_worker->putBackPeer(this, false);
}

void Peer::sendLeave() {}

void Peer::requestBlocks() {}

void Peer::cancelAllReq() {}
