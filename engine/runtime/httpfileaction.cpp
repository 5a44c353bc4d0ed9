#include "httpfileaction.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "httpconnection.h"
#include "logger.h"
#include "ls.h"

namespace {

// True when some '/'-separated segment of the target is exactly "..". The
// whole target counts, query included, because the query is part of the
// file name: "/www/a?/../../x" names a file two levels up.
bool hasDotDotSegment(const char* target) {
    const char* seg = target;
    for (;;) {
        const char* end = strchr(seg, '/');
        size_t len = end != nullptr ? (size_t)(end - seg) : strlen(seg);
        if (len == 2 && seg[0] == '.' && seg[1] == '.') return true;
        if (end == nullptr) return false;
        seg = end + 1;
    }
}

}  // namespace

HttpFileAction::HttpFileAction() : m_rootValid(true) { m_root[0] = '\0'; }

HttpFileAction::~HttpFileAction() {}

bool HttpFileAction::setRoot(const char* dir) {
    char programDir[kNameSize];
    if (!getProgramDir(programDir, sizeof(programDir))) programDir[0] = '\0';
    if (dir == nullptr) dir = "";
    int n;
    if (dir[0] == '\0') n = snprintf(m_root, sizeof(m_root), "%s", programDir);
    else if (dir[0] == '/') n = snprintf(m_root, sizeof(m_root), "%s", dir);
    else n = snprintf(m_root, sizeof(m_root), "%s/%s", programDir, dir);
    m_rootValid = n >= 0 && n < (int)sizeof(m_root);
    if (!m_rootValid) {
        LOGE("root too long: %d characters", n);
        m_root[0] = '\0';
    }
    return m_rootValid;
}

// Opens root + target one component at a time, following no symbolic link
// on the way: a link anywhere below the root (a directory as well as the
// file itself) makes the name unopenable. The root itself is the
// program's own choice and may be reached through links.
int HttpFileAction::openBeneathRoot(const char* target) const {
    int dir = open(m_root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    const char* seg = target;
    for (;;) {
        while (*seg == '/') ++seg;
        const char* end = strchr(seg, '/');
        size_t len = end != nullptr ? (size_t)(end - seg) : strlen(seg);
        char part[kNameSize];
        if (len == 0 || len >= sizeof(part)) break;  // a name ending in '/' names a directory
        memcpy(part, seg, len);
        part[len] = '\0';
        bool last = true;
        for (const char* p = seg + len; *p != '\0'; ++p)
            if (*p != '/') last = false;
        if (last) {
            // O_NONBLOCK so that a FIFO cannot stall the loop before it is
            // refused; it does not affect reads of a regular file.
            int fd = openat(dir, part, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            close(dir);
            return fd;
        }
        int next = strcmp(part, ".") == 0 ? dup(dir)
                                            : openat(dir, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(dir);
        if (next < 0) return -1;
        dir = next;
        seg += len;
    }
    close(dir);
    return -1;
}

int HttpFileAction::openTarget(const char* target, long long* size) const {
    // Without a leading '/' the name would leave the root sideways
    // ("/srv/app" + "-old/x").
    if (!m_rootValid || target[0] != '/' || hasDotDotSegment(target)) return -1;
    char name[kNameSize];
    int n = snprintf(name, sizeof(name), "%s%s", m_root, target);
    if (n < 0 || n >= (int)sizeof(name)) return -1;
    int fd = openBeneathRoot(target);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    *size = (long long)st.st_size;
    return fd;
}

bool HttpFileAction::doService(HttpConnection* conn, void* data) {
    HttpFileActionPriv* priv = static_cast<HttpFileActionPriv*>(data);
    if (priv != nullptr) return sendLoop(conn, priv);

    priv = new HttpFileActionPriv;
    conn->setPrivateData(priv);
    long long size = 0;
    priv->fd = openTarget(conn->getPath(), &size);
    if (priv->fd < 0) return notFound(conn);
    conn->setStatus(200);
    conn->setContentLength(size);
    return sendLoop(conn, priv);
}

bool HttpFileAction::notFound(HttpConnection* conn) {
    conn->setStatus(404);
    conn->send(nullptr, 0);
    conn->close();
    return false;
}

bool HttpFileAction::sendLoop(HttpConnection* conn, HttpFileActionPriv* priv) {
    for (;;) {
        if (priv->pending == 0) {
            ssize_t n = read(priv->fd, priv->buffer, sizeof(priv->buffer));
            if (n <= 0) {
                // End of file or a read error. Flush the header first: an
                // empty file has sent nothing yet.
                conn->send(nullptr, 0);
                conn->close();
                return false;
            }
            priv->cursor = priv->buffer;
            priv->pending = (int)n;
        }
        int sent = conn->send(priv->cursor, priv->pending);
        if (sent < 0) {
            conn->close();
            return false;
        }
        priv->cursor += sent;
        priv->pending -= sent;
        if (priv->pending > 0) {
            conn->addEvent(PSocket::EVENT_WRITE);
            return true;
        }
    }
}

void HttpFileAction::destoryData(void* data) {
    HttpFileActionPriv* priv = static_cast<HttpFileActionPriv*>(data);
    if (priv == nullptr) return;
    if (priv->fd >= 0) close(priv->fd);
    delete priv;
}
