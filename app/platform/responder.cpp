/*
 * Converts touch points to a view's coordinates and hands events along the responder chain. A
 * default handler calls the same method on nextResponder(), so an event travels until an override
 * keeps it or the chain ends.
 */
#include "responder.h"

#include "view.h"

UIPoint Touch::locationInView(const View* v) const {
    return v ? v->convertPointFromWindow(windowLocation) : windowLocation;
}

UIPoint Touch::previousLocationInView(const View* v) const {
    return v ? v->convertPointFromWindow(previousWindowLocation) : previousWindowLocation;
}

void Responder::touchesBegan(const Touch& touch) {
    if (Responder* next = nextResponder()) next->touchesBegan(touch);
}

void Responder::touchesMoved(const Touch& touch) {
    if (Responder* next = nextResponder()) next->touchesMoved(touch);
}

void Responder::touchesEnded(const Touch& touch) {
    if (Responder* next = nextResponder()) next->touchesEnded(touch);
}

void Responder::touchesCancelled(const Touch& touch) {
    if (Responder* next = nextResponder()) next->touchesCancelled(touch);
}

// The answer is that of the responder that took it, or false at the chain's end.
bool Responder::scrollWheel(float dx, float dy) {
    Responder* next = nextResponder();
    return next ? next->scrollWheel(dx, dy) : false;
}

// Not passed on, unlike the touches.
bool Responder::keyDown(int) {
    return false;
}
