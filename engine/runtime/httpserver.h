// HttpServer: the engine's embedded HTTP/1.0 server. It listens on one TCP
// port, accepts connections (HttpConnection, which it owns and deletes) and
// routes each GET request by the first segment of its path to a registered
// HttpAction, or to the default action. Actions are not owned; an action
// destroyed first unregisters itself (removeAction), and the server's own
// destructor lets go of the actions it still holds.
//
// The only client is the local player, so the server listens on the
// address of the engine setting httpBindAddress (127.0.0.1 by default).
//
// Engine thread only (setup before the loop starts is allowed). Each
// readable event accepts every connection waiting in the queue (its length
// is the httpBacklog setting). A connection that the loop cannot take (its
// 200-socket table is full, or the descriptor is too large for select())
// is closed at once, unless room can be made: the oldest connection that
// has waited at least kIdleEvictMs for its request header is closed
// instead, else one the actions give up (HttpAction::onSocketsFull: the
// control API's pullers and surplus readers), so that clients that never
// finish or never read cannot lock the others out.
#ifndef TAVIK_HTTPSERVER_H
#define TAVIK_HTTPSERVER_H

#include "hashmap.h"
#include "httpaction.h"
#include "httpconnection.h"
#include "linklist.h"
#include "psocket.h"

class EventLooper;

class HttpServer : public PSocket {
public:
    static const int kActionBuckets = 1024;
    // A connection still without its whole request header after this long
    // may be closed to make room for a new one.
    static const int kIdleEvictMs = 1000;
    // Accepts per readable event at most, so that a flood cannot hold the
    // loop.
    static const int kMaxAcceptsPerEvent = 1024;

    explicit HttpServer(EventLooper* looper);
    // Deletes every connection; registered actions are left alone (but
    // unlinked from the map and told they are no longer registered).
    ~HttpServer() override;

    // Listens on port (0: any) of the engine's httpBindAddress setting (an
    // empty setting means every local address). False when the socket
    // cannot be made, bound or put to listening.
    bool start(int port);
    // The same on an explicit dotted IPv4 address (null: every address).
    bool start(const char* bindAddress, int port);

    // Registers the action under its path. Duplicates are not rejected, but
    // lookups only ever see the earlier one. Refuses an action that belongs
    // to another server.
    void addAction(HttpAction* action);
    // The action for paths of one segment and paths no action is registered
    // under (null: none). Refused for an action of another server.
    void setDefaultAction(HttpAction* action);
    // Unregisters the action (path and default) and closes the connections
    // routed to it without its destoryData: it may be half destroyed
    // (HttpAction's destructor calls this).
    void removeAction(HttpAction* action);
    HttpAction* getDefaultAction() const { return m_defaultAction; }
    // Exact match on `key`, falling back to the default action (possibly
    // null).
    HttpAction* find(const char* key);

    // Unlinks and deletes the connection (its action's destoryData runs).
    void removeConnection(HttpConnection* conn);
    void removeAllConnections();
    int connectionCount() const { return m_connections.size(); }

    bool onSockRead() override;
    void onSockError() override;

private:
    LinkList<LinkNode<HttpConnection> > m_connections;  // in accept order
    HashMap<const char*, LinkNode<HttpAction>, HashStringComputor> m_actions;
    HttpAction* m_defaultAction;

    // Takes one accepted descriptor; false when it was refused (closed).
    bool admit(int fd);
    // Closes the oldest connection waiting for its header for at least
    // kIdleEvictMs; false when there is none.
    bool evictIdle();
    // Asks the default action, then the registered ones, to give up a
    // connection; false when none did.
    bool askActionsForRoom();
};

#endif
