#include "main.h"

#include <signal.h>

#include "adnser.h"
#include "enginesettings.h"
#include "logger.h"
#include "ls.h"
#include "streamerworker.h"

namespace {

const int kDefaultStunPort = 21213;
const int kDefaultTrackerPort = 21212;
const int kDefaultRouterPort = 21354;
const int kHostSize = 128;

// The worker as the start function made it; null when the engine is not
// running.
StreamerWorker* gWorker = nullptr;

}  // namespace

bool startLivestreamer(const char* stun, const char* tracker, const char* router, const char* uid,
                       const char* key) {
    if (gWorker != nullptr) return true;
    char stunHost[kHostSize], trackerHost[kHostSize], routerHost[kHostSize];
    int stunPort = 0, trackerPort = 0, routerPort = 0;
    splitHostPort(stun != nullptr ? stun : "", stunHost, sizeof(stunHost), &stunPort, kDefaultStunPort);
    splitHostPort(tracker != nullptr ? tracker : "", trackerHost, sizeof(trackerHost), &trackerPort,
                  kDefaultTrackerPort);
    splitHostPort(router != nullptr ? router : "", routerHost, sizeof(routerHost), &routerPort,
                  kDefaultRouterPort);
    signal(SIGPIPE, SIG_IGN);
    if (!ls_init()) return false;
    const std::string& logDir = engineSettings().logDir;
    initLogger(logDir.empty() ? nullptr : logDir.c_str(), false, kLogSegmentSize);
    setLogLevel(LOG_LEVEL_DEBUG);
    ADnser::initCache();
    seedRandom();
    gWorker = StreamerWorker::getInstance();
    gWorker->setStunServer(stunHost, stunPort);
    gWorker->setTrackerServerIp(trackerHost, trackerPort);
    gWorker->setUidKey(uid != nullptr ? uid : "", key != nullptr ? key : "");
    gWorker->setRouterHost(routerHost, routerPort);
    gWorker->setAuthFrameServer(engineSettings().clipServerHost.c_str(), engineSettings().clipServerPort);
    // 8000 unless the settings say otherwise (several engines on one host).
    gWorker->setHttpPort(engineSettings().httpPort);
    gWorker->setSupervisorPort(engineSettings().supervisorPort);
    gWorker->setProcCtrl(engineSettings().procCtrlPort, engineSettings().procCtrlStreamId);
    // The start succeeds only once the engine's initialisation did (its
    // control server listens, its sockets are open).
    if (gWorker->startLooper() && gWorker->waitForInit()) return true;
    LOGE("engine start failed");
    // Nothing runs: say so, and leave no half-started engine behind that a
    // later start would take for a running one.
    stopLivestreamer();
    return false;
}

void stopLivestreamer() {
    if (gWorker == nullptr) return;
    LOGD("exit");
    StreamerWorker::destroyInstance();
    ADnser::clearCache();
    uninitLogger();
    ls_deinit();
    gWorker = nullptr;
}
