// How a view follows its superview's size, and whether its layoutSubviews
// is due. When a superview's size changes, each subview with an
// autoresizing mask takes a share of the change on each axis: its flexible
// parts (margin before, size, margin after) share it in proportion to
// their sizes, or equally when those are all 0.
//
// Held by value by its View. Main thread only.
#ifndef TAVIK_VIEWLAYOUT_H
#define TAVIK_VIEWLAYOUT_H

#include "geometry.h"

class View;

// Autoresizing mask bits.
enum : unsigned {
    kAutoresizingNone = 0,
    kFlexibleLeftMargin = 1 << 0,
    kFlexibleWidth = 1 << 1,
    kFlexibleRightMargin = 1 << 2,
    kFlexibleTopMargin = 1 << 3,
    kFlexibleHeight = 1 << 4,
    kFlexibleBottomMargin = 1 << 5,
    kFlexibleMargins = kFlexibleLeftMargin | kFlexibleRightMargin | kFlexibleTopMargin | kFlexibleBottomMargin,
    kFlexibleSize = kFlexibleWidth | kFlexibleHeight,
};

class ViewLayout {
public:
    unsigned autoresizingMask() const { return m_autoresizingMask; }
    void setAutoresizingMask(unsigned mask) { m_autoresizingMask = mask; }
    void setNeedsLayout() { m_needsLayout = true; }
    // Whether layout was due; it is not any more.
    bool takeNeedsLayout();
    // A subview's frame once its superview went from `oldSize` to `newSize`.
    UIRect resized(const UIRect& frame, UISize oldSize, UISize newSize) const;

    // The layout pass over a subtree: layoutSubviews where it is due, a
    // view before its subviews (windows run it before they draw).
    static void layOutTree(View* root);

private:
    unsigned m_autoresizingMask = kAutoresizingNone;
    bool m_needsLayout = true;
};

#endif
