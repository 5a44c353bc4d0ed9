#include "httpaction.h"

#include <stdio.h>

HttpAction::HttpAction() : node(this) { m_path[0] = '\0'; }

HttpAction::~HttpAction() {}

bool HttpAction::setPath(const char* path) {
    int n = snprintf(m_path, sizeof(m_path), "%s", path != nullptr ? path : "");
    if (n >= 0 && n < (int)sizeof(m_path)) return true;
    m_path[0] = '\0';
    return false;
}
