/*
 * Turns drags, wheel steps and calls into changes of the bounds origin. moveTo sets the offset and
 * reports it, and settle runs moveTo inside an animation. A new drag, wheel scroll or
 * setContentOffset call raises m_settleToken, so the completion of an overtaken animation finds a
 * different value and stays silent. A delegate may destroy the view during a call, so a WeakView
 * is tested before members are used again.
 */
#include "scrollview.h"

#include <algorithm>
#include <cmath>

#include "gesturerecognizer.h"

namespace {

const float kFlickSpeed = 300;    // points per second that count as a flick
const double kGlideSeconds = 0.4;
const double kPageSeconds = 0.3;

}  // namespace

ScrollView::ScrollView() : ScrollView(UIRect()) {}

ScrollView::ScrollView(const UIRect& frame) : View(frame) {
    style().setClipsToBounds(true);
    m_pan = new PanGestureRecognizer([this](GestureRecognizer& g) { onPan(static_cast<PanGestureRecognizer&>(g)); });
    m_pan->shouldReceiveTouch = [this](GestureRecognizer&, const Touch&) {
        return m_scrollEnabled && (canScrollX() || canScrollY());
    };
    gestureRecognizers().add(m_pan);
}

bool ScrollView::canScrollX() const {
    // The half point of slack keeps rounding from making content scrollable: 320.3 in a frame of
    // 320 stays put.
    return m_contentSize.width > frame().width() + 0.5f;
}

bool ScrollView::canScrollY() const {
    return m_contentSize.height > frame().height() + 0.5f;
}

void ScrollView::setContentSize(UISize size) {
    m_contentSize = size;
    // The allowed axes depend on both content and frame size, so setFrame refreshes them too.
    m_pan->setAllowedAxes(canScrollX(), canScrollY());
    // Shrinking content can strand the offset: at 500 in a frame of 400, a new width of 600 pulls
    // it back to 200.
    UIPoint clamped = clampedOffset(contentOffset());
    if (clamped != contentOffset()) moveTo(clamped);
    setNeedsLayout();
}

void ScrollView::setFrame(const UIRect& frame) {
    View::setFrame(frame);
    m_pan->setAllowedAxes(canScrollX(), canScrollY());
}

void ScrollView::setScrollEnabled(bool enabled) {
    m_scrollEnabled = enabled;
}

UIPoint ScrollView::clampedOffset(UIPoint o) const {
    float maxX = std::max(0.0f, m_contentSize.width - frame().width());
    float maxY = std::max(0.0f, m_contentSize.height - frame().height());
    return UIPoint(std::min(std::max(o.x, 0.0f), maxX), std::min(std::max(o.y, 0.0f), maxY));
}

void ScrollView::moveTo(UIPoint offset) {
    UIPoint before = contentOffset();
    setBoundsOrigin(offset);
    if (offset == before) return;
    setNeedsLayout();
    WeakView self(this);
    if (m_delegate) m_delegate->scrollViewDidScroll(this);
    if (self) didChangeContentOffset();
}

void ScrollView::setContentOffset(UIPoint offset, bool animated) {
    ++m_settleToken;
    if (!animated) {
        moveTo(offset);
        return;
    }
    settle(offset, kPageSeconds, false);
}

void ScrollView::settle(UIPoint target, double seconds, bool deceleration) {
    int token = ++m_settleToken;
    m_decelerating = deceleration;
    WeakView self(this);
    View::animate(
        seconds, 0, kAnimationCurveEaseOut, [&] { moveTo(target); },
        [this, self, token, deceleration](bool) {
            // The view is tested first because the token is a member and cannot be read once the
            // view is gone.
            if (!self || token != m_settleToken) return;
            m_decelerating = false;
            if (!m_delegate) return;
            if (deceleration)
                m_delegate->scrollViewDidEndDecelerating(this);
            else
                m_delegate->scrollViewDidEndScrollingAnimation(this);
        });
}

void ScrollView::onPan(PanGestureRecognizer& pan) {
    WeakView self(this);
    switch (pan.state()) {
        case GestureRecognizer::Began:
            ++m_settleToken;
            m_decelerating = false;
            // Stop any glide where it shows.
            moveTo(presentation().boundsOrigin);
            m_dragging = true;
            // Taken after the glide has been stopped, since the whole drag is measured from this
            // offset.
            m_dragStartOffset = contentOffset();
            if (m_delegate) m_delegate->scrollViewWillBeginDragging(this);
            if (!self) return;
            // The move that began the drag already counts.
            [[fallthrough]];
        case GestureRecognizer::Changed: {
            UIPoint t = pan.translation();
            // The translation is the total since the drag began, so it is applied to the start
            // offset, not the current one. Content follows the finger: from 100, a drag of 30 to
            // the right gives 70.
            UIPoint o(m_dragStartOffset.x - (canScrollX() ? t.x : 0), m_dragStartOffset.y - (canScrollY() ? t.y : 0));
            moveTo(clampedOffset(o));
            break;
        }
        case GestureRecognizer::Ended:
        case GestureRecognizer::Cancelled: {
            m_dragging = false;
            UIPoint v = pan.velocity();
            UIPoint o = contentOffset();
            UIPoint target = o;
            bool glide;
            if (m_paging) {
                float pw = frame().width(), ph = frame().height();
                // A fast flick goes to the neighbouring page and a slow release to the nearest. At
                // offset 480 with pages of 320, p is 1.5: a leftward flick gives page 2, a
                // rightward one page 1. The 0.001 keeps a tiny rounding error from turning a whole
                // page.
                auto page = [](float offset, float size, float speed) {
                    if (size <= 0) return 0.0f;
                    float p = offset / size;
                    if (speed < -kFlickSpeed) return std::ceil(p - 0.001f);
                    if (speed > kFlickSpeed) return std::floor(p + 0.001f);
                    return std::round(p);
                };
                if (canScrollX()) target.x = page(o.x, pw, v.x) * pw;
                if (canScrollY()) target.y = page(o.y, ph, v.y) * ph;
                target = clampedOffset(target);
                glide = true;
            } else {
                glide = std::fabs(v.x) > kFlickSpeed || std::fabs(v.y) > kFlickSpeed;
                // Half of speed times duration is the distance covered when slowing evenly to
                // rest: 1000 points per second gives 200 points.
                target = clampedOffset(UIPoint(o.x - (float)(v.x * kGlideSeconds / 2), o.y - (float)(v.y * kGlideSeconds / 2)));
            }
            if (m_delegate) m_delegate->scrollViewDidEndDragging(this, glide);
            if (!self) return;
            if (glide) settle(target, m_paging ? kPageSeconds : kGlideSeconds, true);
            break;
        }
        default: break;
    }
}

bool ScrollView::scrollWheel(float dx, float dy) {
    if (!m_scrollEnabled || (!canScrollX() && !canScrollY())) return View::scrollWheel(dx, dy);
    // A vertical wheel moves content that only scrolls sideways.
    if (!canScrollY() && dx == 0) {
        dx = dy;
        dy = 0;
    }
    UIPoint o = contentOffset();
    if (m_paging) {
        float pw = frame().width(), ph = frame().height();
        UIPoint target = o;
        // Steps count from the nearest page: 350 with pages of 320 rounds to page 1, so a positive
        // step aims at 640. At the last page the clamped target equals the offset and nothing is
        // animated.
        if (canScrollX() && dx != 0 && pw > 0) target.x = (std::round(o.x / pw) + (dx > 0 ? 1 : -1)) * pw;
        if (canScrollY() && dy != 0 && ph > 0) target.y = (std::round(o.y / ph) + (dy > 0 ? 1 : -1)) * ph;
        target = clampedOffset(target);
        if (target != o) settle(target, kPageSeconds, true);
        return true;
    }
    ++m_settleToken;
    moveTo(clampedOffset(UIPoint(o.x + (canScrollX() ? dx : 0), o.y + (canScrollY() ? dy : 0))));
    return true;
}
