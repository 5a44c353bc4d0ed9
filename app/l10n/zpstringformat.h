// Fills the numbered placeholders "{0}", "{1}", ... of a localised text.
// Any thread; no state.
#ifndef TAVIK_ZPSTRINGFORMAT_H
#define TAVIK_ZPSTRINGFORMAT_H

#include <string>
#include <vector>

class ZPStringFormat {
public:
    // For i = 0, 1, ... in turn, every "{i}" of the current text becomes
    // argument i; a "{i}" past the last argument is left untouched. The
    // text an argument brings in is not searched again for "{i}", so an
    // argument holding its own placeholder cannot loop; a later
    // placeholder inside an earlier argument is filled, as the pass over
    // the whole text finds it.
    static std::string formatStringWithArgs(const std::string& format, const std::vector<std::string>& args);
};

#endif
