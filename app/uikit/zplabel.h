// The kit's label: a clear background, long text truncated in the middle,
// and an identifying text.
//
// Main thread only.
#ifndef TAVIK_ZPLABEL_H
#define TAVIK_ZPLABEL_H

#include <string>

#include "label.h"

class ZPLabel : public Label {
public:
    ZPLabel();
    explicit ZPLabel(const UIRect& frame);
    std::string identify;
    const char* className() const override { return "ZPLabel"; }
};

#endif
