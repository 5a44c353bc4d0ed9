// How a view's box is drawn beyond its background colour and alpha:
// rounded corners, a border inside the edge, and whether its subviews are
// cut to it. None of these animate.
//
// Held by value by its View (View::style()); a change marks the drawing
// out of date (RedrawLog). Main thread only.
#ifndef TAVIK_VIEWSTYLE_H
#define TAVIK_VIEWSTYLE_H

#include "geometry.h"

class ViewStyle {
public:
    // Subviews (and the view's own drawing) are clipped to the view's
    // rectangle.
    bool clipsToBounds() const { return m_clips; }
    void setClipsToBounds(bool clips);
    // Points; the background is filled with these corners, and the border
    // follows them. Clipping stays rectangular.
    float cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(float radius);
    // A border `width` points wide drawn over the content (0: none).
    float borderWidth() const { return m_borderWidth; }
    const UIColor& borderColor() const { return m_borderColor; }
    void setBorder(float width, const UIColor& color);

private:
    bool m_clips = false;
    float m_cornerRadius = 0;
    float m_borderWidth = 0;
    UIColor m_borderColor;
};

#endif
