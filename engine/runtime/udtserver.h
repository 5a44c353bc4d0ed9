// UDTServer: one UDP socket serving many reliable-UDP peers. A CONNECT from
// a new peer address makes a server-mode UDTSocket for it (answered with
// CONNECT OK and handed to onAccept); the peer's later datagrams go to that
// socket, found by address and port. The sockets' timer steps are kept in
// one list by due time, with the server socket's single schedule set for
// the earliest.
//
// Engine thread only. The sockets it hands out belong to the receiver of
// onAccept, which deletes them when done (also from their own events);
// delete them before the server. A socket's events may delete that socket,
// not the server.
#ifndef TAVIK_UDTSERVER_H
#define TAVIK_UDTSERVER_H

#include <stdint.h>

#include "hashmap.h"
#include "linklist.h"

class EventLooper;
class PSocket;
class UDTServerSocket;
class UDTSocket;

class UDTServer {
public:
    explicit UDTServer(EventLooper* looper);
    // Sockets still handed out are cut off: they no longer send, and
    // deleting them later is safe.
    virtual ~UDTServer();

    // Binds the non-blocking UDP socket (null address and port 0 mean any).
    // False when it is open already or the bind fails.
    bool open(const char* bindIp, unsigned short port);
    unsigned short getLocalPort() const;
    EventLooper* getLooper() const { return m_looper; }
    // Sockets currently served.
    int socketCount() const { return m_peers.size(); }

    // A new peer connected. The socket is connected and now belongs to the
    // receiver, which sets its callback. The base deletes it (refuses the
    // peer with DISCONNECT).
    virtual void onAccept(UDTSocket* socket);

    // Used by the server-mode sockets.
    void scheduleStep(UDTSocket* socket, unsigned ms);
    void cancelStep(UDTSocket* socket);
    void detach(UDTSocket* socket);

    // The server socket's slots.
    bool onSockRead();
    void onSockSchedule();

private:
    typedef LinkNode<UDTSocket> Node;

    void onDatagram(const char* data, int len, unsigned ip, unsigned short port);
    void accept(uint16_t conv, unsigned ip, unsigned short port);
    void sendConnectOk(uint16_t conv, unsigned ip, unsigned short port);
    void armSchedule();

    EventLooper* m_looper;
    UDTServerSocket* m_socket;
    HashMap<_PeerAddress, Node, HashPeerAddressComputor> m_peers;
    LinkList<Node> m_steps;  // by due time; linear insert, fine for a few peers

    UDTServer(const UDTServer&) = delete;
    UDTServer& operator=(const UDTServer&) = delete;
};

#endif
