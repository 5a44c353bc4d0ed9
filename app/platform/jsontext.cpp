#include "jsontext.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cmath>
#include <exception>
#include <memory>

namespace {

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

}  // namespace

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
            if (deepest > limit) return deepest;
        } else if (c == ']' || c == '}') {
            if (depth > 0) --depth;
        }
    }
    return deepest;
}

bool JsonText::parse(const char* begin, const char* end, Json::Value* out) {
    if (nestingDepth(begin, end, kMaxDepth) > kMaxDepth) return false;
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = false;
    builder["failIfExtra"] = true;
    builder["rejectDupKeys"] = false;
    builder["stackLimit"] = kMaxDepth + 8;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    Json::Value value;
    try {
        if (!reader->parse(begin, end, &value, &errors)) return false;
    } catch (const std::exception&) {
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
