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
    // Parses `data` (any top level allowed by the parser). True only for
    // an object or an array; a parse error gives false, and another top
    // level gives false and logs "An error happened while deserializing
    // the JSON data.".
    static bool JSONObjectWithJSONData(const std::string& data, Json::Value* out);
};

#endif
