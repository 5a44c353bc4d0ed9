// The window on a desktop (Xvfb with jwm and its taskbar): the first
// window's frame lies inside the work area, the window's real size is the
// size the views lay out from, and Esc from the window manager's own
// fullscreen gives back the window it replaced. SDL keeps its first X
// server until its video part is shut down: each case does that at its end.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "appsettings.h"
#include "runloop.h"
#include "testfiles.h"
#include "window.h"
#include "windowplacement.h"
#include "xvfb.h"

namespace {

// Pumps the window's events for `ms`, or until `until` holds.
void pumpFor(Window& w, int ms, const std::function<bool()>& until = nullptr) {
    for (int i = 0; i < ms / 20; ++i) {
        w.pump();
        if (until && until()) return;
        usleep(20 * 1000);
    }
}

// Each case on its own X server: SDL lets go of it (once the case's
// window is gone) before the server stops.
struct VideoEnd {
    ~VideoEnd() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

// The window's first renderer choice tries OpenGL, which under Xvfb is
// Mesa's CPU driver; that driver keeps a few allocations for the life of
// the process and is unloaded before the leak check, so they cannot be
// told apart from ours. Placement does not depend on the renderer, so
// these cases open SDL's own software renderer from the start, its frames
// going to the X server without OpenGL in between.
const bool kSoftwareRenderer =
    setenv("SDL_RENDER_DRIVER", "software", 1) == 0 && setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1) == 0;

// The first window on a 1280 x 800 screen whose bottom 40 pixels are the
// window manager's taskbar: the default 1024 x 768 window with its title
// bar would run under the taskbar, so it is made to fit the rest, frame
// included. The window's real size is the size the views lay out from,
// also after the window manager resizes it.
TEST(WindowOnADesktop, FirstWindowFitsTheUsableAreaAndItsSizeIsTheLayoutSize) {
    XvfbDisplay x("1280x800x24");
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    VideoEnd videoEnd;
    std::string home = ::testing::TempDir() + "tavik-wm-" + std::to_string(getpid());
    std::unique_ptr<ChildProcess> wm = XvfbDisplay::startWindowManager(
        home, "  <Tray x=\"0\" y=\"-1\" height=\"40\" autohide=\"off\"><Spacer/></Tray>\n", home + "/wm.log");
    usleep(500 * 1000);
    RunLoop::main().bindToCurrentThread();
    Window w(UISize(1024, 768), 1);
    ASSERT_TRUE(w.open("desktop-test"));
    std::string id = XvfbDisplay::findWindow("desktop-test");
    ASSERT_FALSE(id.empty());
    pumpFor(w, 1500);
    std::string size = XvfbDisplay::windowGeometry(id);
    int ww = 0, wh = 0;
    ASSERT_EQ(2, sscanf(size.c_str(), "%dx%d", &ww, &wh)) << size;
    EXPECT_EQ(1024, ww);
    XvfbDisplay::ScreenRect frame, area;
    ASSERT_TRUE(XvfbDisplay::frameRect(id, &frame));
    ASSERT_TRUE(XvfbDisplay::workArea(&area));
    EXPECT_EQ(760, area.h) << "the taskbar's 40 pixels are not the window's";
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame << ", work area " << area;
    EXPECT_GE(wh, 600);
    EXPECT_EQ(UISize((float)ww, (float)wh), w.size()) << "the layout takes the window's real size";
    EXPECT_EQ(UISize((float)ww, (float)wh), w.rootView()->frame().size);

    runCommand("xdotool windowsize " + id + " 900 600");
    pumpFor(w, 10000, [&] { return w.size() == UISize(900, 600); });
    EXPECT_EQ(UISize(900, 600), w.size());
    w.render();
    EXPECT_EQ(900, w.snapshot().pixelWidth());
    // Never smaller than every screen needs.
    runCommand("xdotool windowsize " + id + " 300 200");
    pumpFor(w, 1500);
    EXPECT_GE(w.size().width, Window::minimumSize().width);
    EXPECT_GE(w.size().height, Window::minimumSize().height);
    runCommand("rm -rf " + shellQuote(home));
}

// Where the first window goes, frame included: centred in the work area,
// shrunk to fit it, wherever the work area lies on the screen.
TEST(WindowPlacementArithmetic, CentresTheFrameInTheWorkArea) {
    const WindowPlacement::Extents jwm = [] {
        WindowPlacement::Extents e;
        e.left = e.right = e.bottom = 4;
        e.top = 27;
        return e;
    }();
    struct Case {
        const char* name;
        WindowPlacement::Rect area;
        int width, height;
        WindowPlacement::Rect window;  // without the frame
    } cases[] = {
        {"taskbar below, too tall", {0, 0, 1280, 775}, 1024, 768, {128, 27, 1024, 744}},
        {"room all round", {0, 0, 1920, 1055}, 1024, 768, {448, 155, 1024, 768}},
        {"taskbar above", {0, 30, 1280, 770}, 1024, 768, {128, 57, 1024, 739}},
        {"too wide and too tall", {0, 0, 800, 575}, 1024, 768, {4, 27, 792, 544}},
        {"second screen", {1280, 0, 1920, 1080}, 1024, 768, {1728, 167, 1024, 768}},
        {"odd room", {0, 0, 1025, 800}, 1000, 700, {12, 61, 1000, 700}},
    };
    for (const Case& c : cases) {
        WindowPlacement::Rect r = WindowPlacement::fitInArea(c.area, jwm, c.width, c.height);
        EXPECT_EQ(c.window.x, r.x) << c.name;
        EXPECT_EQ(c.window.y, r.y) << c.name;
        EXPECT_EQ(c.window.w, r.w) << c.name;
        EXPECT_EQ(c.window.h, r.h) << c.name;
    }
}

// Xvfb with jwm in its stock setup and a brand-new home (no settings file,
// no stores): what a new user meets. Made before the case's window.
class StockDesktop {
public:
    explicit StockDesktop(const std::string& screen) : m_x(screen) {
        m_home = ::testing::TempDir() + "tavik-stock-" + std::to_string(getpid());
        runCommand("rm -rf " + shellQuote(m_home));
        if (!m_x.ok()) return;
        m_wm = XvfbDisplay::startStockWindowManager(m_home, m_home + "/wm.log");
        setenv("HOME", m_home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_home + "/.local/share").c_str(), 1);
        unsetenv("TAVIK_APP_CONFIG");
        appSettings() = AppSettings();
        RunLoop::main().bindToCurrentThread();
    }
    ~StockDesktop() {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        m_wm.reset();
        runCommand("rm -rf " + shellQuote(m_home));
    }
    bool ok() const { return m_x.ok() && XvfbDisplay::workArea(&m_area); }
    // Opens `w` as `title` and lets it settle; the X id of the window, or
    // empty.
    static std::string open(Window& w, const std::string& title) {
        if (!w.open(title)) return "";
        std::string id = XvfbDisplay::findWindow(title);
        pumpFor(w, waitMs(1500));
        return id;
    }
    const XvfbDisplay::ScreenRect& area() const { return m_area; }

private:
    XvfbDisplay m_x;
    std::string m_home;
    std::unique_ptr<ChildProcess> m_wm;
    mutable XvfbDisplay::ScreenRect m_area;
};

struct ScreenCase {
    const char* name;
    const char* screen;
};

void PrintTo(const ScreenCase& c, std::ostream* out) {
    *out << c.screen;
}

class FirstWindowOnStockDesktop : public ::testing::TestWithParam<ScreenCase> {};

// The first window of a new user, at the size the settings give it (none:
// the default), on screens smaller and larger than it with its frame: the
// whole frame (title bar and borders) lies inside the work area and is
// centred there, the window is as large as the work area allows, and the
// views lay out at that size. A 1280 x 800 screen once had the title bar
// 27 pixels above the screen's top.
TEST_P(FirstWindowOnStockDesktop, HasItsWholeFrameInsideTheWorkArea) {
    StockDesktop desktop(GetParam().screen);
    ASSERT_TRUE(desktop.ok()) << "no X server or no work area from jwm";
    const XvfbDisplay::ScreenRect area = desktop.area();
    Window w(Window::sizeFromSettings(), Window::scaleFromSettings());
    std::string id = StockDesktop::open(w, "stock-desktop-test");
    ASSERT_FALSE(id.empty());
    XvfbDisplay::ScreenRect frame;
    ASSERT_TRUE(XvfbDisplay::frameRect(id, &frame)) << "no frame from jwm";
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame.text() << ", work area " << area.text();
    EXPECT_NEAR(area.x + (area.w - frame.w) / 2, frame.x, 1) << "frame " << frame.text();
    EXPECT_NEAR(area.y + (area.h - frame.h) / 2, frame.y, 1) << "frame " << frame.text();
    // As large as the default allows within the work area.
    std::vector<long> ext = XvfbDisplay::cardinals("-id " + id, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(4u, ext.size());
    UISize wanted = Window::sizeFromSettings();
    int width = frame.w - (int)(ext[0] + ext[1]), height = frame.h - (int)(ext[2] + ext[3]);
    EXPECT_EQ(std::min((int)wanted.width, area.w - (int)(ext[0] + ext[1])), width);
    EXPECT_EQ(std::min((int)wanted.height, area.h - (int)(ext[2] + ext[3])), height);
    EXPECT_EQ(UISize((float)width, (float)height), w.size()) << "the layout takes the window's real size";
}

INSTANTIATE_TEST_SUITE_P(Screens, FirstWindowOnStockDesktop,
                         ::testing::Values(ScreenCase{"Laptop1280x800", "1280x800x24"},
                                           ScreenCase{"FullHd", "1920x1080x24"},
                                           ScreenCase{"Xga1024x768", "1024x768x24"},
                                           ScreenCase{"Svga800x600", "800x600x24"}),
                         [](const ::testing::TestParamInfo<ScreenCase>& info) { return std::string(info.param.name); });

// Another program (wmctrl) asks the window manager for fullscreen over a
// maximised or a normal window; Esc, pressed in the window, leaves it, and
// the window manager puts back the window as it was: maximised again over
// the whole work area, or at its earlier place and size. (It once came
// back unmaximised at the size SDL remembered.)
TEST(WindowOnADesktop, EscFromTheWindowManagersFullscreenGivesBackTheEarlierWindow) {
    StockDesktop desktop("1280x800x24");
    ASSERT_TRUE(desktop.ok());
    const XvfbDisplay::ScreenRect area = desktop.area();
    Window w(Window::sizeFromSettings(), Window::scaleFromSettings());
    std::string id = StockDesktop::open(w, "wm-fullscreen-test");
    ASSERT_FALSE(id.empty());
    auto state = [&] { return XvfbDisplay::netWmState(id); };
    auto maximised = [&] {
        std::string s = state();
        return s.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
               s.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
    };
    auto fullscreen = [&] { return state().find("_NET_WM_STATE_FULLSCREEN") != std::string::npos; };
    struct Case {
        const char* name;
        bool maximise;
    } cases[] = {{"maximised", true}, {"normal", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runCommand("wmctrl -i -r " + id + " -b " + (c.maximise ? "add" : "remove") +
                   ",maximized_vert,maximized_horz");
        pumpFor(w, waitMs(5000), [&] { return maximised() == c.maximise; });
        pumpFor(w, 300);
        ASSERT_EQ(c.maximise, maximised()) << state();
        XvfbDisplay::ScreenRect before;
        ASSERT_TRUE(XvfbDisplay::frameRect(id, &before));
        if (c.maximise) {
            EXPECT_EQ(area, before) << "maximised frame " << before.text() << ", area " << area.text();
        }
        UISize sizeBefore = w.size();

        runCommand("wmctrl -i -r " + id + " -b add,fullscreen");
        pumpFor(w, waitMs(5000), [&] { return w.size() == UISize(1280, 800); });
        ASSERT_EQ(UISize(1280, 800), w.size()) << "not fullscreen: " << state();
        EXPECT_TRUE(w.isFullscreen());

        runCommand("xdotool windowactivate --sync " + id + " key Escape 2>/dev/null");
        pumpFor(w, waitMs(5000), [&] { return !fullscreen() && w.size() == sizeBefore; });
        pumpFor(w, 300);
        EXPECT_FALSE(fullscreen()) << state();
        EXPECT_FALSE(w.isFullscreen());
        EXPECT_EQ(c.maximise, maximised()) << state();
        XvfbDisplay::ScreenRect after;
        ASSERT_TRUE(XvfbDisplay::frameRect(id, &after));
        EXPECT_EQ(before, after) << "before " << before.text() << ", after " << after.text();
        EXPECT_EQ(sizeBefore, w.size()) << "the layout takes the size given back";
    }
}

}  // namespace
