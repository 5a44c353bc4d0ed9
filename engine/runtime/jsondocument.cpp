#include "jsondocument.h"

#include <string.h>

#include <exception>

JsonDocument::JsonDocument() {}

JsonDocument::~JsonDocument() {}

bool JsonDocument::parse(const char* text) {
    m_root = Json::Value();
    if (text == nullptr) return false;
    bool ok = false;
    try {
        ok = m_reader.parse(text, text + strlen(text), m_root, true);
    } catch (const std::exception&) {
        // jsoncpp enforces its nesting limit (1000) by throwing: text from
        // a peer must not end the process.
        ok = false;
    }
    if (!ok) m_root = Json::Value();
    return ok;
}
