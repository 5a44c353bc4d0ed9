// The touch arithmetic of the video container, apart from any view: which
// touches count, when a drag becomes a volume drag or a channel swipe, the
// volume step of each move, and the swipe and tap tests at touch-up.
//
//  - A touch counts when the side panel is hidden or the touch starts left
//    of the panel's left edge.
//  - Moves of a touch that started within 20 points of the top or bottom
//    edge are ignored. The first move only records where the finger is;
//    each later move is measured against the previous move.
//  - The first measured move decides: |dx| <= |dy| is a volume drag, else
//    a swipe towards the right (dx > 0) or the left. A volume drag steps
//    the volume by -0.02 per move down and +0.02 per move up (or level),
//    skipping moves that are more horizontal than vertical.
//  - At touch-up, d = dx^2 + dy^2 from touch-down to touch-up (single
//    precision); a swipe switches channel when d > the least swipe (3000
//    on a pad, 2400 on a phone). A touch of at most 0.5 s with d < 80 is a
//    tap (the panel toggles).
//
// Main thread only (plain state).
#ifndef TAVIK_CONTAINERGESTURES_H
#define TAVIK_CONTAINERGESTURES_H

class ContainerGestures {
public:
    enum GestureType { kUndecided = 0, kVertical = 1, kHorizontal = 2, kTowardsRight = 3, kTowardsLeft = 4 };

    static constexpr float kEdgeBand = 20;
    static constexpr float kVolumeStep = 0.02f;
    static constexpr double kTapSeconds = 0.5;
    static constexpr float kTapDistance = 80;

    // The least squared length of a channel swipe.
    static float swipDistaceMin(bool pad) { return pad ? 3000.0f : 2400.0f; }

    struct Ended {
        int swipeType = 0;    // kTowardsRight or kTowardsLeft: switch channel
        bool tap = false;     // toggle the panel
        float distance = 0;   // d, squared points
    };

    // Touch-down at (x, y) at `seconds`. `panelHidden` and `panelLeft`
    // (the panel's left edge, container coordinates) decide whether the
    // touch counts.
    void touchBegan(float x, float y, double seconds, bool panelHidden, float panelLeft);
    // A move to (x, y) in a container of `height`: the volume change it
    // makes (0, +0.02 or -0.02).
    float touchMoved(float x, float y, float height);
    Ended touchEnded(float x, float y, double seconds, float swipDistaceMin);
    void touchCancelled();

    bool isGestureValid() const { return m_valid; }
    int gestureType() const { return m_type; }

private:
    bool m_valid = false;
    int m_type = kUndecided;
    float m_startX = 0, m_startY = 0;
    float m_originalX = 0, m_originalY = 0;
    double m_touchDown = 0;
};

#endif
