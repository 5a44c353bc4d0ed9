// tavik: the application.
//
//   tavik [--seconds N] [--screenshots DIR] [--reminder FILE.json] [--headless]
//         [--test-commands]
//
// Opens the window (size and scale from the settings) and runs until it is
// closed or N seconds have passed. --screenshots saves the window's picture
// every 3 s as DIR/shot-NNNN.png; --reminder starts it as if a reminder
// (its user information in FILE.json) had launched it; --headless draws
// without a display (with --screenshots); --test-commands reads the
// window tests' commands from standard input (testcommands.h). Progress
// lines go to standard output: logon, channels, the guide, the channel
// playing. Neither standard output nor error is ever waited for
// (consolerelay.h): lines a full output cannot take are dropped and counted.
// Settings come from the files named by TAVIK_APP_CONFIG (the application)
// and TAVIK_ENGINE_CONFIG (the engine inside it).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "appdelegate.h"
#include "appsettings.h"
#include "atomicfile.h"
#include "commondatas.h"
#include "configfile.h"
#include "consolerelay.h"
#include "enginesettings.h"
#include "jsontext.h"
#include "maincontroller.h"
#include "mallocpolicy.h"
#include "notificationcenter.h"
#include "resourceimages.h"
#include "runloop.h"
#include "screens.h"
#include "testcommands.h"
#include "timer.h"
#include "window.h"

namespace {

void say(const std::string& line) {
    printf("%s\n", line.c_str());
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread: channel changes must not leave freed memory resident.
    applyMallocPolicy();
    // Nothing the process prints may wait for a reader of its output.
    ConsoleRelay::install();
    double seconds = 0;
    std::string shots, reminderFile;
    bool headless = false, testCommands = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else if (a == "--screenshots" && i + 1 < argc) {
            shots = argv[++i];
        } else if (a == "--reminder" && i + 1 < argc) {
            reminderFile = argv[++i];
        } else if (a == "--headless") {
            headless = true;
        } else if (a == "--test-commands") {
            testCommands = true;
        } else {
            fprintf(stderr,
                    "usage: tavik [--seconds N] [--screenshots DIR] [--reminder FILE.json] [--headless] "
                    "[--test-commands]\n");
            return 2;
        }
    }
    if (!loadAppSettings()) {
        fprintf(stderr, "tavik: not started: TAVIK_APP_CONFIG names %s, which is no settings file\n",
                ConfigFile::printable(getenv("TAVIK_APP_CONFIG")).c_str());
        return 2;
    }
    // The engine runs in this process: it takes its settings from the same
    // file engine-host reads.
    if (!loadEngineSettings()) {
        fprintf(stderr, "tavik: not started: TAVIK_ENGINE_CONFIG names %s, which is no settings file\n",
                ConfigFile::printable(getenv("TAVIK_ENGINE_CONFIG")).c_str());
        return 2;
    }
    RunLoop& loop = RunLoop::main();
    loop.bindToCurrentThread();
    // Before any other thread reads the clock it installs.
    TestCommands commands(say);
    if (testCommands) commands.start();
    installGeneratedImages();
    Json::Value reminder;
    if (!reminderFile.empty()) {
        std::string text;
        if (AtomicFile::read(reminderFile, 64 * 1024, &text) != AtomicFile::READ_OK ||
            !JsonText::parse(text, &reminder) || !reminder.isObject()) {
            fprintf(stderr, "tavik: %s is not a reminder (a JSON object)\n", reminderFile.c_str());
            return 2;
        }
    }
    Window window(Window::sizeFromSettings(), Window::scaleFromSettings());
    if (!headless && !window.open("Tavik")) {
        fprintf(stderr, "tavik: no display (run it under Xvfb, or with --headless)\n");
        return 1;
    }
    installVideoScreens();
    AppDelegate app(&window);
    window.onLifecycle = [&app](Window::LifecycleEvent e) {
        bool wasActive = app.isActive();
        app.handleWindowEvent(e);
        if (wasActive && !app.isActive() && e == Window::Minimized) say("in the background");
        if (!wasActive && app.isActive()) say("active again");
    };
    app.didFinishLaunchingWithOptions(reminder);
    if (MainController* main = app.mainController())
        main->onLogonOutcome = [](int outcome) {
            if (outcome == 0) {
                size_t channels = CommonDatas::shareInstance().allLivesArray().size();
                say("logged on: " + std::to_string(channels) + " channels");
            } else {
                say(outcome == 2 ? "logon: upgrade required" : "logon failed");
            }
        };
    // The guide, whenever it arrives or fails.
    NotificationCenter::defaultCenter().addObserver(
        &window, kEpgDataChangedNotification, nullptr, [](const Notification&) {
            const CommonDatas& data = CommonDatas::shareInstance();
            if (data.epgState() == EPG_READY)
                say("guide: " + std::to_string(data.allEpgModels().size()) + " channels");
            else if (data.epgState() == EPG_FAILED)
                say("guide: failed");
        });
    // The channel playing, when it changes.
    std::string playing;
    Timer watch;
    watch.start(1.0, true, [&playing] {
        // The record came from the server: read only what is a text.
        const Json::Value& live = CommonDatas::shareInstance().currentOnLivePro();
        auto textOf = [&live](const char* key) {
            const Json::Value* v = live.isObject() ? live.find(key, key + strlen(key)) : nullptr;
            return v != nullptr && v->isString() ? v->asString() : std::string();
        };
        std::string name = textOf("name");
        if (name != playing) {
            playing = name;
            if (!name.empty()) say("playing: " + name + " (stream " + textOf("streamId") + ")");
        }
        std::string progress = videoScreensProgress();
        if (!progress.empty()) say(progress);
    });
    Timer shooter;
    int shotIndex = 0;
    if (!shots.empty()) {
        shooter.start(3.0, true, [&] {
            char name[64];
            snprintf(name, sizeof(name), "/shot-%04d.png", shotIndex++);
            window.render();
            if (window.savePng(shots + name)) say("screenshot " + shots + name);
        });
    }
    if (seconds > 0) loop.addTimer(seconds, false, [&] { app.handleWindowEvent(Window::CloseRequested); });
    if (headless) {
        while (!window.quitRequested()) {
            loop.runUntil([&] { return window.quitRequested(); }, 0.05);
            ViewTree::flushRemoved();
        }
    } else {
        window.run();
    }
    NotificationCenter::defaultCenter().removeObserver(&window);
    say("closed");
    return 0;
}
