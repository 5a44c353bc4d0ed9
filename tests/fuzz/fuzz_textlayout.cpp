// Text layout with hostile strings, as the screens lay out names from the
// server: any bytes (broken UTF-8, control characters, combining marks,
// long words, CJK, newlines) at any width, line limit and break mode,
// measured, laid out and drawn into a small canvas. The first four bytes
// pick the font size, width, line limit and mode; the rest is the text.
#include <SDL2/SDL.h>
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "canvas.h"
#include "font.h"
#include "fuzzinput.h"
#include "fuzzquiet.h"
#include "systemlog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    static SDL_Surface* surface = [] {
        SystemLog::setSink([](const std::string&) {});
        return SDL_CreateRGBSurfaceWithFormat(0, 320, 120, 32, SDL_PIXELFORMAT_ARGB8888);
    }();
    if (size > 8 * 1024) return 0;
    FuzzInput in{data, size};
    float fontSize = 6 + in.u8() % 40;
    float width = (float)(in.u8() % 64) * 8;  // 0: unbounded
    int lines = in.u8() % 5;                  // 0: any
    LineBreakMode mode = (LineBreakMode)(in.u8() % 6);
    const uint8_t* text = nullptr;
    size_t n = in.take(in.n, &text);
    std::string s(reinterpret_cast<const char*>(text), n);
    Font font = (fontSize > 40) ? Font::boldSystemFont(fontSize) : Font::systemFont(fontSize);
    TextLayout layout = layoutText(s, font, width, lines, mode);
    if (lines > 0 && layout.lines.size() > (size_t)lines) __builtin_trap();
    measureText(s, font, width > 0 ? width : kUnboundedText);
    if (surface != nullptr) {
        Canvas canvas(surface, 1);
        drawTextLayout(canvas, layout, font, UIRect(0, 0, 320, 120), UIColor::white(1, 1),
                       TextAlignment::Left);
    }
    return 0;
}
