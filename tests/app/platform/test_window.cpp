// The window layer as a person meets it: what a headless render shows
// (pixels), where a click lands, what a double click does, how tweens move
// on the run loop's clock, and when removed views go away.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "animator.h"
#include "canvas.h"
#include "font.h"
#include "gesturerecognizer.h"
#include "layertiles.h"
#include "pixelblend.h"
#include "redrawlog.h"
#include "uitest.h"
#include "windowicon.h"

namespace {

// Records the touches it receives; optionally removes itself on touch end.
class RecordingView : public View {
public:
    // The log is borrowed, so it must outlive the view. Views in one test can share it, which
    // makes the order of calls across views visible, and the name tells their entries apart.
    explicit RecordingView(const UIRect& f, std::vector<std::string>* log, const std::string& name)
        : View(f), m_log(log), m_name(name) {}
    void touchesBegan(const Touch&) override { m_log->push_back(m_name + ":began"); }
    void touchesMoved(const Touch&) override { m_log->push_back(m_name + ":moved"); }
    // The log entry and the time are stored before the view takes itself out of the tree, so both
    // are in place whatever the removal sets off. A removal from inside the handler relies on the
    // view staying alive until the pass ends.
    void touchesEnded(const Touch& t) override {
        m_log->push_back(m_name + ":ended");
        endedAt = t.timestamp;
        if (removeOnEnd) removeFromSuperview();
    }
    void touchesCancelled(const Touch&) override { m_log->push_back(m_name + ":cancelled"); }
    bool removeOnEnd = false;
    // In seconds, as touches carry their time, while the test clock counts milliseconds.
    double endedAt = 0;

private:
    std::vector<std::string>* m_log;
    std::string m_name;
};

// Adds nothing to UiTest; it only gives these tests their own suite name.
class WindowTest : public UiTest {};

TEST_F(WindowTest, RenderShowsBackgroundsAlphaClippingCornersAndScale) {
    // Positions and sizes below are in points. Only the snapshot size is in pixels, two to a point
    // here.
    Window& w = makeWindow(UISize(200, 100), 2);
    w.setBackgroundColor(UIColor::white());
    View* red = new View(UIRect(10, 10, 60, 60));
    red->setBackgroundColor(UIColor(1, 0, 0, 1));
    // The corner circle is centred at (30, 30). The point (11, 11) lies about 27 points from it,
    // beyond the radius of 20, so the background must show there although the point is inside the
    // frame.
    red->style().setCornerRadius(20);
    // The tests never delete their views. The tree takes them over, and a removed view is freed
    // when the pass ends.
    w.rootView()->addSubview(red);
    // Half-transparent parent at 0.5 holding an opaque blue child: 25% blue.
    View* faded = new View(UIRect(100, 10, 40, 40));
    faded->setAlpha(0.5f);
    View* blue = new View(UIRect(0, 0, 40, 40));
    blue->setBackgroundColor(UIColor(0, 0, 1, 0.5f));
    faded->addSubview(blue);
    w.rootView()->addSubview(faded);
    // A clipping parent: its green child sticks out to the right but is cut.
    View* clip = new View(UIRect(150, 10, 20, 20));
    // The parent covers x 150 to 170 and the green child x 150 to 190, so x = 160 must be green
    // and x = 175 must be background.
    clip->style().setClipsToBounds(true);
    View* green = new View(UIRect(0, 0, 40, 20));
    green->setBackgroundColor(UIColor(0, 1, 0, 1));
    clip->addSubview(green);
    w.rootView()->addSubview(clip);
    // Scaled to half about its centre: a 40 x 40 box shows as 20 x 20.
    View* scaled = new View(UIRect(100, 55, 40, 40));
    scaled->setBackgroundColor(UIColor::black());
    // The frame stays 100..140 by 55..95, but the box shows at 110..130 by 65..85. The point (105,
    // 60) is inside the frame and outside what is drawn, so it tells the two apart.
    scaled->setScale(0.5f);
    w.rootView()->addSubview(scaled);
    saveScreen("window_basics");

    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(40, 40)), 255, 0, 0))
        << describe(w.pixelAtPoint(UIPoint(40, 40)));
    // The rounded corner leaves the corner pixel white.
    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(11, 11)), 255, 255, 255));
    // 0.5 x 0.5 blue over white.
    Pixel b = w.pixelAtPoint(UIPoint(120, 30));
    // The colour's alpha and the parent's multiply to 0.25. Red and green drop to 255 x 0.75 =
    // 191, while blue is 255 in both layers and stays there.
    EXPECT_TRUE(pixelNear(b, 191, 191, 255)) << describe(b);
    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(160, 20)), 0, 255, 0));
    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(175, 20)), 255, 255, 255)) << "clipped part shows";
    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(120, 75)), 0, 0, 0));
    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(105, 60)), 255, 255, 255)) << "scaled box drawn full size";
    // The pixel scale applies once: the render is 400 x 200 pixels.
    EXPECT_EQ(400, w.snapshot().pixelWidth());
    EXPECT_EQ(200, w.snapshot().pixelHeight());
}

TEST_F(WindowTest, HitTestingFollowsVisibilityInteractionZOrderAndScale) {
    Window& w = makeWindow();
    View* back = new View(UIRect(0, 0, 200, 200));
    View* front = new View(UIRect(50, 50, 100, 100));
    View* hidden = new View(UIRect(0, 0, 40, 40));
    View* inert = new View(UIRect(160, 0, 40, 40));
    View* scaled = new View(UIRect(200, 0, 100, 100));
    scaled->setScale(0.5f);  // shows at 225..275
    View* scroller = new View(UIRect(300, 0, 100, 100));
    // Moving the bounds origin scrolls the contents: a child at y 60 shows at 60 - 50 = 10. Hit
    // testing has to apply the same shift as drawing.
    scroller->setBoundsOrigin(UIPoint(0, 50));
    View* content = new View(UIRect(0, 60, 100, 20));  // shows at y 10..30
    // A hidden view must let the click through to what lies behind it, so (10, 10) lands on back
    // although this view covers that point.
    hidden->setHidden(true);
    // Still drawn, but skipped by hit testing: (170, 10) is inside it and lands on back.
    inert->setUserInteractionEnabled(false);
    w.rootView()->addSubview(back);
    back->addSubview(front);
    back->addSubview(hidden);
    back->addSubview(inert);
    // The point (210, 10) is inside this view's frame of 200..300 but outside the 225..275 it
    // shows at. It therefore falls to the root view, which is also what a point over no subview
    // gives.
    w.rootView()->addSubview(scaled);
    w.rootView()->addSubview(scroller);
    scroller->addSubview(content);
    struct Case {
        UIPoint at;
        View* expected;
    } cases[] = {
        {UIPoint(10, 100), back},    {UIPoint(60, 60), front},     {UIPoint(10, 10), back},
        {UIPoint(170, 10), back},    {UIPoint(250, 50), scaled},   {UIPoint(210, 10), w.rootView()},
        {UIPoint(350, 20), content}, {UIPoint(350, 50), scroller},
    };
    // The coordinates go into the failure message because the cases share one line of code.
    for (const Case& c : cases) EXPECT_EQ(c.expected, w.rootView()->hitTest(c.at)) << c.at.x << "," << c.at.y;
    // The search starts with the view it is called on: the root, never given a tag here, answers
    // to tag 0 itself before its subviews. The conditional yields back only on that match, so the
    // comparison passes for the root and nothing else.
    EXPECT_EQ(back, w.rootView()->viewWithTag(0) == w.rootView() ? back : nullptr);
    front->setTag(7);
    EXPECT_EQ(front, w.rootView()->viewWithTag(7));
    // Each step up the tree counts: x is 350 - 300 = 50, and y is 20 plus the scroll offset of 50
    // minus the content's own 60, which gives 10.
    UIPoint inContent = content->convertPointFromWindow(UIPoint(350, 20));
    EXPECT_FLOAT_EQ(50, inContent.x);
    EXPECT_FLOAT_EQ(10, inContent.y);
}

TEST_F(WindowTest, MouseBecomesTouchesOnTheHitViewAndPassesUpByDefault) {
    Window& w = makeWindow();
    std::vector<std::string> log;
    RecordingView* parent = new RecordingView(UIRect(0, 0, 200, 200), &log, "parent");
    View* child = new View(UIRect(10, 10, 50, 50));  // passes touches up
    parent->addSubview(child);
    w.rootView()->addSubview(parent);
    // The press is inside the child, which spans 10..60 and handles no touches itself, so every
    // entry in the log got there by being passed up to the parent.
    w.injectMouseDown(UIPoint(20, 20));
    w.injectMouseMove(UIPoint(25, 20));
    w.injectMouseUp(UIPoint(25, 20));
    EXPECT_EQ((std::vector<std::string>{"parent:began", "parent:moved", "parent:ended"}), log);
    // Moving without a button is no touch.
    log.clear();
    // The button was released above, so this movement belongs to no touch, although it is still
    // over the child.
    w.injectMouseMove(UIPoint(30, 30));
    EXPECT_TRUE(log.empty());
}

TEST_F(WindowTest, DoubleClickFiresTheRecognizerOnceAndCancelsBothTouches) {
    Window& w = makeWindow();
    std::vector<std::string> log;
    RecordingView* video = new RecordingView(UIRect(0, 0, 400, 300), &log, "video");
    int toggles = 0;
    // The first argument is the number of taps needed. The handler counts its calls, so firing
    // twice for one double click would show.
    video->gestureRecognizers().add(new TapGestureRecognizer(2, [&](GestureRecognizer&) { ++toggles; }));
    w.rootView()->addSubview(video);

    w.injectClick(UIPoint(100, 100), 1);
    // 100 ms is short enough for the second click to belong to the first; the wait is over by 400
    // ms, as the single click below shows. The one point between the two clicks is tolerated too.
    advance(100);
    w.injectClick(UIPoint(101, 100), 2);
    // Run well past the wait so that a late second firing or a touch end still held back would
    // reach the log before it is checked.
    advance(1000);
    EXPECT_EQ(1, toggles);
    // No "ended" appears between the two presses. The first release is held back while a double
    // click is still possible, which is why the first touch can still be cancelled together with
    // the second.
    EXPECT_EQ((std::vector<std::string>{"video:began", "video:began", "video:cancelled", "video:cancelled"}),
              log);

    // A single click ends normally once the wait for a second one ran out,
    // with the time of the real release.
    log.clear();
    // Taken before the click because the clock moves only when the test advances it, so press and
    // release both carry exactly this time.
    double releasedAt = clock.monotonicMs() / 1000.0;
    w.injectClick(UIPoint(100, 100), 1);
    // The release has already happened, but the view hasn't been told yet.
    EXPECT_EQ((std::vector<std::string>{"video:began"}), log);
    advance(400);
    EXPECT_EQ((std::vector<std::string>{"video:began", "video:ended"}), log);
    // The touch end arrives up to 400 ms late but keeps the release's own timestamp. Code that
    // measures time between touches can rely on that.
    EXPECT_DOUBLE_EQ(releasedAt, video->endedAt);
    EXPECT_EQ(1, toggles);

    // The delegate keeps the recognizer out: two clicks are two plain taps.
    log.clear();
    // A recognizer that refuses the touch must not delay it either: "ended" now follows each
    // release without the clock being advanced.
    video->gestureRecognizers()[0]->shouldReceiveTouch = [](GestureRecognizer&, const Touch&) {
        return false;
    };
    w.injectClick(UIPoint(100, 100), 1);
    w.injectClick(UIPoint(100, 100), 2);
    EXPECT_EQ(1, toggles);
    EXPECT_EQ((std::vector<std::string>{"video:began", "video:ended", "video:began", "video:ended"}), log);
}

TEST_F(WindowTest, PanTakesTheTouchAfterTenPointsAndCancelsTheView) {
    Window& w = makeWindow();
    std::vector<std::string> log;
    RecordingView* v = new RecordingView(UIRect(0, 0, 400, 300), &log, "v");
    std::vector<GestureRecognizer::State> states;
    PanGestureRecognizer* pan =
        new PanGestureRecognizer([&](GestureRecognizer& g) { states.push_back(g.state()); });
    // Horizontal off, vertical on. Only movement along an allowed axis counts towards starting the
    // pan.
    pan->setAllowedAxes(false, true);
    v->gestureRecognizers().add(pan);
    w.rootView()->addSubview(v);
    w.injectMouseDown(UIPoint(100, 100));
    // 30 points across but only 4 down, so the pan stays out and the view still gets its "moved".
    w.injectMouseMove(UIPoint(130, 104));  // horizontal: not this pan
    // The vertical distance from the press is now 20, past the threshold. The pan begins and the
    // view's touch is cancelled, so the later move and the release reach only the recognizer.
    w.injectMouseMove(UIPoint(130, 120));  // 20 down
    w.injectMouseMove(UIPoint(130, 150));
    w.injectMouseUp(UIPoint(130, 150));
    EXPECT_EQ((std::vector<std::string>{"v:began", "v:moved", "v:cancelled"}), log);
    EXPECT_EQ((std::vector<GestureRecognizer::State>{GestureRecognizer::Began, GestureRecognizer::Changed,
                                                     GestureRecognizer::Ended}),
              states);
    // Measured from the press at y 100 to 150, not from where the pan began at 120, which would
    // give 30.
    EXPECT_FLOAT_EQ(50, pan->translation().y);
}

TEST_F(WindowTest, TweensFollowTheManualClockAndCompleteOnTime) {
    Window& w = makeWindow();
    View* box = new View(UIRect(0, 0, 100, 100));
    box->setBackgroundColor(UIColor::black());
    w.rootView()->addSubview(box);
    std::vector<std::pair<int64_t, bool>> done;
    int64_t t0 = clock.monotonicMs();
    // Set outside an animation block, so it applies at once and becomes the value the tween starts
    // from.
    box->setAlpha(0);
    // Duration first, then delay: the tween runs from 500 to 700 ms after this call.
    View::animate(
        0.2, 0.5, kAnimationCurveLinear,
        [&] {
            box->setAlpha(1);
            box->setFrame(UIRect(100, 0, 100, 100));
        },
        [&](bool finished) {
            done.push_back({clock.monotonicMs() - t0, finished});
        });
    // The model moves at once; the screen waits for the delay.
    EXPECT_EQ(1, box->alpha());
    // alpha() gives the value just set in the block, presentation() what is on screen. Code that
    // reads the model during a tween sees the end value.
    EXPECT_EQ(0, box->presentation().alpha);
    advance(600);
    // 600 ms is the 500 ms delay plus 100 of the 200 ms, so half way: alpha 0.5 and x 50. Both
    // properties changed in the block run on the same timing.
    EXPECT_NEAR(0.5f, box->presentation().alpha, 0.01f);
    EXPECT_NEAR(50, box->presentation().frame.x(), 0.5f);
    EXPECT_TRUE(done.empty());
    advance(100);
    ASSERT_EQ(1u, done.size());
    // An exact time can be expected because the clock is driven by hand: 500 ms delay plus 200 ms
    // duration.
    EXPECT_EQ(700, done[0].first);
    EXPECT_TRUE(done[0].second);
    EXPECT_FALSE(Animator::shared().hasAnimations(box));

    // A later change of the same property replaces the tween from where it
    // shows: the first completion says not finished.
    done.clear();
    t0 = clock.monotonicMs();
    View::animate(
        1.0, 0, kAnimationCurveLinear, [&] { box->setAlpha(0); },
        [&](bool finished) {
            // From here on the first number names the tween rather than a time, so the order of
            // the completions can be compared.
            done.push_back({1, finished});
        });
    advance(500);
    View::animate(
        1.0, 0, kAnimationCurveLinear | kAnimationBeginFromCurrentState, [&] { box->setAlpha(1); },
        [&](bool finished) {
            done.push_back({2, finished});
        });
    // The first tween had come half way from 1 to 0. The new one starts at that 0.5 and not at the
    // model's 0, so nothing jumps on screen.
    EXPECT_NEAR(0.5f, box->presentation().alpha, 0.01f);
    advance(1000);
    // The replaced tween still reports exactly once, and before the one that took its place. A
    // completion handler therefore has to look at its argument before treating the change as done.
    EXPECT_EQ((std::vector<std::pair<int64_t, bool>>{{1, false}, {2, true}}), done);

    // A view destroyed mid-tween stops it and its completion never runs.
    done.clear();
    View::animate(
        1.0, [&] { box->setAlpha(0); },
        [&](bool f) {
            done.push_back({3, f});
        });
    // After the short advance below ends the pass, the view is gone and box dangles, so nothing
    // after it may use the pointer. Only 10 ms of the one second tween have run by then.
    box->removeFromSuperview();
    advance(10);
    // Twice the tween's length, so a completion left behind would have had time to run.
    advance(2000);
    EXPECT_TRUE(done.empty());
}

TEST_F(WindowTest, RemovedViewsLiveUntilTheEndOfThePassAndCanBeAddedBack) {
    Window& w = makeWindow();
    std::vector<std::string> log;
    RecordingView* v = new RecordingView(UIRect(0, 0, 100, 100), &log, "v");
    v->removeOnEnd = true;
    View* keeper = new View(UIRect(0, 0, 10, 10));
    w.rootView()->addSubview(v);
    w.rootView()->addSubview(keeper);
    // A WeakView turns false once its view is destroyed, which lets the test ask about a view it
    // may no longer touch.
    WeakView weak(v), weakKeeper(keeper);
    w.injectClick(UIPoint(50, 50));  // removes itself inside its own handler
    EXPECT_TRUE(weak) << "deleted inside its own callback";
    keeper->removeFromSuperview();
    // Removal only marks the view to be freed at the end of the pass. Having a parent again by
    // then saves it, so code can move a view by removing and adding it.
    w.rootView()->addSubview(keeper);  // added back before the pass ends
    RunLoop::main().runPending();
    EXPECT_FALSE(weak);
    EXPECT_TRUE(weakKeeper);
    // Only the keeper is left, and it is listed once despite being added twice.
    EXPECT_EQ(1u, w.rootView()->subviews().size());
}

TEST_F(WindowTest, AutoresizingSharesTheChangeAmongFlexibleParts) {
    Window& w = makeWindow(UISize(400, 400));
    View* parent = new View(UIRect(0, 0, 200, 100));
    View* centred = new View(UIRect(50, 25, 100, 50));
    centred->setAutoresizingMask(kFlexibleMargins);
    View* filling = new View(UIRect(0, 0, 200, 100));
    filling->setAutoresizingMask(kFlexibleSize);
    View* pinned = new View(UIRect(10, 10, 20, 20));
    parent->addSubview(centred);
    parent->addSubview(filling);
    parent->addSubview(pinned);
    w.rootView()->addSubview(parent);
    // The parent grows by 100 each way, and its subviews are adjusted within this call: the frames
    // are read below without a render. The centred view's two margins share each 100 equally, so x
    // goes from 50 to 100 and y from 25 to 75 while its size stays. With no mask set, a view keeps
    // its frame.
    parent->setFrame(UIRect(0, 0, 300, 200));
    EXPECT_EQ(UIRect(100, 75, 100, 50), centred->frame());
    EXPECT_EQ(UIRect(0, 0, 300, 200), filling->frame());
    EXPECT_EQ(UIRect(10, 10, 20, 20), pinned->frame());
}

class LayoutCounter : public View {
public:
    using View::View;
    // Counts how often the window asks for layout. Having no layout work of its own, the view
    // changes nothing here that could ask for another.
    void layoutSubviews() override { ++count; }
    int count = 0;
};

TEST_F(WindowTest, LayoutRunsBeforeDrawingOncePerChange) {
    Window& w = makeWindow();
    LayoutCounter* v = new LayoutCounter(UIRect(0, 0, 10, 10));
    w.rootView()->addSubview(v);
    w.render();
    // Nothing changed since the render before, so this one must not lay out again.
    w.render();
    EXPECT_EQ(1, v->count);
    v->setFrame(UIRect(0, 0, 20, 20));
    // Two changes before one render are settled by a single layout, which takes the count from 1
    // to 2 and not to 3.
    v->setFrame(UIRect(0, 0, 30, 20));
    w.render();
    EXPECT_EQ(2, v->count);
}

// A modal view that records the keys it is given.
class ModalPage : public View {
public:
    ModalPage(const UIRect& f, std::vector<std::string>* log) : View(f), m_log(log) {}
    // Makes the window offer keys to this view ahead of its own onKeyDown hook.
    bool isModal() const override { return true; }
    bool keyDown(int key) override {
        m_log->push_back("page:" + std::string(SDL_GetKeyName(key)));
        // Reports the key as used. The hook sees nothing of the keys logged here, not even of
        // those the page only records.
        return true;
    }

private:
    std::vector<std::string>* m_log;
};

TEST_F(WindowTest, KeysGoToTheTopModalViewElseTheHookAndCtrlQAsksToClose) {
    Window& w = makeWindow();
    std::vector<std::string> log;
    w.onKeyDown = [&](int key) {
        log.push_back("hook:" + std::string(SDL_GetKeyName(key)));
        return true;
    };
    std::vector<Window::LifecycleEvent> events;
    w.onLifecycle = [&](Window::LifecycleEvent e) { events.push_back(e); };
    // No modal view exists yet, so the hook gets this one.
    w.injectKeyDown(SDLK_RIGHT);
    View* holder = new View(UIRect(0, 0, 400, 300));
    w.rootView()->addSubview(holder);
    ModalPage* page = new ModalPage(UIRect(0, 0, 400, 300), &log);
    // Placed inside a holder so that the modal view has to be found deeper than the root's direct
    // subviews.
    holder->addSubview(page);
    // Lying on top isn't enough to take the keys: the next ones still go to the page.
    w.rootView()->addSubview(new View(UIRect(0, 0, 50, 50)));  // above, not modal
    w.injectKeyDown(SDLK_RIGHT);
    w.injectKeyDown(SDLK_ESCAPE);
    // Headless there is no fullscreen: f reaches no one.
    w.injectKeyDown(SDLK_f);
    // Handled by the window itself: neither the page nor the hook logs a Q. With a life-cycle hook
    // set, the window only reports the request and leaves closing to it.
    w.injectKeyDown(SDLK_q, KMOD_LCTRL);
    EXPECT_EQ(std::vector<Window::LifecycleEvent>{Window::CloseRequested}, events);
    // A hidden modal view no longer takes keys, so the next one goes back to the hook.
    page->setHidden(true);
    w.injectKeyDown(SDLK_LEFT);
    EXPECT_EQ((std::vector<std::string>{"hook:Right", "page:Right", "page:Escape", "hook:Left"}), log);
    // Without a life-cycle hook Ctrl+Q closes the window.
    w.onLifecycle = nullptr;
    // The right Ctrl key counts as well as the left one used above.
    w.injectKeyDown(SDLK_q, KMOD_RCTRL);
    EXPECT_TRUE(w.quitRequested());
    EXPECT_FALSE(w.isFullscreen());
}

TEST_F(WindowTest, PointerHidesAfterTwoStillSecondsWhereAllowedAndShowsOnMovement) {
    Window& w = makeWindow();
    bool allowed = true;
    std::vector<UIPoint> asked;
    // Asked with the pointer's position, so the answer can depend on what lies there. The flag is
    // captured by reference, which lets the test change the answer later.
    w.pointer().mayHide = [&](UIPoint p) {
        asked.push_back(p);
        return allowed;
    };
    w.injectMouseMove(UIPoint(100, 80));
    advance(1900);
    // Time alone hides nothing; update() compares the clock with the last movement. 1900 ms is
    // just short of the two seconds, and the 200 ms added below make 2100.
    w.pointer().update();
    EXPECT_FALSE(w.pointer().isHidden());
    advance(200);
    w.pointer().update();
    EXPECT_TRUE(w.pointer().isHidden());
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(UIPoint(100, 80), asked.back());
    // One point of movement is enough, and the pointer returns at once without an update().
    w.injectMouseMove(UIPoint(101, 80));
    EXPECT_FALSE(w.pointer().isHidden());
    allowed = false;  // over something else (a panel, an alert)
    advance(3000);
    w.pointer().update();
    EXPECT_FALSE(w.pointer().isHidden());
}

TEST_F(WindowTest, ResizeLaysOutAgainAtTheNewSizeInsteadOfScaling) {
    Window& w = makeWindow(UISize(400, 300));
    w.setBackgroundColor(UIColor::white());
    View* fill = new View(UIRect(0, 0, 400, 300));
    fill->setAutoresizingMask(kFlexibleSize);
    fill->setBackgroundColor(UIColor::black());
    View* corner = new View(UIRect(380, 280, 20, 20));  // pinned to the bottom right
    // Flexible left and top margins take up the whole change: x goes from 380 to 680 and y from
    // 280 to 480, while the size stays 20 x 20.
    corner->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleTopMargin);
    corner->setBackgroundColor(UIColor(1, 0, 0, 1));
    fill->addSubview(corner);
    w.rootView()->addSubview(fill);
    w.resize(UISize(700, 500));
    EXPECT_EQ(UISize(700, 500), w.size());
    EXPECT_EQ(UIRect(0, 0, 700, 500), w.rootView()->frame());
    w.render();
    EXPECT_EQ(700, w.snapshot().pixelWidth());
    EXPECT_EQ(500, w.snapshot().pixelHeight());
    // The corner keeps its 20 points, at the new corner.
    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(690, 490)), 255, 0, 0));
    // Just left of the corner's 680. If the old picture were stretched, the square would be 35
    // wide and start at 665, so this point would be red.
    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(675, 490)), 0, 0, 0));
    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(390, 290)), 0, 0, 0));
    // One side of zero is enough to refuse the whole size; the other isn't taken over on its own.
    w.resize(UISize(0, 10));  // refused
    EXPECT_EQ(UISize(700, 500), w.size());
    EXPECT_LE(Window::minimumSize().width, 667);
    EXPECT_LE(Window::minimumSize().height, 375);
}

TEST_F(WindowTest, OnlyViewsThatAskedToBeDrawnAgainAreReportedUntilAnythingElseChanges) {
    Window w(UISize(200, 100), 1);
    View* a = new View(UIRect(10, 10, 20, 20));
    View* b = new View(UIRect(50, 10, 20, 20));
    w.rootView()->addSubview(a);
    w.rootView()->addSubview(b);
    // The generation works as a bookmark: ask later what was redrawn since, and a true result
    // means the listed views are the only change. False means the list can't be relied on and
    // everything has to be drawn.
    uint64_t before = RedrawLog::generation();
    std::vector<View*> views;
    a->setNeedsDisplay();
    a->setNeedsDisplay();
    ASSERT_TRUE(RedrawLog::redrawnSince(before, &views));
    EXPECT_EQ(std::vector<View*>({a}), views) << "one entry per view, however often it asks";
    uint64_t afterA = RedrawLog::generation();
    b->setNeedsDisplay();
    views.clear();
    ASSERT_TRUE(RedrawLog::redrawnSince(afterA, &views));
    EXPECT_EQ(std::vector<View*>({b}), views) << "only what asked after the given generation";
    // A view destroyed meanwhile is never handed out: its removal is a
    // change of the tree, after which everything is drawn again.
    b->removeFromSuperview();
    // Frees the removed view now instead of at the end of a pass, so the log is asked about a view
    // that is really gone. The redraw it requested after afterA must not come back as a dangling
    // pointer.
    ViewTree::flushRemoved();
    views.clear();
    EXPECT_FALSE(RedrawLog::redrawnSince(afterA, &views));
    // Anything but a redraw (a frame, colour, a view added) needs all.
    uint64_t g = RedrawLog::generation();
    a->setNeedsDisplay();
    // One change of another kind is enough, even when the same view also asked for a plain redraw
    // in the same span.
    a->setFrame(UIRect(12, 10, 20, 20));
    EXPECT_FALSE(RedrawLog::redrawnSince(g, &views));
    // Too many views asking at once: all again.
    std::vector<View*> many;
    for (int i = 0; i < 40; ++i) {
        many.push_back(new View(UIRect(0, 0, 1, 1)));
        w.rootView()->addSubview(many.back());
    }
    // Taken after the views were added. Adding them is a change of the tree and would give false
    // by itself, so this way only the 40 requests can be the reason.
    g = RedrawLog::generation();
    for (View* v : many) v->setNeedsDisplay();
    views.clear();
    EXPECT_FALSE(RedrawLog::redrawnSince(g, &views));
}

TEST(LayerTiles, ClassifiesTilesByAlphaAndMergesRunsCutToTheArea) {
    // 70 x 40 pixels: tiles of 32, so 3 columns (the last 6 wide) and 2
    // rows (the last 8 high).
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 70, 40, 32, SDL_PIXELFORMAT_ARGB8888);
    ASSERT_NE(nullptr, s);
    SDL_FillRect(s, nullptr, 0xff102030);  // opaque everywhere
    auto fill = [&](int x, int y, int w, int h, Uint32 argb) {
        SDL_Rect r = {x, y, w, h};
        SDL_FillRect(s, &r, argb);
    };
    fill(32, 0, 32, 32, 0x00000000);  // tile (1,0) a hole
    fill(0, 32, 1, 1, 0x00000000);    // tile (0,1): one clear pixel -> mixed
    // The tile has the same alpha throughout and still counts as mixed, since it is neither solid
    // nor clear and has to be blended.
    fill(64, 32, 6, 8, 0x80ffffff);   // tile (2,1): half alpha -> mixed
    LayerTiles tiles;
    tiles.reset(70, 40);
    tiles.classify(s, LayerTiles::Rect{0, 0, 70, 40});
    struct Case {
        int column, row;
        LayerTiles::Kind kind;
    } cases[] = {{0, 0, LayerTiles::Opaque}, {1, 0, LayerTiles::Transparent}, {2, 0, LayerTiles::Opaque},
                 {0, 1, LayerTiles::Mixed},  {1, 1, LayerTiles::Opaque},      {2, 1, LayerTiles::Mixed}};
    for (const Case& c : cases) EXPECT_EQ(c.kind, tiles.kindAt(c.column, c.row)) << c.column << "," << c.row;

    // Runs: row 0 is opaque, hole, opaque (two runs); row 1 mixed, opaque,
    // mixed; each cut to the area asked for.
    std::vector<std::string> runs;
    // The area runs from (5, 3) to (70, 40). The first tile is cut to 32 - 5 = 27 wide and 32 - 3
    // = 29 high, and the second row to 8 high. The hole gives no run at all, so a caller draws
    // only what can be seen.
    tiles.forEachRun(LayerTiles::Rect{5, 3, 65, 37}, [&](const LayerTiles::Rect& r, LayerTiles::Kind k) {
        runs.push_back(std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
                       std::to_string(r.h) + " " + std::to_string((int)k));
    });
    EXPECT_EQ(std::vector<std::string>(
                  {"5,3 27x29 1", "64,3 6x29 1", "5,32 27x8 2", "32,32 32x8 1", "64,32 6x8 2"}),
              runs);
    // Covers x 40..50 and y 33..38, all within the opaque tile (1, 1).
    EXPECT_TRUE(tiles.opaqueOver(LayerTiles::Rect{40, 33, 10, 5}));
    // Starts in an opaque tile but crosses x = 32 into the clear one. One tile that isn't opaque
    // makes the answer no.
    EXPECT_FALSE(tiles.opaqueOver(LayerTiles::Rect{30, 10, 5, 5})) << "meets the hole";
    EXPECT_FALSE(tiles.opaqueOver(LayerTiles::Rect{100, 100, 5, 5})) << "outside the drawing";

    // Drawn again in part: the hole filled, only its tile looked at again.
    fill(32, 0, 32, 32, 0xff000000);
    // The area is only 2 x 2 pixels, yet the whole tile it touches is judged again.
    tiles.classify(s, LayerTiles::Rect{40, 4, 2, 2});
    EXPECT_EQ(LayerTiles::Opaque, tiles.kindAt(1, 0));
    EXPECT_EQ(LayerTiles::Mixed, tiles.kindAt(0, 1)) << "tiles outside the area keep what they were";
    // A drawing of another size is refused rather than read past its end.
    LayerTiles other;
    other.reset(200, 200);
    other.classify(s, LayerTiles::Rect{0, 0, 200, 200});
    // Mixed promises nothing about the pixels, so a caller that gets it won't skip blending or
    // leave out what lies behind.
    EXPECT_EQ(LayerTiles::Mixed, other.kindAt(0, 0));
    SDL_FreeSurface(s);
}

TEST(PixelBlend, MatchesSdlsOwnBlendingForEveryAlphaAndRunLength) {
    // Every alpha over a few backgrounds, in runs of 1 to 11 pixels (the
    // four-at-a-time part and the rest): exactly the rounded straight-alpha
    // result, and close to SDL's blitter (a peer that takes the same
    // pixels; it approximates, three steps off at most).
    const uint32_t backgrounds[] = {0xff000000u, 0xffffffffu, 0xff3060c0u, 0xff80ff01u};
    // 11 is two groups of four and three left over, so each possible remainder occurs both with
    // and without full groups before it.
    for (int length = 1; length <= 11; ++length) {
        for (uint32_t bg : backgrounds) {
            // Stepping by the run length covers each alpha at every length. The last run is filled
            // up with 255: at length 11 it starts at 253 and holds 253, 254 and then nine times
            // 255.
            for (int a0 = 0; a0 < 256; a0 += length) {
                std::vector<uint32_t> src(length), ours(length, bg);
                for (int i = 0; i < length; ++i) {
                    uint32_t a = (uint32_t)std::min(255, a0 + i);
                    // Straight alpha, with the colour not multiplied in. Red and green change from
                    // pixel to pixel, so a result written to the wrong place within a group shows
                    // up.
                    src[i] =
                        a << 24 | (uint32_t)((a * 7 + i) & 0xff) << 16 | (uint32_t)(255 - a) << 8 | 0x40u;
                }
                blendOver(src.data(), ours.data(), length);
                // The surface uses the vector's memory without copying it, so src has to live
                // until the surface is freed at the end of the loop body.
                SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(src.data(), length, 1, 32, length * 4,
                                                                    SDL_PIXELFORMAT_ARGB8888);
                // This format has no alpha channel, so only the three colour bytes are compared
                // with SDL's; our own alpha is checked separately.
                SDL_Surface* d = SDL_CreateRGBSurfaceWithFormat(0, length, 1, 32, SDL_PIXELFORMAT_RGB888);
                ASSERT_TRUE(s && d);
                SDL_FillRect(d, nullptr, bg);
                SDL_SetSurfaceBlendMode(s, SDL_BLENDMODE_BLEND);
                SDL_BlitSurface(s, nullptr, d, nullptr);
                const uint32_t* theirs = static_cast<const uint32_t*>(d->pixels);
                for (int i = 0; i < length; ++i) {
                    for (int shift = 0; shift < 24; shift += 8) {
                        int o = (int)(ours[i] >> shift & 0xff), t = (int)(theirs[i] >> shift & 0xff);
                        double a = (double)(src[i] >> 24) / 255;
                        // For example, blue 64 at alpha 128 over 255 gives 64 x 0.502 + 255 x
                        // 0.498 = 159.1, so exactly 159 is expected.
                        int exact = (int)std::lround((double)(src[i] >> shift & 0xff) * a +
                                                     (double)(bg >> shift & 0xff) * (1 - a));
                        ASSERT_EQ(exact, o) << "alpha " << (src[i] >> 24) << " channel " << shift / 8;
                        ASSERT_LE(std::abs(o - t), 3)
                            << o << " vs " << t << ": alpha " << (src[i] >> 24) << " over " << std::hex << bg
                            << " channel " << std::dec << shift / 8 << " length " << length;
                    }
                    ASSERT_EQ(0xffu, ours[i] >> 24) << "the result is opaque";
                }
                // Clear and solid pixels are exact.
                for (int i = 0; i < length; ++i) {
                    uint32_t a = src[i] >> 24;
                    if (a == 0) {
                        // The clear source pixel still has colour in it, green 255 for one. None
                        // of that may leak into the background.
                        EXPECT_EQ(bg, ours[i]);
                    } else if (a == 255) {
                        EXPECT_EQ(src[i], ours[i]);
                    }
                }
                SDL_FreeSurface(s);
                SDL_FreeSurface(d);
            }
        }
    }
}

TEST(WindowIcon, IsOurBlueSquareWithAWhiteScreenAndClearCorners) {
    Image icon = drawWindowIcon(64);
    ASSERT_FALSE(icon.isNull());
    ASSERT_EQ(64, icon.pixelWidth());
    EXPECT_TRUE(pixelNear(icon.pixelAt(32, 8), 0, 122, 204, 2)) << describe(icon.pixelAt(32, 8));
    EXPECT_TRUE(pixelNear(icon.pixelAt(12, 30), 255, 255, 255, 30)) << describe(icon.pixelAt(12, 30));
    EXPECT_TRUE(pixelNear(icon.pixelAt(30, 30), 255, 255, 255, 2)) << "the play mark";
    // Only the alpha is compared, since the colour of a fully clear pixel is never seen.
    EXPECT_EQ(0, icon.pixelAt(0, 0).a) << "rounded, see-through corners";
    EXPECT_TRUE(icon.savePng(screensDir() + "/window_icon.png"));
}

TEST(TextLayer, WrapsCjkPerCharacterWordsAtSpacesAndTruncatesInTheMiddle) {
    Font font = Font::systemFont(16);
    ASSERT_FALSE(Font::systemFontPath().empty());
    // Chinese has no spaces: it still wraps, and every line fits.
    std::string cjk =
        "\xE9\xA2\x84\xE7\xBA\xA6\xE6\x88\x90\xE5\x8A\x9F\xEF\xBC\x8C\xE8\x8A\x82\xE7\x9B\xAE"
        "\xE5\xBC\x80\xE5\xA7\x8B\xE5\x89\x8D\xE4\xB8\xA4\xE5\x88\x86\xE9\x92\x9F\xE6\x8F\x90"
        "\xE9\x86\x92\xE6\x82\xA8";  // 预约成功，节目开始前两分钟提醒您
    // The width limit is 80 and a line limit of 0 means as many lines as needed. Sixteen
    // characters of about 16 points each come to about 256, so at least three lines is a cautious
    // bound.
    TextLayout l = layoutText(cjk, font, 80, 0, LineBreakMode::WordWrap);
    ASSERT_GE(l.lines.size(), 3u);
    for (const TextLine& line : l.lines) EXPECT_LE(line.width, 80);
    std::string joined;
    for (const TextLine& line : l.lines) joined += line.text;
    EXPECT_EQ(cjk, joined) << "no character lost or added";

    // The width comes from the font itself, so the test holds for whichever system font is found:
    // room for either expected line plus 2 points. The check below makes sure that a third word
    // really doesn't fit.
    float two = std::max(textWidth("alpha beta", font), textWidth("gamma delta", font)) + 2;
    ASSERT_LT(two, textWidth("alpha beta gamma", font));
    TextLayout words = layoutText("alpha beta gamma delta", font, two, 0, LineBreakMode::WordWrap);
    ASSERT_EQ(2u, words.lines.size());
    // The space at the break belongs to neither line.
    EXPECT_EQ("alpha beta", words.lines[0].text);
    EXPECT_EQ("gamma delta", words.lines[1].text);

    std::string longName = "Channel Number Twenty Seven HD";
    TextLayout mid = layoutText(longName, font, 120, 1, LineBreakMode::TruncateMiddle);
    ASSERT_EQ(1u, mid.lines.size());
    EXPECT_TRUE(mid.truncated);
    EXPECT_LE(mid.lines[0].width, 120);
    const std::string& t = mid.lines[0].text;
    EXPECT_EQ(0u, t.find("Chan"));
    // The bytes are the ellipsis character U+2026 in UTF-8, which takes the place of the part cut
    // out.
    EXPECT_NE(std::string::npos, t.find("\xE2\x80\xA6"));
    // Found two bytes before the end, so the text ends in "HD": the cut leaves both ends of the
    // name readable.
    EXPECT_EQ(t.size() - 2, t.rfind("HD"));

    // Empty text has no height either, unlike a text of one line, so a label without text takes up
    // no room.
    EXPECT_EQ(UISize(0, 0), measureText("", font));
    UISize one = measureText("Reminder set", font);
    EXPECT_EQ(font.lineHeight(), one.height);
    EXPECT_EQ(2 * font.lineHeight(), measureText("a\nb", font).height);
}

// A text of any length costs a few measurements per line shown, not one per
// character: a 64 KiB word, a 64 KiB run of CJK and 64 KiB of short words,
// in every mode a label lays out with.
TEST(TextLayer, HostileTextsCostAFewMeasurementsPerLine) {
    Font font = Font::systemFont(16);
    ASSERT_FALSE(Font::systemFontPath().empty());
    // One word with no place to break, so a layout that looks for spaces finds none in 65536
    // characters.
    std::string word(64 * 1024, 'W');
    std::string cjk;
    while (cjk.size() < 64 * 1024) cjk += "\xE6\x96\xB0";  // 新
    std::string words;
    while (words.size() < 64 * 1024) words += "ab ";
    // The entries refer to the strings above instead of copying them. The loop below relies on
    // this when it recognises one of the texts by its address.
    struct {
        const char* name;
        const std::string& text;
    } texts[] = {{"word", word}, {"cjk", cjk}, {"words", words}};
    struct {
        int lines;
        LineBreakMode mode;
    } modes[] = {{1, LineBreakMode::TruncateTail}, {1, LineBreakMode::TruncateMiddle},
                 {1, LineBreakMode::TruncateHead}, {1, LineBreakMode::Clip},
                 {2, LineBreakMode::WordWrap},     {2, LineBreakMode::CharWrap},
                 {3, LineBreakMode::TruncateTail}};
    const float width = 200;
    for (auto& t : texts) {
        for (auto& m : modes) {
            SCOPED_TRACE(std::string(t.name) + " in " + std::to_string(m.lines) + " lines, mode " +
                         std::to_string((int)m.mode));
            // The counter is a running total, so only the difference across the call says what
            // this layout cost.
            uint64_t before = textMeasurementCount();
            TextLayout l = layoutText(t.text, font, width, m.lines, m.mode);
            uint64_t used = textMeasurementCount() - before;
            // Up to three lines share this limit, against more than 20000 characters even in the
            // CJK text. Measuring character by character through the whole text would exceed it by
            // far.
            EXPECT_LE(used, 200u);
            EXPECT_TRUE(l.truncated);
            ASSERT_EQ((size_t)m.lines, l.lines.size());
            for (const TextLine& line : l.lines) {
                EXPECT_LE(line.width, width);
                EXPECT_FALSE(line.text.empty());
            }
        }
        // Measuring with no line limit lays every line out: still a few
        // measurements per line.
        uint64_t before = textMeasurementCount();
        TextLayout all = layoutText(t.text, font, width, 0, LineBreakMode::WordWrap);
        uint64_t used = textMeasurementCount() - before;
        // Enough lines for the limit per line to mean something; with only a few, the fixed costs
        // would hide how the work grows.
        ASSERT_GT(all.lines.size(), 100u);
        EXPECT_LE(used, 40 * all.lines.size()) << all.lines.size() << " lines";
        std::string joined;
        for (const TextLine& line : all.lines) joined += line.text;
        // Wrapping drops the spaces at line breaks, so the text of short words can't be put
        // together again. The other two contain no spaces and must come back byte for byte.
        if (&t.text != &words) {
            EXPECT_EQ(t.text, joined) << "no character lost or added";
        }
    }
}

}  // namespace
