// HttpUrl: the parts of a URL that HttpRequest can fetch:
// [scheme "://"] host [":" port] [path]. Schemes http (80), https (443; the
// request still goes over plain TCP) and httpca (80). A ':' after the
// path's first '/' belongs to the path, so the port is looked for only
// before it.
//
// A plain value held by HttpRequest; any thread.
#ifndef TAVIK_HTTPURL_H
#define TAVIK_HTTPURL_H

class HttpUrl {
public:
    static const int kMaxHost = 62;  // characters
    static const int kMaxPath = 1022;

    HttpUrl();

    // Refuses (false) a null URL, a scheme other than the three, a port
    // outside 1-65535 or not all digits, an empty host, a host longer than
    // kMaxHost, a path longer than kMaxPath; a refusal may have overwritten
    // some parts. A URL without a path gets "/".
    bool parse(const char* url);

    const char* host() const { return m_host; }
    int port() const { return m_port; }
    const char* path() const { return m_path; }

private:
    char m_host[kMaxHost + 1];
    int m_port;
    char m_path[kMaxPath + 1];
};

#endif
