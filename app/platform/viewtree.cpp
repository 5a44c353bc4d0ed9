/*
 * Edits a view's list of subviews and keeps one process-wide list of views awaiting deletion.
 * deleteLater queues a view, keep takes it out, and flushRemoved deletes those still detached.
 */
#include "viewtree.h"

#include <algorithm>

#include "runloop.h"
#include "view.h"

namespace {

struct Removed {
    std::vector<View*> views;
    bool flushPosted = false;
};

Removed& removed() {
    static Removed* r = new Removed();
    return *r;
}

}  // namespace

void ViewTree::remove(View* view) {
    m_subviews.erase(std::remove(m_subviews.begin(), m_subviews.end(), view), m_subviews.end());
}

size_t ViewTree::indexOf(const View* view) const {
    return std::find(m_subviews.begin(), m_subviews.end(), view) - m_subviews.begin();
}

void ViewTree::deleteLater(View* view) {
    Removed& r = removed();
    // A view queued twice would be deleted twice.
    if (std::find(r.views.begin(), r.views.end(), view) == r.views.end()) r.views.push_back(view);
    if (!r.flushPosted) {
        r.flushPosted = true;
        RunLoop::main().post([] { ViewTree::flushRemoved(); });
    }
}

void ViewTree::keep(View* view) {
    std::vector<View*>& list = removed().views;
    list.erase(std::remove(list.begin(), list.end(), view), list.end());
}

void ViewTree::flushRemoved() {
    Removed& r = removed();
    r.flushPosted = false;
    // Deleting a view could change this list, so it is read afresh each turn and no iterator is
    // held.
    while (!r.views.empty()) {
        View* v = r.views.back();
        r.views.pop_back();
        if (!v->superview() && !v->window()) delete v;
    }
}
