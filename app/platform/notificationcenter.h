// Named notifications within the process: observers register a handler for
// a name (optionally for one sender object), posters send a name, a sender
// and a JSON user-info value. The life-cycle signals of the application
// have the names below.
//
// Main thread only; another thread posts by posting a task to the main run
// loop. Handlers run synchronously inside post(), in the order they were
// added; a handler may add or remove observers (a removed observer is not
// called again, even within the same post).
#ifndef TAVIK_NOTIFICATIONCENTER_H
#define TAVIK_NOTIFICATIONCENTER_H

#include <json/value.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Application life-cycle signals.
extern const char* const kAppDidFinishLaunching;
extern const char* const kAppDidBecomeActive;
extern const char* const kAppWillResignActive;
extern const char* const kAppDidEnterBackground;
extern const char* const kAppWillEnterForeground;
extern const char* const kAppWillTerminate;

struct Notification {
    std::string name;
    const void* object;  // the sender, or null
    Json::Value userInfo;
};

class NotificationCenter {
public:
    typedef std::function<void(const Notification&)> Handler;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    // `observer` identifies the registration for removal (not called, not
    // owned). A non-null `object` restricts it to that sender's posts.
    void addObserver(const void* observer, const std::string& name, const void* object, Handler handler);
    // Removes every registration of `observer`, or those for one name.
    void removeObserver(const void* observer);
    void removeObserver(const void* observer, const std::string& name);
    void post(const std::string& name, const void* object = nullptr, const Json::Value& userInfo = Json::Value());
    size_t observerCount() const { return m_entries.size(); }

private:
    struct Entry {
        const void* observer;
        std::string name;
        const void* object;
        Handler handler;
        bool removed;
    };
    void removeWhere(const void* observer, const std::string* name);

    std::vector<std::shared_ptr<Entry>> m_entries;
};

#endif
