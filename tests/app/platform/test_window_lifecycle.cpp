// The desktop life cycle as a real X server reports it: opening the window
// is no minimise, and hiding it and showing it again (xdotool; Xvfb runs
// no window manager to iconify it) reach the program as Minimized, then
// Restored (SDL may report each twice: hidden and minimised, shown and
// restored; the application takes repeats as no change).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runloop.h"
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

int count(const std::vector<Window::LifecycleEvent>& events, Window::LifecycleEvent e) {
    int n = 0;
    for (Window::LifecycleEvent x : events) n += x == e;
    return n;
}

TEST(WindowLifecycle, OpeningIsNoMinimiseAndHideShowAreReported) {
    XvfbDisplay x;
    ASSERT_TRUE(x.ok()) << "Xvfb did not start";
    RunLoop::main().bindToCurrentThread();
    Window w(UISize(320, 240), 1);
    std::vector<Window::LifecycleEvent> events;
    w.onLifecycle = [&events](Window::LifecycleEvent e) { events.push_back(e); };
    ASSERT_TRUE(w.open("lifecycle-test"));
    std::string id = XvfbDisplay::findWindow("lifecycle-test");
    ASSERT_FALSE(id.empty());
    // The window settles (its renderer may have SDL remake it) with no
    // minimise on the way.
    pumpFor(w, 1500);
    EXPECT_EQ(0, count(events, Window::Minimized)) << "opening the window read as a minimise";

    events.clear();
    runCommand("xdotool windowunmap " + id);
    pumpFor(w, 10000, [&] { return count(events, Window::Minimized) > 0; });
    pumpFor(w, 300);
    EXPECT_GE(count(events, Window::Minimized), 1);
    EXPECT_EQ(0, count(events, Window::Restored));

    events.clear();
    runCommand("xdotool windowmap " + id);
    pumpFor(w, 10000, [&] { return count(events, Window::Restored) > 0; });
    pumpFor(w, 300);
    EXPECT_EQ(0, count(events, Window::Minimized));
    EXPECT_GE(count(events, Window::Restored), 1);
}

}  // namespace
