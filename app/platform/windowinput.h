// A window's input, from SDL's events in pixels to the views in points.
// The left button is the finger: down / motion / up go to TouchDispatch.
// Motion also moves the pointer (WindowPointer); the wheel scrolls the
// view under the pointer (View::scrollWheel, kWheelStep points a step).
// Keys and window events are left to the Window.
//
// The *Event helpers make the SDL events that tests and tools hand to
// Window::handleEvent, so that made-up input takes the road real input
// takes.
//
// Owned by the Window (by value). Main thread only.
#ifndef TAVIK_WINDOWINPUT_H
#define TAVIK_WINDOWINPUT_H

#include "geometry.h"
#include "touchdispatch.h"
#include "windowpointer.h"

class View;
union SDL_Event;

class WindowInput {
public:
    // Points of content per wheel step.
    static const float kWheelStep;

    // Takes the mouse events among `e` (`root`: the window's tree; `scale`:
    // its pixels per point). False for any other event.
    bool handle(const SDL_Event& e, View* root, float scale);

    WindowPointer& pointer() { return m_pointer; }
    // The left button is down.
    bool isTouching() const { return m_touches.isActive(); }

    // Left button down or up at `p` (points).
    static SDL_Event buttonEvent(bool down, UIPoint p, int clicks, float scale);
    // The pointer moved to `p`, with the left button held or not.
    static SDL_Event motionEvent(UIPoint p, bool buttonHeld, float scale);
    // Wheel steps (SDL's sign: y > 0 scrolls up) with the pointer at `p`.
    static SDL_Event wheelEvent(UIPoint p, float x, float y, float scale);
    // A key press (`modifiers`: SDL's KMOD_* bits).
    static SDL_Event keyEvent(int keyCode, int modifiers);

private:
    void wheel(View* root, UIPoint p, float dx, float dy);

    TouchDispatch m_touches;
    WindowPointer m_pointer;
};

#endif
