/*
 * Picks the sharing client in force, an installed override before the desktop one, and supplies
 * the desktop client's fixed answer.
 */
#include "sharingclient.h"

#include "runloop.h"
#include "systemlog.h"

namespace {

SharingClient* g_override = nullptr;

}  // namespace

SharingClient& SharingClient::shared() {
    static DesktopSharingClient* desktop = new DesktopSharingClient();
    return g_override ? *g_override : *desktop;
}

void SharingClient::setShared(SharingClient* client) {
    g_override = client;
}

void DesktopSharingClient::share(int shareType, const ShareContent&, const Result& result) {
    APPLOG("share to type %d: no messaging client on this desktop", shareType);
    if (!result) return;
    // The result is copied into the posted closure because the caller's reference may be gone when
    // the main loop runs it.
    RunLoop::main().post([result] { result(kStateFail, kErrorNotSupported, "no messaging client on this desktop"); });
}

void StatisticsClient::start(const std::string&, int reportPolicy, const std::string& channelId) {
    APPLOG("usage statistics (policy %d, channel %s): stand-in, nothing is sent", reportPolicy, channelId.c_str());
}
