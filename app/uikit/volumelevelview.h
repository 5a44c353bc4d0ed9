// The volume level, shown for a moment after each change: a dark box with
// rounded corners (black at 0.8, as the message bar), holding a speaker
// (crossed out at 0, one or two waves above), a bar filled in white as far
// as the level, and the level in percent. Sizes by class (pad / phone):
// box 240 x 48 / 200 x 40, text 15 / 13 points.
//
// showLevel shows it at once and hides it kHoldSeconds after the last
// change, fading out over kFadeSeconds. The wait is a run-loop timer, not a
// tween, so that nothing is drawn again while the level stands still. It
// takes no touches: whatever lies below gets them.
//
// Main thread only.
#ifndef TAVIK_VOLUMELEVELVIEW_H
#define TAVIK_VOLUMELEVELVIEW_H

#include <stdint.h>

#include "view.h"

class ZPLabel;

class VolumeLevelView : public View {
public:
    static constexpr double kHoldSeconds = 1.5;
    static constexpr double kFadeSeconds = 0.3;

    // Hidden until showLevel.
    VolumeLevelView();
    ~VolumeLevelView() override;

    // The box's size for the pad or the phone sizes.
    static UISize boxSize(bool pad);

    // Shows `level` (0 to 1, kept within) at the size of the current class
    // (isPad), and starts the wait before the fade again.
    void showLevel(float level);
    float level() const { return m_level; }
    // On screen: not hidden and not yet faded out.
    bool isShowing() const;
    const std::string& text() const;

    void draw(Canvas& canvas) override;
    void layoutSubviews() override;
    const char* className() const override { return "VolumeLevelView"; }

private:
    void fadeOut();

    float m_level = 0;
    ZPLabel* m_label;
    uint64_t m_holdTimer = 0;
};

#endif
