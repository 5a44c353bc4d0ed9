/*
 * Routes one press from down through move to up. The press goes to the recognizers collected at
 * down, then to the view that was hit, until one recognizer captures it and gets the rest alone.
 * Recognizers are raw pointers kept beside a weak reference to their view, and the participants
 * are checked through that view before events reach them. Touch ends held back for a further click
 * outlive the press in m_held, until releaseHeld delivers them as ended or cancelled.
 */
#include "touchdispatch.h"

#include <algorithm>

#include "clock.h"
#include "gesturerecognizer.h"

namespace {

double nowSeconds() {
    return appClock().monotonicMs() / 1000.0;
}

}  // namespace

TouchDispatch::~TouchDispatch() {
    for (HeldEnd& h : m_held) h.recognizer = nullptr;
}

// Ask again after anything that may run an action: once the view is gone or has dropped the
// recognizer, the stored pointer must not be used.
bool TouchDispatch::alive(const Participant& p) const {
    View* owner = p.owner.get();
    if (!owner) return false;
    return owner->gestureRecognizers().contains(p.recognizer);
}

void TouchDispatch::deliver(View* view, const Touch& touch) {
    if (!view) return;
    switch (touch.phase) {
        case Touch::Began:
            view->touchesBegan(touch);
            break;
        case Touch::Moved:
        case Touch::Stationary:
            view->touchesMoved(touch);
            break;
        case Touch::Ended:
            view->touchesEnded(touch);
            break;
        case Touch::Cancelled:
            view->touchesCancelled(touch);
            break;
    }
}

void TouchDispatch::releaseHeld(GestureRecognizer* recognizer, bool asEnded) {
    // The entries leave m_held before any is delivered, because a view's handler may lead back
    // here and change the list. They go out oldest first, with their original place and time; only
    // the phase is set anew.
    std::vector<HeldEnd> release;
    for (size_t i = 0; i < m_held.size();) {
        if (m_held[i].recognizer == recognizer) {
            release.push_back(m_held[i]);
            m_held.erase(m_held.begin() + i);
        } else {
            ++i;
        }
    }
    for (HeldEnd& h : release) {
        h.touch.phase = asEnded ? Touch::Ended : Touch::Cancelled;
        deliver(h.target.get(), h.touch);
    }
}

void TouchDispatch::down(View* root, UIPoint p, int clicks) {
    if (m_active) up(m_touch.windowLocation);
    View* hit = root->hitTest(p);
    m_active = true;
    m_capturer = nullptr;
    m_touch = Touch();
    m_touch.phase = Touch::Began;
    m_touch.windowLocation = p;
    m_touch.previousWindowLocation = p;
    m_touch.tapCount = clicks > 0 ? clicks : 1;
    m_touch.timestamp = nowSeconds();
    m_touch.view = hit;
    m_touchView = WeakView(hit);
    m_participants.clear();
    // Goes from the hit view outwards, so the innermost recognizers come first in the list and win
    // when several could take the touch. One that is disabled or refuses the touch here stays out
    // until the next down.
    for (View* v = hit; v; v = v->superview())
        for (GestureRecognizer* r : v->gestureRecognizers()) {
            if (!r->isEnabled()) continue;
            if (r->shouldReceiveTouch && !r->shouldReceiveTouch(*r, m_touch)) continue;
            m_participants.push_back(Participant{WeakView(v), r});
        }
    // Recognizers waiting for a next click that this touch is not for give up.
    std::vector<GestureRecognizer*> waiting;
    // Gathered into a separate list, each recognizer once, because releaseHeld erases from m_held
    // during the next loop.
    for (const HeldEnd& h : m_held)
        if (std::find(waiting.begin(), waiting.end(), h.recognizer) == waiting.end())
            waiting.push_back(h.recognizer);
    for (GestureRecognizer* r : waiting) {
        bool participates = false;
        for (const Participant& part : m_participants)
            if (part.recognizer == r) participates = true;
        if (!participates) {
            // If a first click on one button was held for a double tap and the next click lands on
            // another, the first button gets its touch end here, before the second gets its touch
            // began.
            r->touchCancelled(m_touch);
            releaseHeld(r, true);
        }
    }
    for (Participant& part : m_participants) {
        if (!alive(part)) continue;
        GestureRecognizer* r = part.recognizer;
        if (r->state() != GestureRecognizer::Possible) r->reset();
        // Set before touchBegan, so a failure reported from within that call already releases the
        // held ends.
        if (TapGestureRecognizer* tap = dynamic_cast<TapGestureRecognizer*>(r))
            tap->onFailed = [this](TapGestureRecognizer& t) { releaseHeld(&t, true); };
        r->touchBegan(m_touch);
    }
    // Goes through the weak reference, because a recognizer's handler may have removed the view;
    // deliver ignores null.
    deliver(m_touchView.get(), m_touch);
}

void TouchDispatch::move(UIPoint p) {
    m_touch.previousWindowLocation = m_touch.windowLocation;
    m_touch.windowLocation = p;
    m_touch.phase = Touch::Moved;
    m_touch.timestamp = nowSeconds();
    if (m_capturer) {
        for (Participant& part : m_participants)
            if (part.recognizer == m_capturer && alive(part)) m_capturer->touchMoved(m_touch);
        return;
    }
    for (Participant& part : m_participants) {
        if (!alive(part)) continue;
        GestureRecognizer* r = part.recognizer;
        r->touchMoved(m_touch);
        // The first recognizer to begin ends the loop. Those after it never see this move, only
        // the cancel below.
        if (!m_capturer &&
            (r->state() == GestureRecognizer::Began || r->state() == GestureRecognizer::Changed)) {
            m_capturer = r;
            break;
        }
    }
    if (m_capturer) {
        // The gesture takes the touch: the views and the other recognizers let go.
        Touch cancel = m_touch;
        cancel.phase = Touch::Cancelled;
        for (Participant& part : m_participants)
            if (part.recognizer != m_capturer && alive(part)) {
                part.recognizer->touchCancelled(cancel);
                // Ends held from an earlier click are delivered as ended, since that click was
                // complete; only the current touch is cancelled.
                releaseHeld(part.recognizer, true);
            }
        deliver(m_touchView.get(), cancel);
        return;
    }
    deliver(m_touchView.get(), m_touch);
}

void TouchDispatch::up(UIPoint p) {
    if (!m_active) return;
    m_active = false;
    m_touch.previousWindowLocation = m_touch.windowLocation;
    m_touch.windowLocation = p;
    m_touch.phase = Touch::Ended;
    m_touch.timestamp = nowSeconds();
    // The view was sent its cancel when the gesture captured the touch, so it gets no end here.
    if (m_capturer) {
        for (Participant& part : m_participants)
            if (part.recognizer == m_capturer && alive(part)) m_capturer->touchEnded(m_touch);
        m_capturer = nullptr;
        m_participants.clear();
        return;
    }
    // Every participant still alive sees the end, even after one has recognized; the first of each
    // kind in the list decides what the view gets.
    GestureRecognizer* recognized = nullptr;
    GestureRecognizer* holding = nullptr;
    for (Participant& part : m_participants) {
        if (!alive(part)) continue;
        GestureRecognizer* r = part.recognizer;
        r->touchEnded(m_touch);
        if (!alive(part)) continue;  // the action may remove the view
        if (r->state() == GestureRecognizer::Ended && !recognized) recognized = r;
        if (r->holdsTouchEnds() && !holding) holding = r;
    }
    // For a double tap, the first click's end was held, so the view has seen began twice. It now
    // gets two cancels, first for the held end and then for this one, and no touch end.
    if (recognized) {
        // Recognized: the touches it saw are cancelled for the views.
        releaseHeld(recognized, false);
        Touch cancel = m_touch;
        cancel.phase = Touch::Cancelled;
        deliver(m_touchView.get(), cancel);
    } else if (holding) {
        m_held.push_back(HeldEnd{m_touch, m_touchView, holding});
    } else {
        deliver(m_touchView.get(), m_touch);
    }
    m_participants.clear();
}
