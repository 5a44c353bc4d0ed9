// What changed on screen, for windows that draw only what they must. A
// generation number grows with every change that can alter a drawing.
// Changes are of two kinds: a view asked for its own content to be drawn
// again (View::setNeedsDisplay), which a window can redraw within the
// view's rectangle; or anything else (layout, the tree, a property), after
// which windows draw everything again. At most 32 views are remembered
// between two such other changes; more count as another change.
//
// Written by View, read by the window's compositor. Main thread only.
#ifndef TAVIK_REDRAWLOG_H
#define TAVIK_REDRAWLOG_H

#include <stdint.h>

#include <vector>

class View;

class RedrawLog {
public:
    // A number that changes whenever anything drawn may have changed.
    static uint64_t generation();
    // Anything but a view's own content changed.
    static void treeChanged();
    // `view` asked for its own content to be drawn again.
    static void viewChanged(View* view);
    // What changed after `generation`: false when anything but a view's own
    // content may have; else true, with the views that asked to be drawn
    // again (still alive) added to `views`.
    static bool redrawnSince(uint64_t generation, std::vector<View*>* views);
};

#endif
