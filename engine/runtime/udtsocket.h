// UDTSocket: reliable byte stream to one peer over UDP, in the engine's own
// little format (udtmessages.h; the pause clip comes this way). The socket
// runs the connection (CONNECT, the timer step, DISCONNECT) and the events;
// its UDTSendWindow keeps up to 10 packets queued and 5 unacknowledged,
// resent on the timer step, and its UDTRecvWindow puts what arrives in
// order. Events go to a UDTSocketEvent.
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
#include "udtmessages.h"
#include "udtrecvwindow.h"
#include "udtsendwindow.h"

class EventLooper;
class PSocket;
class UDTClientSocket;
class UDTServer;
class UDTSocketEvent;

enum UDTState {
    UDT_IDLE = 0,
    UDT_OPEN = 1,
    UDT_CONNECTING = 2,
    UDT_CONNECTED = 3,
    UDT_CLOSED_BY_PEER = 4,
    UDT_CONNECT_FAILED = 5,
};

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
    unsigned short getPeerPort() const { return m_peerPort; }
    unsigned short getConversationId() const { return m_convId; }
    // The key of a server's peer map: the peer's address and port.
    _PeerAddress hashKey() const;
    // Bytes delivered in order and not yet read.
    int readableBytes() const { return m_recv.readable(); }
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
    bool notifyDataIn();
    bool notifyCanWrite();

    bool m_clientMode;
    int m_state;
    unsigned m_peerIp;  // network order
    unsigned short m_peerPort;
    unsigned short m_convId;
    int m_connectTries;
    bool m_wantRead;
    bool m_wantWrite;
    UDTSendWindow m_send;
    UDTRecvWindow m_recv;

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
