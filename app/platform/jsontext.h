// JSON text in and out for every reader of files and replies. jsoncpp
// reports some malformed input (nesting past its stack limit) by throwing;
// these functions never throw: they refuse nesting deeper than kMaxDepth
// before parsing and turn any error into a false result.
//
// A \u escape of a UTF-16 surrogate that has no partner (a high one not
// followed by a low one, a low one alone) is read as U+FFFD: jsoncpp
// refuses the first kind (the whole text fails) and turns the second into
// bytes that are not UTF-8. The rest of the text is read as it is.
//
// Any thread; no shared state.
#ifndef TAVIK_JSONTEXT_H
#define TAVIK_JSONTEXT_H

#include <json/value.h>

#include <string>
#include <vector>

class JsonText {
public:
    static const int kMaxDepth = 256;

    // Parses one JSON value (any top level; no comments). False on a
    // syntax error, trailing garbage or nesting deeper than kMaxDepth;
    // `error`, when given, then says what and where (one line).
    static bool parse(const char* begin, const char* end, Json::Value* out, std::string* error = nullptr);
    static bool parse(const std::string& text, Json::Value* out, std::string* error = nullptr) {
        return parse(text.data(), text.data() + text.size(), out, error);
    }
    // Writes `value`, pretty-printed with two-space indentation when
    // `pretty`, else on one line. False for a value that JSON cannot carry
    // (a number that is not finite), or nesting deeper than kMaxDepth.
    static bool write(const Json::Value& value, bool pretty, std::string* out);
    // The deepest nesting of arrays and objects in `text`, counted outside
    // strings; stops counting past `limit`.
    static int nestingDepth(const char* begin, const char* end, int limit);
    // Offsets of the \u escapes (their backslash) of unpaired surrogates
    // inside strings, in text order.
    static std::vector<size_t> loneSurrogates(const char* begin, const char* end);
};

#endif
