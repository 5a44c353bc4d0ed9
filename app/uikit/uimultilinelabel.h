// Labels that wrap to their text, and the text measure behind them: the
// bounding box of the text in the system font of a size, wrapped at a
// width (whole points; the last visible line truncated when a height
// bound cuts it).
//
// Main thread only.
#ifndef TAVIK_UIMULTILINELABEL_H
#define TAVIK_UIMULTILINELABEL_H

#include <string>

#include "font.h"
#include "zplabel.h"

class UIMultilineLabel {
public:
    // A new label at the rect's origin with the measured size of `text`:
    // width bounded by limitSize.width, height by limitSize.height only
    // when limitLineNum is not 0; unlimited lines, clear background.
    static ZPLabel* UIMultilineLabelWithLimitSize(UISize limitSize, int limitLineNum, const UIRect& labelRect,
                                                  float fontSize, const std::string& text);
    // The same for an existing label.
    static void handleLabelToMultiline(Label* label, UISize limitSize, int limitLineNum, const UIRect& labelRect,
                                       float fontSize, const std::string& text);
    static UISize sizeWithTextAndFontAndWidth(const std::string& text, const Font& font, float width);
};

#endif
