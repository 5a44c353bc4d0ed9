/*
 * Delivers named notifications to registered handlers. addObserver appends shared entries, and
 * post walks a copy of that list, so handlers can register and unregister during a post. Removal
 * both erases an entry and flags it, and the flag is what a running post sees.
 */
#include "notificationcenter.h"

const char* const kAppDidFinishLaunching = "AppDidFinishLaunching";
const char* const kAppDidBecomeActive = "AppDidBecomeActive";
const char* const kAppWillResignActive = "AppWillResignActive";
const char* const kAppDidEnterBackground = "AppDidEnterBackground";
const char* const kAppWillEnterForeground = "AppWillEnterForeground";
const char* const kAppWillTerminate = "AppWillTerminate";

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

void NotificationCenter::addObserver(const void* observer, const std::string& name, const void* object,
                                     Handler handler) {
    std::shared_ptr<Entry> entry = std::make_shared<Entry>();
    entry->observer = observer;
    entry->name = name;
    entry->object = object;
    entry->handler = std::move(handler);
    entry->removed = false;
    m_entries.push_back(entry);
}

void NotificationCenter::removeWhere(const void* observer, const std::string* name) {
    for (size_t i = 0; i < m_entries.size();) {
        Entry& e = *m_entries[i];
        if (e.observer == observer && (name == nullptr || e.name == *name)) {
            // Set before erasing, because a post under way may still hold this entry in its
            // snapshot.
            e.removed = true;
            // The next entry slides into slot `i`, so the index stays.
            m_entries.erase(m_entries.begin() + i);
        } else {
            ++i;
        }
    }
}

void NotificationCenter::removeObserver(const void* observer) {
    removeWhere(observer, nullptr);
}

void NotificationCenter::removeObserver(const void* observer, const std::string& name) {
    removeWhere(observer, &name);
}

void NotificationCenter::post(const std::string& name, const void* object, const Json::Value& userInfo) {
    Notification note;
    note.name = name;
    note.object = object;
    note.userInfo = userInfo;
    // A snapshot: handlers may change the registrations while we walk.
    std::vector<std::shared_ptr<Entry>> snapshot = m_entries;
    for (const std::shared_ptr<Entry>& e : snapshot) {
        // Entries added during this post are not in the snapshot and wait for the next one.
        if (e->removed || e->name != name) continue;
        if (e->object != nullptr && e->object != object) continue;
        // The snapshot's shared pointer keeps the handler alive even if it removes its own
        // registration.
        e->handler(note);
    }
}
