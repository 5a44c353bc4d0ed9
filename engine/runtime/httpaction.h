// HttpAction: what the embedded HTTP server hands a routed request to. An
// action is registered under its path, the first segment of the request path
// with its leading '/' ("/ctrl", "/www"); the server keeps a pointer to it and
// never deletes it. Either may go first: an action destroyed before its
// server unregisters itself (and the connections it served are closed), and
// a server destroyed first lets go of the actions it still holds.
//
// Engine thread only. doService is called once when a request is routed to
// the action (private data still null), then on every writable event and
// every schedule of the connection. destoryData is called once when the
// connection is deleted, with whatever private data the action set.
#ifndef TAVIK_HTTPACTION_H
#define TAVIK_HTTPACTION_H

#include "linklist.h"

class HttpConnection;
class HttpServer;

class HttpAction {
public:
    // The longest path an action is registered under.
    static const int kMaxPathLength = 63;

    HttpAction();
    // Unregisters the action from the server it was added to (as a path or
    // as the default), which closes the connections routed to it.
    virtual ~HttpAction();

    // Frees the per-connection state that doService stored with
    // HttpConnection::setPrivateData. Called with null too.
    virtual void destoryData(void* data) = 0;
    // Serves `conn`. Returns false when the connection was closed here (the
    // caller then touches it no more) or is to be left alone.
    virtual bool doService(HttpConnection* conn, void* data) = 0;
    // The server's socket table is full and a new connection waits: the
    // action closes one connection it keeps that can best be spared and
    // returns true, or returns false when it keeps none it would give up.
    virtual bool onSocketsFull() { return false; }

    // Set before HttpServer::addAction (refused, false, while registered).
    // A path longer than kMaxPathLength characters is refused (false): the
    // path is then empty and matches no request.
    bool setPath(const char* path);
    const char* getPath() const { return m_path; }
    // The key of the server's action map.
    const char* hashKey() const { return m_path; }

    // The server's action map links this node; the key is getPath().
    LinkNode<HttpAction> node;

    // The server the action is registered with (by addAction or as the
    // default); null when none.
    HttpServer* getServer() const { return m_server; }

private:
    friend class HttpServer;

    HttpAction(const HttpAction&) = delete;
    HttpAction& operator=(const HttpAction&) = delete;

    char m_path[kMaxPathLength + 1];
    HttpServer* m_server;  // set and cleared by the server
    bool m_mapped;         // in m_server's action map (not only its default)
};

#endif
