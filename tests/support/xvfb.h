// A private X server (Xvfb) for tests that open real windows: it picks a
// free display itself (-displayfd) and sets DISPLAY for this process and
// the programs it starts. xdotool and ImageMagick's import drive and
// capture the windows. While one runs, a failing test's report shows a
// capture of its screen (failurereport.cpp). Waits are scaled (testwait.h).
#ifndef TAVIK_TEST_XVFB_H
#define TAVIK_TEST_XVFB_H

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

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

    // The id of the first shown window with this exact name, waiting up to
    // `seconds` (scaled) for it; empty when none appeared. A window that
    // exists but is not mapped yet does not count: a click sent to it would
    // be lost.
    static std::string findWindow(const std::string& name, int seconds = 15) {
        for (int i = 0; i < waitMs(seconds * 1000) / 200; ++i) {
            std::string id = runCommand("xdotool search --onlyvisible --name " + shellQuote("^" + name + "$") +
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
    // jwm as the Debian package sets it up (/etc/jwm/system.jwmrc: a
    // 25-pixel taskbar at the bottom, title bars, every window placed by
    // its tiling rule): `home` is made without a settings file of its own.
    // Returns once the window manager has published its work area (a busy
    // machine may take jwm well over 10 s to start: the bound is generous,
    // the poll returns as soon as it is there).
    static std::unique_ptr<ChildProcess> startStockWindowManager(const std::string& home, const std::string& log) {
        runCommand("mkdir -p " + shellQuote(home));
        std::unique_ptr<ChildProcess> wm(new ChildProcess(
            {"/bin/sh", "-c", "HOME=" + shellQuote(home) + " exec jwm >" + shellQuote(log) + " 2>&1"}));
        for (int i = 0; i < waitMs(40000) / 100 && cardinals("-root", "_NET_WORKAREA").size() < 4; ++i)
            usleep(100 * 1000);
        return wm;
    }
    // The numbers of a CARDINAL property as xprop prints them
    // (`where`: "-root" or "-id WINDOW"); empty when it is not set.
    static std::vector<long> cardinals(const std::string& where, const std::string& property) {
        std::string out = runCommand("xprop " + where + " " + property + " 2>/dev/null");
        std::vector<long> values;
        size_t eq = out.find(" = ");
        if (out.find("(CARDINAL)") == std::string::npos || eq == std::string::npos) return values;
        const char* p = out.c_str() + eq + 3;
        while (*p) {
            char* end = nullptr;
            long v = strtol(p, &end, 10);
            if (end == p) break;
            values.push_back(v);
            p = end;
            while (*p == ',' || *p == ' ') ++p;
        }
        return values;
    }
    // The atoms of the window's _NET_WM_STATE, as xprop prints them.
    static std::string netWmState(const std::string& windowId) {
        return runCommand("xprop -id " + windowId + " _NET_WM_STATE 2>/dev/null");
    }
    // A rectangle on the screen, in pixels.
    struct ScreenRect {
        int x = 0, y = 0, w = 0, h = 0;
        bool contains(const ScreenRect& r) const {
            return r.x >= x && r.y >= y && r.x + r.w <= x + w && r.y + r.h <= y + h;
        }
        bool operator==(const ScreenRect& r) const { return x == r.x && y == r.y && w == r.w && h == r.h; }
        std::string text() const {
            return std::to_string(w) + "x" + std::to_string(h) + " at " + std::to_string(x) + "," +
                   std::to_string(y);
        }
        friend std::ostream& operator<<(std::ostream& out, const ScreenRect& r) { return out << r.text(); }
    };
    // The window's frame on the screen: its place (xwininfo's absolute
    // corner) and size widened by the window manager's _NET_FRAME_EXTENTS;
    // false when either is not known.
    static bool frameRect(const std::string& windowId, ScreenRect* frame) {
        std::string info = runCommand("xwininfo -id " + windowId + " 2>/dev/null");
        std::vector<long> ext = cardinals("-id " + windowId, "_NET_FRAME_EXTENTS");
        const char* keys[] = {"Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"};
        int v[4];
        for (int i = 0; i < 4; ++i) {
            size_t at = info.find(keys[i]);
            if (at == std::string::npos) return false;
            v[i] = atoi(info.c_str() + at + strlen(keys[i]));
        }
        if (ext.size() != 4) return false;  // left, right, top, bottom
        frame->x = v[0] - (int)ext[0];
        frame->y = v[1] - (int)ext[2];
        frame->w = v[2] + (int)(ext[0] + ext[1]);
        frame->h = v[3] + (int)(ext[2] + ext[3]);
        return true;
    }
    // The work area of the first desktop (_NET_WORKAREA).
    static bool workArea(ScreenRect* area) {
        std::vector<long> v = cardinals("-root", "_NET_WORKAREA");
        if (v.size() < 4) return false;
        area->x = (int)v[0];
        area->y = (int)v[1];
        area->w = (int)v[2];
        area->h = (int)v[3];
        return true;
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
