// UDTSocket: reliable byte stream to one peer over UDP, in the engine's own
// little format (the pause clip comes this way). At most 10 packets queued
// and 5 of them unacknowledged; the timer step in the .cpp resends. Events
// go to a UDTSocketEvent.
//
// Datagram, integers little-endian:
//   type        1  UDTPacketType below
//   conv. id    2
//   sequence    2  DATA only
//   ack         2  DATA and ACK: highest sequence received without a gap
//   length      2
//   payload        DATA only, up to 1391 bytes
//
// Client mode owns its UDP socket; a UDTServer makes server-mode sockets
// that share its socket, one per peer.
//
// Engine thread only. One connection per object: the owner deletes it once
// the connection is over (failed, closed, transfer done), possibly from
// inside a UDTSocketEvent slot.
#ifndef TAVIK_UDTSOCKET_H
#define TAVIK_UDTSOCKET_H

#include <stdint.h>

#include "hashmap.h"
#include "linklist.h"

class EventLooper;
class PSocket;
class UDTClientSocket;
class UDTServer;
class UDTSocketEvent;

enum UDTPacketType {
    UDT_CONNECT = 0,
    UDT_CONNECT_OK = 1,
    UDT_DATA = 2,
    UDT_ACK = 3,
    UDT_DISCONNECT = 4,
};

enum UDTState {
    UDT_IDLE = 0,
    UDT_OPEN = 1,
    UDT_CONNECTING = 2,
    UDT_CONNECTED = 3,
    UDT_CLOSED_BY_PEER = 4,
    UDT_CONNECT_FAILED = 5,
};

const int kUdtHeaderSize = 9;
const int kUdtMaxPayload = 1391;
const int kUdtMaxDatagram = 1500;  // read size of one datagram
const int kUdtSlotCount = 10;      // packets queued to send; packets held received
const int kUdtSendWindow = 5;      // packets on the wire
const int kUdtResendMs = 400;      // also the CONNECT interval
const int kUdtSendStepMs = 150;    // timer step while packets are queued
const int kUdtConnectExpiries = 5;

class UDTSocket {
public:
    // A client-mode socket with its own UDP socket on `looper`; idle.
    explicit UDTSocket(EventLooper* looper);
    // Says DISCONNECT (twice) when connecting or connected, then releases
    // the UDP socket (client mode) or leaves the server (server mode).
    ~UDTSocket();

    void setCallback(UDTSocketEvent* cb) { m_callback = cb; }

    // Idle client sockets only: binds a non-blocking UDP socket (null
    // address and port 0 mean any). False in another state, in server mode
    // or when the bind fails.
    bool open(unsigned short port);
    bool open(const char* bindIp, unsigned short port);

    // Open sockets only (else false): sends CONNECT to `ip` (network order)
    // and `port` (host order), resent every 400 ms; onConnected or, after
    // 2000 ms without an answer, onError.
    bool connect(unsigned ip, unsigned short port);

    // Connected only (else -1). Packs as much of `data` as the free send
    // slots hold and transmits what is due. Returns how much was taken; a
    // short count means the queue is full and the caller retries later.
    int send(const char* data, int len);
    // Connected only (else -1). Copies up to `size` readable bytes in order;
    // 0 when nothing is readable.
    int recv(char* buf, int size);

    // Read notifications (onDataIn). Turning them on announces bytes that
    // are already readable at the next timer step (at once).
    void setWantRead(bool on);

    int getState() const { return m_state; }
    unsigned getPeerIp() const { return m_peerIp; }
    unsigned short getPeerPort() const { return m_peerPort; }
    unsigned short getConversationId() const { return m_convId; }
    // The key of a server's peer map: the peer's address and port.
    _PeerAddress hashKey() const;
    // Bytes delivered in order and not yet read.
    int readableBytes() const { return m_readable; }
    // The local port of a client socket's UDP socket; 0 when none.
    unsigned short getLocalPort() const;

    // One datagram from the UDP socket. Taken only from the peer's address
    // and port, with this conversation id and exact length. False when an
    // event ran: the socket may be gone, touch nothing of it.
    bool onDatagram(const char* data, int len, unsigned ip, unsigned short port);
    // The timer step: CONNECT retries, resends, pending notifications.
    // False when an event ran (the socket may be gone).
    bool onTimerStep();

private:
    friend class UDTServer;
    friend struct UDTSocketProbe;  // tests: places the sequence numbers

    struct SendSlot {
        char packet[1400];  // header and payload
        int length;
        int64_t sentAt;  // jiffies of the last transmission; 0 = never sent
        char* data;      // the packet bytes
    };
    struct RecvSlot {
        char payload[1400];
        uint16_t length;
        uint16_t readBytes;
        uint16_t seq;
        bool filled;  // holds an unread or an out-of-order packet
    };

    // Server mode: a connected socket for the peer whose CONNECT the
    // server took, sending on the server's socket.
    UDTSocket(UDTServer* server, PSocket* sendSock, unsigned ip, unsigned short port, unsigned short convId);

    void init(EventLooper* looper);
    void sendPacket(int type, uint16_t seq, uint16_t ack);
    void sendDisconnectPkt();
    void armStep(unsigned ms);
    void cancelStep();
    int64_t now() const;

    bool onPacket(int type, uint16_t seq, uint16_t ack, const char* payload, int len);
    bool onData(uint16_t seq, uint16_t ack, const char* payload, int len);
    bool onAck(uint16_t ack);
    void transmit();
    void deliverInOrder();
    void dropEmptyReadSlots();
    bool hasDeliveredSlot() const;
    bool notifyDataIn();
    bool notifyCanWrite();

    bool m_clientMode;
    int m_state;
    unsigned m_peerIp;  // network order
    unsigned short m_peerPort;
    unsigned short m_convId;
    int m_connectTries;
    uint16_t m_nextSeq;
    uint16_t m_lastDelivered;
    bool m_wantRead;
    bool m_wantWrite;

    SendSlot m_sendSlots[kUdtSlotCount];
    int m_sendSlotCount;
    int m_sendEnd;
    int m_sendStart;
    int m_queued;

    RecvSlot m_recvSlots[kUdtSlotCount];
    int m_recvSlotCount;
    int m_readPos;
    int m_expectPos;
    int m_readable;

    LinkNode<UDTSocket> m_mapLink;   // server's peer map
    LinkNode<UDTSocket> m_stepLink;  // server's timer-step list
    int64_t m_stepDue;               // server mode: 0 = no step pending

    PSocket* m_sendSock;
    EventLooper* m_looper;
    UDTServer* m_server;
    UDTClientSocket* m_clientSock;
    UDTSocketEvent* m_callback;

    UDTSocket(const UDTSocket&) = delete;
    UDTSocket& operator=(const UDTSocket&) = delete;
};

#endif
