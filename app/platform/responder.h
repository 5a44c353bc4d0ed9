// The input a view can take: pointer touches, wheel turns and keys. What a
// responder does not take goes on to its next responder (for a view, its
// superview); keys stop at the first one the window gives them to.
//
// Main thread only.
#ifndef TAVIK_RESPONDER_H
#define TAVIK_RESPONDER_H

#include "geometry.h"

class View;

// One pointer touch (the mouse as a finger).
struct Touch {
    enum Phase { Began, Moved, Stationary, Ended, Cancelled };
    Phase phase = Began;
    UIPoint windowLocation;
    UIPoint previousWindowLocation;
    // 1 for a click, 2 for the second click of a double click, ...
    int tapCount = 1;
    // Seconds on the run loop's clock when this event happened.
    double timestamp = 0;
    // The view the touch began on.
    View* view = nullptr;

    UIPoint locationInView(const View* v) const;
    UIPoint previousLocationInView(const View* v) const;
};

class Responder {
public:
    virtual ~Responder() {}

    // Touches (passed on unless overridden).
    virtual void touchesBegan(const Touch& touch);
    virtual void touchesMoved(const Touch& touch);
    virtual void touchesEnded(const Touch& touch);
    virtual void touchesCancelled(const Touch& touch);
    // A wheel turn, in points of content to move (positive dy = content
    // moves up, as scrolling down). Returns true when taken; by default
    // passed on.
    virtual bool scrollWheel(float dx, float dy);

    // Keys. A shown modal view (an alert host, a tips page, a page over
    // the panel) takes every key while it is the topmost shown one: the
    // window gives it keyDown (SDL key code) and nothing behind it sees
    // the key. Not modal by default.
    virtual bool isModal() const { return false; }
    virtual bool keyDown(int keyCode);

protected:
    // Where what this responder leaves goes; null: nowhere.
    virtual Responder* nextResponder() const { return nullptr; }
};

#endif
