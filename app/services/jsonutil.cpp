#include "jsonutil.h"

#include "jsontext.h"
#include "systemlog.h"

bool JSONUtil::JSONStringWithJSONObject(const Json::Value& object, std::string* out) {
    out->clear();
    if (!object.isObject() && !object.isArray()) return false;
    return JsonText::write(object, true, out);
}

bool JSONUtil::JSONObjectWithJSONData(const std::string& data, Json::Value* out) {
    *out = Json::Value();
    Json::Value value;
    if (!JsonText::parse(data, &value)) return false;
    if (!value.isObject() && !value.isArray()) {
        APPLOG("An error happened while deserializing the JSON data.");
        return false;
    }
    *out = std::move(value);
    return true;
}
