// HttpRequestHead: the request line and header lines an HttpRequest sends,
// built in one 2048-byte buffer. Lines are added only while room is left
// for the blank line that finish() appends.
//
// Held by value by HttpRequest; engine thread only.
#ifndef TAVIK_HTTPREQUESTHEAD_H
#define TAVIK_HTTPREQUESTHEAD_H

#include <stdint.h>

class HttpRequestHead {
public:
    static const int kSize = 2048;

    HttpRequestHead();

    // "GET path HTTP/1.1" or "POST path HTTP/1.0", then "Host:host", with
    // ":port" unless the port is 80. Path and host come from an HttpUrl, so
    // they fit.
    void start(bool isGet, const char* path, const char* host, int port);
    // "Range: bytes=start-" for len 0, else "bytes=start-(start+len-1)".
    void addRange(int64_t start, int64_t len);
    // Replaces the value of the line named `name` (exact match) or appends
    // "name:value". False when the result would not fit.
    bool set(const char* name, const char* value);
    // Appends the blank line; data() and length() are then the whole head.
    void finish();

    const char* data() const { return m_text; }
    // 0 before finish().
    int length() const { return m_len; }

private:
    char m_text[kSize];
    int m_len;
};

#endif
