/*
 * Answers how large the screen is and how tall a line of each font rank is, with replaceable
 * sources for both. With the "auto" setting isPad() follows the live screen size, and the font
 * heights depend on isPad(), so fontHeight() compares the class it measured for with the present
 * one and measures again on a change. Call handleFontSize() first, after the language is chosen;
 * until then the heights are 0.
 */
#include "commonuiparams.h"

#include <cmath>
#include <limits>

#include "appsettings.h"
#include "font.h"
#include "languagemanager.h"
#include "window.h"

namespace {

// Text is measured by the text layer with the system font: the bounding
// box of the wrapped lines, whole points.
UISize measureSystemText(const std::string& text, float fontSize, float width) {
    if (text.empty() || fontSize <= 0) return UISize(0, 0);
    return measureText(text, Font::systemFont(fontSize), width);
}

// The window's size, or the size it will have (from the settings).
UISize windowSize() {
    Window* window = Window::mainWindow();
    return window ? window->size() : Window::sizeFromSettings();
}

}  // namespace

bool isPad() {
    const std::string& idiom = appSettings().uiIdiom;
    if (idiom == "auto") {
        const CommonUIParams& params = CommonUIParams::shareInstance();
        // Both must hold: 800 by 480 is pad, 1200 by 400 is phone.
        return params.ScreenWidth() >= kPadMinWidth && params.ScreenHeight() >= kPadMinHeight;
    }
    // Any value other than "auto" and "pad" counts as phone.
    return idiom == "pad";
}

CommonUIParams::CommonUIParams()
    : m_storedWidth(0),
      m_storedHeight(0),
      m_fontHeights{0, 0, 0, 0},
      m_fontsMeasured(false),
      m_measuredPad(false),
      m_statusBarHidden(false),
      m_rotateOpen(false) {}

CommonUIParams& CommonUIParams::shareInstance() {
    static CommonUIParams* params = new CommonUIParams();
    return *params;
}

void CommonUIParams::setScreenSource(const ScreenSource& source) {
    m_screenSource = source;
}

void CommonUIParams::setTextMeasurer(const TextMeasurer& measurer) {
    m_textMeasurer = measurer;
}

float CommonUIParams::ScreenWidth() const {
    return m_screenSource ? m_screenSource().width : windowSize().width;
}

float CommonUIParams::ScreenHeight() const {
    return m_screenSource ? m_screenSource().height : windowSize().height;
}

void CommonUIParams::setScreenWidth() {
    m_storedWidth = ScreenWidth();
}

void CommonUIParams::setScreenHeight() {
    m_storedHeight = ScreenHeight();
}

void CommonUIParams::startGlobalInitialize() {
    setScreenWidth();
    setScreenHeight();
}

float CommonUIParams::fontSize(FontRank rank, bool pad) {
    // Indexed by FontRank, so the order must match the enum.
    static const float kPad[4] = {16, 14, 12, 11};
    static const float kPhone[4] = {15, 13, 11, 10};
    return pad ? kPad[rank] : kPhone[rank];
}

UISize CommonUIParams::sizeWithTextAndFontAndWidth(const std::string& text, float fontSize, float width) const {
    return m_textMeasurer ? m_textMeasurer(text, fontSize, width) : measureSystemText(text, fontSize, width);
}

void CommonUIParams::handleFontSize() {
    measureFontHeights();
}

void CommonUIParams::measureFontHeights() const {
    std::string sample = localizedMessage("reservateSuccess");
    bool pad = isPad();
    // No limit on the width keeps the sample from wrapping, so the height is that of one line.
    const float unbounded = std::numeric_limits<float>::max();
    for (int rank = FONT_FIRST; rank <= FONT_SPECIAL_SMALL; ++rank)
        m_fontHeights[rank] = sizeWithTextAndFontAndWidth(sample, fontSize((FontRank)rank, pad), unbounded).height;
    m_fontsMeasured = true;
    m_measuredPad = pad;
}

float CommonUIParams::fontHeight(FontRank rank) const {
    // Does not measure before handleFontSize() has run: the sample text needs the chosen language.
    if (m_fontsMeasured && isPad() != m_measuredPad) measureFontHeights();
    return m_fontHeights[rank];
}

// The sources, the stored sizes and the measured heights are kept.
void CommonUIParams::clear() {
    m_statusBarHidden = false;
    m_rotateOpen = false;
}
