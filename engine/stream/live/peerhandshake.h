// PeerHandshake: how a peer session gets connected. It holds the session's
// state (Peer::State), applies the pair rules on the NAT types of both
// sides, and sends the opening message: CONNECT to a source or a reachable
// peer, UPnP CONNECT to a peer with a mapped port, or a punch request
// relayed by the tracker to one behind a restricted NAT, CONNECT
// following once the tracker has passed it on. Unanswered, the opening is
// sent again every 290 ms, nine times at most.
//
// Engine thread only.
#ifndef TAVIK_PEERHANDSHAKE_H
#define TAVIK_PEERHANDSHAKE_H

#include <stdint.h>

class P2PPacket;
class PeerChannel;
struct P2PHeader;

class PeerHandshake {
public:
    PeerHandshake();
    void reset();

    int state() const { return m_state; }
    void setState(int state) { m_state = state; }

    // Applies the pair rules and sends the first message; false, with
    // nothing sent, when the pair may not connect.
    bool start(PeerChannel& channel);
    void sendConnect(PeerChannel& channel);
    // The tick while connecting: resends when due; false once the resends
    // are spent (the state is then FAILED).
    bool retry(PeerChannel& channel, int64_t now);
    // Accepts the other side's opening with our block map.
    void sendConnectOk(PeerChannel& channel, int type);

private:
    bool pairAllowed(const PeerChannel& channel) const;
    void sendSourceConnect(PeerChannel& channel, P2PPacket* p, P2PHeader* h);
    void sendPeerConnect(PeerChannel& channel, P2PPacket* p, P2PHeader* h);
    void sendPunchReq(PeerChannel& channel);

    int m_state;
    int8_t m_resends;
};

#endif
