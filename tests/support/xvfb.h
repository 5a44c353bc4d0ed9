// A private X server (Xvfb) for tests that open real windows: it picks a
// free display itself (-displayfd) and sets DISPLAY for this process and
// the programs it starts. xdotool and ImageMagick's import drive and
// capture the windows. While one runs, a failing test's report shows a
// capture of its screen (failurereport.cpp). Waits are scaled (testwait.h).
#ifndef TAVIK_TEST_XVFB_H
#define TAVIK_TEST_XVFB_H

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "childprocess.h"
#include "runcommand.h"
#include "testfiles.h"
#include "testwait.h"

class XvfbDisplay {
public:
    explicit XvfbDisplay(const std::string& screen = "1280x800x24")
        : m_server({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"}, true) {
        std::string line;
        if (!m_server.waitForLine("", 15000, &line) || line.empty()) return;
        m_display = ":" + line;
        setenv("DISPLAY", m_display.c_str(), 1);
        current() = m_display;
    }
    ~XvfbDisplay() {
        if (current() == m_display) current().clear();
        m_server.terminate(2000);
    }
    bool ok() const { return !m_display.empty(); }
    const std::string& display() const { return m_display; }
    // The display of the private X server running now; empty when none.
    static std::string& current() {
        static std::string display;
        return display;
    }

    // The id of the first window with this exact name, waiting up to
    // `seconds` (scaled) for it; empty when none appeared.
    static std::string findWindow(const std::string& name, int seconds = 15) {
        for (int i = 0; i < waitMs(seconds * 1000) / 200; ++i) {
            std::string id = runCommand("xdotool search --name " + shellQuote("^" + name + "$") +
                                        " 2>/dev/null | head -1");
            while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
            if (!id.empty()) return id;
            usleep(200 * 1000);
        }
        return std::string();
    }
    // A window manager (jwm) on this display, so that minimise, maximise,
    // fullscreen and close go the way a desktop does them: its settings
    // file in `home` holds `settings` (jwm's XML elements), its output
    // goes to `log`. Stopped when the returned process is destroyed.
    static std::unique_ptr<ChildProcess> startWindowManager(const std::string& home,
                                                            const std::string& settings,
                                                            const std::string& log) {
        runCommand("mkdir -p " + shellQuote(home));
        FILE* f = fopen((home + "/.jwmrc").c_str(), "w");
        if (f) {
            fprintf(f, "<?xml version=\"1.0\"?>\n<JWM>\n%s</JWM>\n", settings.c_str());
            fclose(f);
        }
        return std::unique_ptr<ChildProcess>(new ChildProcess(
            {"/bin/sh", "-c", "HOME=" + shellQuote(home) + " exec jwm >" + shellQuote(log) + " 2>&1"}));
    }
    // The size of a window as the X server has it ("WxH"), its position
    // on the screen in *x, *y; empty when it is not known.
    static std::string windowGeometry(const std::string& windowId, int* x = nullptr, int* y = nullptr) {
        std::string out = runCommand("xdotool getwindowgeometry --shell " + windowId + " 2>/dev/null");
        size_t px = out.find("X="), py = out.find("Y="), w = out.find("WIDTH="), h = out.find("HEIGHT=");
        if (px == std::string::npos || py == std::string::npos || w == std::string::npos ||
            h == std::string::npos)
            return "";
        if (x) *x = atoi(out.c_str() + px + 2);
        if (y) *y = atoi(out.c_str() + py + 2);
        return std::to_string(atoi(out.c_str() + w + 6)) + "x" + std::to_string(atoi(out.c_str() + h + 7));
    }
    // Saves a capture of the window as PNG; false on failure. A failed
    // capture (a window not viewable yet) leaves no older picture there.
    static bool capture(const std::string& windowId, const std::string& path) {
        unlink(path.c_str());
        runCommand("import -window " + windowId + " " + shellQuote(path) + " 2>/dev/null");
        return !readFile(path).empty();
    }

private:
    ChildProcess m_server;
    std::string m_display;
};

#endif
