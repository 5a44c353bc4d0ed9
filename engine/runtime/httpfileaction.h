// HttpFileAction: serves static files under a root directory. The path is
// the root with the request target appended unchanged (root /r, target
// /www/a.html: /r/www/a.html). Sent in 4096-byte reads as fast as the
// socket takes them, with a Content-Length and no Content-Type.
//
// Refused with 404: a target that does not start with '/', one with a ".."
// segment anywhere (query included), a symbolic link anywhere below the
// root (a directory on the way as well as the file itself),
// anything but a regular file (a directory, a device, a FIFO), and a name
// longer than 511 characters.
//
// Engine thread only; setRoot before the server runs.
#ifndef TAVIK_HTTPFILEACTION_H
#define TAVIK_HTTPFILEACTION_H

#include "httpaction.h"

// The file action's state for one connection.
struct HttpFileActionPriv {
    static const int kBufferSize = 4096;

    int fd = -1;
    char buffer[kBufferSize];
    char* cursor = buffer;  // next byte of buffer to send
    int pending = 0;        // bytes read into buffer and not yet sent
};

class HttpFileAction : public HttpAction {
public:
    // Root directory, and the whole file name (root and target).
    static const int kNameSize = 512;

    HttpFileAction();
    ~HttpFileAction() override;

    // Empty: the program's directory. Starting with '/': taken as it is.
    // Otherwise: appended to the program's directory after a '/'. A program
    // directory that cannot be found counts as empty. False when the result
    // does not fit in 511 characters; the action then serves nothing.
    bool setRoot(const char* dir);

    void destoryData(void* data) override;
    bool doService(HttpConnection* conn, void* data) override;

private:
    // Opens the file of the target for reading; -1 when it is refused or
    // cannot be opened. *size receives its length.
    int openTarget(const char* target, long long* size) const;
    // The descriptor of root + target reached without following a link
    // below the root; -1 when there is none.
    int openBeneathRoot(const char* target) const;
    // Reads and sends until the socket is full or the file ends; false when
    // the connection was closed.
    bool sendLoop(HttpConnection* conn, HttpFileActionPriv* priv);
    // Answers 404 and closes the connection; returns false.
    bool notFound(HttpConnection* conn);

    char m_root[kNameSize];
    bool m_rootValid;
};

#endif
