// HttpCallback: the receiver of an HttpRequest's events.
//
// Threads: called on the engine thread from the request's socket, timer and
// resolver handlers.
#ifndef TAVIK_HTTPCALLBACK_H
#define TAVIK_HTTPCALLBACK_H

class HttpRequest;

class HttpCallback {
public:
    enum {
        HTTP_EVENT_ERROR = 0,     // failed: DNS, connect, time-out, socket error, bad header
        HTTP_EVENT_CLOSED = 1,    // the server closed while the body was read (end of a
                                  // body without Content-Length)
        HTTP_EVENT_HEADER = 2,    // the response header is complete: see getStatusCode;
                                  // for a status other than 200 or 206 nothing follows
        HTTP_EVENT_COMPLETE = 3,  // Content-Length bytes of body taken (or the length was 0)
        HTTP_EVENT_DATA = 4,      // body bytes are ready: call readData
    };

    virtual ~HttpCallback() {}
    // Return false after deleting or stopping the request, so it leaves
    // itself alone from then on.
    virtual bool onHttpEvent(HttpRequest* req, int event) = 0;
};

#endif
