/*
 * Sizes a label to its text: the text is laid out within the limits, and the measured box, not the
 * given rectangle's size, becomes the frame. A new label goes through the same steps as an
 * existing one, while the plain measure stands apart and takes no height bound.
 */
#include "uimultilinelabel.h"

#include <cmath>

namespace {

UISize measureBounded(const std::string& text, const Font& font, UISize limit, int limitLineNum) {
    // Only zero or not matters: 1 and 5 both just switch limit.height on.
    float height = limitLineNum != 0 ? limit.height : kUnboundedText;
    TextLayout layout = layoutText(text, font, limit.width, 0, LineBreakMode::TruncateTail, height);
    // Rounded up, so 80.2 becomes 81; a narrower frame could wrap the text once more.
    return UISize(std::ceil(layout.size.width), std::ceil(layout.size.height));
}

}  // namespace

ZPLabel* UIMultilineLabel::UIMultilineLabelWithLimitSize(UISize limitSize, int limitLineNum,
                                                         const UIRect& labelRect, float fontSize,
                                                         const std::string& text) {
    ZPLabel* label = new ZPLabel(labelRect);
    handleLabelToMultiline(label, limitSize, limitLineNum, labelRect, fontSize, text);
    return label;
}

void UIMultilineLabel::handleLabelToMultiline(Label* label, UISize limitSize, int limitLineNum,
                                              const UIRect& labelRect, float fontSize, const std::string& text) {
    Font font = Font::systemFont(fontSize);
    UISize size = measureBounded(text, font, limitSize, limitLineNum);
    label->setFrame(UIRect(labelRect.origin, size));
    label->setNumberOfLines(0);
    // Replaces the middle truncation that a ZPLabel starts with.
    label->setLineBreakMode(LineBreakMode::WordWrap);
    label->setBackgroundColor(UIColor::clear());
    label->setFont(font);
    label->setText(text);
}

UISize UIMultilineLabel::sizeWithTextAndFontAndWidth(const std::string& text, const Font& font, float width) {
    return measureText(text, font, width);
}
