/*
 * Keeps settings in two JSON objects: stored values, which are read from and written to the file,
 * and registered ones, which stay in memory. Lookups try the stored object first and fall back to
 * the registered one. Setters change the stored object and raise m_dirty; synchronize writes only
 * while that flag is up, and load lowers it.
 */
#include "userdefaults.h"

#include <json/writer.h>

#include "atomicfile.h"
#include "deviceinfo.h"
#include "jsontext.h"
#include "systemlog.h"

namespace {

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Fills out only on success; broken text or a non-object such as [1,2] leaves the caller's value
// as it was.
bool parseObject(const std::string& text, Json::Value* out) {
    Json::Value value;
    if (!JsonText::parse(text, &value) || !value.isObject()) return false;
    *out = value;
    return true;
}

}  // namespace

UserDefaults::UserDefaults(const std::string& path)
    : m_path(path), m_values(Json::objectValue), m_registered(Json::objectValue), m_dirty(false) {}

std::string UserDefaults::standardPath() {
    std::string home = AtomicFile::configHome();
    if (home.empty()) return std::string();
    return home + "/tavik/defaults.json";
}

// The instance is created once and not deleted, so references to it hold until the process ends.
// Registering the languages does not put them in the file, since synchronize writes m_values
// alone.
UserDefaults& UserDefaults::standard() {
    static UserDefaults* defaults = nullptr;
    if (defaults == nullptr) {
        defaults = new UserDefaults(standardPath());
        defaults->load();
        Json::Value registered(Json::objectValue);
        Json::Value languages(Json::arrayValue);
        for (const std::string& tag : DeviceInfo::preferredLanguages()) languages.append(tag);
        registered["AppleLanguages"] = languages;
        defaults->registerDefaults(registered);
    }
    return *defaults;
}

// Values in memory and the flag are dropped before reading, so unsaved changes are lost even when
// the file is missing.
bool UserDefaults::load() {
    m_values = Json::Value(Json::objectValue);
    m_dirty = false;
    if (m_path.empty()) return true;
    std::string text;
    switch (AtomicFile::read(m_path, kMaxFileBytes, &text)) {
    case AtomicFile::READ_MISSING:
        return true;
    case AtomicFile::READ_TOO_BIG:
        APPLOG("%s is larger than %zu bytes; starting empty", m_path.c_str(), (size_t)kMaxFileBytes);
        return false;
    case AtomicFile::READ_ERROR:
        APPLOG("cannot read %s; starting empty", m_path.c_str());
        return false;
    case AtomicFile::READ_OK:
        break;
    }
    if (!parseObject(text, &m_values)) {
        m_values = Json::Value(Json::objectValue);
        APPLOG("%s is not a JSON object; starting empty", m_path.c_str());
        return false;
    }
    return true;
}

bool UserDefaults::synchronize() {
    if (!m_dirty || m_path.empty()) return true;
    if (!AtomicFile::makeDir(folderOf(m_path), 0700)) return false;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    std::string text = Json::writeString(builder, m_values) + "\n";
    if (!AtomicFile::write(m_path, text, 0600)) return false;
    // Lowered only after a successful write: when the folder or the file fails, the flag stays up
    // and the next synchronize tries again.
    m_dirty = false;
    return true;
}

Json::Value UserDefaults::objectForKey(const std::string& key) const {
    if (m_values.isMember(key)) return m_values[key];
    if (m_registered.isMember(key)) return m_registered[key];
    return Json::Value();
}

// A stored false hides a registered true. A fraction such as 0.5 is no integer, reaches the double
// test and gives true; strings, arrays and objects give false.
bool UserDefaults::boolForKey(const std::string& key) const {
    Json::Value v = objectForKey(key);
    if (v.isBool()) return v.asBool();
    if (v.isInt64()) return v.asInt64() != 0;
    if (v.isUInt64()) return v.asUInt64() != 0;
    if (v.isDouble()) return v.asDouble() != 0.0;
    return false;
}

bool UserDefaults::hasKey(const std::string& key) const {
    return m_values.isMember(key) || m_registered.isMember(key);
}

void UserDefaults::setObject(const std::string& key, const Json::Value& value) {
    // Null means removal, so later lookups fall back to the registered value.
    if (value.isNull()) {
        removeObject(key);
        return;
    }
    m_values[key] = value;
    m_dirty = true;
}

void UserDefaults::setBool(const std::string& key, bool value) {
    setObject(key, Json::Value(value));
}

bool UserDefaults::setObjectAndSynchronize(const std::string& key, const Json::Value& value) {
    // Tells an absent key from a held one, so that undoing a failed write removes the key instead
    // of storing null.
    bool had = m_values.isMember(key);
    Json::Value before = had ? m_values[key] : Json::Value();
    setObject(key, value);
    if (synchronize()) return true;
    if (had)
        m_values[key] = before;
    else
        m_values.removeMember(key);
    return false;
}

void UserDefaults::removeObject(const std::string& key) {
    if (!m_values.isMember(key)) return;
    m_values.removeMember(key);
    m_dirty = true;
}

void UserDefaults::registerDefaults(const Json::Value& values) {
    if (!values.isObject()) return;
    for (const std::string& key : values.getMemberNames()) m_registered[key] = values[key];
}
