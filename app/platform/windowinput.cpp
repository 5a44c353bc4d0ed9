/*
 * Turns SDL mouse events into touches, pointer movement and scrolling, dividing pixel coordinates
 * by the scale to get points. handle() sorts the events: left button presses go to m_touches,
 * motion goes to m_pointer first and then to a touch in progress, and wheel turns go through
 * wheel() to the view that is hit. The static makers do the reverse, multiplying points by the
 * scale into zeroed events.
 */
#include "windowinput.h"

#include <SDL2/SDL.h>

#include "view.h"

const float WindowInput::kWheelStep = 40;

bool WindowInput::handle(const SDL_Event& e, View* root, float scale) {
    switch (e.type) {
        case SDL_MOUSEBUTTONDOWN:
            // Other buttons start no touch, yet the event still counts as taken.
            if (e.button.button == SDL_BUTTON_LEFT)
                m_touches.down(root, UIPoint(e.button.x / scale, e.button.y / scale), e.button.clicks);
            return true;
        case SDL_MOUSEMOTION:
            m_pointer.moved(UIPoint(e.motion.x / scale, e.motion.y / scale));
            if (m_touches.isActive()) m_touches.move(m_pointer.location());
            return true;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT)
                m_touches.up(UIPoint(e.button.x / scale, e.button.y / scale));
            return true;
        case SDL_MOUSEWHEEL: {
            float x = e.wheel.preciseX, y = e.wheel.preciseY;
            // A flipped direction means SDL reports the values with opposite signs, so negating
            // them gives both settings one meaning. One step up (y = 1) then scrolls by dy = -40.
            if (e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) {
                x = -x;
                y = -y;
            }
            UIPoint at(e.wheel.mouseX / scale, e.wheel.mouseY / scale);
            // Content follows the wheel: a turn up (y > 0) shows what is above.
            wheel(root, at, -x * kWheelStep, -y * kWheelStep);
            return true;
        }
        default:
            return false;
    }
}

void WindowInput::wheel(View* root, UIPoint p, float dx, float dy) {
    // Recorded as seen, not moved, so scrolling does not restart the pointer's still time.
    m_pointer.seenAt(p);
    View* hit = root->hitTest(p);
    if (hit) hit->scrollWheel(dx, dy);
}

SDL_Event WindowInput::buttonEvent(bool down, UIPoint p, int clicks, float scale) {
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = (Uint8)clicks;
    // The cast drops the fraction: 10.5 points at scale 1.5 is 15.75, stored as 15, which handle()
    // reads back as 10 points.
    e.button.x = (Sint32)(p.x * scale);
    e.button.y = (Sint32)(p.y * scale);
    return e;
}

SDL_Event WindowInput::motionEvent(UIPoint p, bool buttonHeld, float scale) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.state = buttonHeld ? SDL_BUTTON_LMASK : 0;
    e.motion.x = (Sint32)(p.x * scale);
    e.motion.y = (Sint32)(p.y * scale);
    return e;
}

SDL_Event WindowInput::wheelEvent(UIPoint p, float x, float y, float scale) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEWHEEL;
    e.wheel.x = (Sint32)x;
    e.wheel.y = (Sint32)y;
    e.wheel.preciseX = x;
    e.wheel.preciseY = y;
    e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
    e.wheel.mouseX = (Sint32)(p.x * scale);
    e.wheel.mouseY = (Sint32)(p.y * scale);
    return e;
}

SDL_Event WindowInput::keyEvent(int keyCode, int modifiers) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = keyCode;
    e.key.keysym.mod = (Uint16)modifiers;
    return e;
}
