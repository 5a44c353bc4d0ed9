// The dark translucent box that stands in for a blurred background: a
// dark grey at 0.73 over whatever lies below (no real blur).
//
// Main thread only.
#ifndef TAVIK_BLURVIEW_H
#define TAVIK_BLURVIEW_H

#include "view.h"

class BlurView : public View {
public:
    enum Style { Dark, Light };
    explicit BlurView(const UIRect& frame, Style style = Dark);
    const char* className() const override { return "BlurView"; }
};

#endif
