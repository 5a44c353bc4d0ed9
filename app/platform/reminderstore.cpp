#include "reminderstore.h"

#include <algorithm>

#include "atomicfile.h"
#include "clock.h"
#include "jsontext.h"
#include "runloop.h"
#include "systemlog.h"

const char* const ReminderStore::kDefaultSoundName = "default";

namespace {

const int kMaxTextBytes = 4096;

bool readText(const Json::Value& v, const char* key, std::string* out) {
    const Json::Value& t = v[key];
    if (t.isNull()) return true;
    if (!t.isString() || t.asString().size() > (size_t)kMaxTextBytes) return false;
    *out = t.asString();
    return true;
}

// One reminder from its stored form; false for anything malformed.
bool readReminder(const Json::Value& v, LocalNotification* n) {
    if (!v.isObject() || !v["fireDate"].isInt64()) return false;
    n->fireDateMs = v["fireDate"].asInt64();
    if (!readText(v, "timeZone", &n->timeZone) || !readText(v, "soundName", &n->soundName) ||
        !readText(v, "alertBody", &n->alertBody))
        return false;
    if (!v["badge"].isNull()) {
        if (!v["badge"].isInt()) return false;
        n->applicationIconBadgeNumber = v["badge"].asInt();
    }
    const Json::Value& info = v["userInfo"];
    if (!info.isNull() && !info.isObject()) return false;
    n->userInfo = info.isNull() ? Json::Value(Json::objectValue) : info;
    return true;
}

Json::Value storedForm(const LocalNotification& n) {
    Json::Value v(Json::objectValue);
    v["fireDate"] = Json::Int64(n.fireDateMs);
    v["timeZone"] = n.timeZone;
    v["soundName"] = n.soundName;
    v["alertBody"] = n.alertBody;
    v["badge"] = n.applicationIconBadgeNumber;
    v["userInfo"] = n.userInfo.isNull() ? Json::Value(Json::objectValue) : n.userInfo;
    return v;
}

// What the log says about a reminder: which programme of which channel,
// never anything else of its user information.
std::string describe(const LocalNotification& n) {
    const Json::Value& info = n.userInfo;
    std::string text;
    if (info.isObject()) {
        if (info["liveProgram_name"].isString()) text += info["liveProgram_name"].asString();
        if (info["EPG_name"].isString()) text += (text.empty() ? "" : " / ") + info["EPG_name"].asString();
        if (info["EPG_timeStr"].isString()) text += (text.empty() ? "" : " at ") + info["EPG_timeStr"].asString();
    }
    if (text.size() > 200) text.resize(200);
    return text.empty() ? std::string("(no programme)") : text;
}

bool earlier(const LocalNotification& a, const LocalNotification& b) {
    return a.fireDateMs < b.fireDateMs;
}

}  // namespace

bool LocalNotification::sameAs(const LocalNotification& other) const {
    Json::Value a = userInfo.isNull() ? Json::Value(Json::objectValue) : userInfo;
    Json::Value b = other.userInfo.isNull() ? Json::Value(Json::objectValue) : other.userInfo;
    return fireDateMs == other.fireDateMs && a == b;
}

std::string ReminderStore::standardPath() {
    std::string home = AtomicFile::dataHome();
    if (home.empty()) return std::string();
    return home + "/tavik/reminders.json";
}

ReminderStore& ReminderStore::shared() {
    static ReminderStore* store = nullptr;
    if (store == nullptr) {
        store = new ReminderStore(standardPath());
        store->load();
    }
    return *store;
}

ReminderStore::ReminderStore(const std::string& path) : ReminderStore(path, RunLoop::main()) {}

ReminderStore::ReminderStore(const std::string& path, RunLoop& loop)
    : m_path(path), m_loop(&loop), m_badge(0), m_delivering(false) {}

bool ReminderStore::load() {
    m_reminders.clear();
    bool ok = true;
    bool trimmed = false;
    if (!m_path.empty()) {
        std::string text;
        switch (AtomicFile::read(m_path, kMaxReadBytes, &text)) {
            case AtomicFile::READ_MISSING:
                break;
            case AtomicFile::READ_OK: {
                Json::Value root;
                if (!JsonText::parse(text, &root) || !root.isObject() || !root["reminders"].isArray()) {
                    APPLOG("the reminder file is damaged; starting without reminders");
                    ok = false;
                    break;
                }
                int skipped = 0;
                for (const Json::Value& v : root["reminders"]) {
                    LocalNotification n;
                    if (!readReminder(v, &n)) {
                        ++skipped;
                        continue;
                    }
                    m_reminders.push_back(n);
                }
                if (skipped > 0) APPLOG("skipped %d damaged reminders", skipped);
                trimmed = text.size() > kMaxFileBytes || m_reminders.size() > kMaxReminders;
                break;
            }
            default:
                APPLOG("cannot read the reminder file; starting without reminders");
                ok = false;
                break;
        }
    }
    std::stable_sort(m_reminders.begin(), m_reminders.end(), earlier);

    int64_t now = appClock().wallMs();
    std::vector<LocalNotification> kept;
    bool dropped = false;
    for (const LocalNotification& n : m_reminders) {
        if (n.fireDateMs <= now) {
            APPLOG("reminder for %s fell due while the application was closed; dropped", describe(n).c_str());
            dropped = true;
        } else {
            kept.push_back(n);
        }
    }
    // A file past the caps keeps the reminders that come due first, as
    // many as fit.
    if (kept.size() > kMaxReminders) kept.resize(kMaxReminders);
    if (fileText(kept).size() > kMaxFileBytes) {
        size_t lo = 0, hi = kept.size();
        while (lo < hi) {
            size_t mid = lo + (hi - lo + 1) / 2;
            std::vector<LocalNotification> head(kept.begin(), kept.begin() + mid);
            if (fileText(head).size() <= kMaxFileBytes)
                lo = mid;
            else
                hi = mid - 1;
        }
        kept.resize(lo);
    }
    if (trimmed) APPLOG("the reminder file was over its limits; kept the first %zu reminders", kept.size());
    // Dropped even when the file cannot be rewritten: the next start drops
    // them again.
    if (dropped || trimmed) save(kept);
    m_reminders.swap(kept);
    arm();
    return ok;
}

std::string ReminderStore::fileText(const std::vector<LocalNotification>& reminders) {
    Json::Value root(Json::objectValue);
    root["reminders"] = Json::Value(Json::arrayValue);
    for (const LocalNotification& n : reminders) root["reminders"].append(storedForm(n));
    std::string text;
    if (!JsonText::write(root, true, &text)) return std::string();
    return text + "\n";
}

bool ReminderStore::save(const std::vector<LocalNotification>& reminders) {
    if (m_path.empty()) return true;
    std::string::size_type slash = m_path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !AtomicFile::makeDir(m_path.substr(0, slash), 0700)) {
        APPLOG("cannot make the reminder folder");
        return false;
    }
    std::string text = fileText(reminders);
    if (text.empty()) return false;
    if (!AtomicFile::write(m_path, text, 0600)) {
        APPLOG("cannot write the reminder file");
        return false;
    }
    return true;
}

std::vector<LocalNotification> ReminderStore::withAdded(const LocalNotification& notification) const {
    std::vector<LocalNotification> next = m_reminders;
    LocalNotification added = notification;
    if (added.userInfo.isNull()) added.userInfo = Json::Value(Json::objectValue);
    next.insert(std::upper_bound(next.begin(), next.end(), added, earlier), added);
    return next;
}

bool ReminderStore::isFullFor(const LocalNotification& notification) const {
    if (m_reminders.size() >= kMaxReminders) return true;
    return fileText(withAdded(notification)).size() > kMaxFileBytes;
}

bool ReminderStore::scheduleLocalNotification(const LocalNotification& notification) {
    if (!notification.userInfo.isNull() && !notification.userInfo.isObject()) return false;
    for (const LocalNotification& n : m_reminders) {
        if (n.sameAs(notification)) return false;
    }
    if (isFullFor(notification)) {
        APPLOG("the reminder store is full; refused");
        return false;
    }
    std::vector<LocalNotification> next = withAdded(notification);
    if (!save(next)) return false;
    m_reminders.swap(next);
    arm();
    return true;
}

bool ReminderStore::cancelLocalNotification(const LocalNotification& notification) {
    for (size_t i = 0; i < m_reminders.size(); ++i) {
        if (!m_reminders[i].sameAs(notification)) continue;
        std::vector<LocalNotification> next = m_reminders;
        next.erase(next.begin() + i);
        if (!save(next)) return false;
        m_reminders.swap(next);
        arm();
        return true;
    }
    return false;
}

bool ReminderStore::cancelAllLocalNotifications() {
    std::vector<LocalNotification> none;
    if (!save(none)) return false;
    m_reminders.clear();
    arm();
    return true;
}

void ReminderStore::setDeliveryHandler(const Handler& handler) {
    m_handler = handler;
    deliverHeld();
}

void ReminderStore::fireDue() {
    int64_t now = appClock().wallMs();
    std::vector<LocalNotification> due;
    std::vector<LocalNotification> kept;
    for (const LocalNotification& n : m_reminders) (n.fireDateMs <= now ? due : kept).push_back(n);
    if (!due.empty()) {
        // Even when the file cannot be rewritten a fired reminder is gone:
        // load() drops it at the next start anyway.
        save(kept);
        m_reminders.swap(kept);
        for (const LocalNotification& n : due) {
            APPLOG("reminder for %s is due", describe(n).c_str());
            m_held.push_back(n);
        }
    }
    arm();
    deliverHeld();
}

void ReminderStore::deliverHeld() {
    if (m_delivering || !m_handler) return;
    m_delivering = true;
    while (!m_held.empty() && m_handler) {
        LocalNotification n = m_held.front();
        m_held.erase(m_held.begin());
        Handler handler = m_handler;
        handler(n);
    }
    m_delivering = false;
}

void ReminderStore::arm() {
    if (m_reminders.empty()) {
        m_timer.invalidate();
        return;
    }
    int64_t waitMs = m_reminders.front().fireDateMs - appClock().wallMs();
    double seconds = waitMs <= 0 ? 0 : std::min(kRecheckSeconds, waitMs / 1000.0);
    m_timer.start(*m_loop, seconds, false, [this] { fireDue(); });
}
