#include "font.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>

#include "canvas.h"
#include "iconfont.h"
#include "image.h"
#include "systemlog.h"

namespace {

const char* const kEllipsis = "\xE2\x80\xA6";

// One face as files: a regular one and, when there is one, a bold one
// (else SDL_ttf emboldens the regular). An empty path: no such face.
struct FaceFile {
    std::string path;
    std::string boldPath;
};

// The faces text is drawn from.
enum class Face {
    Text,           // all text
    LatinEllipsis,  // U+2026 in Latin text, where the text face centres it
};

struct SystemFaces {
    FaceFile text;
    FaceFile latinEllipsis;
};

bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const SystemFaces& systemFaces() {
    static SystemFaces faces = [] {
        FaceFile dejavu;
        if (fileExists("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")) {
            dejavu.path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
            if (fileExists("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"))
                dejavu.boldPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
        }
        SystemFaces f;
        const char* wqy[] = {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc",
                             "/usr/share/fonts/wqy-microhei/wqy-microhei.ttc"};
        for (const char* p : wqy)
            if (fileExists(p)) {
                // WenQuanYi centres the ellipsis on the line, as Chinese
                // typesetting does; Latin text takes DejaVu's, on the baseline.
                f.text.path = p;
                f.latinEllipsis = dejavu;
                return f;
            }
        f.text = dejavu;
        if (f.text.path.empty()) APPLOG("no system font found: text is not drawn");
        return f;
    }();
    return faces;
}

// Open TrueType fonts by pixel size, in quarter pixels.
class FontCache {
public:
    // Null when the face is missing or did not open. Fonts stay open for
    // good, so a font's address names it (the glyph cache keys by it).
    TTF_Font* get(Face which, bool bold, float pixelSize) {
        if (!init()) return nullptr;
        int quarter = std::max(4, (int)std::lround(pixelSize * 4));
        int key = (quarter * 2 + (bold ? 1 : 0)) * 2 + (which == Face::LatinEllipsis ? 1 : 0);
        auto it = m_fonts.find(key);
        if (it != m_fonts.end()) return it->second;
        const FaceFile& face = which == Face::Text ? systemFaces().text : systemFaces().latinEllipsis;
        TTF_Font* font = nullptr;
        if (!face.path.empty()) {
            bool embolden = bold && face.boldPath.empty();
            const std::string& path = bold && !embolden ? face.boldPath : face.path;
            // 18 dpi: a point size of 4 x the pixel size gives that many pixels.
            font = TTF_OpenFontIndexDPI(path.c_str(), quarter, 0, 18, 18);
            if (font) {
                TTF_SetFontKerning(font, 1);
                TTF_SetFontHinting(font, TTF_HINTING_LIGHT);
                if (embolden) TTF_SetFontStyle(font, TTF_STYLE_BOLD);
            } else {
                APPLOG("font %s not opened: %s", path.c_str(), TTF_GetError());
            }
        }
        m_fonts[key] = font;
        return font;
    }

private:
    bool init() {
        if (m_initDone) return m_initOk;
        m_initDone = true;
        m_initOk = TTF_WasInit() || TTF_Init() == 0;
        if (!m_initOk) APPLOG("text layer not started: %s", TTF_GetError());
        return m_initOk;
    }

    std::map<int, TTF_Font*> m_fonts;  // by quarter pixels, bold and face
    bool m_initDone = false;
    bool m_initOk = false;
};

FontCache& fontCache() {
    static FontCache* cache = new FontCache();
    return *cache;
}

// Rendered runs of text (white on transparent) by font and text, dropped
// all at once when full.
class GlyphCache {
public:
    Image get(TTF_Font* font, const std::string& text) {
        std::string key = std::to_string((uintptr_t)font) + '\x01' + text;
        auto it = m_lines.find(key);
        if (it != m_lines.end()) return it->second;
        if (m_lines.size() >= 1024) m_lines.clear();
        SDL_Color white = {255, 255, 255, 255};
        SDL_Surface* s = TTF_RenderUTF8_Blended(font, text.c_str(), white);
        Image image = Image::fromSurface(s, 1);
        m_lines[key] = image;
        return image;
    }

private:
    std::map<std::string, Image> m_lines;
};

GlyphCache& glyphCache() {
    static GlyphCache* cache = new GlyphCache();
    return *cache;
}

// A piece of a line drawn from one face.
struct Run {
    std::string text;
    TTF_Font* font;
};

// Splits a line where its face changes, at the pixel size: an U+2026 is
// drawn from the Latin ellipsis face unless the nearest character beside
// it that is not a space or ellipsis (the one before it, else the first
// one after) is CJK. Measuring and drawing both go through here, so widths
// are those of what is drawn. Without that face (or with no ellipsis in
// the line) the line is one run of the text face.
std::vector<Run> splitRuns(const std::string& text, const Font& font, float pixelSize) {
    TTF_Font* face = fontCache().get(Face::Text, font.isBold(), pixelSize);
    if (text.find(kEllipsis) == std::string::npos) return {{text, face}};
    TTF_Font* latin = fontCache().get(Face::LatinEllipsis, font.isBold(), pixelSize);
    if (!latin) return {{text, face}};
    std::vector<std::string> chars = splitUtf8(text);
    bool cjk = false;  // the character before, else the first one
    for (const std::string& ch : chars)
        if (ch != " " && ch != kEllipsis) {
            cjk = isCjkCodepoint(decodeUtf8(ch));
            break;
        }
    std::vector<Run> runs;
    for (const std::string& ch : chars) {
        TTF_Font* f = face;
        if (ch == kEllipsis)
            f = cjk ? face : latin;
        else if (ch != " ")
            cjk = isCjkCodepoint(decodeUtf8(ch));
        if (runs.empty() || runs.back().font != f) runs.push_back({"", f});
        runs.back().text += ch;
    }
    return runs;
}

std::string trimRight(const std::string& s) {
    size_t end = s.size();
    while (end > 0 && s[end - 1] == ' ') --end;
    return s.substr(0, end);
}

std::string join(const std::vector<std::string>& chars, size_t from, size_t to) {
    std::string out;
    for (size_t i = from; i < to && i < chars.size(); ++i) out += chars[i];
    return out;
}

// The largest k in [0, n] for which `fits(k)` holds, taking it to hold up
// to some k and not past it (fits(0) is assumed). Grows the probe 1, 2,
// 4, ... and then halves the gap, so a text is measured O(log k) times on
// pieces no longer than about twice what fits, however long the text.
template <class Fits>
size_t largestFitting(size_t n, Fits fits) {
    size_t lo = 0;  // fits
    size_t step = 1;
    while (lo < n) {
        size_t probe = step < n - lo ? lo + step : n;
        if (!fits(probe)) {
            // Between lo (fits) and probe (does not).
            size_t hi = probe - 1;
            while (lo < hi) {
                size_t mid = lo + (hi - lo + 1) / 2;
                if (fits(mid))
                    lo = mid;
                else
                    hi = mid - 1;
            }
            return lo;
        }
        lo = probe;
        step *= 2;
    }
    return lo;
}

// The longest shortening of `text` by `mode` that fits `width`.
std::string truncateToWidth(const std::string& text, const Font& font, float width, LineBreakMode mode) {
    if (textWidth(text, font) <= width) return text;
    std::vector<std::string> chars = splitUtf8(text);
    size_t n = chars.size();
    auto fits = [&](const std::string& s) { return textWidth(s, font) <= width; };
    if (mode == LineBreakMode::TruncateHead) {
        auto candidate = [&](size_t k) { return kEllipsis + join(chars, n - k, n); };
        size_t keep = largestFitting(n, [&](size_t k) { return fits(candidate(k)); });
        return candidate(keep);
    }
    if (mode == LineBreakMode::TruncateMiddle) {
        // Keep as many characters as fit, the head taking the odd one.
        auto candidate = [&](size_t k) {
            size_t head = (k + 1) / 2, tail = k / 2;
            return trimRight(join(chars, 0, head)) + kEllipsis + join(chars, n - tail, n);
        };
        size_t keep = largestFitting(n, [&](size_t k) { return fits(candidate(k)); });
        return candidate(keep);
    }
    if (mode == LineBreakMode::TruncateTail) {
        auto candidate = [&](size_t k) { return trimRight(join(chars, 0, k)) + kEllipsis; };
        size_t keep = largestFitting(n, [&](size_t k) { return fits(candidate(k)); });
        return candidate(keep);
    }
    return join(chars, 0, largestFitting(n, [&](size_t k) { return fits(join(chars, 0, k)); }));
}

// Breaks one paragraph into lines no wider than `width`. Past `maxLines`
// lines the rest of the paragraph is left unbroken in one more entry.
std::vector<std::string> breakParagraph(const std::string& para, const Font& font, float width, bool anyChar,
                                        size_t maxLines) {
    std::vector<std::string> lines;
    std::vector<std::string> chars = splitUtf8(para);
    // Tokens: a word with its trailing spaces, or one CJK character.
    std::vector<std::string> tokens;
    std::string cur;
    for (size_t i = 0; i < chars.size(); ++i) {
        const std::string& ch = chars[i];
        uint32_t cp = decodeUtf8(ch);
        bool breakable = anyChar || isCjkCodepoint(cp);
        if (ch == " ") {
            cur += ch;
            bool nextIsSpace = i + 1 < chars.size() && chars[i + 1] == " ";
            if (!nextIsSpace) {
                tokens.push_back(cur);
                cur.clear();
            }
        } else if (breakable) {
            if (!cur.empty()) tokens.push_back(cur);
            cur = ch;
            tokens.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    if (!cur.empty()) tokens.push_back(cur);
    std::string line;
    for (size_t t = 0; t < tokens.size(); ++t) {
        const std::string& token = tokens[t];
        if (lines.size() >= maxLines) {
            // Enough lines: the rest goes as it is.
            for (size_t r = t; r < tokens.size(); ++r) line += tokens[r];
            break;
        }
        if (!line.empty()) {
            std::string candidate = line + token;
            if (textWidth(trimRight(candidate), font) <= width) {
                line = candidate;
                continue;
            }
            lines.push_back(trimRight(line));
            if (lines.size() >= maxLines) {
                line.clear();
                for (size_t r = t; r < tokens.size(); ++r) line += tokens[r];
                break;
            }
        }
        line = token;
        // A token wider than the width breaks between its characters:
        // each line takes what fits, measured on pieces about its size.
        if (textWidth(trimRight(line), font) <= width) continue;
        std::vector<std::string> lc = splitUtf8(line);
        size_t from = 0;
        while (from < lc.size() && lines.size() < maxLines) {
            size_t rest = lc.size() - from;
            size_t keep = largestFitting(rest, [&](size_t k) {
                return k <= 1 || textWidth(trimRight(join(lc, from, from + k)), font) <= width;
            });
            if (keep >= rest) break;
            lines.push_back(join(lc, from, from + keep));
            from += keep;
        }
        line = join(lc, from, lc.size());
    }
    lines.push_back(trimRight(line));
    return lines;
}

}  // namespace

Font Font::systemFont(float size) {
    Font f;
    f.m_size = size;
    return f;
}

Font Font::boldSystemFont(float size) {
    Font f;
    f.m_size = size;
    f.m_bold = true;
    return f;
}

Font Font::named(const std::string& family, float size) {
    Font f;
    f.m_size = size;
    f.m_icon = family == "icomoon";
    return f;
}

std::string Font::systemFontPath() {
    return systemFaces().text.path;
}

float Font::lineHeight() const {
    if (m_icon) return std::ceil(m_size);
    TTF_Font* font = fontCache().get(Face::Text, m_bold, m_size);
    if (!font) return std::ceil(m_size * 1.2f);
    return TTF_FontLineSkip(font);
}

std::vector<std::string> splitUtf8(const std::string& text) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = (unsigned char)text[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        if (i + len > text.size()) len = 1;
        out.push_back(text.substr(i, len));
        i += len;
    }
    return out;
}

uint32_t decodeUtf8(const std::string& ch) {
    if (ch.empty()) return 0;
    unsigned char c = (unsigned char)ch[0];
    if (c < 0x80 || ch.size() == 1) return c;
    uint32_t cp = ch.size() == 2 ? (c & 0x1F) : ch.size() == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t i = 1; i < ch.size(); ++i) cp = (cp << 6) | ((unsigned char)ch[i] & 0x3F);
    return cp;
}

bool isCjkCodepoint(uint32_t cp) {
    return (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
           (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x2FFFF);
}

namespace {
std::atomic<uint64_t> g_measurements{0};
}

uint64_t textMeasurementCount() {
    return g_measurements.load();
}

float textWidth(const std::string& text, const Font& font) {
    if (text.empty()) return 0;
    g_measurements.fetch_add(1, std::memory_order_relaxed);
    if (font.isIconFont()) return splitUtf8(text).size() * font.pointSize();
    if (!fontCache().get(Face::Text, font.isBold(), font.pointSize()))
        return splitUtf8(text).size() * font.pointSize() * 0.6f;
    int total = 0;
    for (const Run& run : splitRuns(text, font, font.pointSize())) {
        int w = 0, h = 0;
        if (TTF_SizeUTF8(run.font, run.text.c_str(), &w, &h) != 0) return 0;
        total += w;
    }
    return (float)total;
}

TextLayout layoutText(const std::string& text, const Font& font, float maxWidth, int maxLines, LineBreakMode mode,
                      float maxHeight) {
    TextLayout layout;
    layout.lineHeight = font.lineHeight();
    if (text.empty()) return layout;
    if (maxWidth <= 0) maxWidth = kUnboundedText;
    int limit = maxLines > 0 ? maxLines : std::numeric_limits<int>::max();
    if (maxHeight < kUnboundedText && layout.lineHeight > 0) {
        int byHeight = std::max(1, (int)std::floor(maxHeight / layout.lineHeight + 0.001f));
        limit = std::min(limit, byHeight);
    }
    bool singleLineModes = mode == LineBreakMode::TruncateHead || mode == LineBreakMode::TruncateMiddle ||
                           mode == LineBreakMode::TruncateTail || mode == LineBreakMode::Clip;
    bool anyChar = mode == LineBreakMode::CharWrap;
    std::vector<std::string> all;
    size_t start = 0;
    while (true) {
        size_t nl = text.find('\n', start);
        std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (singleLineModes && limit == 1) {
            all.push_back(para);
        } else {
            // Lines past the limit are only needed as the rest of the last
            // visible one: they are not broken.
            size_t room = (size_t)limit > all.size() ? (size_t)limit - all.size() : 0;
            std::vector<std::string> lines = room > 0 ? breakParagraph(para, font, maxWidth, anyChar, room)
                                                      : std::vector<std::string>{para};
            all.insert(all.end(), lines.begin(), lines.end());
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    if ((int)all.size() > limit || (singleLineModes && limit == 1 && !all.empty() && textWidth(all[0], font) > maxWidth)) {
        layout.truncated = true;
        std::string rest;
        if ((int)all.size() > limit) {
            // The last visible line carries the rest of the text.
            for (size_t i = limit - 1; i < all.size(); ++i) {
                if (!rest.empty()) rest += ' ';
                rest += all[i];
            }
            all.resize(limit);
        } else {
            rest = all[limit - 1];
        }
        LineBreakMode lastMode = mode;
        if (mode == LineBreakMode::WordWrap || mode == LineBreakMode::CharWrap) lastMode = LineBreakMode::Clip;
        all[limit - 1] = truncateToWidth(rest, font, maxWidth, lastMode);
    }
    float widest = 0;
    for (const std::string& s : all) {
        TextLine line;
        line.text = s;
        line.width = textWidth(s, font);
        widest = std::max(widest, line.width);
        layout.lines.push_back(line);
    }
    layout.size = UISize(widest, layout.lineHeight * layout.lines.size());
    return layout;
}

UISize measureText(const std::string& text, const Font& font, float width) {
    TextLayout layout = layoutText(text, font, width, 0, LineBreakMode::WordWrap);
    return UISize(std::ceil(layout.size.width), std::ceil(layout.size.height));
}

void drawTextLayout(Canvas& canvas, const TextLayout& layout, const Font& font, const UIRect& rect,
                    const UIColor& color, TextAlignment alignment) {
    if (canvas.isClippedOut() || color.a <= 0) return;
    float scale = canvas.currentScale();
    float y = rect.y();
    for (const TextLine& line : layout.lines) {
        float x = rect.x();
        if (alignment == TextAlignment::Center) x += (rect.width() - line.width) / 2;
        if (alignment == TextAlignment::Right) x += rect.width() - line.width;
        if (font.isIconFont()) {
            float gx = x;
            for (const std::string& ch : splitUtf8(line.text)) {
                float s = font.pointSize();
                UIRect box(gx, y + (layout.lineHeight - s) / 2, s, s);
                drawIconGlyph(canvas, decodeUtf8(ch), box, color);
                gx += s;
            }
        } else if (!line.text.empty()) {
            float pixelSize = font.pointSize() * scale;
            TTF_Font* f = fontCache().get(Face::Text, font.isBold(), pixelSize);
            if (f) {
                // The text face's line box is centred on the line; every run
                // sits on its baseline and follows the one before. Rendered
                // runs are in pixels (as wide as measured, as high as their
                // font); they are placed in points.
                float baseline = y + (layout.lineHeight - TTF_FontHeight(f) / scale) / 2 + TTF_FontAscent(f) / scale;
                int advance = 0;
                for (const Run& run : splitRuns(line.text, font, pixelSize)) {
                    Image img = glyphCache().get(run.font, run.text);
                    int w = img.pixelWidth(), h = 0;
                    if (img.isNull()) {
                        // Not drawn; what follows keeps its measured place.
                        TTF_SizeUTF8(run.font, run.text.c_str(), &w, &h);
                    } else {
                        UIRect dest(x + advance / scale, baseline - TTF_FontAscent(run.font) / scale, w / scale,
                                    img.pixelHeight() / scale);
                        canvas.drawSurface(img.surface(), 0, 0, w, img.pixelHeight(), dest, 1, &color);
                    }
                    advance += w;
                }
            }
        }
        y += layout.lineHeight;
    }
}
