// Fonts and text: measuring, line breaking, truncation and drawing.
//
// The system font is a CJK-capable TrueType font (WenQuanYi Micro Hei when
// installed, else DejaVu Sans); the bold system font is the same face made
// bold by SDL_ttf. WenQuanYi centres the ellipsis (U+2026) on the line, as
// Chinese is set: one in Latin text (not after a CJK character) is drawn
// from DejaVu Sans instead, on the baseline, and measured as drawn.
//
// The icon font "icomoon" is our own set of drawn glyphs (iconfont.h):
// each private-use character is an em square of the font size.
//
// Measuring is done at the font's point size, independent of the window's
// pixel scale, so layouts are the same at every scale; drawing renders at
// the canvas's current scale.
//
// Line breaking: words break at spaces; CJK characters (and any character
// in CharWrap mode) may break anywhere; a word wider than the width breaks
// between characters. A paragraph ends at '\n'.
//
// Main thread only (the font and glyph caches are not locked).
#ifndef TAVIK_FONT_H
#define TAVIK_FONT_H

#include <stdint.h>

#include <limits>
#include <string>
#include <vector>

#include "geometry.h"

class Canvas;

class Font {
public:
    Font() {}
    static Font systemFont(float size);
    static Font boldSystemFont(float size);
    // "icomoon" is the icon font; any other family gives the system font.
    static Font named(const std::string& family, float size);

    float pointSize() const { return m_size; }
    bool isBold() const { return m_bold; }
    bool isIconFont() const { return m_icon; }
    // The height of one line (ascent + descent + leading), in points.
    float lineHeight() const;
    bool operator==(const Font& o) const { return m_size == o.m_size && m_bold == o.m_bold && m_icon == o.m_icon; }

    // The file behind the system font (empty when none was found).
    static std::string systemFontPath();

private:
    float m_size = 17;
    bool m_bold = false;
    bool m_icon = false;
};

enum class TextAlignment { Left, Center, Right };

enum class LineBreakMode {
    WordWrap,        // break between words, CJK between characters
    CharWrap,        // break between any characters
    Clip,            // cut the last line
    TruncateHead,    // "…end"
    TruncateTail,    // "start…"
    TruncateMiddle,  // "start…end"
};

struct TextLine {
    std::string text;
    float width = 0;
};

struct TextLayout {
    std::vector<TextLine> lines;
    float lineHeight = 0;
    // Widest line by the number of lines times the line height (0 x 0 for
    // empty text).
    UISize size;
    // True when text was cut or shortened to fit.
    bool truncated = false;
};

const float kUnboundedText = std::numeric_limits<float>::max();

// The width of one line of text (no breaking).
float textWidth(const std::string& text, const Font& font);
// How many times textWidth has measured a text so far (benches and tests:
// laying a text out costs a few measurements per line, however long it is).
uint64_t textMeasurementCount();

// Lays `text` out within `maxWidth`, at most `maxLines` lines (0: any) and
// lines that fit in `maxHeight` (at least one line). When text is left
// over, the last line is shortened by `mode` (word and character wrap and
// clip cut it; the truncating modes add "…").
TextLayout layoutText(const std::string& text, const Font& font, float maxWidth, int maxLines, LineBreakMode mode,
                      float maxHeight = kUnboundedText);

// The bounding size of `text` wrapped at `width`, with no line limit,
// widths and heights rounded up to whole points.
UISize measureText(const std::string& text, const Font& font, float width = kUnboundedText);

// Draws a layout inside `rect` (lines from the top, aligned horizontally).
void drawTextLayout(Canvas& canvas, const TextLayout& layout, const Font& font, const UIRect& rect,
                    const UIColor& color, TextAlignment alignment);

// Unicode helpers shared with the widgets.
std::vector<std::string> splitUtf8(const std::string& text);
uint32_t decodeUtf8(const std::string& ch);
bool isCjkCodepoint(uint32_t cp);

#endif
