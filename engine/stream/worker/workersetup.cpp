/*
 * Keeps the start settings in fixed-size buffers and checks a requested server against them. An
 * empty host string stands for a setting that was not given.
 */
#include "workersetup.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "logger.h"

namespace {

// Null becomes an empty string, and text that is too long is cut to size - 1 characters, always
// terminated.
void copyText(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src != nullptr ? src : ""); }

}  // namespace

WorkerSetup::WorkerSetup()
    : trackerPort(kDefaultTrackerPort),
      routerPort(0),
      clipPort(0),
      httpPort(8000),
      procCtrlPort(0),
      procCtrlMode(false),
      supervisorPort(0) {
    copyText(trackerHost, sizeof(trackerHost), "0.0.0.0");
    routerHost[0] = uid[0] = clipHost[0] = '\0';
}

bool WorkerSetup::setTracker(const char* host, int port) {
    // Refused rather than cut, since a shortened host would name another server: 19 characters
    // fit. The previous host and port stay in force.
    if (host == nullptr || strlen(host) >= sizeof(trackerHost)) {
        LOGW("tracker host longer than %d characters, ignored", (int)sizeof(trackerHost) - 1);
        return false;
    }
    copyText(trackerHost, sizeof(trackerHost), host);
    trackerPort = port;
    return true;
}

void WorkerSetup::setRouter(const char* host, int port) {
    copyText(routerHost, sizeof(routerHost), host);
    routerPort = port;
}

void WorkerSetup::setUid(const char* text) { copyText(uid, sizeof(uid), text); }

void WorkerSetup::setClipServer(const char* host, int port) {
    copyText(clipHost, sizeof(clipHost), host);
    clipPort = port;
}

bool WorkerSetup::setProcCtrl(int port) {
    // A port of 0, -1 or 70000 turns the mode off and stores 0.
    procCtrlMode = port > 0 && port <= 0xffff;
    procCtrlPort = procCtrlMode ? port : 0;
    return procCtrlMode;
}

bool WorkerSetup::isTrustedServer(const char* host, int port) const {
    if (host == nullptr || host[0] == '\0') return false;
    // Host and port must both match the same entry; letter case in the host is ignored, but names
    // are not resolved.
    if (strcasecmp(host, trackerHost) == 0 && port == trackerPort) return true;
    return routerHost[0] != '\0' && strcasecmp(host, routerHost) == 0 && port == routerPort;
}
