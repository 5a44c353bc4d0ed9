/*
 * Opens a session and repeats the opening until the state changes or the resends run out. start
 * checks the pair, fixes session id and port, and goes through sendConnect; retry later calls the
 * same function, which picks the message from the remote peer type and the current state. The
 * channel carries the last-send time that spaces the attempts, so it must be bound before any of
 * this runs.
 */
#include "peerhandshake.h"

#include <string.h>

#include "byteorder.h"
#include "chunkwindow.h"
#include "livemessages.h"
#include "logger.h"
#include "ls.h"
#include "p2ppacket.h"
#include "peer.h"
#include "peerchannel.h"
#include "peerhost.h"
#include "peernode.h"

namespace {

// One opening plus nine resends makes ten attempts. With the first at 0 ms, the last goes out at
// 2610 ms at the earliest, and the session fails no sooner than 2900 ms.
const int kConnectRetryMs = 290;
const int kConnectResends = 9;

}  // namespace

PeerHandshake::PeerHandshake() : m_state(Peer::IDLE), m_resends(0) {}

void PeerHandshake::reset() {
    m_state = Peer::IDLE;
    m_resends = 0;
}

// Pair rules: a symmetric NAT reaches nobody behind a symmetric NAT, and
// reaches ordinary peers only when they are open, restricted-cone or mapped;
// behind a port-restricted or symmetric NAT a UPnP peer needs an own mapping.
bool PeerHandshake::pairAllowed(const PeerChannel& channel) const {
    PeerHost* host = channel.host();
    int own = host->getPeerType();
    int t = channel.node()->peerType;
    // Tested before the own type is looked at, so a symmetric remote is refused whatever NAT we
    // are behind.
    if (t == PEER_SYMMETRIC) return false;
    if (own == PEER_SYMMETRIC && !(isSourceType(t) || t == PEER_FULL_CONE || t == PEER_RESTRICTED_CONE ||
                                   t == PEER_UPNP))
        return false;
    if ((own == PEER_PORT_RESTRICTED_CONE || own == PEER_SYMMETRIC) && t == PEER_UPNP &&
        host->getExtUpnpPort() == 0)
        return false;
    return true;
}

bool PeerHandshake::start(PeerChannel& channel) {
    if (!pairAllowed(channel)) return false;
    PeerNode* node = channel.node();
    // Sources are addressed with the tracker session id, which replaces the random one from reset.
    // This must precede sendConnect, because begin copies the id into the header.
    if (isSourceType(node->peerType)) channel.setSessionId(channel.host()->getSessionId());
    m_state = Peer::CONNECTING;
    channel.setTargetPort(node->addr.port);
    LOGD("connect2 %s:%d %x %d", int2addr(node->addr.ip), node->addr.port, (unsigned)(uintptr_t)node,
         node->peerType);
    sendConnect(channel);
    return true;
}

void PeerHandshake::sendSourceConnect(PeerChannel& channel, P2PPacket* p, P2PHeader* h) {
    PeerHost* host = channel.host();
    // Items are appended in wire order, and an item that cannot be added abandons the whole
    // message rather than sending it incomplete.
    if (!host->addIdentityBlock(p, h) || !host->addTimeToken(p, h)) return;
    int shiftPts = host->getShiftPts();
    if (channel.node()->peerType == PEER_SOURCE_2 && host->isTimeShift() && shiftPts != 0) {
        char* item = p->addBuf(4);
        if (item == nullptr) return;
        h->flags |= PeerChannel::kFlagTimeShift;
        putLe32(item, (uint32_t)shiftPts);
    }
    channel.send(p);
}

void PeerHandshake::sendPeerConnect(PeerChannel& channel, P2PPacket* p, P2PHeader* h) {
    // The type byte has no flag of its own: it always follows the version that sendConnect has
    // already written, ahead of the flagged map.
    char* type = p->addBuf(1);
    if (type == nullptr) return;
    *type = (char)channel.host()->getPeerType();
    if (!channel.host()->chunkWindow().writeBlockMap(p)) return;
    h->flags |= PeerChannel::kFlagMap;
    channel.send(p);
}

void PeerHandshake::sendPunchReq(PeerChannel& channel) {
    PeerNode* node = channel.node();
    P2PPacket p;
    channel.begin(&p, MSG_PUNCH);
    char* item = p.addVersion();
    char* addr = p.addBuf(7);
    if (item == nullptr || addr == nullptr) return;
    memcpy(addr, &node->addr.ip, 4);  // network order
    // The port is stored low byte first: 8080 (0x1F90) goes out as 90 1F, between the four address
    // bytes and our own type.
    putLe16(addr + 4, node->addr.port);
    addr[6] = (char)channel.host()->getPeerType();
    channel.host()->send2Tracker(&p);
}

void PeerHandshake::sendConnect(PeerChannel& channel) {
    PeerHost* host = channel.host();
    int t = channel.node()->peerType;
    int64_t now = host->peerClock();
    P2PPacket p;
    if (t == PEER_UPNP) {
        P2PHeader* h = channel.begin(&p, MSG_UPNP_CONNECT);
        char* type = nullptr;
        if (p.addVersion() != nullptr) type = p.addBuf(1);
        if (type == nullptr) return;
        *type = (char)host->getPeerType();
        uint16_t mapped = host->getExtUpnpPort();
        if (mapped != 0) {
            char* port = p.addBuf(2);
            if (port == nullptr) return;
            putLe16(port, mapped);
            h->flags |= PeerChannel::kFlagUpnpPort;
        }
        if (!host->chunkWindow().writeBlockMap(&p)) return;
        channel.send(&p);
        channel.setLastSend(now);
        return;
    }
    // Sources and full-cone peers get CONNECT at once. Other non-UPnP peers reach this branch only
    // after a punch request has moved the state to PUNCH_REQUESTED.
    if (isSourceType(t) || t == PEER_FULL_CONE || m_state == Peer::PUNCH_REQUESTED) {
        P2PHeader* h = channel.begin(&p, MSG_CONNECT);
        if (p.addVersion() == nullptr) return;
        if (isSourceType(t)) sendSourceConnect(channel, &p, h);
        else sendPeerConnect(channel, &p, h);
        channel.setLastSend(now);
        // Stepping back to CONNECTING makes the next unanswered resend ask for a punch again, so
        // if nothing else intervenes the ten attempts alternate between five punch requests and
        // five CONNECTs.
        if (m_state == Peer::PUNCH_REQUESTED) m_state = Peer::CONNECTING;
        return;
    }
    if (m_state == Peer::CONNECTING) {
        // Behind a restricted NAT the other side must first send towards
        // us: the tracker relays our request, and CONNECT follows.
        sendPunchReq(channel);
        channel.setLastSend(now);
        m_state = Peer::PUNCH_REQUESTED;
    }
}

// Returning true means the session is still trying, whether or not a resend was due on this tick.
bool PeerHandshake::retry(PeerChannel& channel, int64_t now) {
    if (now - channel.lastSend() < kConnectRetryMs) return true;
    if (m_resends >= kConnectResends) {
        m_state = Peer::FAILED;
        LOGD("peer connect to");
        return false;
    }
    m_resends++;
    sendConnect(channel);
    return true;
}

// Sends the reply only; the session state and the last-send time stay as they are.
void PeerHandshake::sendConnectOk(PeerChannel& channel, int type) {
    P2PPacket p;
    P2PHeader* h = channel.begin(&p, type);
    if (!channel.host()->chunkWindow().writeBlockMap(&p)) return;
    h->flags |= PeerChannel::kFlagMap;
    channel.send(&p);
}
