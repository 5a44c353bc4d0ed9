// JsonDocument: one parsed JSON text (jsoncpp): the reader and the root
// value. Used for the payloads of the process-control channel.
//
// Any thread, but never two at once on the same document.
#ifndef TAVIK_JSONDOCUMENT_H
#define TAVIK_JSONDOCUMENT_H

#include <json/json.h>

class JsonDocument {
public:
    JsonDocument();
    ~JsonDocument();

    // Parses the whole NUL-terminated text into the root (comments are
    // collected). False for null or invalid text, or nesting deeper than
    // 1000; the root is then null.
    bool parse(const char* text);

    const Json::Value& root() const { return m_root; }
    Json::Value& root() { return m_root; }

private:
    Json::Reader m_reader;
    Json::Value m_root;

    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;
};

#endif
