/*
 * Stores a view's style values and reports each call to RedrawLog, even one that sets the same
 * value again.
 */
#include "viewstyle.h"

#include "redrawlog.h"

void ViewStyle::setClipsToBounds(bool clips) {
    m_clips = clips;
    RedrawLog::treeChanged();
}

void ViewStyle::setCornerRadius(float radius) {
    m_cornerRadius = radius;
    RedrawLog::treeChanged();
}

void ViewStyle::setBorder(float width, const UIColor& color) {
    m_borderWidth = width;
    m_borderColor = color;
    RedrawLog::treeChanged();
}
