/*
 * Maps the user's preferred language to one of three codes, loads that code's JSON file into
 * `m_appLang`, and answers text lookups by walking the parsed tree. chooseLanguageFor has to run
 * before the free functions at the end can return text, since until then the tree is null and
 * lookups fail.
 */
#include "languagemanager.h"

#include "atomicfile.h"
#include "bundle.h"
#include "jsontext.h"
#include "systemlog.h"
#include "userdefaults.h"

LanguageManager& LanguageManager::sharedInstance() {
    static LanguageManager* manager = new LanguageManager();
    return *manager;
}

std::string LanguageManager::languageCodeFor(const std::string& preferred) {
    if (preferred == "zh-Hant" || preferred == "zh-HK") return "zh-tw";
    if (preferred == "zh-Hans") return "zh-cn";
    return "en";
}

std::string LanguageManager::getPathByKey(const std::string& code) {
    return Bundle::main().pathForResource("lang." + code, "json");
}

void LanguageManager::chooseLanguage() {
    Json::Value languages = UserDefaults::standard().objectForKey("AppleLanguages");
    std::string first;
    if (languages.isArray() && !languages.empty() && languages[0].isString()) first = languages[0].asString();
    chooseLanguageFor(first);
}

void LanguageManager::chooseLanguageFor(const std::string& preferred) {
    m_currentLanguageDes = languageCodeFor(preferred);
    // Cleared before loading, so a failed load leaves no texts of an earlier language beside the
    // new code.
    m_appLang = Json::Value();
    std::string path = getPathByKey(m_currentLanguageDes);
    if (path.empty()) {
        APPLOG("no language file for %s", m_currentLanguageDes.c_str());
        return;
    }
    std::string text;
    Json::Value parsed;
    if (AtomicFile::read(path, kMaxFileBytes, &text) == AtomicFile::READ_OK && JsonText::parse(text, &parsed))
        m_appLang = parsed;
}

// Takes one dot-separated part per turn: "message.connectError" looks up "message", then
// "connectError" inside it. A dot within a key therefore means a deeper level.
bool LanguageManager::textAtKeyPath(const std::string& keyPath, std::string* out) const {
    out->clear();
    const Json::Value* node = &m_appLang;
    size_t pos = 0;
    for (;;) {
        size_t dot = keyPath.find('.', pos);
        std::string part = keyPath.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
        // Checked before find, which jsoncpp permits only on an object or null. This also covers a
        // path that goes on below a text.
        if (!node->isObject()) return false;
        node = node->find(part.data(), part.data() + part.size());
        if (node == nullptr) return false;
        if (dot == std::string::npos) break;
        pos = dot + 1;
    }
    if (!node->isString()) return false;
    *out = node->asString();
    return true;
}

std::string localizedLabel(const std::string& key) {
    std::string text;
    LanguageManager::sharedInstance().textAtKeyPath("label." + key, &text);
    return text;
}

std::string localizedMessage(const std::string& key) {
    std::string text;
    LanguageManager::sharedInstance().textAtKeyPath("message." + key, &text);
    return text;
}
