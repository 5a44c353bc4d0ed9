/*
 * A plain view filled with one translucent grey, dark or light by style.
 */
#include "blurview.h"

BlurView::BlurView(const UIRect& frame, Style style) : View(frame) {
    setBackgroundColor(style == Dark ? UIColor(0.11f, 0.11f, 0.11f, 0.73f) : UIColor(0.97f, 0.97f, 0.97f, 0.8f));
}
