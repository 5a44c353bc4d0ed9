// panel-window: the side panel in a real window, for the test that drives
// it under Xvfb with xdotool. It runs operator-sim's API and guide servers
// in-process on loopback (fixed server time), logs on like the
// application, opens a 1024 × 768 window titled "Tavik panel" with a
// coloured stand-in for the video and the side panel at its right half,
// and prints one line per event: "ready", "play <stream id>", "handTap".
// Ends on SIGTERM or SIGINT.
//
// Needs XDG_DATA_HOME and XDG_CONFIG_HOME pointing at a folder of the
// caller's (it writes the stored channel and the device id there).
#include <signal.h>
#include <stdio.h>

#include <atomic>
#include <memory>

#include "apiserver.h"
#include "appsettings.h"
#include "commondatas.h"
#include "commonuiparams.h"
#include "contentview.h"
#include "guideserver.h"
#include "initdatamanager.h"
#include "keychain.h"
#include "languagemanager.h"
#include "resourceimages.h"
#include "runloop.h"
#include "simenvelope.h"
#include "window.h"

namespace {

std::atomic<bool> gStop(false);

void onSignal(int) {
    gStop.store(true);
}

}  // namespace

int main() {
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    RunLoop::main().bindToCurrentThread();
    LanguageManager::sharedInstance().chooseLanguageFor("en");

    SimEnvelope::Keys keys;
    if (!SimEnvelope::keysFromAppSettings(&keys)) return 1;
    ApiServer api(keys);
    GuideServer guide(keys);
    api.logon().setServerTime("2015-03-08 10:00:00");
    guide.setServerTimeSource([&api] { return api.logon().serverTimeNow(); });
    guide.setChannelIds(api.logon().channelIds());
    if (!api.start("127.0.0.1", 0) || !guide.start("127.0.0.1", 0)) return 1;
    api.logon().setGuideBase(guide.baseUrl());
    api.logon().setLogoBase(api.baseUrl());
    appSettings().apiBase = api.baseUrl();

    InitDataManager manager(&Keychain::standard());
    int outcome = -1;
    manager.logonWithCallBack([&outcome](int code, const Json::Value&) { outcome = code; });
    if (!RunLoop::main().runUntil([&] { return outcome >= 0 || gStop.load(); }, 60) ||
        outcome != InitDataManager::LOGON_READY) {
        fprintf(stderr, "panel-window: logon failed (%d)\n", outcome);
        return 1;
    }

    installGeneratedImages();
    Window window(UISize(1024, 768), 1);
    if (!window.open("Tavik panel")) return 1;
    window.setBackgroundColor(UIColor::rgb255(40, 120, 80));
    CommonUIParams::shareInstance().startGlobalInitialize();
    CommonUIParams::shareInstance().handleFontSize();
    View* container = new View(UIRect(0, 0, 1024, 768));
    window.rootView()->addSubview(container);
    PanelHost host;
    host.handTap = [] {
        printf("handTap\n");
        fflush(stdout);
    };
    host.playWithUrl = [](const std::string& id) {
        printf("play %s\n", id.c_str());
        fflush(stdout);
    };
    container->addSubview(new ContentView(UIRect(512, 0, 512, 768), container, host));

    Timer stopWatch;
    stopWatch.start(0.05, true, [&window] {
        if (gStop.load()) window.close();
    });
    RunLoop::main().post([] {
        printf("ready\n");
        fflush(stdout);
    });
    window.run();
    api.stop();
    guide.stop();
    return 0;
}
