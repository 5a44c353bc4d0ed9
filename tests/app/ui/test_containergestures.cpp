// The video container's touch arithmetic as tables of touch sequences: what
// each sequence does to the volume, the channel and the panel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containergestures.h"

namespace {

// Passed with every move so that a touch-down too near the bottom can be told apart. The cases put
// one at y = 758, 10 points above this edge, and expect no volume change from it.
const float kHeight = 768;
// With the panel shown, a touch-down at x = 600 lies beyond this edge and is ignored until the
// next touch-down; with the panel hidden the same x counts.
const float kPanelLeft = 512;  // a shown panel on the right half of 1024

struct Step {
    char kind;  // 'd' down, 'm' move, 'u' up, 'c' cancel
    // Not read for 'c', since a cancel takes no position or time.
    float x, y;
    // Seconds. Taps are judged on the time between touch-down and touch-up, so only the difference
    // matters.
    double t;
};

struct Case {
    const char* name;
    // Only sets the swipe distance handed over at touch-up; volume steps and taps do not depend on
    // it.
    bool pad;
    // Handed over at touch-down only, so the panel's state at that moment decides for the whole
    // touch.
    bool panelHidden;
    std::vector<Step> steps;
    // Negative when dragging down. The first move only sets the direction and gives no step, so
    // five downward moves make 4 x -0.02 = -0.08.
    float volume;   // sum of the volume steps
    int swipe;      // 0, 3 (towards the right) or 4
    bool tap;
};

TEST(ContainerGesturesTest, TouchSequences) {
    // Distances are compared squared. A release 8 across and 4 down gives 64 + 16 = 80, which is
    // just too far for a tap, while 3 across and 4 down gives 25 and is one. For swipes, 50 points
    // give 2500, enough for the phone's 2400 but not for the pad's 3000.
    const Case cases[] = {
        {"tap of 0.3 s moving 5 points toggles", true, false,
         {{'d', 100, 300, 0}, {'m', 103, 304, 0.1}, {'u', 103, 304, 0.3}}, 0, 0, true},
        {"tap moving 9 points does not (81)", true, false,
         {{'d', 100, 300, 0}, {'u', 109, 300, 0.3}}, 0, 0, false},
        {"distance 80 exactly is no tap", true, false, {{'d', 100, 300, 0}, {'u', 108, 304, 0.2}}, 0, 0, false},
        {"0.5 s exactly is still a tap", true, false, {{'d', 100, 300, 0}, {'u', 100, 300, 0.5}}, 0, 0, true},
        {"held 0.6 s is no tap", true, false, {{'d', 100, 300, 0}, {'u', 100, 300, 0.6}}, 0, 0, false},
        {"flick of 50 right on a phone switches (2500 > 2400)", false, false,
         {{'d', 100, 300, 0}, {'m', 110, 300, 0.02}, {'m', 130, 301, 0.04}, {'u', 150, 300, 0.1}}, 0, 3, false},
        {"the same flick on a pad does not (2500 < 3000)", true, false,
         {{'d', 100, 300, 0}, {'m', 110, 300, 0.02}, {'m', 130, 301, 0.04}, {'u', 150, 300, 0.1}}, 0, 0, false},
        {"flick of 60 left on a pad switches back (3600)", true, false,
         {{'d', 300, 300, 0}, {'m', 290, 300, 0.02}, {'m', 270, 302, 0.04}, {'u', 240, 300, 0.1}}, 0, 4, false},
        {"horizontal then vertical stays a swipe", false, false,
         {{'d', 100, 300, 0}, {'m', 110, 300, 0.1}, {'m', 140, 305, 0.2}, {'m', 141, 360, 0.3}, {'m', 142, 420, 0.4},
          {'u', 160, 420, 0.9}}, 0, 3, false},
        {"vertical then horizontal stays a volume drag", true, false,
         {{'d', 100, 300, 0}, {'m', 100, 310, 0.1}, {'m', 101, 330, 0.2}, {'m', 180, 332, 0.3}, {'m', 260, 333, 0.4},
          {'u', 260, 333, 0.9}}, -0.02f, 0, false},
        {"down drag: every move after the first steps -0.02", true, false,
         {{'d', 100, 300, 0}, {'m', 100, 310, 0.1}, {'m', 100, 320, 0.2}, {'m', 100, 330, 0.3}, {'m', 100, 340, 0.4},
          {'m', 100, 350, 0.5}, {'u', 100, 350, 0.6}}, -0.08f, 0, false},
        {"up drag steps +0.02", true, false,
         {{'d', 100, 300, 0}, {'m', 100, 290, 0.1}, {'m', 100, 280, 0.2}, {'m', 100, 270, 0.3}, {'u', 100, 270, 0.9}},
         0.04f, 0, false},
        {"a level move in a volume drag counts as up", true, false,
         {{'d', 100, 300, 0}, {'m', 100, 290, 0.1}, {'m', 100, 280, 0.2}, {'m', 100, 280, 0.3}, {'u', 100, 280, 0.9}},
         0.04f, 0, false},
        {"moves are measured against the previous move, not touch-down", true, false,
         {{'d', 100, 100, 0}, {'m', 200, 110, 0.1}, {'m', 201, 150, 0.2}, {'u', 201, 150, 0.9}}, -0.02f, 0, false},
        {"10 points from the top: no volume, no channel", false, false,
         {{'d', 100, 10, 0}, {'m', 100, 40, 0.1}, {'m', 100, 80, 0.2}, {'m', 200, 80, 0.3}, {'u', 300, 10, 0.45}},
         0, 0, false},
        {"10 points from the top: a short tap still toggles", true, false,
         {{'d', 100, 10, 0}, {'u', 101, 11, 0.2}}, 0, 0, true},
        {"10 points from the bottom: no volume", true, false,
         {{'d', 100, kHeight - 10, 0}, {'m', 100, kHeight - 40, 0.1}, {'m', 100, kHeight - 80, 0.2},
          {'u', 100, kHeight - 80, 0.9}}, 0, 0, false},
        {"touches on the shown panel do nothing", false, false,
         {{'d', 600, 300, 0}, {'m', 600, 310, 0.1}, {'m', 700, 311, 0.2}, {'u', 700, 300, 0.3}}, 0, 0, false},
        {"a tap on the shown panel does not toggle", true, false, {{'d', 600, 300, 0}, {'u', 600, 300, 0.1}}, 0, 0, false},
        {"with the panel hidden every touch counts", false, true,
         {{'d', 600, 300, 0}, {'m', 610, 300, 0.1}, {'m', 640, 300, 0.2}, {'u', 700, 300, 0.3}}, 0, 3, false},
        {"a cancelled touch ends as nothing", false, false,
         {{'d', 100, 300, 0}, {'m', 110, 300, 0.1}, {'m', 140, 300, 0.2}, {'c', 0, 0, 0.3}, {'u', 200, 300, 0.4}},
         0, 0, false},
    };
    for (const Case& c : cases) {
        // A new object for each case, so that no gesture state leaks from one row of the table
        // into the next.
        ContainerGestures g;
        float volume = 0;
        ContainerGestures::Ended end;
        for (const Step& s : c.steps) {
            switch (s.kind) {
            case 'd': g.touchBegan(s.x, s.y, s.t, c.panelHidden, kPanelLeft); break;
            case 'm': volume += g.touchMoved(s.x, s.y, kHeight); break;
            // The cancelled case sends an 'u' after its 'c'. This result must then carry neither
            // swipe nor tap, although the finger moved 100 points.
            case 'u': end = g.touchEnded(s.x, s.y, s.t, ContainerGestures::swipDistaceMin(c.pad)); break;
            case 'c': g.touchCancelled(); break;
            }
        }
        // The steps are summed as floats, so 0.02 added several times need not equal the decimal
        // in the table exactly.
        EXPECT_NEAR(c.volume, volume, 1e-5) << c.name;
        EXPECT_EQ(c.swipe, end.swipeType) << c.name;
        EXPECT_EQ(c.tap, end.tap) << c.name;
        // Checked after the last step: ending a touch has to reset the type, or the next touch
        // would inherit a volume drag or swipe.
        EXPECT_EQ(ContainerGestures::kUndecided, g.gestureType()) << c.name << ": each sequence starts undecided";
    }
}

TEST(ContainerGesturesTest, ATapHeldTooLongLeavesTheTouchValidButTheNextTouchDownDecidesAgain) {
    ContainerGestures g;
    g.touchBegan(100, 300, 0, false, kPanelLeft);
    // Held 0.7 s without moving: past the 0.5 s limit for a tap, and with no distance to make a
    // swipe.
    g.touchEnded(100, 300, 0.7, 2400);
    // Validity is decided at touch-down and is not cleared by the end of the touch.
    EXPECT_TRUE(g.isGestureValid());
    // x = 700 is on the shown panel (left edge 512), so this touch-down replaces the earlier
    // validity with false.
    g.touchBegan(700, 300, 1, false, kPanelLeft);
    EXPECT_FALSE(g.isGestureValid());
    // The release is left of the panel, where a touch-down would have counted, yet it gives no
    // tap.
    EXPECT_FALSE(g.touchEnded(100, 300, 1.1, 2400).tap) << "ends are judged from the touch-down that counted";
}

}  // namespace
