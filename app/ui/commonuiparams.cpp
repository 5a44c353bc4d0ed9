/*
 * Supplies screen sizes, font sizes and measured line heights to the views from one shared object.
 * The screen source and the text measurer are replaceable callbacks, with a fixed screen size and
 * a rough text estimate as fallbacks. Line heights start at 0 and are filled by handleFontSize,
 * which has to run again after the language, the device kind or the measurer changes.
 */
#include "commonuiparams.h"

#include <cmath>
#include <limits>

#include "appsettings.h"
#include "languagemanager.h"

namespace {

const UISize kDefaultScreen = {1024.0f, 768.0f};

// Without a font to ask: a line is 1.2 x the font size high; a character
// is 0.55 x the size wide, a multibyte (CJK) character 1 x.
UISize estimateText(const std::string& text, float fontSize, float width) {
    if (text.empty() || fontSize <= 0) return UISize{0, 0};
    float lineHeight = std::ceil(fontSize * 1.2f);
    float widest = 0;
    float line = 0;
    int lines = 1;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        if (c == '\n') {
            ++lines;
            line = 0;
            continue;
        }
        // UTF-8 continuation bytes add no width, so a multibyte character counts once, at its lead
        // byte.
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        float advance = c < 0x80 ? fontSize * 0.55f : fontSize;
        // Wraps between any two characters. At size 20 an ASCII character takes 11, so "abc" in a
        // width of 30 breaks before the c: two lines, widest 22. A width of 0 or less turns
        // wrapping off, and the line > 0 test keeps a character wider than the limit from leaving
        // an empty line before it.
        if (width > 0 && line + advance > width && line > 0) {
            ++lines;
            line = 0;
        }
        line += advance;
        if (line > widest) widest = line;
    }
    return UISize{std::ceil(widest), lineHeight * lines};
}

}  // namespace

bool isPad() {
    return appSettings().uiIdiom == "pad";
}

CommonUIParams::CommonUIParams()
    : m_storedWidth(0), m_storedHeight(0), m_fontHeights{0, 0, 0, 0}, m_statusBarHidden(false), m_rotateOpen(false) {}

CommonUIParams& CommonUIParams::shareInstance() {
    // Allocated once and not deleted, so it stays usable while other statics are destroyed at
    // exit.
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
    return m_screenSource ? m_screenSource().width : kDefaultScreen.width;
}

float CommonUIParams::ScreenHeight() const {
    return m_screenSource ? m_screenSource().height : kDefaultScreen.height;
}

// Stores a snapshot; ScreenWidth itself asks the source again at each call.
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
    static const float kPad[4] = {16, 14, 12, 11};
    static const float kPhone[4] = {15, 13, 11, 10};
    return pad ? kPad[rank] : kPhone[rank];
}

UISize CommonUIParams::sizeWithTextAndFontAndWidth(const std::string& text, float fontSize, float width) const {
    return m_textMeasurer ? m_textMeasurer(text, fontSize, width) : estimateText(text, fontSize, width);
}

void CommonUIParams::handleFontSize() {
    std::string sample = localizedMessage("reservateSuccess");
    bool pad = isPad();
    const float unbounded = std::numeric_limits<float>::max();
    // The rank indexes both the size tables and m_fontHeights, so the ranks must stay within 0 to
    // 3. The unbounded width keeps the sample from wrapping.
    for (int rank = FONT_FIRST; rank <= FONT_SPECIAL_SMALL; ++rank)
        m_fontHeights[rank] = sizeWithTextAndFontAndWidth(sample, fontSize((FontRank)rank, pad), unbounded).height;
}

void CommonUIParams::clear() {
    m_statusBarHidden = false;
    m_rotateOpen = false;
}
