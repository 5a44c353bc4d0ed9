// ui-gallery: every widget of the UI kit on one screen.
//
//   ui-gallery                      opens the window (until it is closed)
//   ui-gallery --seconds N          ... for N seconds at most
//   ui-gallery --screenshot F.png   renders headless into F.png and exits
//   ui-gallery --resources DIR      writes every drawn image as DIR/<name>.png
//
// Each user action prints a line ("selected 0 2", "toast success", ...).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "appsettings.h"
#include "clock.h"
#include "gallery.h"
#include "resourceimages.h"
#include "runloop.h"
#include "window.h"

int main(int argc, char** argv) {
    std::string screenshot, resources;
    double seconds = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--screenshot" && i + 1 < argc) {
            screenshot = argv[++i];
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = atof(argv[++i]);
        } else if (a == "--resources" && i + 1 < argc) {
            resources = argv[++i];
        } else if (a == "--help") {
            printf("usage: ui-gallery [--seconds N] [--screenshot FILE.png] [--resources DIR]\n");
            return 0;
        } else {
            fprintf(stderr, "usage: ui-gallery [--seconds N] [--screenshot FILE.png] [--resources DIR]\n");
            return 2;
        }
    }
    loadAppSettings();
    RunLoop::main().bindToCurrentThread();
    if (!resources.empty()) {
        int failed = 0;
        for (const std::string& name : generatedImageNames()) {
            std::string path = resources + "/" + name + ".png";
            if (!generateNamedImage(name).savePng(path)) {
                fprintf(stderr, "could not write %s\n", path.c_str());
                ++failed;
            }
        }
        return failed ? 1 : 0;
    }
    Window window(UISize(1024, 768), Window::scaleFromSettings());
    Gallery gallery(window.rootView(), 50, [](const std::string& line) {
        printf("%s\n", line.c_str());
        fflush(stdout);
    });
    if (!screenshot.empty()) {
        window.render();
        return window.savePng(screenshot) ? 0 : 1;
    }
    if (!window.open("ui-gallery")) return 1;
    printf("window open\n");
    fflush(stdout);
    if (seconds > 0) RunLoop::main().addTimer(seconds, false, [&window] { window.close(); });
    window.run();
    return 0;
}
