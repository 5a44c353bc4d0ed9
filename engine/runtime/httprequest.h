// HttpRequest: fetches one URL (GET or POST) for the engine thread, never
// blocking it. Looks the host up with its own ADnser, connects, sends,
// parses the response header and passes the body on in pieces (HttpCallback
// event 4, then readData). Plain TCP only: no TLS, redirects, chunked or
// compressed bodies, no keep-alive. One object per request; the receiver
// deletes it once it is done with it.
//
// Limits: DNS retried every second, up to 1000 times; 3 connect attempts
// of 10 s each (a refusal uses one up); 60 s stuck while sending (never
// writable) or while receiving (nothing read).
//
// Threads: engine thread only (construction and prepare... before the loop
// runs are fine). Every callback may delete the request.
#ifndef TAVIK_HTTPREQUEST_H
#define TAVIK_HTTPREQUEST_H

#include <stdint.h>

#include "adnscallback.h"
#include "adnser.h"
#include "httpcallback.h"
#include "httprequesthead.h"
#include "httpresponsehead.h"
#include "httpurl.h"
#include "psocket.h"
#include "serviceinterface.h"

// How long an HttpRequest waits and how often it tries; the same for every
// request (tests shorten them).
struct HttpRequestLimits {
    int dnsRetryMs = 1000;
    int connectMs = 10000;    // per attempt
    int sendStallMs = 60000;  // without writability
    int recvIdleMs = 60000;   // without a read
    int dnsAttempts = 1000;
    int connectAttempts = 3;
};

class HttpRequest : public PSocket, public ADnsCallback, public ServiceInterface {
public:
    enum State {
        STATE_IDLE = 0,
        STATE_PREPARED = 1,
        STATE_RESOLVING = 2,
        STATE_CONNECTING_GET = 3,
        STATE_CONNECTING_POST = 4,
        STATE_SENDING_BODY = 5,
        STATE_READING_HEADER = 6,
        STATE_READING_BODY = 7,
        STATE_COMPLETE = 8,
        STATE_FAILED = 9,
        STATE_CLOSED = 10,
    };
    static const int kHeaderSize = HttpResponseHead::kSize;

    explicit HttpRequest(EventLooper* looper);
    ~HttpRequest() override;

    void setCallback(HttpCallback* cb) { m_callback = cb; }

    // Idle only. False for a URL HttpUrl refuses, a negative start or len.
    // A Range header is added when start or len is above 0 (len 0: to the
    // end).
    bool prepareGet(const char* url, int64_t start, int64_t len);
    // Idle only. `body` is not copied: keep it alive until the request ends.
    // The caller adds Content-Length itself.
    bool preparePost(const char* url, const char* body, int len);
    // Prepared only. Replaces the value of an existing line of that name
    // (exact match) or appends "name:value". False when not prepared or
    // when the header would not fit.
    bool addHeader(const char* name, const char* value);
    bool addIntHeader(const char* name, int value);
    // Prepared only. A dotted host connects at once and the result is the
    // connect's; a name is resolved first (true; the outcome comes as events).
    bool send();

    // The status of the response's first line ("HTTP/1.x NNN ..."); -1 when
    // there is none or it is malformed.
    int getStatusCode() const { return m_response.statusCode(); }
    // The response header (status line to the blank line), NUL-terminated;
    // empty before it is complete.
    const char* getResponseHeader() const { return m_response.text(); }
    // -1 when the response had no Content-Length.
    int64_t getContentLength() const { return m_contentLength; }

    // Body bytes for the receiver: the count; 0 when nothing is there yet
    // (or the server has closed: see the state); -1 on an error or a
    // chunked body. Never more than the Content-Length announced.
    int readData(char* buf, int size);

    bool onSockRead() override;
    bool onSockWrite() override;
    void onSockSchedule() override;
    void onSockError() override;
    void onResolved(const char* name, bool ok, const char* ipText) override;
    void onTimer(int id) override;

protected:
    HttpRequestLimits m_limits;

private:
    static const int kTimerId = 1;
    static const int kTickMs = 1000;

    bool prepare(const char* url, bool isGet);
    bool startConnect();
    // The connect attempt timed out or failed: another one, or the request
    // fails.
    void retryConnect();
    // State failed, socket closed, event 0. Returns false (the receiver may
    // have deleted the request).
    bool fail();
    bool notify(int event);
    bool writeHeader();
    bool writeBody();
    bool readHeader();
    bool headerComplete(int headerLen);
    bool deliver();
    void onTick();

    int m_state;
    HttpUrl m_url;
    HttpRequestHead m_request;
    HttpResponseHead m_response;
    char m_body[kHeaderSize];
    int m_bodyBuffered;
    int m_bodyConsumed;
    int m_sent;
    HttpCallback* m_callback;
    const char* m_postBody;
    int m_postLen;
    ADnser m_dns;
    bool m_isGet;
    uint32_t m_ip;  // network order; 0 until resolved
    int64_t m_contentLength;
    int64_t m_bodyRemaining;
    bool m_chunked;
    int64_t m_rangeStart;
    int64_t m_rangeLen;
    bool m_connected;
    int m_ticks;
    int m_connectTries;
    bool m_activity;
    char m_bindAddr[16];
};

#endif
