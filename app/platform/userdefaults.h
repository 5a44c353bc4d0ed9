// The application's stored settings: a JSON object of keys and values kept
// in $XDG_CONFIG_HOME/tavik/defaults.json (mode 0600, folder 0700). Values
// set here are kept in memory and reach the file at synchronize(), which
// writes it whole and atomically. A key that was never set answers from the
// registered defaults; the platform registers "AppleLanguages" (the user's
// preferred languages, from the locale) there.
//
// Main thread only.
#ifndef TAVIK_USERDEFAULTS_H
#define TAVIK_USERDEFAULTS_H

#include <json/value.h>

#include <string>

class UserDefaults {
public:
    // Stored files larger than this are not read (and start empty).
    static const size_t kMaxFileBytes = 1 << 20;

    // The process-wide defaults at the standard path, loaded on first use.
    static UserDefaults& standard();

    // Defaults kept at `path`; nothing is read until load().
    explicit UserDefaults(const std::string& path);

    // Reads the file. A missing file is an empty store (true); an
    // unreadable, oversized or malformed one is logged and also gives an
    // empty store (false), which the next synchronize replaces.
    bool load();
    // Writes the store when it changed since the last load or write.
    bool synchronize();

    // The stored value, else the registered one, else null.
    Json::Value objectForKey(const std::string& key) const;
    // A stored or registered bool (numbers count as non-zero); false else.
    bool boolForKey(const std::string& key) const;
    bool hasKey(const std::string& key) const;
    void setObject(const std::string& key, const Json::Value& value);
    void setBool(const std::string& key, bool value);
    // Sets the value and writes the store at once. When the write fails
    // (a full disk, a folder in the file's place) the key goes back to
    // what it held before, so what is kept in memory is what the file
    // holds for it, and the answer is false.
    bool setObjectAndSynchronize(const std::string& key, const Json::Value& value);
    void removeObject(const std::string& key);
    // Keys of `values` (an object) answer when nothing is stored for them.
    void registerDefaults(const Json::Value& values);

    const std::string& path() const { return m_path; }
    // The standard path: <config home>/tavik/defaults.json, or empty when
    // the home folder is unknown (the store then lives in memory only).
    static std::string standardPath();

private:
    std::string m_path;
    Json::Value m_values;
    Json::Value m_registered;
    bool m_dirty;
};

#endif
