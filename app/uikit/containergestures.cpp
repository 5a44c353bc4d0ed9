/*
 * Turns one touch at a time into volume steps, a swipe or a tap. touchBegan() decides whether the
 * touch counts, touchMoved() settles its direction and gives steps for a vertical one, and
 * touchEnded() reports the result and clears the direction for the next touch.
 */
#include "containergestures.h"

#include <math.h>

void ContainerGestures::touchBegan(float x, float y, double seconds, bool panelHidden, float panelLeft) {
    m_touchDown = seconds;
    m_originalX = m_originalY = 0;
    m_valid = panelHidden || x < panelLeft;
    if (m_valid) {
        m_startX = x;
        m_startY = y;
    }
}

float ContainerGestures::touchMoved(float x, float y, float height) {
    if (!m_valid) return 0;
    if (m_startY < kEdgeBand || m_startY > height - kEdgeBand) return 0;
    // 0, 0 stands for no point yet; the first move only sets it.
    if (m_originalX == 0 && m_originalY == 0) {
        m_originalX = x;
        m_originalY = y;
        return 0;
    }
    float dx = x - m_originalX, dy = y - m_originalY;
    m_originalX = x;
    m_originalY = y;
    if (m_type == kUndecided) {
        if (fabsf(dx) <= fabsf(dy)) {
            m_type = kVertical;
        } else {
            m_type = dx > 0 ? kTowardsRight : kTowardsLeft;
            return 0;
        }
    }
    if (m_type != kVertical || fabsf(dx) > fabsf(dy)) return 0;
    // y grows downwards, so moving down lowers the volume.
    return dy > 0 ? -kVolumeStep : kVolumeStep;
}

ContainerGestures::Ended ContainerGestures::touchEnded(float x, float y, double seconds, float swipDistaceMin) {
    Ended result;
    if (!m_valid) return result;
    float dx = x - m_startX, dy = y - m_startY;
    // Squared, with no root taken: 30 across and 40 down gives 2500, and both limits are compared
    // with that.
    result.distance = dx * dx + dy * dy;
    if ((m_type == kTowardsRight || m_type == kTowardsLeft) && result.distance > swipDistaceMin)
        result.swipeType = m_type;
    m_type = kUndecided;
    if (seconds - m_touchDown > kTapSeconds) return result;
    result.tap = result.distance < kTapDistance;
    m_valid = false;
    return result;
}

void ContainerGestures::touchCancelled() {
    m_type = kUndecided;
    m_valid = false;
}
