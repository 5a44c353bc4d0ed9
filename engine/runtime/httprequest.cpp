/*
 * Runs one HTTP exchange as a state machine. The prepare calls build the header text, send starts
 * a lookup or a connect, and from then on resolver, socket and timer callbacks move m_state
 * forward. Writability settles the connect and then sends header and body; readability gathers the
 * response header and then raises DATA events, inside which the receiver pulls bytes with
 * readData. The receiver may delete the request during an event, so a false return travels up the
 * call chain and no member is used after it. Lookup, connect, sending and receiving share one
 * timer id.
 */
#include "httprequest.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include "logger.h"
#include "ls.h"

HttpRequest::HttpRequest(EventLooper* looper)
    : PSocket(looper),
      ServiceInterface(looper),
      m_state(STATE_IDLE),
      m_bodyBuffered(0),
      m_bodyConsumed(0),
      m_sent(0),
      m_callback(nullptr),
      m_postBody(nullptr),
      m_postLen(0),
      m_dns(looper),
      m_isGet(true),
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
    snprintf(m_bindAddr, sizeof(m_bindAddr), "%s", "0.0.0.0");
    setName("tcp:httprequest");
}

// Timer, lookup, scheduled run and socket are each stopped here, so that none of them calls back
// into a deleted object.
HttpRequest::~HttpRequest() {
    killTimer(kTimerId);
    m_dns.cancel();
    cancelSchedule();
    close();
}

// The state changes only once the URL has parsed, so a refused URL leaves the request IDLE and
// another prepare call may follow.
bool HttpRequest::prepare(const char* url, bool isGet) {
    if (!m_url.parse(url)) return false;
    m_request.start(isGet, m_url.path(), m_url.host(), m_url.port());
    m_isGet = isGet;
    m_state = STATE_PREPARED;
    return true;
}

bool HttpRequest::prepareGet(const char* url, int64_t start, int64_t len) {
    if (m_state != STATE_IDLE || start < 0 || len < 0) return false;
    // Keeps start + len within int64 for the last byte that addRange computes: start 100 and len
    // 50 ask for bytes 100-149.
    if (len > 0 && start > INT64_MAX - len) return false;
    if (!prepare(url, true)) return false;
    m_rangeStart = start;
    m_rangeLen = len;
    if (start > 0 || len > 0) m_request.addRange(start, len);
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
    return m_request.set(name, value);
}

bool HttpRequest::addIntHeader(const char* name, int value) {
    char text[16];
    snprintf(text, sizeof(text), "%d", value);
    return addHeader(name, text);
}

bool HttpRequest::send() {
    if (m_state != STATE_PREPARED) return false;
    m_request.finish();
    m_connectTries = 0;
    // An address needs no lookup. If its connect cannot be started, the caller learns it from the
    // false return alone; no event is raised, unlike in onResolved.
    if (isIpAddr(m_url.host())) {
        struct in_addr addr;
        if (inet_pton(AF_INET, m_url.host(), &addr) != 1) return false;
        m_ip = addr.s_addr;
        return startConnect();
    }
    m_ticks = 0;
    // Still PREPARED here, so onResolved ignores a result delivered from
    // inside resolve() (cache hit, instant failure); the first tick asks
    // again and takes it.
    m_dns.resolve(m_url.host(), this, ADnser::QTYPE_A, nullptr);
    m_state = STATE_RESOLVING;
    setTimer(kTimerId, m_limits.dnsRetryMs);
    return true;
}

void HttpRequest::onResolved(const char*, bool ok, const char* ipText) {
    // One result is taken: it moves the state on to connecting or failed, and a second answer
    // stops here.
    if (m_state != STATE_RESOLVING) return;
    killTimer(kTimerId);
    struct in_addr addr;
    // A negative answer ends the request at once. The repeated lookups in onTick are for answers
    // that have not come.
    if (!ok || ipText == nullptr || inet_pton(AF_INET, ipText, &addr) != 1) {
        fail();
        return;
    }
    m_ip = addr.s_addr;
    if (!startConnect()) fail();
}

// Makes one attempt on a new socket and arms that attempt's time limit. On failure the state stays
// as it was and no event is raised, so the caller decides what the failure means.
bool HttpRequest::startConnect() {
    m_connected = false;
    if (!create(SOCK_STREAM, m_bindAddr, 0, false, 0)) {
        LOGD("create http socket err!");
        return false;
    }
    if (!setNonBlocking() || !connect(m_ip, (unsigned short)m_url.port()) ||
        !addEvent(EVENT_WRITE | EVENT_ERROR)) {
        close();
        return false;
    }
    m_state = m_isGet ? STATE_CONNECTING_GET : STATE_CONNECTING_POST;
    m_ticks = 0;
    setTimer(kTimerId, m_limits.connectMs);
    return true;
}

void HttpRequest::retryConnect() {
    close();
    // Counted apart from the ticks, which every new connect clears.
    m_connectTries++;
    // With connectAttempts 3 the count reaches 1 and 2 with a new connect each time, and 3 with
    // fail(). An attempt that cannot even be started fails the request without using up the rest.
    if (m_connectTries >= m_limits.connectAttempts || !startConnect()) fail();
}

// State, timer, lookup and socket are settled before the event, because the receiver may delete
// the request inside it. The notify call must stay the last use of a member.
bool HttpRequest::fail() {
    m_state = STATE_FAILED;
    killTimer(kTimerId);
    m_dns.cancel();
    close();
    notify(HttpCallback::HTTP_EVENT_ERROR);
    return false;
}

// A receiver that deleted the request has to return false: on true, headerComplete and deliver go
// on using members. Without a callback the answer is true and the request runs on.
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
            LOGD("connect to %s:%d failed: %d", m_url.host(), m_url.port(), err);
            if (m_connectTries + 1 >= m_limits.connectAttempts) return fail();
            // The connect timer is left running, so the next attempt starts when connectMs have
            // passed, not right after the refusal. The state stays connecting with m_connected
            // false, which leads onTick to retryConnect.
            close();
            return false;
        }
        m_connected = true;
        m_sent = 0;
        // From here the timer is a one-second tick that onTick counts, no longer the limit of a
        // connect attempt.
        setTimer(kTimerId, kTickMs);
    }
    if (m_state == STATE_SENDING_BODY) return writeBody();
    return writeHeader();
}

// Sends what the socket takes and keeps the position in m_sent for the next write event: after 300
// of 500 bytes, the next write offers the remaining 200.
bool HttpRequest::writeHeader() {
    int n = write(m_request.data() + m_sent, m_request.length() - m_sent);
    if (n < 0) {
        LOGD("err");
        return fail();
    }
    m_sent += n;
    if (m_sent < m_request.length()) return true;
    if (m_isGet) {
        // Write events have to stop here: each one clears m_ticks in onSockWrite and would put off
        // the receive timeout.
        delEvent(EVENT_WRITE);
        addEvent(EVENT_READ);
        m_state = STATE_READING_HEADER;
        m_activity = false;
        setTimer(kTimerId, kTickMs);
        return true;
    }
    // From now on m_sent counts body bytes. The first body write is tried at once, without waiting
    // for another write event.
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
    int n = read(m_response.readPos(), m_response.room(), &closed);
    // A close before the blank line fails the request; zero bytes without a close only mean that
    // nothing more has arrived yet.
    if (n < 0 || (n == 0 && closed)) return fail();
    if (n == 0) return true;
    int headerLen = m_response.added(n);
    if (headerLen < 0) {
        LOGD("response header too long");
        return fail();
    }
    if (headerLen == 0) return true;
    return headerComplete(headerLen);
}

bool HttpRequest::headerComplete(int headerLen) {
    // The bytes after the blank line are body: they move to the body
    // buffer, leaving the header text alone.
    bool clean = m_response.finish(headerLen, m_body, &m_bodyBuffered);
    m_bodyConsumed = 0;
    if (!clean) {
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
    m_chunked = m_response.chunked();
    m_contentLength = m_response.contentLength();
    if (m_contentLength < -1) {
        LOGD("bad Content-Length");
        return fail();
    }
    m_bodyRemaining = m_contentLength;
    // A response announced as empty ends here with COMPLETE as its only event; HEADER is not
    // raised for it.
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
        // m_bodyRemaining counts what the socket still owes, without the bytes already buffered.
        // With a length of 1000 and 300 bytes read along with the header, 700 remain.
        m_bodyRemaining -= m_bodyBuffered;
    }
    // Set before the HEADER event, so that readData can already read from the socket inside it.
    m_state = STATE_READING_BODY;
    if (!notify(HttpCallback::HTTP_EVENT_HEADER)) return false;
    if (m_state == STATE_READING_BODY && m_bodyBuffered > 0) return deliver();
    return true;
}

// Raises DATA and judges the outcome by what readData changed meanwhile. It repeats only while
// buffered bytes are left, since those cause no further read event: with 300 buffered and 100
// taken each time, the receiver gets three events.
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
        // Without a Content-Length this never holds, and the body ends when the server closes,
        // which is reported as CLOSED.
        if (bufferEmpty && m_contentLength > 0 && m_bodyRemaining <= 0) {
            killTimer(kTimerId);
            close();
            m_state = STATE_COMPLETE;
            notify(HttpCallback::HTTP_EVENT_COMPLETE);
            return false;
        }
        // readData only records a failure or a close, because it runs inside the receiver's DATA
        // call. The matching event follows here, after that call has returned.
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
    // Buffered bytes go out first and are not topped up from the socket: with 300 buffered, a
    // 4096-byte request returns 300 and the next call reads the socket.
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
        // Asking for no more than the announced rest keeps bytes after the body out of the
        // receiver's buffer.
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
        if (++m_ticks >= m_limits.dnsAttempts) {
            fail();
            return;
        }
        // The answer may come at once and the receiver may delete this
        // request inside it: nothing is touched after.
        m_dns.resolve(m_url.host(), this, ADnser::QTYPE_A, nullptr);
        return;
    case STATE_CONNECTING_GET:
    case STATE_CONNECTING_POST:
    case STATE_SENDING_BODY:
        if (!m_connected) {
            retryConnect();
            return;
        }
        // Each write event resets m_ticks, so 60000 / 1000 = 60 ticks in a row without one fail
        // the request.
        if (++m_ticks >= m_limits.sendStallMs / kTickMs) {
            LOGD("send timeout");
            fail();
        }
        return;
    case STATE_READING_HEADER:
    case STATE_READING_BODY:
        if (++m_ticks < m_limits.recvIdleMs / kTickMs) return;
        // Reads set only a flag, which is checked once per window of 60 ticks. A window with a
        // read starts another, so silence is noticed between one and two windows after the last
        // read.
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
