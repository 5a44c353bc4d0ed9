#include "httpconnection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "httpaction.h"
#include "httpserver.h"
#include "logger.h"

namespace {

const char kResponsePreset[] = "HTTP/1.0 200 OK\r\nServer: livestreamer\r\n";
// Reads of the bytes that follow a routed request: 1024 at a time, at most
// this many per readable event so a flooding client cannot hold the loop.
const int kDrainChunk = 1024;
const int kDrainReadsPerEvent = 64;
// Longest header name getHeader looks for.
const int kMaxHeaderName = 128;

// Copies text into out of outSize bytes, cut to fit, always terminated.
void copyCut(char* out, int outSize, const char* text) {
    if (out == nullptr || outSize <= 0) return;
    snprintf(out, (size_t)outSize, "%s", text != nullptr ? text : "");
}

// Hex digit the way the server has always decoded it: c - '0', minus 7
// from 'A' upwards and 32 more from 'a'. No validation: a non-hex character
// just yields some value.
int hexValue(char c) {
    int v = (unsigned char)c - '0';
    if (c >= 'A') v -= 7;
    if (c >= 'a') v -= 32;
    return v;
}

// Decodes value[0, len) into out (outSize bytes, terminated). A '%' with two
// characters after it inside the value is one byte; a '%' without them ends
// the value. False when the decoded text does not fit.
bool decodeValue(const char* value, int len, char* out, int outSize) {
    int o = 0;
    for (int i = 0; i < len;) {
        char c;
        if (value[i] == '%') {
            if (len - i < 3) break;
            c = (char)(unsigned char)(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
            i += 3;
        } else {
            c = value[i++];
        }
        if (o >= outSize - 1) return false;
        out[o++] = c;
    }
    out[o] = '\0';
    return true;
}

int strictHex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// decodeValue for exact values: every '%' must be followed by two
// hexadecimal digits, and "%00" (which would cut the text) is refused.
bool decodeStrict(const char* value, int len, char* out, int outSize) {
    int o = 0;
    for (int i = 0; i < len;) {
        char c;
        if (value[i] == '%') {
            if (len - i < 3) return false;
            int hi = strictHex(value[i + 1]), lo = strictHex(value[i + 2]);
            if (hi < 0 || lo < 0 || hi + lo == 0) return false;
            c = (char)(hi * 16 + lo);
            i += 3;
        } else {
            c = value[i++];
        }
        if (o >= outSize - 1) return false;
        out[o++] = c;
    }
    out[o] = '\0';
    return true;
}

bool equalsNoCase(const char* a, int alen, const char* b) {
    return (int)strlen(b) == alen && strncasecmp(a, b, (size_t)alen) == 0;
}

// The first occurrence of name followed by '=' in text; null when none.
const char* findAssignment(const char* text, const char* name) {
    size_t n = strlen(name);
    for (const char* p = strstr(text, name); p != nullptr; p = strstr(p + 1, name)) {
        if (p[n] == '=') return p;
    }
    return nullptr;
}

// strtoll of text clamped to [lo, hi]; text need not hold digits (0).
int64_t clampedNumber(const char* text, int64_t lo, int64_t hi) {
    errno = 0;
    long long v = strtoll(text, nullptr, 10);
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// The registered reason phrases (RFC 9110 and the IANA status code
// registry).
struct Reason {
    int code;
    const char* text;
};
const Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
};

}  // namespace

const char* HttpConnection::reasonPhrase(int code) {
    for (const Reason& r : kReasons)
        if (r.code == code) return r.text;
    return "";
}

HttpConnection::HttpConnection(EventLooper* looper, HttpServer* server)
    : PSocket(looper),
      node(this),
      m_requestLen(0),
      m_headerComplete(false),
      m_responseLen(0),
      m_responseSent(0),
      m_headerSent(false),
      m_server(server),
      m_privateData(nullptr),
      m_action(nullptr),
      m_acceptedAt(0) {
    m_request[0] = '\0';
    m_response[0] = '\0';
    m_target[0] = '\0';
    setName("tcp:httpconn");
}

HttpConnection::~HttpConnection() {
    if (m_action != nullptr) m_action->destoryData(m_privateData);
    m_privateData = nullptr;
    PSocket::close();
}

bool HttpConnection::start(int headerTimeoutMs) {
    if (!setNonBlocking() || !addEvent(EVENT_READ | EVENT_ERROR)) return false;
    m_acceptedAt = getJiffies();
    schedule(headerTimeoutMs > 0 ? (unsigned)headerTimeoutMs : 1u);
    return true;
}

bool HttpConnection::onSockRead() {
    if (!m_headerComplete) return readHeader();
    return drain();
}

bool HttpConnection::onSockWrite() {
    if (m_action == nullptr) return true;
    return m_action->doService(this, m_privateData);
}

void HttpConnection::onSockSchedule() {
    if (!m_headerComplete) {
        LOGD("request header not complete in time");
        close();
        return;
    }
    if (m_action != nullptr) m_action->doService(this, m_privateData);
}

void HttpConnection::onSockError() { close(); }

void HttpConnection::close() { m_server->removeConnection(this); }

bool HttpConnection::readHeader() {
    int room = kRequestSize - 1 - m_requestLen;
    bool closed = false;
    int n = read(m_request + m_requestLen, room, &closed);
    if (n < 0) {
        LOGD("connection close!");
        close();
        return false;
    }
    if (n == 0 && closed) {
        LOGD("connection close1!");
        close();
        return false;
    }
    // The blank line may straddle the previous read.
    int from = m_requestLen > 3 ? m_requestLen - 3 : 0;
    m_requestLen += n;
    m_request[m_requestLen] = '\0';
    const void* blank = memmem(m_request + from, (size_t)(m_requestLen - from), "\r\n\r\n", 4);
    if (blank == nullptr) {
        if (m_requestLen < kRequestSize - 1) return true;
        // 4095 bytes and still no blank line: refused now rather than when
        // (if ever) the client sends more.
        close();
        return false;
    }
    m_headerComplete = true;
    // The header time-out is over; a schedule from now on is the action's.
    cancelSchedule();
    // Header lines are looked up only up to the blank line, not in what
    // follows it.
    m_request[(const char*)blank - m_request + 2] = '\0';
    return route();
}

bool HttpConnection::route() {
    // Request line: "GET " target " HTTP...", looked for on the first line
    // only.
    const char* lineEnd = strstr(m_request, "\r\n");
    const char* target = m_request + 4;
    const char* targetEnd = nullptr;
    if (strncmp(m_request, "GET ", 4) == 0 && lineEnd != nullptr) {
        if (lineEnd > target) targetEnd = (const char*)memmem(target, (size_t)(lineEnd - target), " HTTP", 5);
    }
    if (targetEnd == nullptr || targetEnd - target > kTargetSize - 1) {
        close();
        return false;
    }
    int targetLen = (int)(targetEnd - target);
    memcpy(m_target, target, (size_t)targetLen);
    m_target[targetLen] = '\0';

    snprintf(m_response, sizeof(m_response), "%s", kResponsePreset);
    m_responseLen = (int)strlen(m_response);
    if (!isLocalRequest()) return answerStatus(403);

    // The path is the target up to its '?'; the key its first segment.
    int pathLen = (int)strcspn(m_target, "?");
    const char* firstSlash = (const char*)memchr(m_target, '/', (size_t)pathLen);
    if (firstSlash == nullptr || pathLen > kMaxPathLength) return answerStatus(404);
    const char* lastSlash = firstSlash;
    for (const char* p = m_target; p < m_target + pathLen; ++p)
        if (*p == '/') lastSlash = p;

    HttpAction* action;
    if (lastSlash == m_target) {
        action = m_server->getDefaultAction();
    } else {
        char key[kMaxPathLength + 1];
        const char* cut = (const char*)memchr(m_target + 1, '/', (size_t)(pathLen - 1));
        int keyLen = (int)(cut - m_target);
        memcpy(key, m_target, (size_t)keyLen);
        key[keyLen] = '\0';
        action = m_server->find(key);
    }
    if (action == nullptr) return answerStatus(404);
    m_action = action;
    return action->doService(this, m_privateData);
}

bool HttpConnection::answerStatus(int code) {
    setStatus(code);
    send(nullptr, 0);
    close();
    return false;
}

bool HttpConnection::findHeader(const char* name, const char** value, int* len) const {
    size_t nameLen = strlen(name);
    // Header lines start after the request line; m_request ends after the
    // last line's "\r\n".
    for (const char* line = strstr(m_request, "\r\n"); line != nullptr;) {
        line += 2;
        const char* end = strstr(line, "\r\n");
        if (end == nullptr) break;
        if ((size_t)(end - line) > nameLen && line[nameLen] == ':' && strncasecmp(line, name, nameLen) == 0) {
            const char* v = line + nameLen + 1;
            while (v < end && (*v == ' ' || *v == '\t')) ++v;
            const char* e = end;
            while (e > v && (e[-1] == ' ' || e[-1] == '\t')) --e;
            *value = v;
            *len = (int)(e - v);
            return true;
        }
        line = end;
    }
    return false;
}

bool HttpConnection::isOwnAuthority(const char* text, int len) {
    struct sockaddr_in local;
    socklen_t localLen = sizeof(local);
    if (getsockname(getFd(), (struct sockaddr*)&local, &localLen) != 0) return false;
    unsigned port = ntohs(local.sin_port);
    char address[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &local.sin_addr, address, sizeof(address)) == nullptr) return false;
    const char* names[] = {"127.0.0.1", "localhost", "[::1]", address};
    for (const char* name : names) {
        char withPort[64];
        snprintf(withPort, sizeof(withPort), "%s:%u", name, port);
        if (equalsNoCase(text, len, withPort)) return true;
        // Without a port: a browser leaves it out only for port 80, so a
        // page elsewhere cannot send one of our names this way.
        if (equalsNoCase(text, len, name)) return true;
    }
    return false;
}

bool HttpConnection::isLocalRequest() {
    const char* value = nullptr;
    int len = 0;
    if (findHeader("Host", &value, &len) && !isOwnAuthority(value, len)) {
        // A name that resolves to us but is not ours: a page rebinding
        // its own name to this machine.
        LOGW("request for another host refused");
        return false;
    }
    if (findHeader("Origin", &value, &len) &&
        (len < 7 || strncasecmp(value, "http://", 7) != 0 || !isOwnAuthority(value + 7, len - 7))) {
        LOGW("request from another origin refused");
        return false;
    }
    if (findHeader("Sec-Fetch-Site", &value, &len) && !equalsNoCase(value, len, "same-origin") &&
        !equalsNoCase(value, len, "none")) {
        LOGW("cross-site request refused");
        return false;
    }
    return true;
}

bool HttpConnection::drain() {
    char scrap[kDrainChunk];
    for (int i = 0; i < kDrainReadsPerEvent; ++i) {
        bool closed = false;
        int n = read(scrap, sizeof(scrap), &closed);
        if (n < 0 || (n == 0 && closed)) {
            LOGD("connection close!");
            close();
            return false;
        }
        if (n < kDrainChunk) break;
    }
    return true;
}

bool HttpConnection::getFileName(char* out, int outSize) const {
    if (out == nullptr || outSize <= 0) return false;
    int pathLen = (int)strcspn(m_target, "?");
    int start = 0;
    for (int i = 0; i < pathLen; ++i)
        if (m_target[i] == '/') start = i + 1;
    int len = pathLen - start;
    if (len > outSize - 1) {
        out[0] = '\0';
        return false;
    }
    memcpy(out, m_target + start, (size_t)len);
    out[len] = '\0';
    return true;
}

bool HttpConnection::getParam(const char* name, char* out, int outSize, const char* def) const {
    if (out == nullptr || outSize <= 0) return false;
    const char* at = (name != nullptr && *name != '\0') ? findAssignment(m_target, name) : nullptr;
    // Only the first "name=" counts, and only right after '?' or '&'.
    if (at != nullptr && at > m_target && (at[-1] == '?' || at[-1] == '&')) {
        const char* value = at + strlen(name) + 1;
        int len = (int)strcspn(value, "&");
        if (decodeValue(value, len, out, outSize)) return true;
    }
    copyCut(out, outSize, def);
    return false;
}

HttpConnection::ParamResult HttpConnection::findParam(const char* name, char* out, int outSize) const {
    if (out == nullptr || outSize <= 0) return PARAM_ABSENT;
    out[0] = '\0';
    const char* at = (name != nullptr && *name != '\0') ? findAssignment(m_target, name) : nullptr;
    if (at == nullptr || at == m_target || (at[-1] != '?' && at[-1] != '&')) return PARAM_ABSENT;
    const char* value = at + strlen(name) + 1;
    int len = (int)strcspn(value, "&");
    if (decodeStrict(value, len, out, outSize)) return PARAM_FOUND;
    out[0] = '\0';
    return PARAM_MALFORMED;
}

bool HttpConnection::getIntParam(const char* name, int* out, int def) const {
    char value[kIntValueSize];
    if (!getParam(name, value, sizeof(value), nullptr)) {
        *out = def;
        return false;
    }
    *out = (int)clampedNumber(value, INT32_MIN, INT32_MAX);
    return true;
}

bool HttpConnection::getInt64Param(const char* name, int64_t* out, int64_t def) const {
    char value[kIntValueSize];
    if (!getParam(name, value, sizeof(value), nullptr)) {
        *out = def;
        return false;
    }
    *out = clampedNumber(value, INT64_MIN, INT64_MAX);
    return true;
}

bool HttpConnection::getHeader(const char* name, char* out, int outSize, const char* def) const {
    if (out == nullptr || outSize <= 0) return false;
    char pattern[kMaxHeaderName + 4];
    int plen = -1;
    if (m_headerComplete && name != nullptr && *name != '\0' && strlen(name) <= (size_t)kMaxHeaderName)
        plen = snprintf(pattern, sizeof(pattern), "\r\n%s:", name);
    const char* at = plen > 0 ? strstr(m_request, pattern) : nullptr;
    if (at != nullptr) {
        const char* value = at + plen;
        while (*value == ' ') ++value;
        const char* end = strstr(value, "\r\n");
        if (end != nullptr && end - value <= outSize - 1) {
            memcpy(out, value, (size_t)(end - value));
            out[end - value] = '\0';
            return true;
        }
    }
    copyCut(out, outSize, def);
    return false;
}

bool HttpConnection::setStatus(int code) {
    if (m_headerSent || code < 100 || code > 999) return false;
    const char* lineEnd = strstr(m_response, "\r\n");
    if (lineEnd == nullptr) return false;
    char line[64];
    int n = snprintf(line, sizeof(line), "HTTP/1.0 %d %s\r\n", code, reasonPhrase(code));
    if (n <= 0 || n >= (int)sizeof(line)) return false;
    int oldLen = (int)(lineEnd + 2 - m_response);
    int rest = m_responseLen - oldLen;
    // The same room as addHeader leaves: send's closing "\r\n" and the NUL.
    if (n + rest > kResponseSize - 3) return false;
    memmove(m_response + n, m_response + oldLen, (size_t)rest + 1);
    memcpy(m_response, line, (size_t)n);
    m_responseLen = n + rest;
    return true;
}

bool HttpConnection::addHeader(const char* name, const char* value) {
    if (m_headerSent || name == nullptr || value == nullptr) return false;
    // Keep room for the closing "\r\n" that send adds.
    int room = kResponseSize - m_responseLen - 2;
    int n = snprintf(m_response + m_responseLen, (size_t)room, "%s: %s\r\n", name, value);
    if (n < 0 || n >= room) {
        m_response[m_responseLen] = '\0';
        return false;
    }
    m_responseLen += n;
    return true;
}

bool HttpConnection::setContentLength(int64_t len) {
    char text[24];
    snprintf(text, sizeof(text), "%lld", (long long)len);
    return addHeader("Content-Length", text);
}

bool HttpConnection::flushHeader() {
    int n = write(m_response + m_responseSent, m_responseLen - m_responseSent);
    if (n < 0) return false;
    m_responseSent += n;
    return true;
}

int HttpConnection::send(const char* data, int len) {
    if (!m_headerSent) {
        // addHeader always leaves room for these two bytes.
        memcpy(m_response + m_responseLen, "\r\n", 3);
        m_responseLen += 2;
        m_headerSent = true;
    }
    if (m_responseSent < m_responseLen) {
        if (!flushHeader()) return -1;
        if (m_responseSent < m_responseLen) return 0;
    }
    if (data == nullptr || len <= 0) return 0;
    return write(data, len);
}
