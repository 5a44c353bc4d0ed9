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

struct Removed {
    std::vector<View*> views;
    bool flushPosted = false;
};

Removed& removed() {
    static Removed* r = new Removed();
    return *r;
}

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

UIPoint Touch::locationInView(const View* v) const {
    return v ? v->convertPointFromWindow(windowLocation) : windowLocation;
}

UIPoint Touch::previousLocationInView(const View* v) const {
    return v ? v->convertPointFromWindow(previousWindowLocation) : previousWindowLocation;
}

View::View() : m_recognizers(this), m_self(std::make_shared<View*>(this)) {}

View::View(const UIRect& frame) : m_recognizers(this), m_self(std::make_shared<View*>(this)) {
    m_values.frame = frame;
}

View::~View() {
    *m_self = nullptr;
    Animator::shared().removeView(this, true);
    // Not in the removed list any more (a view deleted by its owner).
    std::vector<View*>& list = removed().views;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    if (m_superview) {
        std::vector<View*>& siblings = m_superview->m_subviews;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        m_superview = nullptr;
    }
    std::vector<View*> children;
    children.swap(m_subviews);
    for (View* child : children) {
        child->m_superview = nullptr;
        delete child;
    }
    bump();
}

void View::setFrame(const UIRect& frame) {
    if (frame == m_values.frame && !Animator::shared().inTransaction()) return;
    UIRect shown = presentation().frame;
    UISize oldSize = m_values.frame.size;
    m_values.frame = frame;
    Animator::shared().propertyChanged(this, Animator::FRAME, rectValue(shown), rectValue(frame));
    if (oldSize != frame.size) {
        resizeSubviews(oldSize);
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

void View::setCenter(UIPoint c) {
    const UIRect& f = m_values.frame;
    setFrame(UIRect(c.x - f.width() / 2, c.y - f.height() / 2, f.width(), f.height()));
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
    for (View* child : m_subviews) {
        View* found = child->viewWithTag(tag);
        if (found) return found;
    }
    return nullptr;
}

void View::detach() {
    if (!m_superview) return;
    std::vector<View*>& siblings = m_superview->m_subviews;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    m_superview = nullptr;
    bump();
}

void View::insertSubviewAt(View* view, size_t index) {
    if (!view || view == this || isDescendantOf(view)) return;
    std::vector<View*>& list = removed().views;
    list.erase(std::remove(list.begin(), list.end(), view), list.end());
    if (view->m_superview == this) {
        m_subviews.erase(std::remove(m_subviews.begin(), m_subviews.end(), view), m_subviews.end());
    } else {
        view->detach();
    }
    view->m_superview = this;
    if (index > m_subviews.size()) index = m_subviews.size();
    m_subviews.insert(m_subviews.begin() + index, view);
    view->setNeedsLayout();
    bump();
}

void View::addSubview(View* view) {
    insertSubviewAt(view, m_subviews.size() + 1);
}

void View::insertSubviewBelow(View* view, View* sibling) {
    auto it = std::find(m_subviews.begin(), m_subviews.end(), sibling);
    if (it == m_subviews.end()) {
        addSubview(view);
        return;
    }
    size_t index = it - m_subviews.begin();
    if (view->m_superview == this) {
        auto own = std::find(m_subviews.begin(), m_subviews.end(), view);
        if (own - m_subviews.begin() < (long)index) --index;
    }
    insertSubviewAt(view, index);
}

void View::insertSubviewAbove(View* view, View* sibling) {
    auto it = std::find(m_subviews.begin(), m_subviews.end(), sibling);
    if (it == m_subviews.end()) {
        addSubview(view);
        return;
    }
    size_t index = it - m_subviews.begin() + 1;
    if (view->m_superview == this) {
        auto own = std::find(m_subviews.begin(), m_subviews.end(), view);
        if (own - m_subviews.begin() < (long)index) --index;
    }
    insertSubviewAt(view, index);
}

void View::bringSubviewToFront(View* view) {
    if (view && view->m_superview == this) insertSubviewAt(view, m_subviews.size());
}

void View::sendSubviewToBack(View* view) {
    if (view && view->m_superview == this) insertSubviewAt(view, 0);
}

void View::removeFromSuperview() {
    if (!m_superview) return;
    detach();
    Removed& r = removed();
    if (std::find(r.views.begin(), r.views.end(), this) == r.views.end()) r.views.push_back(this);
    if (!r.flushPosted) {
        r.flushPosted = true;
        RunLoop::main().post([] { View::flushRemovedViews(); });
    }
}

void View::flushRemovedViews() {
    Removed& r = removed();
    r.flushPosted = false;
    while (!r.views.empty()) {
        View* v = r.views.back();
        r.views.pop_back();
        if (!v->m_superview && !v->m_window) delete v;
    }
}

size_t View::removedViewCount() {
    return removed().views.size();
}

bool View::isDescendantOf(const View* ancestor) const {
    for (const View* v = this; v; v = v->m_superview)
        if (v == ancestor) return true;
    return false;
}

Window* View::window() const {
    const View* v = this;
    while (v->m_superview) v = v->m_superview;
    return v->m_window;
}

void View::resizeSubviews(UISize oldSize) {
    if (!m_autoresizesSubviews) return;
    float dw = m_values.frame.width() - oldSize.width, dh = m_values.frame.height() - oldSize.height;
    for (View* child : m_subviews) {
        unsigned mask = child->m_autoresizingMask;
        if (mask == kAutoresizingNone) continue;
        UIRect f = child->m_values.frame;
        // Shares of one axis: margin before, size, margin after.
        auto share = [](float delta, bool flexA, bool flexB, bool flexC, float a, float b, float c,
                        float* outA, float* outB) {
            float total = (flexA ? a : 0) + (flexB ? b : 0) + (flexC ? c : 0);
            int count = (flexA ? 1 : 0) + (flexB ? 1 : 0) + (flexC ? 1 : 0);
            *outA = 0;
            *outB = 0;
            if (count == 0) return;
            auto part = [&](bool flex, float v) {
                if (!flex) return 0.0f;
                return total > 0 ? delta * v / total : delta / count;
            };
            *outA = part(flexA, a);
            *outB = part(flexB, b);
        };
        float moveX, growW, moveY, growH;
        share(dw, mask & kFlexibleLeftMargin, mask & kFlexibleWidth, mask & kFlexibleRightMargin, f.x(),
              f.width(), oldSize.width - f.maxX(), &moveX, &growW);
        share(dh, mask & kFlexibleTopMargin, mask & kFlexibleHeight, mask & kFlexibleBottomMargin, f.y(),
              f.height(), oldSize.height - f.maxY(), &moveY, &growH);
        child->setFrame(UIRect(f.x() + moveX, f.y() + moveY, f.width() + growW, f.height() + growH));
    }
}

void View::setNeedsLayout() {
    m_needsLayout = true;
    bump();
}

void View::layoutIfNeeded() {
    if (m_needsLayout) {
        m_needsLayout = false;
        layoutSubviews();
    }
}

void View::layoutTree() {
    layoutIfNeeded();
    // A copy: layout may add or remove views.
    std::vector<View*> children = m_subviews;
    std::shared_ptr<View*> self = m_self;
    for (View* child : children) {
        if (!*self) return;
        if (child->m_superview == this) child->layoutTree();
    }
}

UISize View::sizeThatFits(UISize) const {
    return m_values.frame.size;
}

void View::sizeToFit() {
    UISize s = sizeThatFits(m_values.frame.size);
    setFrame(UIRect(m_values.frame.origin, s));
}

void View::draw(Canvas&) {}

void View::setNeedsDisplay() {
    RedrawLog::viewChanged(this);
}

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

void View::render(Canvas& canvas) {
    if (m_hidden) return;
    AnimatedValues shown = presentation();
    float alpha = shown.alpha;
    if (alpha <= 0) return;
    UIRect f = shown.frame;
    float s = shown.scale;
    if (s <= 0) return;
    canvas.save();
    canvas.translate(f.x(), f.y());
    if (s != 1) {
        canvas.translate(f.width() / 2, f.height() / 2);
        canvas.scale(s);
        canvas.translate(-f.width() / 2, -f.height() / 2);
    }
    canvas.multiplyAlpha(alpha);
    UIRect local(0, 0, f.width(), f.height());
    UIColor bg = shown.backgroundColor;
    if (bg.a > 0) canvas.fillRoundedRect(local, m_style.cornerRadius(), bg);
    if (m_style.clipsToBounds()) canvas.clipTo(local);
    if (!canvas.isClippedOut()) {
        draw(canvas);
        UIPoint origin = shown.boundsOrigin;
        canvas.save();
        canvas.translate(-origin.x, -origin.y);
        for (View* child : m_subviews) child->render(canvas);
        canvas.restore();
    }
    float border = m_style.borderWidth();
    if (border > 0 && m_style.borderColor().a > 0)
        canvas.strokeRoundedRect(local.insetBy(border / 2, border / 2), m_style.cornerRadius(), border,
                                 m_style.borderColor());
    canvas.restore();
}

bool View::pointInside(UIPoint point) const {
    return bounds().contains(point);
}

View* View::hitTest(UIPoint point) {
    if (m_hidden || !m_userInteraction || m_values.alpha < 0.01f) return nullptr;
    if (!pointInside(point)) return nullptr;
    for (size_t i = m_subviews.size(); i-- > 0;) {
        View* child = m_subviews[i];
        const AnimatedValues& c = child->m_values;
        UIRect f = c.frame;
        float s = c.scale != 0 ? c.scale : 1;
        UIPoint local((point.x - f.midX()) / s + f.width() / 2 + c.boundsOrigin.x,
                      (point.y - f.midY()) / s + f.height() / 2 + c.boundsOrigin.y);
        View* hit = child->hitTest(local);
        if (hit) return hit;
    }
    return this;
}

UIPoint View::convertPointToWindow(UIPoint p) const {
    for (const View* v = this; v; v = v->m_superview) {
        // From v's own coordinates to its superview's.
        const AnimatedValues& m = v->m_values;
        UIRect f = m.frame;
        float x = (p.x - m.boundsOrigin.x - f.width() / 2) * m.scale + f.midX();
        float y = (p.y - m.boundsOrigin.y - f.height() / 2) * m.scale + f.midY();
        p = UIPoint(x, y);
        if (!v->m_superview) {
            // The root's frame origin is the window's origin.
            p = UIPoint(p.x - f.x(), p.y - f.y());
        }
    }
    return p;
}

UIPoint View::convertPointFromWindow(UIPoint p) const {
    std::vector<const View*> chain;
    for (const View* v = this; v; v = v->m_superview) chain.push_back(v);
    for (size_t i = chain.size(); i-- > 0;) {
        const View* v = chain[i];
        const AnimatedValues& m = v->m_values;
        UIRect f = m.frame;
        if (!v->m_superview) p = UIPoint(p.x + f.x(), p.y + f.y());
        float s = m.scale != 0 ? m.scale : 1;
        p = UIPoint((p.x - f.midX()) / s + f.width() / 2 + m.boundsOrigin.x,
                    (p.y - f.midY()) / s + f.height() / 2 + m.boundsOrigin.y);
    }
    return p;
}

UIPoint View::convertPointToView(UIPoint point, const View* other) const {
    UIPoint w = convertPointToWindow(point);
    return other ? other->convertPointFromWindow(w) : w;
}

UIPoint View::convertPointFromView(UIPoint point, const View* other) const {
    UIPoint w = other ? other->convertPointToWindow(point) : point;
    return convertPointFromWindow(w);
}

UIRect View::convertRectToView(const UIRect& rect, const View* other) const {
    UIPoint a = convertPointToView(rect.origin, other);
    UIPoint b = convertPointToView(UIPoint(rect.maxX(), rect.maxY()), other);
    return UIRect(std::min(a.x, b.x), std::min(a.y, b.y), std::fabs(b.x - a.x), std::fabs(b.y - a.y));
}

void View::touchesBegan(const Touch& touch) {
    if (m_superview) m_superview->touchesBegan(touch);
}

void View::touchesMoved(const Touch& touch) {
    if (m_superview) m_superview->touchesMoved(touch);
}

void View::touchesEnded(const Touch& touch) {
    if (m_superview) m_superview->touchesEnded(touch);
}

void View::touchesCancelled(const Touch& touch) {
    if (m_superview) m_superview->touchesCancelled(touch);
}

bool View::keyDown(int) {
    return false;
}

bool View::scrollWheel(float dx, float dy) {
    return m_superview ? m_superview->scrollWheel(dx, dy) : false;
}

void View::animate(double duration, const std::function<void()>& changes,
                   const std::function<void(bool)>& completion) {
    animate(duration, 0, 0, changes, completion);
}

void View::animate(double duration, double delay, unsigned options, const std::function<void()>& changes,
                   const std::function<void(bool)>& completion) {
    Animator& a = Animator::shared();
    a.begin(duration, delay, options, completion);
    if (changes) changes();
    a.commit();
}

void View::performWithoutAnimation(const std::function<void()>& changes) {
    Animator& a = Animator::shared();
    bool was = a.isDisabled();
    a.setDisabled(true);
    if (changes) changes();
    a.setDisabled(was);
}

void View::removeAllAnimations() {
    Animator::shared().removeView(this, false);
    bump();
}

bool View::hasAnimations() const {
    return m_animationCount > 0;
}

WeakView::WeakView(View* view) {
    if (view) m_ref = view->m_self;
}
