/*
 * Times how long the pointer has stood still and switches SDL's cursor only when the hidden state
 * changes.
 */
#include "windowpointer.h"

#include <SDL2/SDL.h>

#include "clock.h"

const double WindowPointer::kHideSeconds = 2.0;

namespace {

double nowSeconds() {
    return appClock().monotonicMs() / 1000.0;
}

}  // namespace

WindowPointer::WindowPointer() : m_movedAt(nowSeconds()) {}

void WindowPointer::moved(UIPoint p) {
    m_location = p;
    m_movedAt = nowSeconds();
    if (m_hidden) setHidden(false);
}

void WindowPointer::update() {
    // An unset mayHide is tested first, since calling an empty std::function throws; a later
    // refusal shows the pointer again.
    bool hide = mayHide && nowSeconds() - m_movedAt >= kHideSeconds && mayHide(m_location);
    if (hide != m_hidden) setHidden(hide);
}

void WindowPointer::setHidden(bool hidden) {
    m_hidden = hidden;
    if (m_onScreen) SDL_ShowCursor(hidden ? SDL_DISABLE : SDL_ENABLE);
}
