// The mouse pointer over a window: where it was last seen, in points, and
// whether it is hidden. With `mayHide` set, the pointer hides once it has
// stood still for kHideSeconds and `mayHide` agrees for its place (the
// video, say, but not a panel); the next movement shows it again.
//
// Owned by the window's input (WindowInput, by value), which reports
// movement; the window's loop calls update() on each turn. Main thread
// only.
#ifndef TAVIK_WINDOWPOINTER_H
#define TAVIK_WINDOWPOINTER_H

#include <functional>

#include "geometry.h"

class WindowPointer {
public:
    static const double kHideSeconds;

    WindowPointer();

    // Asked with the pointer's place in points.
    std::function<bool(UIPoint)> mayHide;

    bool isHidden() const { return m_hidden; }
    // Where the pointer was last seen (moved, or turning the wheel).
    UIPoint location() const { return m_location; }
    // The pointer moved to `p`: it shows, and its still time starts again.
    void moved(UIPoint p);
    // The pointer is at `p` without having moved (the wheel turned there).
    void seenAt(UIPoint p) { m_location = p; }
    // Hides or shows the pointer as `mayHide` and the still time say.
    void update();
    // Once the window is on screen, hiding hides the system's cursor too;
    // headless only the state changes.
    void setOnScreen(bool on) { m_onScreen = on; }

private:
    void setHidden(bool hidden);

    UIPoint m_location;
    double m_movedAt;
    bool m_hidden = false;
    bool m_onScreen = false;
};

#endif
