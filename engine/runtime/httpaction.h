// HttpAction: what the embedded HTTP server hands a routed request to. An
// action is registered under its path, the first segment of the request path
// with its leading '/' ("/ctrl", "/www"); the server keeps a pointer to it and
// never deletes it: the creator keeps the action alive as long as the server.
//
// Engine thread only. doService is called once when a request is routed to
// the action (private data still null), then on every writable event and
// every schedule of the connection. destoryData is called once when the
// connection is deleted, with whatever private data the action set.
#ifndef TAVIK_HTTPACTION_H
#define TAVIK_HTTPACTION_H

#include "linklist.h"

class HttpConnection;

class HttpAction {
public:
    // The longest path an action is registered under.
    static const int kMaxPathLength = 63;

    HttpAction();
    virtual ~HttpAction();

    // Frees the per-connection state that doService stored with
    // HttpConnection::setPrivateData. Called with null too.
    virtual void destoryData(void* data) = 0;
    // Serves `conn`. Returns false when the connection was closed here (the
    // caller then touches it no more) or is to be left alone.
    virtual bool doService(HttpConnection* conn, void* data) = 0;

    // Set before HttpServer::addAction. A path longer than kMaxPathLength
    // characters is refused (false): the path is then empty and matches no
    // request.
    bool setPath(const char* path);
    const char* getPath() const { return m_path; }
    // The key of the server's action map.
    const char* hashKey() const { return m_path; }

    // The server's action map links this node; the key is getPath().
    LinkNode<HttpAction> node;

private:
    HttpAction(const HttpAction&) = delete;
    HttpAction& operator=(const HttpAction&) = delete;

    char m_path[kMaxPathLength + 1];
};

#endif
