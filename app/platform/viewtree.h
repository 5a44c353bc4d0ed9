// A view's links in the tree: its superview, its subviews back to front
// (the last one on top) and, on a root only, the window that shows it.
// Also the views taken out of the tree that wait to be deleted at the end
// of the current run-loop pass.
//
// Held by value by its View, which keeps both ends of each link in step.
// Main thread only.
#ifndef TAVIK_VIEWTREE_H
#define TAVIK_VIEWTREE_H

#include <stddef.h>

#include <vector>

class View;
class Window;

class ViewTree {
public:
    View* superview() const { return m_superview; }
    void setSuperview(View* view) { m_superview = view; }
    std::vector<View*>& subviews() { return m_subviews; }
    const std::vector<View*>& subviews() const { return m_subviews; }
    void remove(View* view);
    // The position of `view` among the subviews; their count when absent.
    size_t indexOf(const View* view) const;
    Window* window() const { return m_window; }
    void setWindow(Window* window) { m_window = window; }

    // `view` is deleted by flushRemoved unless it is in a tree again by
    // then; the first one asks the main run loop for a flush.
    static void deleteLater(View* view);
    // Forgets `view` (added again, or deleted by its owner).
    static void keep(View* view);
    // Deletes the removed views that are still out of every tree (the
    // window calls it after each pass; tests may too).
    static void flushRemoved();

private:
    View* m_superview = nullptr;
    std::vector<View*> m_subviews;
    Window* m_window = nullptr;
};

#endif
