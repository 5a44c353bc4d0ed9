/*
 * Shows a volume level in an overlay that goes away by itself. showLevel stores the level, sizes
 * the box and restarts a one-shot timer; when that fires, fadeOut takes the alpha to 0 and then
 * hides the view. Layout and drawing share the same units, scaled by the frame's height, so the
 * label and the drawn parts keep clear of each other.
 */
#include "volumelevelview.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "canvas.h"
#include "commonuiparams.h"
#include "runloop.h"
#include "zplabel.h"

namespace {

// Drawing units: the pad box is 48 points high; the phone box is drawn the
// same, scaled to its height.
const float kUnitHeight = 48;
// In units across the 240 of the pad box: glyph 14 to 42, bar 52 to 172, label 182 to 226.
const float kMargin = 14;
const float kGlyphWidth = 28;  // the speaker and its waves
const float kTextWidth = 44;   // "100%"
const float kGap = 10;

}  // namespace

// The pad size is only a start: showLevel picks the size again on each call.
VolumeLevelView::VolumeLevelView() : View(UIRect(UIPoint(0, 0), boxSize(true))) {
    setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    style().setCornerRadius(5);
    setUserInteractionEnabled(false);
    setHidden(true);
    setAlpha(0);
    m_label = new ZPLabel();
    m_label->setTextColor(UIColor::white());
    m_label->setTextAlignment(TextAlignment::Right);
    m_label->setUserInteractionEnabled(false);
    addSubview(m_label);
}

VolumeLevelView::~VolumeLevelView() {
    if (m_holdTimer != 0) RunLoop::main().cancelTimer(m_holdTimer);
}

UISize VolumeLevelView::boxSize(bool pad) {
    return pad ? UISize(240, 48) : UISize(200, 40);
}

void VolumeLevelView::showLevel(float level) {
    m_level = std::max(0.0f, std::min(1.0f, level));
    bool pad = isPad();
    // Only the size changes; the origin stays where it was put.
    UIRect f = frame();
    f.size = boxSize(pad);
    setFrame(f);
    m_label->setFont(Font::systemFont(pad ? 15 : 13));
    // Rounded to the nearest percent: 0.456 reads 46%.
    m_label->setText(std::to_string((int)std::lround(m_level * 100)) + "%");
    setNeedsLayout();
    setNeedsDisplay();
    // Shown at once, over a fade that was under way.
    setHidden(false);
    setAlpha(1);
    // The earlier wait must go first, or it would fire early and fade out the level just shown.
    if (m_holdTimer != 0) RunLoop::main().cancelTimer(m_holdTimer);
    WeakView weak(this);
    m_holdTimer = RunLoop::main().addTimer(kHoldSeconds, false, [weak] {
        if (VolumeLevelView* v = weak.as<VolumeLevelView>()) {
            // The timer has fired, so its id is cleared and will not be cancelled later.
            v->m_holdTimer = 0;
            v->fadeOut();
        }
    });
}

void VolumeLevelView::fadeOut() {
    WeakView weak(this);
    View::animate(
        kFadeSeconds, [this] { setAlpha(0); },
        [weak](bool finished) {
            // A new level during the fade keeps the view up.
            if (finished && weak) weak.get()->setHidden(true);
        });
}

bool VolumeLevelView::isShowing() const {
    // The presented alpha counts here, as the view's own is set to 0 for the fade.
    return !isHidden() && presentation().alpha > 0;
}

const std::string& VolumeLevelView::text() const {
    return m_label->text();
}

void VolumeLevelView::layoutSubviews() {
    View::layoutSubviews();
    float s = frame().height() / kUnitHeight;
    float w = frame().width(), h = frame().height();
    m_label->setFrame(UIRect(w - (kMargin + kTextWidth) * s, 0, kTextWidth * s, h));
}

void VolumeLevelView::draw(Canvas& canvas) {
    View::draw(canvas);
    float s = frame().height() / kUnitHeight;
    float w = frame().width(), cy = frame().height() / 2;
    float m = kMargin * s;
    UIColor white = UIColor::white();
    // The speaker: a box and its cone.
    canvas.fillPolygon({UIPoint(m, cy - 5 * s), UIPoint(m + 6 * s, cy - 5 * s), UIPoint(m + 14 * s, cy - 11 * s),
                        UIPoint(m + 14 * s, cy + 11 * s), UIPoint(m + 6 * s, cy + 5 * s), UIPoint(m, cy + 5 * s)},
                       white);
    // Both waves are centred on the cone's wide edge. The outer one reaches 14 + 12 units plus
    // half its line, 27.25, within kGlyphWidth.
    UIPoint mouth(m + 14 * s, cy);
    if (m_level <= 0) {
        canvas.drawLine(UIPoint(m + 19 * s, cy - 5 * s), UIPoint(m + 27 * s, cy + 5 * s), 2.5f * s, white);
        canvas.drawLine(UIPoint(m + 19 * s, cy + 5 * s), UIPoint(m + 27 * s, cy - 5 * s), 2.5f * s, white);
    } else {
        canvas.strokeArc(mouth, 6 * s, -0.8f, 0.8f, 2.5f * s, white);
        if (m_level >= 0.5f) canvas.strokeArc(mouth, 12 * s, -0.8f, 0.8f, 2.5f * s, white);
    }
    // The bar: a faint track, white as far as the level.
    float x0 = m + (kGlyphWidth + kGap) * s, x1 = w - (kMargin + kTextWidth + kGap) * s;
    // In a frame too narrow for its height x1 falls left of x0; the track is then empty, not
    // negative.
    UIRect track(x0, cy - 2 * s, std::max(0.0f, x1 - x0), 4 * s);
    canvas.fillRoundedRect(track, 2 * s, UIColor(1, 1, 1, 0.3f));
    if (m_level > 0) {
        UIRect fill = track;
        fill.size.width = track.width() * m_level;
        // A short fill needs a smaller radius: on the pad a level of 0.01 is 1.2 points wide, so
        // the radius drops from 2 to 0.6.
        canvas.fillRoundedRect(fill, std::min(2 * s, fill.width() / 2), white);
    }
}
