/*
 * Checks a link and hands it to a separate opener process; openURL runs isOpenable first, so a
 * refused link spawns nothing.
 */
#include "urlopener.h"

#include <spawn.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>

#include <thread>

#include "appsettings.h"
#include "systemlog.h"

extern char** environ;

namespace {

const size_t kMaxUrlBytes = 8192;

bool hasScheme(const std::string& url, const char* scheme) {
    size_t n = strlen(scheme);
    // The strict comparison demands at least one byte after the scheme: "mailto:" alone has 7
    // bytes, which is not more than 7, and is refused.
    return url.size() > n && strncasecmp(url.c_str(), scheme, n) == 0;
}

}  // namespace

bool UrlOpener::isOpenable(const std::string& url) {
    if (url.empty() || url.size() > kMaxUrlBytes) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    if (hasScheme(url, "http://") || hasScheme(url, "https://")) return true;
    return hasScheme(url, "mailto:");
}

bool UrlOpener::openURL(const std::string& url) {
    if (!isOpenable(url)) {
        APPLOG("refused to open a link that is not http, https or mailto");
        return false;
    }
    std::string opener = appSettings().urlOpener;
    char* argv[] = {&opener[0], const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    int err = posix_spawnp(&pid, opener.c_str(), nullptr, nullptr, argv, environ);
    if (err != 0) {
        APPLOG("cannot start %s: %s", opener.c_str(), strerror(err));
        return false;
    }
    // waitpid blocks until the opener exits, so it runs off the caller's thread; pid is copied
    // because openURL may return before then.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}
