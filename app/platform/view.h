// The view tree. A View is a rectangle of the window in its superview's
// coordinates (frame, in points), with its own coordinates (bounds: the
// frame's size and an origin, which scroll views move), a background
// colour with alpha, an alpha that multiplies down the tree, a hidden flag,
// a scale about its centre, a tag, and subviews in z-order (the last one
// on top). Its parts are held by value: the box's style (clipping,
// corners, border: viewstyle.h), its gesture recognizers
// (gesturerecognizerlist.h), its links in the tree (viewtree.h) and its
// autoresizing and layout flag (viewlayout.h). The touch, wheel and key
// handlers come from Responder (responder.h).
//
// Ownership: a superview owns its subviews. addSubview takes the view
// (moving it from any earlier superview); removeFromSuperview detaches it
// and deletes it at the end of the current run-loop pass, so a view may
// remove itself (or its parent) from inside its own callbacks. A removed
// view added again before then is kept. The window owns the root view.
// WeakView tells whether a view still exists.
//
// Layout: setting a frame of a new size resizes the subviews by their
// autoresizing masks (flexible margins, width and height share the change
// in proportion to their sizes) and marks the view for layoutSubviews,
// which the window runs before it draws (or layoutIfNeeded at once).
//
// Animation: property changes made inside View::animate (frame, center,
// alpha, scale, background colour, bounds origin) move the value at once
// and show a tween from what is on screen now to the new value over the
// duration, after the delay, on the run loop's clock (appClock()). The
// completion runs on the main run loop when the tweens end (finished =
// true) or when all of them were replaced by later changes of the same
// properties (finished = false). A destroyed view's tweens stop and their
// completions are dropped. Hit testing and getters use the new values;
// drawing uses what is on screen (presentation()).
//
// Touches: the window sends them to the view the pointer hit (touches*),
// which by default pass them on to the superview. Gesture recognizers on
// the hit view or its ancestors see the touches first (gesturerecognizer.h).
//
// Main thread only.
#ifndef TAVIK_VIEW_H
#define TAVIK_VIEW_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "geometry.h"
#include "gesturerecognizerlist.h"
#include "responder.h"
#include "viewlayout.h"
#include "viewstyle.h"
#include "viewtree.h"

class Canvas;
class Window;

// Animation options.
enum : unsigned {
    kAnimationBeginFromCurrentState = 4,  // tweens start from what is shown (always the case here)
    kAnimationCurveEaseInOut = 0,
    kAnimationCurveEaseIn = 1 << 16,
    kAnimationCurveEaseOut = 2 << 16,
    kAnimationCurveLinear = 3 << 16,
};

// The values of a view that View::animate moves: those the view holds, or,
// from View::presentation(), those on screen while tweens run.
struct AnimatedValues {
    UIRect frame;
    UIPoint boundsOrigin;
    float scale = 1;
    UIColor backgroundColor;
    float alpha = 1;
};

class View : public Responder {
public:
    explicit View(const UIRect& frame = UIRect());
    virtual ~View();
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Geometry.
    UIRect frame() const { return m_values.frame; }
    virtual void setFrame(const UIRect& frame);
    UIRect bounds() const { return UIRect(m_values.boundsOrigin, m_values.frame.size); }
    void setBoundsOrigin(UIPoint origin);
    UIPoint center() const { return UIPoint(m_values.frame.midX(), m_values.frame.midY()); }
    // The scale transform about the centre (1: none).
    float scale() const { return m_values.scale; }
    void setScale(float scale);

    // Look.
    UIColor backgroundColor() const { return m_values.backgroundColor; }
    void setBackgroundColor(const UIColor& color);
    float alpha() const { return m_values.alpha; }
    void setAlpha(float alpha);
    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden);
    // Clipping, corners and border.
    ViewStyle& style() { return m_style; }
    const ViewStyle& style() const { return m_style; }
    int tag() const { return m_tag; }
    void setTag(int tag) { m_tag = tag; }
    // This view or the first descendant (depth first, back to front) with
    // the tag, or null.
    View* viewWithTag(int tag);
    void setUserInteractionEnabled(bool enabled) { m_userInteraction = enabled; }
    void setAutoresizingMask(unsigned mask) { m_layout.setAutoresizingMask(mask); }

    // Tree.
    View* superview() const { return m_tree.superview(); }
    const std::vector<View*>& subviews() const { return m_tree.subviews(); }
    void addSubview(View* view);
    void insertSubviewAt(View* view, size_t index);
    void insertSubviewBelow(View* view, View* sibling);
    void insertSubviewAbove(View* view, View* sibling);
    void bringSubviewToFront(View* view);
    // Detaches this view; it is deleted at the end of the run-loop pass
    // unless added to a superview again before then.
    virtual void removeFromSuperview();
    bool isDescendantOf(const View* ancestor) const;
    // The window of the root of this tree, or null.
    Window* window() const;

    // Layout.
    void setNeedsLayout();
    void layoutIfNeeded();
    virtual void layoutSubviews() {}
    virtual UISize sizeThatFits(UISize size) const;
    void sizeToFit();

    // Drawing. draw() paints the view's own content after its background,
    // in a coordinate system with (0, 0) at the view's top left.
    virtual void draw(Canvas& canvas);
    void setNeedsDisplay();
    // What is on screen now (the tweens' values while animating).
    AnimatedValues presentation() const;

    // Hit testing, in this view's coordinates. Hidden views, views with
    // interaction off and views at alpha below 0.01 are not hit.
    virtual View* hitTest(UIPoint point);
    // Window coordinates of a point of this view, and back.
    UIPoint convertPointToWindow(UIPoint point) const;
    UIPoint convertPointFromWindow(UIPoint point) const;

    // Gesture recognizers (owned by the view).
    GestureRecognizerList& gestureRecognizers() { return m_recognizers; }
    const GestureRecognizerList& gestureRecognizers() const { return m_recognizers; }

    // Animations.
    static void animate(double duration, const std::function<void()>& changes,
                        const std::function<void(bool finished)>& completion = nullptr);
    static void animate(double duration, double delay, unsigned options, const std::function<void()>& changes,
                        const std::function<void(bool finished)>& completion = nullptr);

    // Debugging and tests: a short name of the kind of view.
    virtual const char* className() const { return "View"; }

protected:
    // Touches and wheel turns go on to the superview.
    Responder* nextResponder() const override { return m_tree.superview(); }

private:
    friend class Window;
    friend class WeakView;

    void detach();

    AnimatedValues m_values;
    bool m_hidden = false;
    ViewStyle m_style;
    int m_tag = 0;
    bool m_userInteraction = true;
    ViewLayout m_layout;
    ViewTree m_tree;
    GestureRecognizerList m_recognizers;
    std::shared_ptr<View*> m_self;  // cleared when destroyed (WeakView)
};

// A reference that turns null when its view is destroyed.
class WeakView {
public:
    WeakView() {}
    WeakView(View* view);
    View* get() const { return m_ref ? *m_ref : nullptr; }
    template <typename T>
    T* as() const {
        return dynamic_cast<T*>(get());
    }
    explicit operator bool() const { return get() != nullptr; }

private:
    std::shared_ptr<View*> m_ref;
};

#endif
