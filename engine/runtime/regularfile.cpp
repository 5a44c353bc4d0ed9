/*
 * Opens a path, checks the opened descriptor rather than the path, so that the file tested is the
 * file read, then reads to the end in chunks under a byte limit. Every failure leaves through
 * fail(), which closes the descriptor, empties the output and hands on the reason. Nothing is kept
 * between calls.
 */
#include "regularfile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

// The reason arrives as a finished string, so the strerror text is taken before close() can change
// errno. A negative fd means there is nothing to close.
RegularFile::Result fail(RegularFile::Result r, const std::string& reason, int fd, std::string* out,
                         std::string* why) {
    if (fd >= 0) close(fd);
    out->clear();
    if (why != nullptr) *why = reason;
    return r;
}

}  // namespace

RegularFile::Result RegularFile::read(const std::string& path, size_t maxBytes, std::string* out, std::string* why) {
    out->clear();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return fail(errno == ENOENT ? MISSING : FAILED, strerror(errno), -1, out, why);
    struct stat st;
    if (fstat(fd, &st) != 0) return fail(FAILED, strerror(errno), fd, out, why);
    if (!S_ISREG(st.st_mode)) return fail(NOT_REGULAR, std::string(kindOf(st.st_mode)) + ", not a regular file", fd, out, why);
    std::string tooBig = "larger than " + std::to_string(maxBytes) + " bytes";
    if ((unsigned long long)st.st_size > maxBytes) return fail(TOO_BIG, tooBig, fd, out, why);
    char buffer[8192];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(FAILED, strerror(errno), fd, out, why);
        if (n == 0) break;
        // Counts the bytes really read, as st_size may be out of date by now. With a limit of
        // 10000, a first chunk of 8192 leaves room for 1808 more; one byte beyond that fails and
        // drops everything read.
        if (out->size() + (size_t)n > maxBytes) return fail(TOO_BIG, tooBig, fd, out, why);
        out->append(buffer, (size_t)n);
    }
    close(fd);
    return OK;
}
