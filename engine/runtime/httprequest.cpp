#include "httprequest.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "logger.h"
#include "ls.h"

namespace {

const int kMaxPort = 65535;

// The URL's parts, or false (see prepareGet).
bool parseUrl(const char* url, char* host, int hostSize, int* port, char* path, int pathSize) {
    if (url == nullptr) return false;
    *port = 80;
    const char* rest = url;
    const char* sep = strstr(url, "://");
    if (sep != nullptr) {
        size_t schemeLen = (size_t)(sep - url);
        if (schemeLen == 4 && strncmp(url, "http", 4) == 0) *port = 80;
        else if (schemeLen == 5 && strncmp(url, "https", 5) == 0) *port = 443;
        else if (schemeLen == 6 && strncmp(url, "httpca", 6) == 0) *port = 80;
        else return false;
        rest = sep + 3;
    }
    // The authority ends at the path's first '/': a ':' after it belongs to
    // the path, not to the port.
    const char* slash = strchr(rest, '/');
    const char* hostEnd = slash != nullptr ? slash : rest + strlen(rest);
    const char* colon = (const char*)memchr(rest, ':', (size_t)(hostEnd - rest));
    const char* nameEnd = colon != nullptr ? colon : hostEnd;
    if (colon != nullptr) {
        const char* digits = colon + 1;
        int n = (int)(hostEnd - digits);
        if (n < 1 || n > 5) return false;
        int value = 0;
        for (int i = 0; i < n; i++) {
            if (!isdigit((unsigned char)digits[i])) return false;
            value = value * 10 + (digits[i] - '0');
        }
        if (value < 1 || value > kMaxPort) return false;
        *port = value;
    }
    int hostLen = (int)(nameEnd - rest);
    if (hostLen < 1 || hostLen >= hostSize) return false;
    memcpy(host, rest, (size_t)hostLen);
    host[hostLen] = '\0';
    const char* p = slash != nullptr ? slash : "/";
    if ((int)strlen(p) >= pathSize) return false;
    snprintf(path, (size_t)pathSize, "%s", p);
    return true;
}

// The header line "\r\n<name>:" in `text`, its name compared without
// regard to case (HTTP header names are case-insensitive); null when absent.
const char* findHeaderLine(const char* text, const char* name) {
    size_t nameLen = strlen(name);
    for (const char* p = strstr(text, "\r\n"); p != nullptr; p = strstr(p + 2, "\r\n")) {
        if (strncasecmp(p + 2, name, nameLen) == 0 && p[2 + nameLen] == ':') return p;
    }
    return nullptr;
}

// Content-Length: -1 when absent; -2 when malformed (not 1 to 30 digits
// after optional spaces).
int64_t parseContentLength(const char* header) {
    const char* line = findHeaderLine(header, "Content-Length");
    if (line == nullptr) return -1;
    const char* v = line + 2 + strlen("Content-Length") + 1;
    while (*v == ' ') v++;
    const char* end = strstr(v, "\r\n");
    if (end == nullptr) return -2;
    int n = (int)(end - v);
    while (n > 0 && v[n - 1] == ' ') n--;
    if (n < 1 || n >= 31 || n > 18) return -2;  // 18 digits always fit in int64
    for (int i = 0; i < n; i++)
        if (!isdigit((unsigned char)v[i])) return -2;
    return atoll(v);
}

bool isChunked(const char* header) {
    const char* line = findHeaderLine(header, "Transfer-Encoding");
    return line != nullptr && strstr(line, "chunked\r\n") != nullptr;
}

}  // namespace

HttpRequest::HttpRequest(EventLooper* looper)
    : PSocket(looper),
      ServiceInterface(looper),
      m_dnsRetryInterval(1000),
      m_connectTimeout(10000),
      m_sendTimeout(60000),
      m_recvIdleTimeout(60000),
      m_dnsAttempts(1000),
      m_connectAttempts(3),
      m_state(STATE_IDLE),
      m_reqHeaderLen(0),
      m_respHeaderLen(0),
      m_headerDone(false),
      m_bodyBuffered(0),
      m_bodyConsumed(0),
      m_sent(0),
      m_callback(nullptr),
      m_postBody(nullptr),
      m_postLen(0),
      m_dns(looper),
      m_isGet(true),
      m_port(80),
      m_ip(0),
      m_contentLength(-1),
      m_bodyRemaining(-1),
      m_chunked(false),
      m_rangeStart(0),
      m_rangeLen(0),
      m_connected(false),
      m_ticks(0),
      m_connectTries(0),
      m_activity(false) {
    m_reqHeader[0] = '\0';
    m_respHeader[0] = '\0';
    m_host[0] = '\0';
    snprintf(m_bindAddr, sizeof(m_bindAddr), "%s", "0.0.0.0");
    setName("tcp:httprequest");
}

HttpRequest::~HttpRequest() {
    killTimer(kTimerId);
    m_dns.cancel();
    cancelSchedule();
    close();
}

bool HttpRequest::prepare(const char* url, bool isGet) {
    char path[kMaxPath + 1];
    if (!parseUrl(url, m_host, kMaxHost + 1, &m_port, path, (int)sizeof(path))) return false;
    const char* method = isGet ? "GET %s HTTP/1.1\r\n" : "POST %s HTTP/1.0\r\n";
    int n = snprintf(m_reqHeader, sizeof(m_reqHeader), method, path);
    if (m_port == 80) n += snprintf(m_reqHeader + n, sizeof(m_reqHeader) - (size_t)n, "Host:%s\r\n", m_host);
    else n += snprintf(m_reqHeader + n, sizeof(m_reqHeader) - (size_t)n, "Host:%s:%d\r\n", m_host, m_port);
    m_isGet = isGet;
    m_state = STATE_PREPARED;
    return true;
}

bool HttpRequest::prepareGet(const char* url, int64_t start, int64_t len) {
    if (m_state != STATE_IDLE || start < 0 || len < 0) return false;
    if (len > 0 && start > INT64_MAX - len) return false;
    if (!prepare(url, true)) return false;
    m_rangeStart = start;
    m_rangeLen = len;
    if (start > 0 || len > 0) {
        size_t used = strlen(m_reqHeader);
        char* at = m_reqHeader + used;
        size_t room = sizeof(m_reqHeader) - used;
        if (len == 0) snprintf(at, room, "Range: bytes=%lld-\r\n", (long long)start);
        else snprintf(at, room, "Range: bytes=%lld-%lld\r\n", (long long)start, (long long)(start + len - 1));
    }
    return true;
}

bool HttpRequest::preparePost(const char* url, const char* body, int len) {
    if (m_state != STATE_IDLE || len < 0 || (body == nullptr && len > 0)) return false;
    if (!prepare(url, false)) return false;
    m_postBody = body;
    m_postLen = len;
    return true;
}

bool HttpRequest::addHeader(const char* name, const char* value) {
    if (m_state != STATE_PREPARED || name == nullptr || value == nullptr) return false;
    int used = (int)strlen(m_reqHeader);
    size_t valueLen = strlen(value);
    // Room is kept for the blank line that send() adds.
    const int capacity = kHeaderSize - 1 - 2;
    char key[128];
    int keyLen = snprintf(key, sizeof(key), "\r\n%s:", name);
    if (keyLen < 0 || keyLen >= (int)sizeof(key)) return false;
    char* line = strstr(m_reqHeader, key);
    if (line == nullptr) {
        if (used + keyLen - 2 + (int)valueLen + 2 > capacity) return false;
        snprintf(m_reqHeader + used, sizeof(m_reqHeader) - (size_t)used, "%s:%s\r\n", name, value);
        return true;
    }
    char* valueStart = line + keyLen;
    char* lineEnd = strstr(valueStart, "\r\n");
    if (lineEnd == nullptr) lineEnd = m_reqHeader + used;
    int oldLen = (int)(lineEnd - valueStart);
    if (used - oldLen + (int)valueLen > capacity) return false;
    memmove(valueStart + valueLen, lineEnd, strlen(lineEnd) + 1);
    memcpy(valueStart, value, valueLen);
    return true;
}

bool HttpRequest::addIntHeader(const char* name, int value) {
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    return addHeader(name, text);
}

bool HttpRequest::send() {
    if (m_state != STATE_PREPARED) return false;
    int used = (int)strlen(m_reqHeader);
    snprintf(m_reqHeader + used, sizeof(m_reqHeader) - (size_t)used, "\r\n");
    m_reqHeaderLen = (int)strlen(m_reqHeader);
    m_connectTries = 0;
    if (isIpAddr(m_host)) {
        struct in_addr addr;
        if (inet_pton(AF_INET, m_host, &addr) != 1) return false;
        m_ip = addr.s_addr;
        return startConnect();
    }
    m_ticks = 0;
    // Still PREPARED here, so onResolved ignores a result delivered from
    // inside resolve() (cache hit, instant failure); the first tick asks
    // again and takes it.
    m_dns.resolve(m_host, this, ADnser::QTYPE_A, nullptr);
    m_state = STATE_RESOLVING;
    setTimer(kTimerId, m_dnsRetryInterval);
    return true;
}

void HttpRequest::onResolved(const char*, bool ok, const char* ipText) {
    if (m_state != STATE_RESOLVING) return;
    killTimer(kTimerId);
    struct in_addr addr;
    if (!ok || ipText == nullptr || inet_pton(AF_INET, ipText, &addr) != 1) {
        fail();
        return;
    }
    m_ip = addr.s_addr;
    if (!startConnect()) fail();
}

bool HttpRequest::startConnect() {
    m_connected = false;
    if (!create(SOCK_STREAM, m_bindAddr, 0, false, 0)) {
        LOGD("create http socket err!");
        return false;
    }
    if (!setNonBlocking() || !connect(m_ip, (unsigned short)m_port) ||
        !addEvent(EVENT_WRITE | EVENT_ERROR)) {
        close();
        return false;
    }
    m_state = m_isGet ? STATE_CONNECTING_GET : STATE_CONNECTING_POST;
    m_ticks = 0;
    setTimer(kTimerId, m_connectTimeout);
    return true;
}

void HttpRequest::retryConnect() {
    close();
    // Counted apart from the ticks, which every new connect clears.
    m_connectTries++;
    if (m_connectTries >= m_connectAttempts || !startConnect()) fail();
}

bool HttpRequest::fail() {
    m_state = STATE_FAILED;
    killTimer(kTimerId);
    m_dns.cancel();
    close();
    notify(HttpCallback::HTTP_EVENT_ERROR);
    return false;
}

bool HttpRequest::notify(int event) {
    if (m_callback == nullptr) return true;
    return m_callback->onHttpEvent(this, event);
}

bool HttpRequest::onSockWrite() {
    m_ticks = 0;
    if (m_state != STATE_CONNECTING_GET && m_state != STATE_CONNECTING_POST && m_state != STATE_SENDING_BODY)
        return true;
    if (!m_connected) {
        // A refused or failed connect also shows up as writable.
        int err = getSockError();
        if (err != 0) {
            // A failed attempt: the next tick makes another, unless this
            // was the last.
            LOGD("connect to %s:%d failed: %d", m_host, m_port, err);
            if (m_connectTries + 1 >= m_connectAttempts) return fail();
            close();
            return false;
        }
        m_connected = true;
        m_sent = 0;
        setTimer(kTimerId, kTickMs);
    }
    if (m_state == STATE_SENDING_BODY) return writeBody();
    return writeHeader();
}

bool HttpRequest::writeHeader() {
    int n = write(m_reqHeader + m_sent, m_reqHeaderLen - m_sent);
    if (n < 0) {
        LOGD("err");
        return fail();
    }
    m_sent += n;
    if (m_sent < m_reqHeaderLen) return true;
    if (m_isGet) {
        delEvent(EVENT_WRITE);
        addEvent(EVENT_READ);
        m_state = STATE_READING_HEADER;
        m_activity = false;
        setTimer(kTimerId, kTickMs);
        return true;
    }
    m_sent = 0;
    m_state = STATE_SENDING_BODY;
    return writeBody();
}

bool HttpRequest::writeBody() {
    if (m_sent < m_postLen) {
        int n = write(m_postBody + m_sent, m_postLen - m_sent);
        if (n < 0) {
            LOGD("err");
            return fail();
        }
        m_sent += n;
        if (m_sent < m_postLen) return true;
    }
    delEvent(EVENT_WRITE);
    addEvent(EVENT_READ);
    m_state = STATE_READING_HEADER;
    m_activity = false;
    schedule(kTickMs);
    return true;
}

bool HttpRequest::onSockRead() {
    m_activity = true;
    if (m_state == STATE_READING_HEADER) return readHeader();
    if (m_state == STATE_READING_BODY) return deliver();
    return true;
}

bool HttpRequest::readHeader() {
    bool closed = false;
    int n = read(m_respHeader + m_respHeaderLen, kHeaderSize - 1 - m_respHeaderLen, &closed);
    if (n < 0 || (n == 0 && closed)) return fail();
    if (n == 0) return true;
    m_respHeaderLen += n;
    m_respHeader[m_respHeaderLen] = '\0';
    const char* end = (const char*)memmem(m_respHeader, (size_t)m_respHeaderLen, "\r\n\r\n", 4);
    if (end == nullptr) {
        if (m_respHeaderLen >= kHeaderSize - 1) {
            LOGD("response header too long");
            return fail();
        }
        return true;
    }
    return headerComplete((int)(end + 4 - m_respHeader));
}

bool HttpRequest::headerComplete(int headerLen) {
    // The bytes after the blank line are body: they move to the body
    // buffer, leaving the header text alone.
    m_bodyBuffered = m_respHeaderLen - headerLen;
    m_bodyConsumed = 0;
    memcpy(m_body, m_respHeader + headerLen, (size_t)m_bodyBuffered);
    m_respHeader[headerLen] = '\0';
    m_respHeaderLen = headerLen;
    m_headerDone = true;
    if (memchr(m_respHeader, '\0', (size_t)headerLen) != nullptr) {
        LOGD("NUL in response header");
        return fail();
    }
    int status = getStatusCode();
    if (status != 200 && status != 206) {
        // The receiver reads the status and deletes the request; one that
        // keeps it gets nothing more.
        if (!notify(HttpCallback::HTTP_EVENT_HEADER)) return false;
        killTimer(kTimerId);
        close();
        m_state = STATE_COMPLETE;
        return false;
    }
    m_chunked = isChunked(m_respHeader);
    m_contentLength = parseContentLength(m_respHeader);
    if (m_contentLength < -1) {
        LOGD("bad Content-Length");
        return fail();
    }
    m_bodyRemaining = m_contentLength;
    if (m_contentLength == 0) {
        killTimer(kTimerId);
        close();
        m_state = STATE_COMPLETE;
        notify(HttpCallback::HTTP_EVENT_COMPLETE);
        return false;
    }
    if (!m_chunked) {
        // Bytes past the announced length are not body.
        if (m_contentLength > 0 && m_bodyBuffered > m_contentLength) m_bodyBuffered = (int)m_contentLength;
        m_bodyRemaining -= m_bodyBuffered;
    }
    m_state = STATE_READING_BODY;
    if (!notify(HttpCallback::HTTP_EVENT_HEADER)) return false;
    if (m_state == STATE_READING_BODY && m_bodyBuffered > 0) return deliver();
    return true;
}

bool HttpRequest::deliver() {
    if (m_chunked) {
        LOGE("chunk is not support now");
        return fail();
    }
    while (true) {
        int consumedBefore = m_bodyConsumed;
        int64_t remainingBefore = m_bodyRemaining;
        if (!notify(HttpCallback::HTTP_EVENT_DATA)) return false;
        bool bufferEmpty = m_bodyConsumed >= m_bodyBuffered;
        if (bufferEmpty && m_contentLength > 0 && m_bodyRemaining <= 0) {
            killTimer(kTimerId);
            close();
            m_state = STATE_COMPLETE;
            notify(HttpCallback::HTTP_EVENT_COMPLETE);
            return false;
        }
        if (m_state == STATE_FAILED) {
            killTimer(kTimerId);
            notify(HttpCallback::HTTP_EVENT_ERROR);
            return false;
        }
        if (m_state == STATE_CLOSED) {
            killTimer(kTimerId);
            notify(HttpCallback::HTTP_EVENT_CLOSED);
            return false;
        }
        if (bufferEmpty) return true;
        // A receiver that took nothing ends this pass instead of spinning.
        if (m_bodyConsumed == consumedBefore && m_bodyRemaining == remainingBefore) return true;
    }
}

int HttpRequest::readData(char* buf, int size) {
    if (m_chunked) {
        LOGE("chunk not support now!");
        return -1;
    }
    if (buf == nullptr || size <= 0) return 0;
    if (m_bodyConsumed < m_bodyBuffered) {
        int n = m_bodyBuffered - m_bodyConsumed;
        if (n > size) n = size;
        memcpy(buf, m_body + m_bodyConsumed, (size_t)n);
        m_bodyConsumed += n;
        return n;
    }
    if (m_state != STATE_READING_BODY || getFd() < 0) return 0;
    int want = size;
    if (m_contentLength >= 0) {
        if (m_bodyRemaining <= 0) return 0;
        if (m_bodyRemaining < want) want = (int)m_bodyRemaining;
    }
    bool closed = false;
    int n = read(buf, want, &closed);
    if (n > 0) {
        m_bodyRemaining -= n;
        return n;
    }
    if (n < 0) {
        close();
        m_state = STATE_FAILED;
        return -1;
    }
    if (closed) {
        LOGD("close");
        close();
        m_state = STATE_CLOSED;
    }
    return 0;
}

int HttpRequest::getStatusCode() const {
    if (!m_headerDone) return -1;
    const char* eol = strstr(m_respHeader, "\r\n");
    if (eol == nullptr || eol - m_respHeader >= 64) return -1;
    if (strncmp(m_respHeader, "HTTP/1.1 ", 9) != 0 && strncmp(m_respHeader, "HTTP/1.0 ", 9) != 0) return -1;
    const char* code = m_respHeader + 9;
    const char* end = code;
    while (end < eol && *end != ' ') end++;
    if (end - code != 3) return -1;
    for (const char* p = code; p < end; p++)
        if (!isdigit((unsigned char)*p)) return -1;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

void HttpRequest::onSockSchedule() {
    if (m_state == STATE_READING_BODY) deliver();
}

void HttpRequest::onSockError() { fail(); }

void HttpRequest::onTimer(int id) {
    if (id == kTimerId) onTick();
}

void HttpRequest::onTick() {
    switch (m_state) {
    case STATE_RESOLVING:
        if (++m_ticks >= m_dnsAttempts) {
            fail();
            return;
        }
        // The answer may come at once and the receiver may delete this
        // request inside it: nothing is touched after.
        m_dns.resolve(m_host, this, ADnser::QTYPE_A, nullptr);
        return;
    case STATE_CONNECTING_GET:
    case STATE_CONNECTING_POST:
    case STATE_SENDING_BODY:
        if (!m_connected) {
            retryConnect();
            return;
        }
        if (++m_ticks >= m_sendTimeout / kTickMs) {
            LOGD("send timeout");
            fail();
        }
        return;
    case STATE_READING_HEADER:
    case STATE_READING_BODY:
        if (++m_ticks < m_recvIdleTimeout / kTickMs) return;
        if (m_activity) {
            m_activity = false;
            m_ticks = 0;
            return;
        }
        LOGD("receive timeout");
        fail();
        return;
    default:
        killTimer(kTimerId);
        return;
    }
}
