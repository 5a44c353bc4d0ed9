#include "configfile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

namespace {

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

}  // namespace

bool ConfigFile::readRegularFile(const std::string& path, size_t maxBytes, std::string* out, std::string* error) {
    out->clear();
    // Without O_NONBLOCK, opening a FIFO waits for a writer.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = std::string(kindOf(st.st_mode)) + ", not a regular file";
        close(fd);
        return false;
    }
    std::string tooBig = "larger than " + std::to_string(maxBytes) + " bytes";
    if ((unsigned long long)st.st_size > maxBytes) {
        *error = tooBig;
        close(fd);
        return false;
    }
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = strerror(errno);
            close(fd);
            out->clear();
            return false;
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (out->size() + (size_t)n > maxBytes) {
            *error = tooBig;
            close(fd);
            out->clear();
            return false;
        }
        out->append(buffer, (size_t)n);
    }
    close(fd);
    return true;
}

std::string ConfigFile::printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < 64; ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else {
            char hex[8];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
    }
    if (text.size() > 64) out += "...";
    return out;
}

bool ConfigFile::load(const std::string& path, const Sink& sink) {
    std::string text, error;
    if (!readRegularFile(path, kMaxBytes, &text, &error)) {
        fprintf(stderr, "config: %s: not read: %s\n", printable(path).c_str(), error.c_str());
        return false;
    }
    if (text.find('\0') != std::string::npos) {
        fprintf(stderr, "config: %s: not read: not a text file (it holds a NUL byte)\n", printable(path).c_str());
        return false;
    }
    parse(text, path, sink);
    return true;
}

void ConfigFile::parse(const std::string& text, const std::string& origin, const Sink& sink) {
    std::string where = printable(origin);
    std::istringstream lines(text);
    std::string line;
    int number = 0, reports = 0;
    auto report = [&](const std::string& what) {
        if (++reports <= kMaxReports) fprintf(stderr, "config: %s:%d: %s\n", where.c_str(), number, what.c_str());
    };
    while (std::getline(lines, line)) {
        ++number;
        std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos) {
            report("not a \"name = value\" line, skipped");
            continue;
        }
        std::string name = trim(t.substr(0, eq));
        std::string value = trim(t.substr(eq + 1));
        std::string why;
        switch (sink(name, value, &why)) {
            case TAKEN:
                break;
            case UNKNOWN:
                report("unknown setting '" + printable(name) + "', skipped");
                break;
            case REFUSED:
                report(printable(name) + " = " + why);
                break;
        }
    }
    if (reports > kMaxReports)
        fprintf(stderr, "config: %s: %d more lines with problems not shown\n", where.c_str(), reports - kMaxReports);
}
