// The one pointer's touch sequence, handed to the views. The view under
// the pointer when the button goes down gets touches began / moved /
// ended (see Touch in view.h); the gesture recognizers of that view and
// its ancestors see each touch first (gesturerecognizer.h). A recognizer
// that begins takes the sequence: the views and the other recognizers get
// it cancelled. One that waits for another click (a double tap) holds the
// touch ends back until it fails (they are delivered then) or recognizes
// (they are cancelled).
//
// Owned by the window's input (WindowInput, by value), which feeds it the
// left button in points. Main thread only.
#ifndef TAVIK_TOUCHDISPATCH_H
#define TAVIK_TOUCHDISPATCH_H

#include <vector>

#include "geometry.h"
#include "view.h"

class GestureRecognizer;

class TouchDispatch {
public:
    TouchDispatch() {}
    ~TouchDispatch();
    TouchDispatch(const TouchDispatch&) = delete;
    TouchDispatch& operator=(const TouchDispatch&) = delete;

    // The button went down at `p` (window points) over `root`'s tree;
    // `clicks` counts the clicks of a multi-click (2 for a double click's
    // second). A sequence still open is ended at its last place first.
    void down(View* root, UIPoint p, int clicks);
    void move(UIPoint p);
    void up(UIPoint p);
    // The button is down.
    bool isActive() const { return m_active; }

private:
    struct HeldEnd {
        Touch touch;
        WeakView target;
        GestureRecognizer* recognizer;
    };
    struct Participant {
        WeakView owner;
        GestureRecognizer* recognizer;
    };

    // The recognizer is still on its view (an action may remove either).
    bool alive(const Participant& p) const;
    void deliver(View* view, const Touch& touch);
    // Delivers the touch ends `recognizer` held, as ended or cancelled.
    void releaseHeld(GestureRecognizer* recognizer, bool asEnded);

    bool m_active = false;
    Touch m_touch;
    WeakView m_touchView;
    std::vector<Participant> m_participants;
    GestureRecognizer* m_capturer = nullptr;
    std::vector<HeldEnd> m_held;
};

#endif
