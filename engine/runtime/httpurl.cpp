/*
 * Splits a URL by moving pointers over the caller's text, then copies host and path into fixed
 * buffers once their lengths are checked. For "box:8080/a:b" the host is "box", the port 8080 and
 * the path "/a:b".
 */
#include "httpurl.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

namespace {

const int kMaxPort = 65535;

}  // namespace

HttpUrl::HttpUrl() : m_port(80) {
    m_host[0] = '\0';
    m_path[0] = '\0';
}

bool HttpUrl::parse(const char* url) {
    if (url == nullptr) return false;
    // Reset first, so that an object used again does not keep the port of an earlier URL.
    m_port = 80;
    const char* rest = url;
    const char* sep = strstr(url, "://");
    if (sep != nullptr) {
        size_t schemeLen = (size_t)(sep - url);
        if (schemeLen == 4 && strncmp(url, "http", 4) == 0) m_port = 80;
        else if (schemeLen == 5 && strncmp(url, "https", 5) == 0) m_port = 443;
        else if (schemeLen == 6 && strncmp(url, "httpca", 6) == 0) m_port = 80;
        else return false;
        rest = sep + 3;
    }
    const char* slash = strchr(rest, '/');
    const char* hostEnd = slash != nullptr ? slash : rest + strlen(rest);
    const char* colon = (const char*)memchr(rest, ':', (size_t)(hostEnd - rest));
    const char* nameEnd = colon != nullptr ? colon : hostEnd;
    if (colon != nullptr) {
        const char* digits = colon + 1;
        int n = (int)(hostEnd - digits);
        // Five digits at most keep value within 99999, so it cannot overflow before the range
        // test; "box:" with no digits is refused here too.
        if (n < 1 || n > 5) return false;
        int value = 0;
        for (int i = 0; i < n; i++) {
            if (!isdigit((unsigned char)digits[i])) return false;
            value = value * 10 + (digits[i] - '0');
        }
        if (value < 1 || value > kMaxPort) return false;
        m_port = value;
    }
    int hostLen = (int)(nameEnd - rest);
    if (hostLen < 1 || hostLen > kMaxHost) return false;
    memcpy(m_host, rest, (size_t)hostLen);
    m_host[hostLen] = '\0';
    const char* p = slash != nullptr ? slash : "/";
    // A path of exactly kMaxPath characters still fits, as the buffer has one more byte for the
    // NUL.
    if ((int)strlen(p) > kMaxPath) return false;
    snprintf(m_path, sizeof(m_path), "%s", p);
    return true;
}
