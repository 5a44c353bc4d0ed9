/*
 * Builds the request header as one NUL-terminated text that grows line by line. start() writes the
 * first lines, addRange() and set() add or change others, and finish() closes the header and fixes
 * the length, so it has to come last.
 */
#include "httprequesthead.h"

#include <stdio.h>
#include <string.h>

HttpRequestHead::HttpRequestHead() : m_len(0) { m_text[0] = '\0'; }

void HttpRequestHead::start(bool isGet, const char* path, const char* host, int port) {
    const char* method = isGet ? "GET %s HTTP/1.1\r\n" : "POST %s HTTP/1.0\r\n";
    int n = snprintf(m_text, sizeof(m_text), method, path);
    if (port == 80) n += snprintf(m_text + n, sizeof(m_text) - (size_t)n, "Host:%s\r\n", host);
    else n += snprintf(m_text + n, sizeof(m_text) - (size_t)n, "Host:%s:%d\r\n", host, port);
}

void HttpRequestHead::addRange(int64_t start, int64_t len) {
    size_t used = strlen(m_text);
    char* at = m_text + used;
    size_t room = sizeof(m_text) - used;
    if (len == 0) snprintf(at, room, "Range: bytes=%lld-\r\n", (long long)start);
    else snprintf(at, room, "Range: bytes=%lld-%lld\r\n", (long long)start, (long long)(start + len - 1));
}

bool HttpRequestHead::set(const char* name, const char* value) {
    int used = (int)strlen(m_text);
    size_t valueLen = strlen(value);
    // Room is kept for the blank line that finish() adds.
    const int capacity = kSize - 1 - 2;
    char key[128];
    // The leading line break ties the match to the start of a line, so the name is not found
    // inside a value or in the request line.
    int keyLen = snprintf(key, sizeof(key), "\r\n%s:", name);
    if (keyLen < 0 || keyLen >= (int)sizeof(key)) return false;
    char* line = strstr(m_text, key);
    if (line == nullptr) {
        if (used + keyLen - 2 + (int)valueLen + 2 > capacity) return false;
        snprintf(m_text + used, sizeof(m_text) - (size_t)used, "%s:%s\r\n", name, value);
        return true;
    }
    char* valueStart = line + keyLen;
    char* lineEnd = strstr(valueStart, "\r\n");
    if (lineEnd == nullptr) lineEnd = m_text + used;
    int oldLen = (int)(lineEnd - valueStart);
    if (used - oldLen + (int)valueLen > capacity) return false;
    // The tail moves first, its NUL included, so that a longer value does not overwrite the next
    // line.
    memmove(valueStart + valueLen, lineEnd, strlen(lineEnd) + 1);
    memcpy(valueStart, value, valueLen);
    return true;
}

void HttpRequestHead::finish() {
    int used = (int)strlen(m_text);
    snprintf(m_text + used, sizeof(m_text) - (size_t)used, "\r\n");
    m_len = (int)strlen(m_text);
}
