// UDTSocket: a small connection-oriented, ordered and acknowledged byte
// stream over UDP (the engine's own protocol). It connects to one peer,
// cuts what it is given into numbered DATA packets, keeps up to 10 of them
// queued and at most 5 on the wire, resends each until it is acknowledged,
// and delivers the peer's data in order. Events go to a UDTSocketEvent.
//
// Datagram (integers little-endian): type (1 byte: 0 CONNECT, 1 CONNECT OK,
// 2 DATA, 3 ACK, 4 DISCONNECT), conversation id (2), sequence number (2,
// DATA only), acknowledgement = the sender's last in-order received sequence
// (2, DATA and ACK), payload length (2), then the payload (DATA only, at
// most 1391 bytes).
//
// A client-mode socket owns its UDP socket. A server-mode socket is made by
// a UDTServer for one peer of the server's shared UDP socket.
//
// Engine thread only. A socket is used for one connection: its owner
// deletes it after an error, a close or the end of its transfer (also from
// inside a UDTSocketEvent slot).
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

    // Idle client sockets only: binds a non-blocking UDP socket to the
    // address (any when null) and port (0 = any). False in another state,
    // in server mode or when the socket cannot be bound.
    bool open(unsigned short port);
    bool open(const char* bindIp, unsigned short port);

    // Open sockets only (else false): sends CONNECT to `ip` (network order)
    // and `port` (host order), resent every 400 ms; onConnected or, after
    // 2000 ms without an answer, onError.
    bool connect(unsigned ip, unsigned short port);

    // Connected only (else -1). Queues up to `len` bytes as DATA packets in
    // the free send slots and transmits what is due. Returns the bytes
    // queued: fewer than `len` when the 10 slots fill up; the caller offers
    // the rest later.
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
