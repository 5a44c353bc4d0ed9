/*
 * Sets the defaults once: the empty constructor delegates to the other.
 */
#include "zplabel.h"

ZPLabel::ZPLabel() : ZPLabel(UIRect()) {}

ZPLabel::ZPLabel(const UIRect& frame) : Label(frame) {
    setBackgroundColor(UIColor::clear());
    setLineBreakMode(LineBreakMode::TruncateMiddle);
}
