// HttpResponseHead: the response header an HttpRequest reads, from the
// status line to the blank line, in one 2048-byte buffer (a longer header
// fails the request), and what the request reads out of it: the status,
// Content-Length, a chunked body.
//
// Held by value by HttpRequest; engine thread only.
#ifndef TAVIK_HTTPRESPONSEHEAD_H
#define TAVIK_HTTPRESPONSEHEAD_H

#include <stdint.h>

class HttpResponseHead {
public:
    static const int kSize = 2048;

    HttpResponseHead();

    // Where the next read goes, and how many bytes it may take (one byte
    // stays for the terminating NUL).
    char* readPos() { return m_text + m_len; }
    int room() const { return kSize - 1 - m_len; }
    // n bytes were read to readPos(). Returns the header's length up to and
    // including the blank line once that has arrived, 0 while it has not,
    // -1 when the buffer is full without it.
    int added(int n);
    // Ends the header after headerLen bytes (from added()). The bytes read
    // past it are body: copied to `body` (room for kSize bytes), their
    // count in *bodyLen. False when the header holds a NUL byte.
    bool finish(int headerLen, char* body, int* bodyLen);

    // The header text, NUL-terminated; empty before finish().
    const char* text() const { return m_done ? m_text : ""; }
    // The status of "HTTP/1.x NNN ..."; -1 before finish(), or when the
    // first line is missing, longer than 63 characters or malformed.
    int statusCode() const;
    // -1 when there is no Content-Length line; -2 when its value is not 1
    // to 18 digits between optional spaces.
    int64_t contentLength() const;
    // Transfer-Encoding says chunked.
    bool chunked() const;

private:
    char m_text[kSize];
    int m_len;
    bool m_done;
};

#endif
