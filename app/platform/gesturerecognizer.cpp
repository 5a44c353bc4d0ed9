/*
 * Turns a sequence of touches into tap and pan gestures. Both recognizers move through the states
 * of the base class, whose setState calls the action. A tap counts clicks as they end and uses a
 * run loop timer to fail when the next one is late; a pan compares its movement with a threshold
 * on each move. After a gesture has ended or failed, reset() must bring the state back to Possible
 * before another can be recognized.
 */
#include "gesturerecognizer.h"

#include <cmath>

#include "runloop.h"

namespace {

const double kTapInterval = 0.35;  // seconds between the clicks of a multi-tap
const float kTapSlop = 10;         // points a click may move
const float kPanStart = 10;        // points before a drag begins

float distance(UIPoint a, UIPoint b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

}  // namespace

GestureRecognizer::GestureRecognizer(const Action& action) : m_action(action) {}

GestureRecognizer::~GestureRecognizer() {}

UIPoint GestureRecognizer::locationInView(const View* v) const {
    return v ? v->convertPointFromWindow(m_location) : m_location;
}

void GestureRecognizer::touchCancelled(const Touch&) {
    // Only a gesture whose action has seen Began reports its cancellation; otherwise the state
    // changes silently.
    if (m_state == Began || m_state == Changed)
        setState(Cancelled);
    else
        m_state = Failed;
}

void GestureRecognizer::reset() {
    m_state = Possible;
}

void GestureRecognizer::setState(State state) {
    // Stored before the action runs, so the action reads the new state. Possible and Failed are
    // not reported.
    m_state = state;
    if (m_action && (state == Began || state == Changed || state == Ended || state == Cancelled)) m_action(*this);
}

TapGestureRecognizer::TapGestureRecognizer(int tapsRequired, const Action& action)
    : GestureRecognizer(action), m_required(tapsRequired < 1 ? 1 : tapsRequired) {}

TapGestureRecognizer::~TapGestureRecognizer() {
    // The timer's callback captures this, so it must not outlive the recognizer.
    if (m_timer) RunLoop::main().cancelTimer(m_timer);
}

void TapGestureRecognizer::touchBegan(const Touch& touch) {
    if (m_timer) {
        RunLoop::main().cancelTimer(m_timer);
        m_timer = 0;
    }
    // A click too far from the previous one starts a new count and becomes its first click.
    if (m_taps > 0 && distance(touch.windowLocation, m_start) > kTapSlop) m_taps = 0;
    m_start = touch.windowLocation;
    m_location = touch.windowLocation;
}

void TapGestureRecognizer::touchMoved(const Touch& touch) {
    if (state() == Possible && distance(touch.windowLocation, m_start) > kTapSlop) fail();
}

void TapGestureRecognizer::touchEnded(const Touch& touch) {
    if (state() != Possible) return;
    m_location = touch.windowLocation;
    ++m_taps;
    if (m_taps >= m_required) {
        m_taps = 0;
        setState(Ended);
        return;
    }
    // For a double tap the first click leaves the count at 1 and starts this wait; the next
    // touchBegan cancels it, and that click's end reaches 2.
    m_timer = RunLoop::main().addTimer(kTapInterval, false, [this] {
        // The one-shot timer has fired, so its id is dropped before fail() would cancel it.
        m_timer = 0;
        fail();
    });
}

void TapGestureRecognizer::touchCancelled(const Touch&) {
    fail();
}

bool TapGestureRecognizer::holdsTouchEnds() const {
    return state() == Possible && m_required > 1;
}

void TapGestureRecognizer::fail() {
    if (m_timer) {
        RunLoop::main().cancelTimer(m_timer);
        m_timer = 0;
    }
    m_taps = 0;
    // Past Possible only the timer and count are cleared, so onFailed runs once per failure.
    if (state() != Possible) return;
    setState(Failed);
    if (onFailed) onFailed(*this);
}

void TapGestureRecognizer::reset() {
    GestureRecognizer::reset();
}

PanGestureRecognizer::PanGestureRecognizer(const Action& action) : GestureRecognizer(action) {}

void PanGestureRecognizer::setAllowedAxes(bool horizontal, bool vertical) {
    m_horizontal = horizontal;
    m_vertical = vertical;
}

void PanGestureRecognizer::touchBegan(const Touch& touch) {
    m_start = touch.windowLocation;
    m_last = touch.windowLocation;
    m_location = touch.windowLocation;
    m_lastTime = touch.timestamp;
    m_velocity = UIPoint();
}

void PanGestureRecognizer::touchMoved(const Touch& touch) {
    double dt = touch.timestamp - m_lastTime;
    if (dt > 0) {
        // Smoothed over the last moves.
        UIPoint v((touch.windowLocation.x - m_last.x) / dt, (touch.windowLocation.y - m_last.y) / dt);
        // From rest, a steady 100 points per second reads as 70, then 91, then 97.3.
        m_velocity = UIPoint(m_velocity.x * 0.3f + v.x * 0.7f, m_velocity.y * 0.3f + v.y * 0.7f);
    }
    m_last = touch.windowLocation;
    m_lastTime = touch.timestamp;
    m_location = touch.windowLocation;
    if (state() == Possible) {
        float dx = std::fabs(m_last.x - m_start.x), dy = std::fabs(m_last.y - m_start.y);
        // The threshold applies to a single axis, not the diagonal: a move of (8, 8) does not
        // begin a pan. With one axis allowed, movement along the other is ignored, so (10, 30)
        // begins a horizontal-only pan.
        bool go = (m_horizontal && dx >= kPanStart && (dx >= dy || !m_vertical)) ||
                  (m_vertical && dy >= kPanStart && (dy > dx || !m_horizontal));
        if (go) setState(Began);
    } else if (state() == Began || state() == Changed) {
        setState(Changed);
    }
}

void PanGestureRecognizer::touchEnded(const Touch& touch) {
    m_location = touch.windowLocation;
    if (state() == Began || state() == Changed)
        setState(Ended);
    else
        setState(Failed);
}

UIPoint PanGestureRecognizer::translation() const {
    return UIPoint(m_last.x - m_start.x, m_last.y - m_start.y);
}
