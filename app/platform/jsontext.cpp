/*
 * Turns JSON text into jsoncpp values and back, settling beforehand what jsoncpp would throw on or
 * mangle. parse first scans the raw bytes twice, once for nesting depth and once for unpaired
 * surrogate escapes, and hands jsoncpp either the caller's bytes or a patched copy. The result is
 * built in a local value and moved to the caller after success, so a failed parse leaves the
 * caller's value as it was. write walks the value before it serializes, and sets its output after
 * that walk has passed.
 */
#include "jsontext.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cmath>
#include <exception>
#include <memory>

namespace {

// The root is depth 0 and each container adds one, so a number inside 256 nested arrays sits at
// depth 256 and still passes. Reals are checked because JSON has no notation for NaN or infinity.
bool writable(const Json::Value& value, int depth) {
    if (depth > JsonText::kMaxDepth) return false;
    switch (value.type()) {
    case Json::realValue:
        return std::isfinite(value.asDouble());
    case Json::arrayValue:
    case Json::objectValue:
        for (Json::Value::const_iterator it = value.begin(); it != value.end(); ++it)
            if (!writable(*it, depth + 1)) return false;
        return true;
    default:
        return true;
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape starting at `p`; -1 when there is none.
long escapedUnit(const char* p, const char* end) {
    // The length test comes first, so none of the six characters is read past `end`.
    if (end - p < 6 || p[0] != '\\' || p[1] != 'u') return -1;
    long unit = 0;
    for (int i = 2; i < 6; ++i) {
        int digit = hexValue(p[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

// jsoncpp's report ("* Line 1, Column 9\n  Missing ...\n") on one line
// ("Line 1, Column 9: Missing ..."), cut to a length a log line takes.
std::string oneLine(const std::string& report) {
    std::string out;
    size_t start = 0;
    while (start < report.size()) {
        size_t stop = report.find('\n', start);
        if (stop == std::string::npos) stop = report.size();
        std::string line = report.substr(start, stop - start);
        start = stop + 1;
        size_t b = line.find_first_not_of(" \t");
        if (b == std::string::npos) continue;
        line = line.substr(b);
        // Without its "* " the first line begins with "Line ", which the separator choice below
        // looks for.
        if (line.compare(0, 2, "* ") == 0) line = line.substr(2);
        // The position is joined to its message with ": " and what follows with "; ", since by
        // then `out` holds a ": ".
        if (!out.empty())
            out += out.compare(0, 5, "Line ") == 0 && out.find(": ") == std::string::npos ? ": " : "; ";
        out += line;
    }
    if (out.size() > 300) out.resize(300);
    return out.empty() ? std::string("not JSON") : out;
}

}  // namespace

std::vector<size_t> JsonText::loneSurrogates(const char* begin, const char* end) {
    std::vector<size_t> found;
    bool inString = false;
    for (const char* p = begin; p < end; ++p) {
        if (!inString) {
            inString = *p == '"';
            continue;
        }
        if (*p == '"') {
            inString = false;
            continue;
        }
        if (*p != '\\') continue;
        long unit = escapedUnit(p, end);
        if (unit < 0xD800 || unit > 0xDFFF) {
            ++p;  // the escaped character, whatever it is
            continue;
        }
        long next = unit <= 0xDBFF ? escapedUnit(p + 6, end) : -1;
        if (next >= 0xDC00 && next <= 0xDFFF) {
            p += 11;  // a pair: both escapes
            continue;
        }
        found.push_back((size_t)(p - begin));
        p += 5;
    }
    return found;
}

int JsonText::nestingDepth(const char* begin, const char* end, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    for (const char* p = begin; p < end; ++p) {
        char c = *p;
        if (inString) {
            if (c == '\\') {
                if (p + 1 < end) ++p;  // skips the escaped character
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            // Stops at limit + 1, which is enough for the caller to see the limit exceeded.
            if (deepest > limit) return deepest;
        } else if (c == ']' || c == '}') {
            // A stray closing bracket must not push the count below zero and hide later nesting.
            if (depth > 0) --depth;
        }
    }
    return deepest;
}

bool JsonText::parse(const char* begin, const char* end, Json::Value* out, std::string* error) {
    if (nestingDepth(begin, end, kMaxDepth) > kMaxDepth) {
        if (error) *error = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
        return false;
    }
    // Same length: "\uD800" becomes "\uFFFD", every other byte stays.
    std::vector<size_t> lone = loneSurrogates(begin, end);
    // Declared outside the block because `begin` and `end` may point into it until the reader is
    // done.
    std::string repaired;
    if (!lone.empty()) {
        repaired.assign(begin, end);
        // Four characters replace four, so the remaining offsets stay valid and the columns in
        // error messages still fit the caller's text.
        for (size_t at : lone) repaired.replace(at + 2, 4, "FFFD");
        begin = repaired.data();
        end = begin + repaired.size();
    }
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    // Room above the check made earlier, so that kMaxDepth is the limit that decides and not
    // jsoncpp's.
    builder["stackLimit"] = kMaxDepth + 8;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value value;
    try {
        if (!reader->parse(begin, end, &value, &errors)) {
            if (error) *error = oneLine(errors);
            return false;
        }
    } catch (const std::exception& e) {
        if (error) *error = oneLine(e.what());
        return false;  // a limit jsoncpp enforces by throwing
    }
    *out = std::move(value);
    return true;
}

bool JsonText::write(const Json::Value& value, bool pretty, std::string* out) {
    if (!writable(value, 0)) return false;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = pretty ? "  " : "";
    builder["emitUTF8"] = true;
    *out = Json::writeString(builder, value);
    return true;
}
