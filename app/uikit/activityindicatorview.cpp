/*
 * Draws a ring of fading spokes whose brightest one follows the clock. The repeating timer only
 * asks for redraws; draw() takes the position from phase(), so a late tick skips spokes instead of
 * slowing the turn.
 */
#include "activityindicatorview.h"

#include <cmath>

#include "canvas.h"
#include "clock.h"

namespace {

const int kSpokes = 12;
const double kStep = 1.0 / kSpokes;  // seconds per spoke

float sideFor(ActivityIndicatorView::Style style) {
    return style == ActivityIndicatorView::WhiteLarge ? 37 : 20;
}

}  // namespace

ActivityIndicatorView::ActivityIndicatorView(Style style)
    : ActivityIndicatorView(UIRect(0, 0, sideFor(style), sideFor(style)), style) {}

ActivityIndicatorView::ActivityIndicatorView(const UIRect& frame, Style style)
    : View(frame), m_style(style), m_color(style == Gray ? UIColor::white(0.5f, 1) : UIColor::white()) {
    setUserInteractionEnabled(false);
    setHidden(true);
}

void ActivityIndicatorView::startAnimating() {
    // A second start must not restart the running timer.
    if (m_animating) return;
    m_animating = true;
    setHidden(false);
    m_timer.start(kStep, true, [this] { setNeedsDisplay(); });
    setNeedsDisplay();
}

void ActivityIndicatorView::stopAnimating() {
    if (!m_animating) return;
    m_animating = false;
    m_timer.invalidate();
    if (m_hidesWhenStopped) setHidden(true);
    setNeedsDisplay();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
    m_hidesWhenStopped = hides;
    // While stopped the change shows at once; while animating it waits for stopAnimating().
    if (!m_animating) setHidden(hides);
}

void ActivityIndicatorView::setColor(const UIColor& color) {
    m_color = color;
    setNeedsDisplay();
}

int ActivityIndicatorView::phase() const {
    // The step is cut to 83 whole milliseconds, so a turn takes 996 ms: at 250 ms the result is 3,
    // at 1000 ms it is 0 again.
    return (int)((appClock().monotonicMs() / (int64_t)(kStep * 1000)) % kSpokes);
}

UISize ActivityIndicatorView::sizeThatFits(UISize) const {
    float s = sideFor(m_style);
    return UISize(s, s);
}

void ActivityIndicatorView::draw(Canvas& canvas) {
    UIRect b(0, 0, frame().width(), frame().height());
    float side = std::min(b.width(), b.height());
    UIPoint c(b.midX(), b.midY());
    float outer = side / 2, inner = side * 0.25f, width = side * 0.09f;
    // A stopped spinner that stays visible rests with spoke 0 brightest.
    int lead = m_animating ? phase() : 0;
    for (int i = 0; i < kSpokes; ++i) {
        float angle = (float)(i * 2 * M_PI / kSpokes - M_PI / 2);
        // Adding kSpokes keeps the remainder from going negative: with lead 3, spoke 2 is 1 behind
        // (alpha 0.9375) and spoke 5 is 10 behind (0.375).
        int behind = (lead - i + kSpokes) % kSpokes;
        float alpha = 1.0f - behind * (0.75f / kSpokes);
        float dx = std::cos(angle), dy = std::sin(angle);
        canvas.drawLine(UIPoint(c.x + dx * inner, c.y + dy * inner),
                        UIPoint(c.x + dx * (outer - width / 2), c.y + dy * (outer - width / 2)), width,
                        m_color.withAlpha(m_color.a * alpha));
    }
}
