/*
 * Collects the response header across reads and then answers questions about it. The caller reads
 * to readPos() and reports the count to added() until that returns a length, then calls finish(),
 * which splits off early body bytes. The field lookups work on the text that is left.
 */
#include "httpresponsehead.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

namespace {

// The header line "\r\n<name>:" in `text`, its name compared without
// regard to case (HTTP header names are case-insensitive); null when absent.
const char* findHeaderLine(const char* text, const char* name) {
    size_t nameLen = strlen(name);
    for (const char* p = strstr(text, "\r\n"); p != nullptr; p = strstr(p + 2, "\r\n")) {
        // The colon check refuses longer names that merely begin with this one. The result points
        // at the line break, so callers skip two bytes to reach the name.
        if (strncasecmp(p + 2, name, nameLen) == 0 && p[2 + nameLen] == ':') return p;
    }
    return nullptr;
}

}  // namespace

HttpResponseHead::HttpResponseHead() : m_len(0), m_done(false) { m_text[0] = '\0'; }

int HttpResponseHead::added(int n) {
    m_len += n;
    m_text[m_len] = '\0';
    // The whole text is searched each time, so a blank line split between two reads is still
    // found. This comes before the full-buffer check, so a header of exactly 2047 bytes passes.
    const char* end = (const char*)memmem(m_text, (size_t)m_len, "\r\n\r\n", 4);
    if (end != nullptr) return (int)(end + 4 - m_text);
    return m_len >= kSize - 1 ? -1 : 0;
}

bool HttpResponseHead::finish(int headerLen, char* body, int* bodyLen) {
    *bodyLen = m_len - headerLen;
    // The copy has to come before the NUL, which overwrites the first body byte.
    memcpy(body, m_text + headerLen, (size_t)*bodyLen);
    m_text[headerLen] = '\0';
    m_len = headerLen;
    m_done = true;
    // The string functions used on this text would stop at an embedded NUL and miss the lines
    // after it.
    return memchr(m_text, '\0', (size_t)headerLen) == nullptr;
}

int HttpResponseHead::statusCode() const {
    if (!m_done) return -1;
    const char* eol = strstr(m_text, "\r\n");
    if (eol == nullptr || eol - m_text >= 64) return -1;
    if (strncmp(m_text, "HTTP/1.1 ", 9) != 0 && strncmp(m_text, "HTTP/1.0 ", 9) != 0) return -1;
    const char* code = m_text + 9;
    const char* end = code;
    while (end < eol && *end != ' ') end++;
    // In "HTTP/1.1 206 Partial Content" the code spans offsets 9 to 11 and gives 200 + 0 + 6.
    if (end - code != 3) return -1;
    for (const char* p = code; p < end; p++)
        if (!isdigit((unsigned char)*p)) return -1;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

int64_t HttpResponseHead::contentLength() const {
    const char* line = findHeaderLine(m_text, "Content-Length");
    if (line == nullptr) return -1;
    const char* v = line + 2 + strlen("Content-Length") + 1;
    while (*v == ' ') v++;
    const char* end = strstr(v, "\r\n");
    if (end == nullptr) return -2;
    int n = (int)(end - v);
    while (n > 0 && v[n - 1] == ' ') n--;
    if (n < 1 || n > 18) return -2;  // 18 digits always fit in int64
    for (int i = 0; i < n; i++)
        if (!isdigit((unsigned char)v[i])) return -2;
    // atoll stops at the space or line break after the digits: " 42 " is trimmed to two digits and
    // gives 42.
    return atoll(v);
}

bool HttpResponseHead::chunked() const {
    const char* line = findHeaderLine(m_text, "Transfer-Encoding");
    return line != nullptr && strstr(line, "chunked\r\n") != nullptr;
}
