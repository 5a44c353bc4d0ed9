// The window on a desktop (Xvfb with jwm and its taskbar): the first
// window fits the display's usable area, and the window's real size is
// the size the views lay out from. Its own program: SDL keeps its first X
// server for the life of the process.
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "runloop.h"
#include "testfiles.h"
#include "window.h"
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

// The first window on a 1280 x 800 screen whose bottom 40 pixels are the
// window manager's taskbar: the default 1024 x 768 window with its title
// bar would run under the taskbar, so it is made to fit the rest, frame
// included. The window's real size is the size the views lay out from,
// also after the window manager resizes it.
TEST(WindowOnADesktop, FirstWindowFitsTheUsableAreaAndItsSizeIsTheLayoutSize) {
    XvfbDisplay x("1280x800x24");
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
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
    int wx = 0, wy = 0;
    std::string size = XvfbDisplay::windowGeometry(id, &wx, &wy);
    int ww = 0, wh = 0;
    ASSERT_EQ(2, sscanf(size.c_str(), "%dx%d", &ww, &wh)) << size;
    EXPECT_EQ(1024, ww);
    EXPECT_GT(wy, 0) << "a title bar above the window";
    EXPECT_LE(wy + wh, 760) << "the window runs under the taskbar: " << size << " at " << wx << "," << wy;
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

}  // namespace
