/*
 * Converts between JSON text and values, accepting just objects and arrays at the top level, and
 * turns single server fields into text of bounded length.
 */
#include "jsonutil.h"

#include "jsontext.h"
#include "systemlog.h"

bool JSONUtil::JSONStringWithJSONObject(const Json::Value& object, std::string* out) {
    out->clear();
    if (!object.isObject() && !object.isArray()) return false;
    return JsonText::write(object, true, out);
}

bool JSONUtil::JSONObjectWithJSONData(const std::string& data, Json::Value* out, std::string* error) {
    *out = Json::Value();
    // Parsed into a local value, so a failure leaves `out` null and not half filled.
    Json::Value value;
    if (!JsonText::parse(data, &value, error)) return false;
    if (!value.isObject() && !value.isArray()) {
        APPLOG("An error happened while deserializing the JSON data.");
        return false;
    }
    *out = std::move(value);
    return true;
}

std::string JSONUtil::cutText(const std::string& text, size_t maxChars) {
    size_t chars = 0;
    // With maxChars 2, "aéb" is cut at the start of "b", so three bytes remain.
    for (size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a continuation byte.
        if (((unsigned char)text[i] & 0xC0) != 0x80 && chars++ == maxChars) return text.substr(0, i);
    }
    return text;
}

bool JSONUtil::readServerText(const Json::Value& value, std::string* out) {
    if (value.isString()) {
        *out = cutText(value.asString());
        return true;
    }
    if (value.isBool()) return false;
    // A real with a whole value passes too: 5.0 gives "5", while 5.5 ends in false.
    if (value.isInt64()) {
        *out = std::to_string(value.asInt64());
        return true;
    }
    if (value.isUInt64()) {
        *out = std::to_string(value.asUInt64());
        return true;
    }
    return false;
}
