// The language of the user-visible texts and their lookup. At launch
// chooseLanguage picks "zh-cn", "zh-tw" or "en" from the user's preferred
// language and loads the bundle resource lang.<code>.json: an object with
// the groups "label" (short texts) and "message" (sentences), each mapping
// a key to its text. Texts are found at the key paths "label.<key>" and
// "message.<key>". A missing file or key gives no text, which screens show
// as empty.
//
// Main thread only. The language is chosen once; texts are read-only after.
#ifndef TAVIK_LANGUAGEMANAGER_H
#define TAVIK_LANGUAGEMANAGER_H

#include <json/value.h>

#include <string>

class LanguageManager {
public:
    // Language files larger than this are not read.
    static const size_t kMaxFileBytes = 1 << 20;

    static LanguageManager& sharedInstance();

    // Picks the language from the first entry of the stored
    // "AppleLanguages" list and loads its file.
    void chooseLanguage();
    // The same from a given first entry (empty when there is none).
    void chooseLanguageFor(const std::string& preferred);
    // "zh-Hant" and "zh-HK" give "zh-tw", "zh-Hans" gives "zh-cn", anything
    // else (regional forms included) gives "en".
    static std::string languageCodeFor(const std::string& preferred);
    // The path of the resource lang.<code>.json, or empty.
    static std::string getPathByKey(const std::string& code);

    // The text at a key path ("message.connectError"). False, with `out`
    // emptied, when the file, the key or a text value is missing.
    bool textAtKeyPath(const std::string& keyPath, std::string* out) const;

    const std::string& currentLanguageDes() const { return m_currentLanguageDes; }
    // The parsed file; null when it was missing or unreadable.
    const Json::Value& appLang() const { return m_appLang; }

private:
    LanguageManager() {}

    std::string m_currentLanguageDes;
    Json::Value m_appLang;
};

// The texts at "label.<key>" and "message.<key>"; empty when missing.
std::string localizedLabel(const std::string& key);
std::string localizedMessage(const std::string& key);

#endif
