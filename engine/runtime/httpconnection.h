// HttpConnection: one accepted connection of the embedded HTTP server. It
// reads one HTTP/1.0 GET request header, routes it by the first path segment
// to an action, and gives that action the means to answer: query parameters,
// request headers, the status line, response headers and non-blocking
// writes. One request per connection; anything sent after the header is
// read and dropped.
//
// The server is meant for programs on this machine, not for web pages a
// browser shows: a request whose Host is not the server's own address and
// port (127.0.0.1, localhost, [::1] or the address it was reached on; the
// port may be left out), or
// that carries an Origin other than that, or a Sec-Fetch-Site other than
// "same-origin" or "none", is answered 403 before any action sees it. A
// request without these headers (players, curl, HTTP/1.0 clients) passes.
// A request header that is not complete within the httpHeaderTimeoutMs
// setting closes the connection.
//
// Created and deleted only by HttpServer. Engine thread only. close()
// deletes the object at once: the caller touches it no more.
#ifndef TAVIK_HTTPCONNECTION_H
#define TAVIK_HTTPCONNECTION_H

#include <stdint.h>

#include "linklist.h"
#include "psocket.h"

class EventLooper;
class HttpAction;
class HttpServer;

class HttpConnection : public PSocket {
public:
    // Request header as received, NUL-terminated.
    static const int kRequestSize = 4096;
    // Response header being built, NUL-terminated.
    static const int kResponseSize = 4096;
    // Request target (path and query), NUL-terminated: at most 1025 bytes.
    static const int kTargetSize = 1026;
    // Path before the '?' used for routing: at most 511 bytes.
    static const int kMaxPathLength = 511;
    // Decoded value buffer of the integer parameter readers.
    static const int kIntValueSize = 256;

    HttpConnection(EventLooper* looper, HttpServer* server);
    // Runs the action's destoryData (when an action was chosen) and closes
    // the socket.
    ~HttpConnection() override;

    // Registers the accepted socket with the loop and arms the header
    // time-out. False when the loop cannot take it (the caller deletes it).
    bool start(int headerTimeoutMs);
    // Still waiting for the end of its request header.
    bool isWaitingForHeader() const { return !m_headerComplete; }
    // Loop time (ms) at which the connection was accepted.
    int64_t acceptedAt() const { return m_acceptedAt; }

    bool onSockRead() override;
    bool onSockWrite() override;
    void onSockSchedule() override;
    void onSockError() override;

    // The request target, query included.
    const char* getPath() const { return m_target; }
    // The last path segment (after the last '/' before the '?'), copied into
    // out of outSize bytes. False, with out empty, when it does not fit.
    bool getFileName(char* out, int outSize) const;

    // The %-decoded value of query parameter `name` (first "name=" right
    // after the '?' or a '&'), copied into out of outSize bytes. Not found,
    // or a value that does not fit: false, and def copied into out when def
    // is not null (cut to fit).
    bool getParam(const char* name, char* out, int outSize, const char* def) const;
    // The strict reading of a parameter for values that must be exact:
    // FOUND with the decoded value; MALFORMED when a '%' is not followed by
    // two hexadecimal digits, decodes to a NUL, or the value does not fit;
    // ABSENT otherwise.
    enum ParamResult { PARAM_ABSENT, PARAM_FOUND, PARAM_MALFORMED };
    ParamResult findParam(const char* name, char* out, int outSize) const;
    // atoi / atoll of the decoded value (at most 255 characters). Not found
    // or too long: *out = def, false.
    bool getIntParam(const char* name, int* out, int def) const;
    bool getInt64Param(const char* name, int64_t* out, int64_t def) const;
    // The value of request header `name` (exact case, leading spaces
    // skipped), copied into out of outSize bytes. Not found, header not
    // complete, or a value that does not fit: false, def copied as above.
    bool getHeader(const char* name, char* out, int outSize, const char* def) const;

    // Response. The header starts out as kResponsePreset (a 200 status line
    // and our Server line); setStatus swaps the status line for `code` and
    // its reasonPhrase. Both refuse (false) once the header went out, and
    // setStatus refuses a code that is not three digits. addHeader refuses
    // a line that does not fit in the header.
    bool setStatus(int code);
    // The registered reason phrase of a status ("Not Found" for 404); empty
    // for a code without one.
    static const char* reasonPhrase(int code);
    bool addHeader(const char* name, const char* value);
    bool setContentLength(int64_t len);
    // The first call closes the header and starts it on its way; all of it
    // goes out before any body byte. Returns the body bytes the socket
    // accepted: 0 while it is full or the header is still draining (and
    // for len 0), below 0 on a socket error.
    int send(const char* data, int len);
    bool isHeaderSent() const { return m_headerSent; }

    // Removes the connection from its server and deletes it.
    void close();

    void setPrivateData(void* data) { m_privateData = data; }
    HttpAction* getAction() const { return m_action; }
    // The action is going away: the connection forgets it and its private
    // data (no destoryData will run for them).
    void detachAction() {
        m_action = nullptr;
        m_privateData = nullptr;
    }

    // The server's connection list links this node.
    LinkNode<HttpConnection> node;

private:
    // Reading before routing; false when the connection was deleted.
    bool readHeader();
    // Checks the request line and routes; false when deleted or the action
    // said so.
    bool route();
    // Reads and drops anything that follows the header.
    bool drain();
    // Answers the status with the preset header and deletes the connection.
    bool answerStatus(int code);
    // The request comes from a program on this machine rather than from a
    // web page (Host, Origin, Sec-Fetch-Site; see above).
    bool isLocalRequest();
    // The first request header named `name` (any case), its value trimmed;
    // false when there is none.
    bool findHeader(const char* name, const char** value, int* len) const;
    // text[0, len) names this server: one of its loopback names or the
    // address the connection came in on, with the port it came in on.
    bool isOwnAuthority(const char* text, int len);
    // Writes what is left of the response header; false on a socket error.
    bool flushHeader();

    char m_request[kRequestSize];
    int m_requestLen;
    bool m_headerComplete;
    char m_response[kResponseSize];
    int m_responseLen;
    int m_responseSent;  // bytes of the header already written
    bool m_headerSent;
    char m_target[kTargetSize];
    HttpServer* m_server;
    void* m_privateData;
    HttpAction* m_action;
    int64_t m_acceptedAt;
};

#endif
