/*
 * Keeps a tree of views whose target values sit in m_values, while the Animator supplies what is
 * shown during a tween. An animatable setter reads the shown value, stores the new one, reports
 * both to the Animator and marks the tree changed. Inserting and detaching keep the parent's list
 * and the child's superview link in step; a removed view is queued for deletion, and inserting it
 * again takes it off that queue. Hit testing and point conversion work on the target values,
 * scaling about the frame's centre.
 */
#include "view.h"

#include <algorithm>
#include <cmath>

#include "animator.h"
#include "canvas.h"
#include "redrawlog.h"
#include "runloop.h"

namespace {

void bump() {
    RedrawLog::treeChanged();
}

// The slot order in these helpers must match the order in which presentation() unpacks the values.
Animator::Value rectValue(const UIRect& r) {
    Animator::Value v;
    v.v[0] = r.x();
    v.v[1] = r.y();
    v.v[2] = r.width();
    v.v[3] = r.height();
    return v;
}

Animator::Value scalarValue(float f) {
    Animator::Value v;
    v.v[0] = f;
    return v;
}

Animator::Value colorValue(const UIColor& c) {
    Animator::Value v;
    v.v[0] = c.r;
    v.v[1] = c.g;
    v.v[2] = c.b;
    v.v[3] = c.a;
    return v;
}

Animator::Value pointValue(UIPoint p) {
    Animator::Value v;
    v.v[0] = p.x;
    v.v[1] = p.y;
    return v;
}

}  // namespace

View::View(const UIRect& frame) : m_recognizers(this), m_self(std::make_shared<View*>(this)) {
    m_values.frame = frame;
}

// The shared pointer slot is cleared first, so a WeakView already reads null while the rest is
// torn down.
View::~View() {
    *m_self = nullptr;
    Animator::shared().removeView(this, true);
    // Not in the removed list any more (a view deleted by its owner).
    ViewTree::keep(this);
    if (View* parent = m_tree.superview()) {
        parent->m_tree.remove(this);
        m_tree.setSuperview(nullptr);
    }
    std::vector<View*> children;
    // The list is emptied and each child's superview cleared before the delete, so a child's
    // destructor does not reach back into the list being walked.
    children.swap(m_tree.subviews());
    for (View* child : children) {
        child->m_tree.setSuperview(nullptr);
        delete child;
    }
    bump();
}

void View::setFrame(const UIRect& frame) {
    // Inside a transaction an equal frame still goes to the Animator, because what is shown may
    // differ from the value held. The other animatable setters follow the same rule.
    if (frame == m_values.frame && !Animator::shared().inTransaction()) return;
    // Must be read before m_values changes: without a running tween, presentation() returns
    // m_values, and the tween would start at its own end.
    UIRect shown = presentation().frame;
    UISize oldSize = m_values.frame.size;
    m_values.frame = frame;
    Animator::shared().propertyChanged(this, Animator::FRAME, rectValue(shown), rectValue(frame));
    if (oldSize != frame.size) {
        for (View* child : m_tree.subviews()) {
            if (child->m_layout.autoresizingMask() == kAutoresizingNone) continue;
            // Children are resized from their target frames, not the shown ones, so running tweens
            // do not distort the layout. Inside a transaction their setFrame calls are animated
            // too.
            child->setFrame(child->m_layout.resized(child->m_values.frame, oldSize, frame.size));
        }
        setNeedsLayout();
    }
    bump();
}

void View::setBoundsOrigin(UIPoint origin) {
    if (origin == m_values.boundsOrigin && !Animator::shared().inTransaction()) return;
    UIPoint shown = presentation().boundsOrigin;
    m_values.boundsOrigin = origin;
    Animator::shared().propertyChanged(this, Animator::BOUNDS_ORIGIN, pointValue(shown), pointValue(origin));
    bump();
}

void View::setScale(float scale) {
    if (scale == m_values.scale && !Animator::shared().inTransaction()) return;
    float shown = presentation().scale;
    m_values.scale = scale;
    Animator::shared().propertyChanged(this, Animator::SCALE, scalarValue(shown), scalarValue(scale));
    bump();
}

void View::setBackgroundColor(const UIColor& color) {
    if (color == m_values.backgroundColor && !Animator::shared().inTransaction()) return;
    UIColor shown = presentation().backgroundColor;
    m_values.backgroundColor = color;
    Animator::shared().propertyChanged(this, Animator::BACKGROUND, colorValue(shown), colorValue(color));
    bump();
}

void View::setAlpha(float alpha) {
    // Clamped before the comparison, so 1.5 on a view already at 1 counts as no change outside a
    // transaction.
    alpha = alpha < 0 ? 0 : (alpha > 1 ? 1 : alpha);
    if (alpha == m_values.alpha && !Animator::shared().inTransaction()) return;
    float shown = presentation().alpha;
    m_values.alpha = alpha;
    Animator::shared().propertyChanged(this, Animator::ALPHA, scalarValue(shown), scalarValue(alpha));
    bump();
}

void View::setHidden(bool hidden) {
    if (hidden == m_hidden) return;
    m_hidden = hidden;
    bump();
}

View* View::viewWithTag(int tag) {
    if (m_tag == tag) return this;
    for (View* child : m_tree.subviews()) {
        View* found = child->viewWithTag(tag);
        if (found) return found;
    }
    return nullptr;
}

void View::detach() {
    View* parent = m_tree.superview();
    if (!parent) return;
    parent->m_tree.remove(this);
    m_tree.setSuperview(nullptr);
    bump();
}

void View::insertSubviewAt(View* view, size_t index) {
    // Refuses the view itself and its ancestors, which would close the tree into a loop.
    if (!view || view == this || isDescendantOf(view)) return;
    ViewTree::keep(view);
    // Within the same parent only the list entry is taken out. Either way the view has left its
    // old place before the index is clamped, so index refers to the list without it.
    if (view->superview() == this) {
        m_tree.remove(view);
    } else {
        view->detach();
    }
    view->m_tree.setSuperview(this);
    std::vector<View*>& subviews = m_tree.subviews();
    if (index > subviews.size()) index = subviews.size();
    subviews.insert(subviews.begin() + index, view);
    view->setNeedsLayout();
    bump();
}

void View::addSubview(View* view) {
    // Any index past the end is clamped, so this appends even when the view is already a subview
    // here.
    insertSubviewAt(view, m_tree.subviews().size() + 1);
}

void View::insertSubviewBelow(View* view, View* sibling) {
    size_t index = m_tree.indexOf(sibling);
    if (index == m_tree.subviews().size()) {
        addSubview(view);
        return;
    }
    // Taking the view out shifts later siblings down by one. In [A, B, C], putting A below C finds
    // index 2, lowers it to 1, and gives [B, A, C]. An unknown sibling means the view goes on top.
    if (view->superview() == this && m_tree.indexOf(view) < index) --index;
    insertSubviewAt(view, index);
}

void View::insertSubviewAbove(View* view, View* sibling) {
    size_t index = m_tree.indexOf(sibling);
    if (index == m_tree.subviews().size()) {
        addSubview(view);
        return;
    }
    ++index;
    // In [A, B, C], putting A above B starts at 1, rises to 2 and drops back to 1, giving [B, A,
    // C].
    if (view->superview() == this && m_tree.indexOf(view) < index) --index;
    insertSubviewAt(view, index);
}

void View::bringSubviewToFront(View* view) {
    if (view && view->superview() == this) insertSubviewAt(view, m_tree.subviews().size());
}

// Does nothing for a view without a superview, so a root is not queued for deletion here.
void View::removeFromSuperview() {
    if (!superview()) return;
    detach();
    ViewTree::deleteLater(this);
}

bool View::isDescendantOf(const View* ancestor) const {
    for (const View* v = this; v; v = v->superview())
        if (v == ancestor) return true;
    return false;
}

Window* View::window() const {
    const View* v = this;
    while (v->superview()) v = v->superview();
    return v->m_tree.window();
}

void View::setNeedsLayout() {
    m_layout.setNeedsLayout();
    bump();
}

void View::layoutIfNeeded() {
    if (m_layout.takeNeedsLayout()) layoutSubviews();
}


UISize View::sizeThatFits(UISize) const {
    return m_values.frame.size;
}

// The base sizeThatFits returns the current size, so this changes nothing unless a subclass
// overrides it. The origin stays put.
void View::sizeToFit() {
    UISize s = sizeThatFits(m_values.frame.size);
    setFrame(UIRect(m_values.frame.origin, s));
}

void View::draw(Canvas&) {}

void View::setNeedsDisplay() {
    RedrawLog::viewChanged(this);
}

// Starts from the target values and replaces only the properties for which the Animator has a
// value.
AnimatedValues View::presentation() const {
    AnimatedValues shown = m_values;
    const Animator& a = Animator::shared();
    Animator::Value v;
    if (a.presentation(this, Animator::FRAME, &v)) shown.frame = UIRect(v.v[0], v.v[1], v.v[2], v.v[3]);
    if (a.presentation(this, Animator::BOUNDS_ORIGIN, &v)) shown.boundsOrigin = UIPoint(v.v[0], v.v[1]);
    if (a.presentation(this, Animator::SCALE, &v)) shown.scale = v.v[0];
    if (a.presentation(this, Animator::BACKGROUND, &v))
        shown.backgroundColor = UIColor(v.v[0], v.v[1], v.v[2], v.v[3]);
    if (a.presentation(this, Animator::ALPHA, &v)) shown.alpha = v.v[0];
    return shown;
}

View* View::hitTest(UIPoint point) {
    if (m_hidden || !m_userInteraction || m_values.alpha < 0.01f) return nullptr;
    // A point outside the bounds ends the search, so the parts of subviews that stick out of this
    // view are not hit.
    if (!bounds().contains(point)) return nullptr;
    const std::vector<View*>& subviews = m_tree.subviews();
    // Walks from the last subview to the first, so the one on top wins where siblings overlap.
    for (size_t i = subviews.size(); i-- > 0;) {
        View* child = subviews[i];
        const AnimatedValues& c = child->m_values;
        UIRect f = c.frame;
        float s = c.scale != 0 ? c.scale : 1;
        // Undoes the scale about the centre, then adds the scroll origin. For a child at x 10, 100
        // wide, with scale 2 and origin 0, the centre is 60, so x 80 becomes (80 - 60) / 2 + 50 =
        // 60.
        UIPoint local((point.x - f.midX()) / s + f.width() / 2 + c.boundsOrigin.x,
                      (point.y - f.midY()) / s + f.height() / 2 + c.boundsOrigin.y);
        View* hit = child->hitTest(local);
        if (hit) return hit;
    }
    return this;
}

UIPoint View::convertPointToWindow(UIPoint p) const {
    for (const View* v = this; v; v = v->superview()) {
        // From v's own coordinates to its superview's.
        const AnimatedValues& m = v->m_values;
        UIRect f = m.frame;
        // The inverse of the step in hitTest: with the same child, x 60 becomes (60 - 50) * 2 + 60
        // = 80.
        float x = (p.x - m.boundsOrigin.x - f.width() / 2) * m.scale + f.midX();
        float y = (p.y - m.boundsOrigin.y - f.height() / 2) * m.scale + f.midY();
        p = UIPoint(x, y);
        if (!v->superview()) {
            // The root's frame origin is the window's origin.
            p = UIPoint(p.x - f.x(), p.y - f.y());
        }
    }
    return p;
}

UIPoint View::convertPointFromWindow(UIPoint p) const {
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->superview()) chain.push_back(v);
    // The chain was collected from this view up, so it is walked backwards to go from the root
    // down.
    for (size_t i = chain.size(); i-- > 0;) {
        const View* v = chain[i];
        const AnimatedValues& m = v->m_values;
        UIRect f = m.frame;
        if (!v->superview()) p = UIPoint(p.x + f.x(), p.y + f.y());
        // A scale of 0 is taken as 1 to avoid dividing by zero; such a view's points therefore do
        // not survive the trip to the window and back.
        float s = m.scale != 0 ? m.scale : 1;
        p = UIPoint((p.x - f.midX()) / s + f.width() / 2 + m.boundsOrigin.x,
                    (p.y - f.midY()) / s + f.height() / 2 + m.boundsOrigin.y);
    }
    return p;
}

void View::animate(double duration, const std::function<void()>& changes,
                   const std::function<void(bool)>& completion) {
    animate(duration, 0, 0, changes, completion);
}

void View::animate(double duration, double delay, unsigned options, const std::function<void()>& changes,
                   const std::function<void(bool)>& completion) {
    // Setters called by changes run between begin and commit, which is how they find themselves in
    // a transaction. A null changes still opens and closes one.
    Animator& a = Animator::shared();
    a.begin(duration, delay, options, completion);
    if (changes) changes();
    a.commit();
}

WeakView::WeakView(View* view) {
    // Shares the view's pointer slot rather than the view: the slot outlives the view and reads
    // null after its destruction, without keeping the view alive.
    if (view) m_ref = view->m_self;
}
