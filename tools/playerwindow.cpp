// player-window: a window that plays the engine's channels with the
// application's player view and video container, the in-process engine and
// libVLC, without a logon: the servers, credentials and channels come from
// the command line. The window test (test_playerwindow) and the benches
// (bench/player_window.sh, bench/channel_change.sh) use it to look at
// playback without the logon and the operator's API in the way.
//
//   player-window --tracker HOST:PORT [--stun HOST:PORT] [--http-port N]
//                 [--streams 101,102] [--uid U] [--key K] [--size WxH]
//                 [--seconds N]
//
// The side panel shows the channel list; arrow keys and drags switch
// channels and change the volume as in the application; Space or a tap
// toggles the panel. Every second it prints a status line for scripts:
//   player-window: stream=ID frames=N shown=N volume=V video=X,Y,W,H loading=0|1 lost=0|1 replays=N
// (frames: new pictures libVLC decoded; shown: pictures drawn; video: the
// picture's rectangle in window pixels; lost: the signal-lost view is up;
// replays: the times the channel was asked for again since the signal was
// lost),
// "player-window: channel ID" on each channel change and, once the new
// channel's first picture is drawn, "player-window: first frame ID ms=N"
// (from the change). The engine's own log lines are dropped unless
// --engine-log is given. SIGINT or SIGTERM stop it; the engine is stopped
// before it exits.
#include <fcntl.h>
#include <json/value.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "appsettings.h"
#include "bundle.h"
#include "commondatas.h"
#include "commonuiparams.h"
#include "contentview.h"
#include "enginesettings.h"
#include "languagemanager.h"
#include "livestreammanager.h"
#include "mallocpolicy.h"
#include "resourceimages.h"
#include "runloop.h"
#include "uicontainerview.h"
#include "videoplayer.h"
#include "view.h"
#include "window.h"

// libVLC keeps module and thread data past exit (sanitizer builds).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libvlc\nleak:libvlccore\nleak:/vlc/plugins/\n";
}

namespace {

volatile sig_atomic_t gStop = 0;

void onSignal(int) {
    gStop = 1;
}

void usage(FILE* out) {
    fprintf(
        out,
        "usage: player-window --tracker HOST:PORT [--stun HOST:PORT] [--http-port N] [--streams 101,102]\n"
        "                     [--uid U] [--key K] [--size WxH] [--seconds N] [--engine-log]\n");
}

std::vector<std::string> splitComma(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) out.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

// Stands in for the channel list: selects, records and plays.
int64_t nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

FILE* gOut = stdout;

// Plays what the side panel's channel list asks for, and reports the
// change and the new channel's first picture.
class PlayReporter {
public:
    explicit PlayReporter(VideoPlayer* player) : m_player(player) {}
    void play(const std::string& id) {
        fprintf(gOut, "player-window: channel %s\n", id.c_str());
        fflush(gOut);
        m_current = id;
        m_changedAt = nowMs();
        m_player->playWithUrl(id);
    }
    // Reports the first picture of the channel asked for last.
    void check() {
        if (m_changedAt < 0 || m_player->framesShownSinceOpen() == 0 || !m_player->isVideoCanPlay()) return;
        fprintf(gOut, "player-window: first frame %s ms=%lld\n", m_current.c_str(),
                (long long)(nowMs() - m_changedAt));
        fflush(gOut);
        m_changedAt = -1;
    }

private:
    VideoPlayer* m_player;
    std::string m_current;
    int64_t m_changedAt = -1;
};

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: channel changes must not leave freed memory resident.
    applyMallocPolicy();
    std::string tracker, stun = "127.0.0.1:1", uid = "sim-user", key = "sim-password", streams = "101";
    int httpPort = 8000, width = 960, height = 540;
    long seconds = 0;
    bool engineLog = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool hasValue = i + 1 < argc;
        std::string v = hasValue ? argv[i + 1] : "";
        if (a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--tracker" && hasValue) {
            tracker = v;
        } else if (a == "--stun" && hasValue) {
            stun = v;
        } else if (a == "--http-port" && hasValue) {
            httpPort = atoi(v.c_str());
        } else if (a == "--streams" && hasValue) {
            streams = v;
        } else if (a == "--uid" && hasValue) {
            uid = v;
        } else if (a == "--key" && hasValue) {
            key = v;
        } else if (a == "--size" && hasValue && sscanf(v.c_str(), "%dx%d", &width, &height) == 2) {
        } else if (a == "--seconds" && hasValue) {
            seconds = atol(v.c_str());
        } else if (a == "--engine-log") {
            engineLog = true;
            continue;
        } else {
            usage(stderr);
            return 2;
        }
        ++i;
    }
    if (tracker.empty() || httpPort <= 0 || httpPort > 65535 || width < 200 || height < 150) {
        usage(stderr);
        return 2;
    }
    signal(SIGINT, onSignal);
    signal(SIGTERM, onSignal);
    if (!engineLog) {
        // The engine logs to standard output: keep that for our own lines.
        int keep = dup(1);
        int devnull = open("/dev/null", O_WRONLY);
        if (keep >= 0 && devnull >= 0) {
            gOut = fdopen(keep, "w");
            dup2(devnull, 1);
        }
        if (devnull >= 0) close(devnull);
        if (gOut == nullptr) gOut = stdout;
    }
    if (!loadAppSettings() || !loadEngineSettings()) {
        fprintf(stderr, "player-window: a settings file cannot be read\n");
        return 1;
    }
    engineSettings().httpPort = httpPort;
    RunLoop::main().bindToCurrentThread();
    LanguageManager::sharedInstance().chooseLanguageFor("en");
    CommonUIParams::shareInstance().handleFontSize();
    installGeneratedImages();

    CommonDatas& datas = CommonDatas::shareInstance();
    datas.setStunServer(stun);
    datas.setLiveServer(tracker);
    datas.setUga7m(uid);
    datas.setYnitest(key);
    datas.setIsWifiNotiOn(true);
    std::vector<Json::Value> channels;
    for (const std::string& id : splitComma(streams)) {
        Json::Value c(Json::objectValue);
        c["channelId"] = "ch" + id;
        c["genre"] = "News";
        c["streamId"] = id;
        c["name"] = "Channel " + id;
        channels.push_back(c);
    }
    if (channels.empty()) {
        usage(stderr);
        return 2;
    }
    datas.setAllLivesArray(channels);
    datas.setCategoryMenus({"News"});
    datas.setAllLivesWithCategory({{"News", channels}});

    Window window(UISize((float)width, (float)height), 1);
    window.setBackgroundColor(UIColor(0, 0, 0, 1));
    if (!window.open("Tavik player")) {
        fprintf(stderr, "player-window: no display\n");
        return 1;
    }
    UIRect bounds(0, 0, (float)width, (float)height);
    VideoPlayer* player = new VideoPlayer(bounds);
    window.rootView()->addSubview(player);
    PlayReporter reporter(player);
    // The side panel with its channel list, which starts the first channel
    // as soon as it exists.
    UIContainerView::setContentViewFactory([&reporter](const UIRect& frame, UIContainerView* owner) -> View* {
        PanelHost host;
        host.handTap = [owner] { owner->handTap(); };
        host.setLoadingTxt = [owner] { owner->setLoadingTxt(); };
        host.playWithUrl = [&reporter](const std::string& id) { reporter.play(id); };
        host.recordCurrentLive = [] {};
        return new ContentView(frame, owner, host);
    });
    UIContainerView* container = new UIContainerView(bounds);
    window.rootView()->addSubview(container);
    player->setUiContainerView(container);
    window.onKeyDown = [container](int key) { return container->keyDown(key); };

    uint64_t statusTimer = RunLoop::main().addTimer(1.0, true, [&] {
        UIRect r = player->videoRect();
        float s = window.pixelScale();
        fprintf(gOut,
                "player-window: stream=%s frames=%llu shown=%llu volume=%.2f video=%d,%d,%d,%d loading=%d "
                "lost=%d replays=%d renders=%llu presents=%llu\n",
                LiveStreamManager::shareInstance().currentPlayUrl().c_str(),
                (unsigned long long)player->mediaPlayer().frameCount(),
                (unsigned long long)player->framesShown(), VideoPlayer::applicationVolume(), (int)(r.x() * s),
                (int)(r.y() * s), (int)(r.width() * s), (int)(r.height() * s),
                container->isLoadingShown() ? 1 : 0, container->isSignalLostShown() ? 1 : 0,
                player->retryCount(), (unsigned long long)window.compositor().renderCount(),
                (unsigned long long)window.compositor().presentCount());
        fflush(gOut);
    });
    if (seconds > 0) RunLoop::main().addTimer((double)seconds, false, [] { gStop = 1; });
    uint64_t stopCheck = RunLoop::main().addTimer(0.01, true, [&] {
        reporter.check();
        if (gStop) window.close();
    });
    window.run();
    RunLoop::main().cancelTimer(statusTimer);
    RunLoop::main().cancelTimer(stopCheck);

    player->handlePlayer();
    LiveStreamManager::shareInstance().stopStream(nullptr);
    LiveStreamManager::shareInstance().drainEngineQueue(10);
    UIContainerView::setContentViewFactory(nullptr);
    return 0;
}
