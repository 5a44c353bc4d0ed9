// PeerChannel: a peer session's line to the other side. The host and
// address record it is bound to, the session id its messages carry, the
// port they go to, and when traffic last passed each way. It starts each
// message with the session's header and sends it.
//
// Engine thread only.
#ifndef TAVIK_PEERCHANNEL_H
#define TAVIK_PEERCHANNEL_H

#include <stdint.h>

class P2PPacket;
class PeerHost;
struct P2PHeader;
struct PeerNode;

class PeerChannel {
public:
    // Items shared by peer messages, in this order when present.
    static const uint16_t kFlagCount = 0x0008;  // u32 chunks received from the receiver
    static const uint16_t kFlagRange = 0x0004;  // window item
    static const uint16_t kFlagMap = 0x0002;    // block map item
    // Items of CONNECT, CONNECT OK and keepalive.
    static const uint16_t kFlagUpnpPort = 0x0001;   // UPnP CONNECT: own mapped port
    static const uint16_t kFlagTimeShift = 0x0010;  // CONNECT: u32 start point; CONNECT OK: 28-byte record
    static const uint16_t kFlagKeys = 0x0020;       // key request, or a relayed key list from a type-2 source
    static const uint16_t kFlagToken = 0x0040;      // time token (messages to sources)

    PeerChannel();
    // A new random session id; ports and times cleared. The binding stays.
    void reset();
    // Ties the channel to its host and address record (null to untie).
    void bind(PeerHost* host, PeerNode* node);

    PeerHost* host() const { return m_host; }
    PeerNode* node() const { return m_node; }
    uint64_t sessionId() const { return m_sessionId; }
    void setSessionId(uint64_t id) { m_sessionId = id; }
    // The port messages go to (also the record's port before a UPnP port
    // change).
    uint16_t targetPort() const { return m_targetPort; }
    void setTargetPort(uint16_t port) { m_targetPort = port; }
    uint16_t remoteUpnpPort() const { return m_remoteUpnpPort; }
    void setRemoteUpnpPort(uint16_t port) { m_remoteUpnpPort = port; }

    int64_t lastSend() const { return m_lastSend; }
    void setLastSend(int64_t t) { m_lastSend = t; }
    int64_t lastRecv() const { return m_lastRecv; }
    void setLastRecv(int64_t t) { m_lastRecv = t; }
    int64_t lastKeepAlive() const { return m_lastKeepAlive; }
    void setLastKeepAlive(int64_t t) { m_lastKeepAlive = t; }

    // Starts a message of `type` with no items yet.
    P2PHeader* begin(P2PPacket* p, int type);
    // Sends to the record's address at the target port.
    void send(P2PPacket* p);

private:
    PeerHost* m_host;
    PeerNode* m_node;
    uint64_t m_sessionId;
    uint16_t m_targetPort;
    uint16_t m_remoteUpnpPort;
    int64_t m_lastSend;
    int64_t m_lastRecv;
    int64_t m_lastKeepAlive;
};

#endif
