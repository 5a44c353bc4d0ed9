/*
 * Splits a superview's size change among a subview's flexible parts, and runs the layout pass from
 * a root down. Each axis is worked out on its own, and a part that is not flexible keeps its size.
 */
#include "viewlayout.h"

#include <vector>

#include "view.h"

namespace {

// Shares of one axis: margin before, size, margin after.
void share(float delta, bool flexA, bool flexB, bool flexC, float a, float b, float c, float* outA, float* outB) {
    float total = (flexA ? a : 0) + (flexB ? b : 0) + (flexC ? c : 0);
    int count = (flexA ? 1 : 0) + (flexB ? 1 : 0) + (flexC ? 1 : 0);
    *outA = 0;
    *outB = 0;
    if (count == 0) return;
    auto part = [&](bool flex, float v) {
        if (!flex) return 0.0f;
        // With x 50, width 200 and only the right margin fixed, a delta of 100 moves by 20 and
        // grows by 80. A total of 0 or less gives no usable proportions, so the flexible parts
        // share equally.
        return total > 0 ? delta * v / total : delta / count;
    };
    *outA = part(flexA, a);
    *outB = part(flexB, b);
}

}  // namespace

bool ViewLayout::takeNeedsLayout() {
    bool due = m_needsLayout;
    m_needsLayout = false;
    return due;
}

void ViewLayout::layOutTree(View* root) {
    root->layoutIfNeeded();
    // A copy: layout may add or remove views.
    std::vector<View*> children = root->subviews();
    // Laying out a child may destroy root, after which the superview check below must not run.
    WeakView self(root);
    for (View* child : children) {
        if (!self) return;
        if (child->superview() == root) layOutTree(child);
    }
}

UIRect ViewLayout::resized(const UIRect& f, UISize oldSize, UISize newSize) const {
    unsigned mask = m_autoresizingMask;
    float dw = newSize.width - oldSize.width, dh = newSize.height - oldSize.height;
    float moveX, growW, moveY, growH;
    share(dw, mask & kFlexibleLeftMargin, mask & kFlexibleWidth, mask & kFlexibleRightMargin, f.x(), f.width(),
          oldSize.width - f.maxX(), &moveX, &growW);
    share(dh, mask & kFlexibleTopMargin, mask & kFlexibleHeight, mask & kFlexibleBottomMargin, f.y(), f.height(),
          oldSize.height - f.maxY(), &moveY, &growH);
    return UIRect(f.x() + moveX, f.y() + moveY, f.width() + growW, f.height() + growH);
}
