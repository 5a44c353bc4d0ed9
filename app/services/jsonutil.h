// JSON text in and out for API requests and replies.
// Any thread; no shared state.
#ifndef TAVIK_JSONUTIL_H
#define TAVIK_JSONUTIL_H

#include <json/value.h>

#include <string>

class JSONUtil {
public:
    // Pretty-printed JSON of `object`. False when the top level is not an
    // object or an array, or a number is not finite.
    static bool JSONStringWithJSONObject(const Json::Value& object, std::string* out);
    // Parses `data`; true only when the top level is an object or an
    // array. A parse error returns false (with the reader's reason in
    // `error` when given); valid JSON of another kind returns false and
    // logs the deserializing error.
    static bool JSONObjectWithJSONData(const std::string& data, Json::Value* out,
                                       std::string* error = nullptr);

    // Texts from a server are shown in one or two lines at most: longer
    // ones are cut to this many characters before anything lays them out.
    static constexpr size_t kMaxServerTextChars = 256;
    // `text` cut after `maxChars` UTF-8 characters (never inside one).
    static std::string cutText(const std::string& text, size_t maxChars = kMaxServerTextChars);
    // The value as the screens read a text field: a text (cut as above),
    // an integer as its decimal digits; false for anything else.
    static bool readServerText(const Json::Value& value, std::string* out);
};

#endif
