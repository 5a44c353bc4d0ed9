// Gesture recognizers: attached to a view, they watch the touches that begin
// on that view or inside it, before the views get them.
//
//  - TapGestureRecognizer(n): n clicks within 0.35 s of each other, each
//    moving less than 10 points. The touch ends of the earlier clicks are
//    held back while it waits for the next one (delivered when it fails, at
//    most 0.35 s late; Touch::timestamp keeps the real time); when it
//    recognizes, the held and the current touches are cancelled instead, so
//    a double click does one thing, not two.
//  - PanGestureRecognizer: begins when the touch has moved 10 points (on an
//    allowed axis); from then on the views get touchesCancelled and the
//    action is called with Began, Changed and Ended.
//
// `shouldReceiveTouch` (the delegate's say) can keep a recognizer out of a
// touch sequence, for example touches on a panel above the video.
//
// Main thread only.
#ifndef TAVIK_GESTURERECOGNIZER_H
#define TAVIK_GESTURERECOGNIZER_H

#include <stdint.h>

#include <functional>

#include "geometry.h"
#include "view.h"

class GestureRecognizer {
public:
    enum State { Possible, Began, Changed, Ended, Failed, Cancelled };
    typedef std::function<void(GestureRecognizer&)> Action;

    explicit GestureRecognizer(const Action& action);
    virtual ~GestureRecognizer();

    View* view() const { return m_view; }
    State state() const { return m_state; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    // Where the gesture is, in `v`'s coordinates.
    UIPoint locationInView(const View* v) const;

    std::function<bool(GestureRecognizer&, const Touch&)> shouldReceiveTouch;

    // Called by the window's touch dispatch.
    virtual void touchBegan(const Touch& touch) = 0;
    virtual void touchMoved(const Touch& touch) = 0;
    virtual void touchEnded(const Touch& touch) = 0;
    virtual void touchCancelled(const Touch& touch);
    // True while touch ends must wait for this recognizer's decision.
    virtual bool holdsTouchEnds() const { return false; }
    // Back to Possible after a gesture ended, failed or was cancelled.
    virtual void reset();

protected:
    void setState(State state);
    UIPoint m_location;  // window coordinates

private:
    friend class GestureRecognizerList;
    View* m_view = nullptr;
    State m_state = Possible;
    bool m_enabled = true;
    Action m_action;
};

class TapGestureRecognizer : public GestureRecognizer {
public:
    TapGestureRecognizer(int tapsRequired, const Action& action);
    ~TapGestureRecognizer() override;
    int numberOfTapsRequired() const { return m_required; }

    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;
    void touchCancelled(const Touch& touch) override;
    bool holdsTouchEnds() const override;
    void reset() override;

    // Called when the wait for the next click runs out (the window sets it
    // to release held touch ends).
    std::function<void(TapGestureRecognizer&)> onFailed;

private:
    void fail();

    int m_required;
    int m_taps = 0;
    UIPoint m_start;
    uint64_t m_timer = 0;
};

class PanGestureRecognizer : public GestureRecognizer {
public:
    explicit PanGestureRecognizer(const Action& action);
    void setAllowedAxes(bool horizontal, bool vertical);

    void touchBegan(const Touch& touch) override;
    void touchMoved(const Touch& touch) override;
    void touchEnded(const Touch& touch) override;

    // Movement since the touch began, and points per second of the last
    // moves (window coordinates).
    UIPoint translation() const;
    UIPoint velocity() const { return m_velocity; }

private:
    UIPoint m_start;
    UIPoint m_last;
    double m_lastTime = 0;
    UIPoint m_velocity;
    bool m_horizontal = true;
    bool m_vertical = true;
};

#endif
