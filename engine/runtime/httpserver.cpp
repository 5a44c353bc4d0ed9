/*
 * Accepted descriptors become connections in one list, and a map keyed by path finds the action
 * for a request. A readable event on the listening socket runs onSockRead, which passes each
 * descriptor to admit; there evictIdle and askActionsForRoom may first free a place, and only a
 * connection that has started joins the list. Each action carries a pointer back to the server and
 * a mapped flag, which change together with the map and the default, and removeAction reads them
 * to decide what to undo.
 */
#include "httpserver.h"

#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "enginesettings.h"
#include "eventlooper.h"
#include "logger.h"

HttpServer::HttpServer(EventLooper* looper)
    : PSocket(looper), m_actions(kActionBuckets), m_defaultAction(nullptr) {
    setName("tcp:httpserver");
}

HttpServer::~HttpServer() {
    // Connections go first, while their actions are still linked, because deleting one can run its
    // action's destoryData.
    removeAllConnections();
    // The actions outlive the server: they forget it, and unlinked they can
    // be registered again elsewhere.
    LinkNode<HttpAction>* n = nullptr;
    m_actions.foreachStart();
    while (m_actions.getNext(n)) {
        n->owner->m_server = nullptr;
        n->owner->m_mapped = false;
    }
    m_actions.clear();
    // The default action need not be in the map, so the walk above can miss it.
    if (m_defaultAction != nullptr) m_defaultAction->m_server = nullptr;
    m_defaultAction = nullptr;
    PSocket::close();
}

bool HttpServer::start(int port) {
    const std::string& address = engineSettings().httpBindAddress;
    return start(address.empty() ? nullptr : address.c_str(), port);
}

bool HttpServer::start(const char* bindAddress, int port) {
    if (port < 0 || port > 65535) {
        LOGE("bad port: %d", port);
        return false;
    }
    if (!create(SOCK_STREAM, bindAddress, (unsigned short)port, true, 0)) return false;
    int backlog = engineSettings().httpBacklog;
    // The chain stops at the first step that fails, and the close below gives back the socket that
    // create made. A backlog setting of 0 or less is passed on as 1.
    if (!setNonBlocking() || !listen(backlog > 0 ? backlog : 1) || !addEvent(EVENT_READ)) {
        LOGE("listen err, port: %d", port);
        PSocket::close();
        return false;
    }
    return true;
}

void HttpServer::addAction(HttpAction* action) {
    if (action == nullptr) return;
    // This server's own default action passes the first test, so one action can be both default
    // and mapped. The flag is tested before put because an action has a single node, which can
    // hold only one place in the map.
    if ((action->m_server != nullptr && action->m_server != this) || action->m_mapped ||
        !m_actions.put(action->getPath(), &action->node)) {
        LOGE("action already registered: %s", action->getPath());
        return;
    }
    action->m_server = this;
    action->m_mapped = true;
}

void HttpServer::setDefaultAction(HttpAction* action) {
    if (action != nullptr && action->m_server != nullptr && action->m_server != this) {
        LOGE("action of another server: %s", action->getPath());
        return;
    }
    // A default that is not registered under a path is no longer ours.
    if (m_defaultAction != nullptr && m_defaultAction != action && !m_defaultAction->m_mapped)
        m_defaultAction->m_server = nullptr;
    m_defaultAction = action;
    if (action != nullptr) action->m_server = this;
}

void HttpServer::removeAction(HttpAction* action) {
    // A second call for the same action ends here, since the first one cleared m_server.
    if (action == nullptr || action->m_server != this) return;
    if (action->m_mapped) m_actions.fastRemove(action->getPath(), &action->node);
    action->m_mapped = false;
    action->m_server = nullptr;
    if (m_defaultAction == action) m_defaultAction = nullptr;
    // Nothing can serve these any more; their state was the action's.
    LinkNode<HttpConnection>* n = m_connections.readHead();
    while (n != nullptr) {
        // The node lies inside the connection that may be deleted below, so its successor is read
        // first.
        LinkNode<HttpConnection>* next = n->next;
        HttpConnection* conn = n->owner;
        if (conn->getAction() == action) {
            conn->detachAction();
            removeConnection(conn);
        }
        n = next;
    }
}

HttpAction* HttpServer::find(const char* key) {
    LinkNode<HttpAction>* node = nullptr;
    if (key != nullptr && m_actions.get(key, node) && node != nullptr) return node->owner;
    return m_defaultAction;
}

void HttpServer::removeConnection(HttpConnection* conn) {
    if (conn == nullptr) return;
    m_connections.remove(&conn->node);
    delete conn;
}

void HttpServer::removeAllConnections() {
    while (LinkNode<HttpConnection>* n = m_connections.getHead()) delete n->owner;
}

bool HttpServer::onSockRead() {
    // Refusals are summed up in one warning per event: 300 refused in a burst give one line, not
    // 300.
    int refused = 0;
    for (int i = 0; i < kMaxAcceptsPerEvent; ++i) {
        struct sockaddr_in addr;
        int fd = accept(&addr);
        if (fd < 0) break;  // the queue is empty (or the accept failed)
        if (!admit(fd)) refused++;
    }
    if (refused > 0) LOGW("%d connections refused, %d open", refused, m_connections.size());
    return true;
}

bool HttpServer::admit(int fd) {
    HttpConnection* conn = new HttpConnection(m_looper, this);
    // The connection takes the descriptor before any test, so the delete on refusal disposes of
    // both. It is not in the list yet, so evictIdle cannot pick the newcomer itself.
    conn->attach(fd, 0, 0);
    int timeout = engineSettings().httpHeaderTimeoutMs;
    // A full table takes a new connection only in place of an idle one;
    // a connection the loop cannot watch would never be served or closed,
    // so it is refused now.
    bool full = m_looper->registeredCount() >= EventLooper::kMaxSockets;
    if ((full && !evictIdle() && !askActionsForRoom()) || !conn->start(timeout)) {
        delete conn;
        return false;
    }
    m_connections.addTail(&conn->node);
    return true;
}

bool HttpServer::evictIdle() {
    int64_t now = getJiffies();
    for (LinkNode<HttpConnection>* n = m_connections.readHead(); n != nullptr; n = n->next) {
        HttpConnection* c = n->owner;
        // The list is in accept order, so the first match is the oldest. Accepted at 5000, a
        // connection stays at 5999 and goes at 6000. The walk must end after the removal, because
        // n went with the connection.
        if (c->isWaitingForHeader() && now - c->acceptedAt() >= kIdleEvictMs) {
            LOGD("idle connection closed to make room");
            removeConnection(c);
            return true;
        }
    }
    return false;
}

bool HttpServer::askActionsForRoom() {
    if (m_defaultAction != nullptr && m_defaultAction->onSocketsFull()) return true;
    LinkNode<HttpAction>* n = nullptr;
    m_actions.foreachStart();
    while (m_actions.getNext(n)) {
        // The default action was asked above; when it is also mapped, this test keeps it from
        // being asked twice.
        if (n->owner != m_defaultAction && n->owner->onSocketsFull()) return true;
    }
    return false;
}

void HttpServer::onSockError() {}
