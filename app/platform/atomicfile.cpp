/*
 * Replaces files through a temporary file and a rename, reads them with a size limit, moves
 * damaged ones aside and prepares the folders that hold them. Failures come back as results, and
 * most are also logged with the system's reason. After a rename the parent folder is flushed as
 * well, because syncing a file does not make its directory entry durable. No state is kept between
 * calls.
 */
#include "atomicfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "regularfile.h"
#include "systemlog.h"

namespace {

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", so the result can always be opened
// as a folder.
std::string dirOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
        // data succeeds without a call.
        done += (size_t)n;
    }
    return true;
}

// Makes the new name durable; a failure here is not worth failing for.
void syncDir(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string absoluteEnv(const char* name) {
    const char* value = getenv(name);
    // An unset, empty or relative value counts as absent, which lets homeBased move on to its
    // fallback.
    if (value == nullptr || value[0] != '/') return std::string();
    return value;
}

std::string homeBased(const char* xdgName, const char* fallback) {
    std::string dir = absoluteEnv(xdgName);
    if (!dir.empty()) return dir;
    std::string home = absoluteEnv("HOME");
    if (home.empty()) return std::string();
    return home + fallback;
}

}  // namespace

bool AtomicFile::write(const std::string& path, const std::string& data, mode_t mode) {
    // Placed in the target's own folder, because rename cannot move a file across file systems.
    std::string temp = path + ".tmpXXXXXX";
    std::string name = temp;  // mkstemp rewrites the X's in place
    int fd = mkostemp(&name[0], O_CLOEXEC);
    if (fd < 0) {
        APPLOG("cannot create a temporary file beside %s: %s", path.c_str(), strerror(errno));
        return false;
    }
    // The order matters: the data must be on disk before the rename, or a crash could leave the
    // new name on incomplete content. fchmod sets the mode exactly, as it ignores the umask.
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, data) && fsync(fd) == 0;
    // Saved at once, since close may overwrite errno before it is logged.
    int err = errno;
    // A failed close also counts as a failed write, but an earlier error keeps its own reason.
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && rename(name.c_str(), path.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        APPLOG("cannot write %s: %s", path.c_str(), strerror(err));
        unlink(name.c_str());
        return false;
    }
    syncDir(dirOf(path));
    return true;
}

AtomicFile::ReadResult AtomicFile::read(const std::string& path, size_t maxBytes, std::string* out) {
    switch (RegularFile::read(path, maxBytes, out)) {
        case RegularFile::OK: return READ_OK;
        case RegularFile::MISSING: return READ_MISSING;
        case RegularFile::TOO_BIG: return READ_TOO_BIG;
        case RegularFile::NOT_REGULAR:
            APPLOG("%s is not a regular file; not read", path.c_str());
            return READ_ERROR;
        case RegularFile::FAILED: return READ_ERROR;
    }
    return READ_ERROR;
}

bool AtomicFile::setAside(const std::string& path, std::string* keptAs) {
    for (int n = 0; n < 100; ++n) {
        // The names tried are ".damaged", then ".damaged.1" up to ".damaged.99".
        std::string aside = path + ".damaged" + (n == 0 ? std::string() : "." + std::to_string(n));
        int rc = renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system without the no-replace flag: look first.
            struct stat st;
            // lstat does not follow links, so even a dangling link counts as a taken name.
            if (lstat(aside.c_str(), &st) == 0) continue;
            rc = rename(path.c_str(), aside.c_str());
        }
        if (rc == 0) {
            if (keptAs != nullptr) *keptAs = aside;
            syncDir(dirOf(path));
            return true;
        }
        // Only a taken name is worth another try; any other error, such as a missing `path`, would
        // recur with the next name.
        if (errno != EEXIST && errno != ENOTEMPTY) {
            APPLOG("cannot move %s aside: %s", path.c_str(), strerror(errno));
            return false;
        }
    }
    APPLOG("cannot move %s aside: too many kept already", path.c_str());
    return false;
}

bool AtomicFile::makeDir(const std::string& dir, mode_t mode) {
    if (dir.empty()) return false;
    // Parents first, one component at a time.
    for (size_t pos = dir.find('/', 1); pos != std::string::npos; pos = dir.find('/', pos + 1)) {
        std::string part = dir.substr(0, pos);
        if (mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
            APPLOG("cannot create %s: %s", part.c_str(), strerror(errno));
            return false;
        }
    }
    // EEXIST says nothing about what is there, so the type is checked below.
    if (mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
        APPLOG("cannot create %s: %s", dir.c_str(), strerror(errno));
        return false;
    }
    struct stat st;
    // lstat looks at the link itself, so its owner can be checked before it is followed.
    if (lstat(dir.c_str(), &st) != 0) {
        APPLOG("%s is not a directory", dir.c_str());
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // People keep dotfiles elsewhere and link them in: a link of the
        // user's own to a directory of the user's own is followed.
        uid_t me = geteuid();
        bool linkOwned = st.st_uid == me;
        // stat overwrites `st` with the link's target, which is why the link's owner was noted
        // first. The checks below then apply to the target.
        if (!linkOwned || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) {
            APPLOG("%s is a link, not to a directory of this user", dir.c_str());
            return false;
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        APPLOG("%s is not a directory", dir.c_str());
        return false;
    }
    // mkdir's mode is cut by the umask, so a new folder may need this as well as an old one.
    // Parents are not adjusted.
    if ((st.st_mode & 07777) != mode && chmod(dir.c_str(), mode) != 0) {
        APPLOG("cannot set the mode of %s: %s", dir.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// Only works out the path; creating the folder is left to makeDir.
std::string AtomicFile::configHome() {
    return homeBased("XDG_CONFIG_HOME", "/.config");
}

std::string AtomicFile::dataHome() {
    return homeBased("XDG_DATA_HOME", "/.local/share");
}
