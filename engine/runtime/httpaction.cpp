#include "httpaction.h"

#include <stdio.h>

#include "httpserver.h"

HttpAction::HttpAction() : node(this), m_server(nullptr), m_mapped(false) { m_path[0] = '\0'; }

HttpAction::~HttpAction() {
    // The server would otherwise route to (and unlink) a dead action.
    if (m_server != nullptr) m_server->removeAction(this);
}

bool HttpAction::setPath(const char* path) {
    // The path is the action's key in the server's map.
    if (m_mapped) return false;
    int n = snprintf(m_path, sizeof(m_path), "%s", path != nullptr ? path : "");
    if (n >= 0 && n < (int)sizeof(m_path)) return true;
    m_path[0] = '\0';
    return false;
}
