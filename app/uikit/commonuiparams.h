// Screen size and the one-line heights of the four font sizes that screens
// lay out with. Measured once at launch, after the language is chosen (the
// sample text is localised). The screen is the main window's size (before
// there is one, the size the settings give it) and text is measured by the
// text layer (font.h) in the system font; tests may install other sources.
//
// Main thread only.
#ifndef TAVIK_COMMONUIPARAMS_H
#define TAVIK_COMMONUIPARAMS_H

#include <functional>
#include <string>

#include "geometry.h"

// True when screens take the larger (pad) sizes: the setting ui_idiom is
// "pad", or it is "auto" (the default) and the screen (the window) is at
// least kPadMinWidth points wide and kPadMinHeight high (a short window
// takes the phone sizes, whose tallest box still fits it).
bool isPad();
const float kPadMinWidth = 800;
const float kPadMinHeight = 480;

class CommonUIParams {
public:
    enum FontRank { FONT_FIRST, FONT_SECEND, FONT_THIRD, FONT_SPECIAL_SMALL };

    typedef std::function<UISize()> ScreenSource;
    // The size that `text` needs in the system font of `fontSize` points,
    // wrapped at `width` points.
    typedef std::function<UISize(const std::string& text, float fontSize, float width)> TextMeasurer;

    static CommonUIParams& shareInstance();

    void setScreenSource(const ScreenSource& source);
    void setTextMeasurer(const TextMeasurer& measurer);

    // setScreenWidth and setScreenHeight.
    void startGlobalInitialize();
    void setScreenWidth();
    void setScreenHeight();
    // Measures the message "reservateSuccess" of the chosen language at
    // the four font sizes; no text measures 0.
    void handleFontSize();
    // Puts isStatusBarHidden and isRotateOpen back to false.
    void clear();

    // Always read live from the screen source; the stored copies are
    // write-only.
    float ScreenWidth() const;
    float ScreenHeight() const;
    // The heights are those of the size class in force: once measured, a
    // window resized into the other class has them measured again.
    float FirstSizeFontHeight() const { return fontHeight(FONT_FIRST); }
    float SecendSizeFontHeight() const { return fontHeight(FONT_SECEND); }
    float ThirdSizeFontHeight() const { return fontHeight(FONT_THIRD); }
    float SpecialSmallSizeFontHeight() const { return fontHeight(FONT_SPECIAL_SMALL); }

    bool isStatusBarHidden() const { return m_statusBarHidden; }
    void setIsStatusBarHidden(bool hidden) { m_statusBarHidden = hidden; }
    bool isRotateOpen() const { return m_rotateOpen; }
    void setIsRotateOpen(bool open) { m_rotateOpen = open; }

    // The point size of a rank: pad 16, 14, 12, 11; phone 15, 13, 11, 10.
    static float fontSize(FontRank rank, bool pad);
    // The text measurer in force.
    UISize sizeWithTextAndFontAndWidth(const std::string& text, float fontSize, float width) const;

private:
    CommonUIParams();
    float fontHeight(FontRank rank) const;
    void measureFontHeights() const;

    ScreenSource m_screenSource;
    TextMeasurer m_textMeasurer;
    float m_storedWidth;
    float m_storedHeight;
    // Measured by handleFontSize, for the class m_measuredPad names.
    mutable float m_fontHeights[4];
    mutable bool m_fontsMeasured;
    mutable bool m_measuredPad;
    bool m_statusBarHidden;
    bool m_rotateOpen;
};

#endif
