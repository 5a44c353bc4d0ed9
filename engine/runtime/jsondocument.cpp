#include "jsondocument.h"

#include <string.h>

JsonDocument::JsonDocument() {}

JsonDocument::~JsonDocument() {}

bool JsonDocument::parse(const char* text) {
    m_root = Json::Value();
    if (text == nullptr) return false;
    if (!m_reader.parse(text, text + strlen(text), m_root, true)) {
        m_root = Json::Value();
        return false;
    }
    return true;
}
