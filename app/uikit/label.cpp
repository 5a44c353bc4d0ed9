/*
 * Keeps one text with its style and lays it out afresh for each draw or measurement. No layout is
 * cached, so a setter only has to store its value and ask for a redraw.
 */
#include "label.h"

#include <cmath>

Label::Label() {
    setUserInteractionEnabled(false);
}

Label::Label(const UIRect& frame) : View(frame) {
    setUserInteractionEnabled(false);
}

void Label::setText(const std::string& text) {
    if (text == m_text) return;
    m_text = text;
    setNeedsDisplay();
}

void Label::setFont(const Font& font) {
    m_font = font;
    setNeedsDisplay();
}

void Label::setTextColor(const UIColor& color) {
    m_textColor = color;
    setNeedsDisplay();
}

void Label::setTextAlignment(TextAlignment alignment) {
    m_alignment = alignment;
    setNeedsDisplay();
}

void Label::setNumberOfLines(int lines) {
    m_lines = lines < 0 ? 0 : lines;
    setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreakMode mode) {
    m_mode = mode;
    setNeedsDisplay();
}

TextLayout Label::currentLayout() const {
    UIRect b = bounds();
    return layoutText(m_text, m_font, b.width(), m_lines, m_mode, b.height());
}

UISize Label::sizeThatFits(UISize size) const {
    if (m_text.empty()) return UISize(0, 0);
    // A one-line label, or an offered width of zero or less, is measured without wrapping, so the
    // natural width comes back even when it exceeds the offer.
    float width = m_lines == 1 || size.width <= 0 ? kUnboundedText : size.width;
    TextLayout layout = layoutText(m_text, m_font, width, m_lines, LineBreakMode::WordWrap);
    // Rounded up so that a label given this size is not a fraction of a point too narrow for its
    // text.
    return UISize(std::ceil(layout.size.width), std::ceil(layout.size.height));
}

void Label::draw(Canvas& canvas) {
    if (m_text.empty()) return;
    UIRect b = bounds();
    TextLayout layout = currentLayout();
    float top = (b.height() - layout.size.height) / 2;
    drawTextLayout(canvas, layout, m_font, UIRect(0, top, b.width(), layout.size.height), m_textColor, m_alignment);
}
