// A scroll view: its content (the subviews, placed in content coordinates)
// moves under the bounds as the bounds origin (the content offset) changes.
// A drag of 10 points takes the touch from the views inside (they get
// touchesCancelled) and moves the content; released with speed, it glides
// on for 0.4 s. With paging, a release settles on the nearest page (or the
// next one in the direction of a fast flick) over 0.3 s. The wheel scrolls
// by WindowInput::kWheelStep points a step (a page a step when paging). The
// offset stays between 0 and contentSize - bounds size.
//
// The delegate (not owned; it must outlive the view or be cleared) hears
// of scrolling, the start and end of drags, the end of the glide or the
// page settling (scrollViewDidEndDecelerating) and of animated offset
// changes (scrollViewDidEndScrollingAnimation).
//
// Main thread only.
#ifndef TAVIK_SCROLLVIEW_H
#define TAVIK_SCROLLVIEW_H

#include "view.h"

class PanGestureRecognizer;
class ScrollView;

class ScrollViewDelegate {
public:
    virtual ~ScrollViewDelegate() {}
    virtual void scrollViewDidScroll(ScrollView*) {}
    virtual void scrollViewWillBeginDragging(ScrollView*) {}
    virtual void scrollViewDidEndDragging(ScrollView*, bool /*willDecelerate*/) {}
    virtual void scrollViewDidEndDecelerating(ScrollView*) {}
    virtual void scrollViewDidEndScrollingAnimation(ScrollView*) {}
};

class ScrollView : public View {
public:
    ScrollView();
    explicit ScrollView(const UIRect& frame);

    UISize contentSize() const { return m_contentSize; }
    void setContentSize(UISize size);
    UIPoint contentOffset() const { return bounds().origin; }
    void setContentOffset(UIPoint offset, bool animated = false);
    // The offset clamped to what the content allows.
    UIPoint clampedOffset(UIPoint offset) const;
    bool isPagingEnabled() const { return m_paging; }
    void setPagingEnabled(bool paging) { m_paging = paging; }
    bool isScrollEnabled() const { return m_scrollEnabled; }
    void setScrollEnabled(bool enabled);
    void setShowsHorizontalScrollIndicator(bool shows) { m_showsHorizontal = shows; }
    void setShowsVerticalScrollIndicator(bool shows) { m_showsVertical = shows; }
    ScrollViewDelegate* delegate() const { return m_delegate; }
    void setDelegate(ScrollViewDelegate* delegate) { m_delegate = delegate; }
    bool isDragging() const { return m_dragging; }
    bool isDecelerating() const { return m_decelerating; }

    bool scrollWheel(float dx, float dy) override;
    void setFrame(const UIRect& frame) override;
    const char* className() const override { return "ScrollView"; }

protected:
    // Called whenever the content offset changed (after the delegate).
    virtual void didChangeContentOffset() {}

private:
    void onPan(PanGestureRecognizer& pan);
    void moveTo(UIPoint offset);
    void settle(UIPoint target, double seconds, bool deceleration);
    bool canScrollX() const;
    bool canScrollY() const;

    UISize m_contentSize;
    bool m_paging = false;
    bool m_scrollEnabled = true;
    bool m_showsHorizontal = true;
    bool m_showsVertical = true;
    bool m_dragging = false;
    bool m_decelerating = false;
    UIPoint m_dragStartOffset;
    ScrollViewDelegate* m_delegate = nullptr;
    PanGestureRecognizer* m_pan;
    int m_settleToken = 0;
};

#endif
