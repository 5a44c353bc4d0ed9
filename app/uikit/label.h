// A view that shows text: one font, one colour, alignment, a line limit
// (1 by default, 0 for any number) and a line-break mode (truncating the
// tail by default). The text block is centred vertically in the bounds and
// shows the lines that fit. Labels take no touches unless told to.
//
// Main thread only.
#ifndef TAVIK_LABEL_H
#define TAVIK_LABEL_H

#include <string>

#include "font.h"
#include "view.h"

class Label : public View {
public:
    Label();
    explicit Label(const UIRect& frame);

    const std::string& text() const { return m_text; }
    void setText(const std::string& text);
    const Font& font() const { return m_font; }
    void setFont(const Font& font);
    UIColor textColor() const { return m_textColor; }
    void setTextColor(const UIColor& color);
    TextAlignment textAlignment() const { return m_alignment; }
    void setTextAlignment(TextAlignment alignment);
    int numberOfLines() const { return m_lines; }
    void setNumberOfLines(int lines);
    LineBreakMode lineBreakMode() const { return m_mode; }
    void setLineBreakMode(LineBreakMode mode);

    // The lines as they are drawn in the current bounds.
    TextLayout currentLayout() const;
    // One line: the text's width; more lines: wrapped at size.width.
    UISize sizeThatFits(UISize size) const override;
    void draw(Canvas& canvas) override;
    const char* className() const override { return "Label"; }

private:
    std::string m_text;
    Font m_font = Font::systemFont(17);
    UIColor m_textColor = UIColor::black();
    TextAlignment m_alignment = TextAlignment::Left;
    int m_lines = 1;
    LineBreakMode m_mode = LineBreakMode::TruncateTail;
};

#endif
