// Shared by the screen tests: a manual clock driving the main run loop, a
// headless window, and the folder where each test leaves its PNG
// ("screens" beside the test binary) so a person can look at it.
#ifndef TAVIK_TEST_UITEST_H
#define TAVIK_TEST_UITEST_H

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "clock.h"
#include "manualclock.h"
#include "runloop.h"
#include "testfiles.h"
#include "view.h"
#include "window.h"

// True when the pixel is within `tolerance` of the colour on each channel.
inline bool pixelNear(const Pixel& p, int r, int g, int b, int tolerance = 8) {
    return std::abs(p.r - r) <= tolerance && std::abs(p.g - g) <= tolerance && std::abs(p.b - b) <= tolerance;
}

inline std::string describe(const Pixel& p) {
    return "rgb(" + std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + ")";
}

class UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        setAppClock(&clock);
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
    }
    void TearDown() override {
        window.reset();
        RunLoop::main().runPending();
        ViewTree::flushRemoved();
        RunLoop::main().reset();
        setAppClock(nullptr);
    }
    Window& makeWindow(UISize size = UISize(400, 300), float scale = 1) {
        window.reset(new Window(size, scale));
        return *window;
    }
    // Moves the manual clock, firing timers and posted work on the way.
    void advance(int64_t ms) {
        RunLoop::main().runPending();
        RunLoop::main().advanceClock(clock, ms);
        RunLoop::main().runPending();
    }
    // Saves the window's render as screens/<name>.png.
    void saveScreen(const std::string& name) {
        window->render();
        std::string path = screensDir() + "/" + name + ".png";
        EXPECT_TRUE(window->savePng(path)) << path;
    }

    ManualClock clock;
    std::unique_ptr<Window> window;
};

#endif
