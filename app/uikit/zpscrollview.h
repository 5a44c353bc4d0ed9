// The kit's scroll view: an identifying text.
//
// Main thread only.
#ifndef TAVIK_ZPSCROLLVIEW_H
#define TAVIK_ZPSCROLLVIEW_H

#include <string>

#include "scrollview.h"

class ZPScrollView : public ScrollView {
public:
    ZPScrollView() {}
    explicit ZPScrollView(const UIRect& frame) : ScrollView(frame) {}
    std::string identify;
    const char* className() const override { return "ZPScrollView"; }
};

#endif
