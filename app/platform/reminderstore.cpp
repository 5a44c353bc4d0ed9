/*
 * Holds reminders in memory and mirrors them to one JSON file. A reminder travels from
 * m_reminders, sorted by fire date, through fireDue() to m_fired, which stays on file until
 * markSeen(), and to m_held, the queue that deliverHeld() empties into the handler. Scheduling and
 * cancelling write the file first and change memory only when that worked; firing and markSeen()
 * change memory whatever the write gives. arm() must follow each change of m_reminders, because
 * the timer is set for its front entry.
 */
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

// An absent or null key succeeds and leaves *out as it was; a value of another type, or one over
// 4096 bytes, makes the whole reminder malformed.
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

// The entries of `list` (an array, or absent) that read as reminders; the
// count of those that did not.
int readList(const Json::Value& list, std::vector<LocalNotification>* out) {
    int skipped = 0;
    // An absent list counts nothing; any other value that is not an array counts as one damaged
    // entry, whatever it holds.
    if (!list.isArray()) return list.isNull() ? 0 : 1;
    for (const Json::Value& v : list) {
        LocalNotification n;
        if (readReminder(v, &n))
            out->push_back(n);
        else
            ++skipped;
    }
    return skipped;
}

// Removes the first entry of `list` equal to `n`; false when none is.
bool removeOne(std::vector<LocalNotification>* list, const LocalNotification& n) {
    for (auto it = list->begin(); it != list->end(); ++it) {
        if (!it->sameAs(n)) continue;
        list->erase(it);
        return true;
    }
    return false;
}

}  // namespace

// Text, sound, zone and badge take no part: two reminders with the same date and user information
// are equal even if their alerts differ. Null becomes an empty object on both sides first, so the
// two compare equal.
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
    m_fired.clear();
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
                int skipped = readList(root["reminders"], &m_reminders) + readList(root["fired"], &m_fired);
                if (skipped > 0) APPLOG("skipped %d damaged reminders", skipped);
                // Judged before anything is cut: 700 scheduled and 400 fired make 1100, over the
                // 1000 allowed, so the file is rewritten below.
                trimmed = text.size() > kMaxFileBytes || m_reminders.size() + m_fired.size() > kMaxReminders;
                break;
            }
            default:
                APPLOG("cannot read the reminder file; starting without reminders");
                ok = false;
                break;
        }
    }
    // The file may hold any order, while arm() and the cuts below need the earliest first. The
    // stable sort keeps equal dates in file order.
    std::stable_sort(m_reminders.begin(), m_reminders.end(), earlier);
    std::stable_sort(m_fired.begin(), m_fired.end(), earlier);
    // Unseen ones past the caps: the latest that fit are kept.
    if (m_fired.size() > kMaxReminders) m_fired.erase(m_fired.begin(), m_fired.end() - kMaxReminders);
    if (fileText(std::vector<LocalNotification>(), m_fired).size() > kMaxFileBytes) {
        size_t lo = 0, hi = m_fired.size();
        while (lo < hi) {
            // Binary search for the longest tail that fits. Rounding up keeps the loop moving:
            // with lo 2 and hi 3, mid is 3, where rounding down would give 2 again and lo = mid
            // would never end.
            size_t mid = lo + (hi - lo + 1) / 2;
            std::vector<LocalNotification> tail(m_fired.end() - mid, m_fired.end());
            if (fileText(std::vector<LocalNotification>(), tail).size() <= kMaxFileBytes)
                lo = mid;
            else
                hi = mid - 1;
        }
        m_fired.erase(m_fired.begin(), m_fired.end() - lo);
        trimmed = true;
    }

    int64_t now = appClock().wallMs();
    std::vector<LocalNotification> kept;
    std::vector<LocalNotification> late;
    // A date equal to now counts as late. Both lists stay sorted because they are filled in order.
    for (const LocalNotification& n : m_reminders) (n.fireDateMs <= now ? late : kept).push_back(n);
    bool dropped = !late.empty();
    if (late.size() <= 3) {
        for (const LocalNotification& n : late)
            APPLOG("reminder for %s fell due while the application was closed; dropped", describe(n).c_str());
    } else {
        APPLOG("%zu reminders fell due while the application was closed, the last for %s; dropped",
               late.size(), describe(late.back()).c_str());
    }
    // A file past the caps keeps the reminders that come due first, as
    // many as fit beside the unseen ones.
    if (kept.size() + m_fired.size() > kMaxReminders) kept.resize(kMaxReminders - m_fired.size());
    // The count may fit while the bytes do not. The same search runs over the head of the list
    // this time, measured together with the fired ones.
    if (fileText(kept, m_fired).size() > kMaxFileBytes) {
        size_t lo = 0, hi = kept.size();
        while (lo < hi) {
            size_t mid = lo + (hi - lo + 1) / 2;
            std::vector<LocalNotification> head(kept.begin(), kept.begin() + mid);
            if (fileText(head, m_fired).size() <= kMaxFileBytes)
                lo = mid;
            else
                hi = mid - 1;
        }
        kept.resize(lo);
    }
    if (trimmed) APPLOG("the reminder file was over its limits; kept the first %zu reminders", kept.size());
    // Dropped even when the file cannot be rewritten: the next start drops
    // them again.
    if (dropped || trimmed) save(kept, m_fired);
    m_reminders.swap(kept);
    if (!m_fired.empty()) APPLOG("%zu reminders fired before and were not seen yet", m_fired.size());
    // Replaced rather than added to, so loading again does not queue the same reminders twice.
    m_held = m_fired;
    arm();
    // Does nothing while no handler is set; m_held then waits for setDeliveryHandler().
    deliverHeld();
    return ok;
}

std::string ReminderStore::fileText(const std::vector<LocalNotification>& reminders,
                                    const std::vector<LocalNotification>& fired) {
    Json::Value root(Json::objectValue);
    root["reminders"] = Json::Value(Json::arrayValue);
    for (const LocalNotification& n : reminders) root["reminders"].append(storedForm(n));
    root["fired"] = Json::Value(Json::arrayValue);
    for (const LocalNotification& n : fired) root["fired"].append(storedForm(n));
    std::string text;
    // Empty can stand for failure because a text that was made ends in a newline and so is never
    // empty.
    if (!JsonText::write(root, true, &text)) return std::string();
    return text + "\n";
}

bool ReminderStore::save(const std::vector<LocalNotification>& reminders) {
    return save(reminders, m_fired);
}

bool ReminderStore::save(const std::vector<LocalNotification>& reminders,
                         const std::vector<LocalNotification>& fired) {
    // Without a path there is no file that could fail, so the change counts as saved.
    if (m_path.empty()) return true;
    std::string::size_type slash = m_path.rfind('/');
    // A bare file name has no folder to make, and for a file directly under the root the folder
    // part would be empty.
    if (slash != std::string::npos && slash > 0 && !AtomicFile::makeDir(m_path.substr(0, slash), 0700)) {
        APPLOG("cannot make the reminder folder");
        return false;
    }
    std::string text = fileText(reminders, fired);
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
    // upper_bound puts the new one after those with an equal date: a 20 added to 10, 20, 20, 30
    // lands just before the 30.
    next.insert(std::upper_bound(next.begin(), next.end(), added, earlier), added);
    return next;
}

bool ReminderStore::isFullFor(const LocalNotification& notification) const {
    // Fired reminders not yet seen take up room too. The count is tested first because the size
    // test has to build the text of the whole file as it would become.
    if (m_reminders.size() + m_fired.size() >= kMaxReminders) return true;
    return fileText(withAdded(notification), m_fired).size() > kMaxFileBytes;
}

bool ReminderStore::scheduleLocalNotification(const LocalNotification& notification) {
    if (!notification.userInfo.isNull() && !notification.userInfo.isObject()) return false;
    for (const LocalNotification& n : m_reminders) {
        // Only scheduled reminders are compared; an equal one that has already fired does not
        // stand in the way.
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
        // The change was made on a copy, so a failed write leaves the list and the timer as they
        // were.
        if (!save(next)) return false;
        m_reminders.swap(next);
        arm();
        return true;
    }
    return false;
}

bool ReminderStore::cancelAllLocalNotifications() {
    std::vector<LocalNotification> none;
    // The one-argument save() writes m_fired along, so fired reminders not yet seen stay in the
    // file.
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
    // Read once, so that all reminders are judged against the same moment.
    int64_t now = appClock().wallMs();
    std::vector<LocalNotification> due;
    std::vector<LocalNotification> kept;
    for (const LocalNotification& n : m_reminders) (n.fireDateMs <= now ? due : kept).push_back(n);
    if (!due.empty()) {
        std::vector<LocalNotification> fired = m_fired;
        fired.insert(fired.end(), due.begin(), due.end());
        // Appending is not enough: after the clock is set back, a reminder can fire with an
        // earlier date than some already in the list.
        std::stable_sort(fired.begin(), fired.end(), earlier);
        // Even when the file cannot be rewritten they are delivered: a
        // scheduled one left in the file is dropped by the next load().
        save(kept, fired);
        m_reminders.swap(kept);
        m_fired.swap(fired);
        if (due.size() <= 3) {
            for (const LocalNotification& n : due) APPLOG("reminder for %s is due", describe(n).c_str());
        } else {
            APPLOG("%zu reminders are due, the last for %s", due.size(), describe(due.back()).c_str());
        }
        // Only the newly due are queued, not the whole of m_fired, so ones that fired earlier are
        // not handed over again here.
        m_held.insert(m_held.end(), due.begin(), due.end());
    }
    // The timer is one-shot, so it is set again even when nothing was due, as after a 60 s
    // recheck. Doing it before delivery means the watch already runs when the handler is called.
    arm();
    deliverHeld();
}

bool ReminderStore::markSeen(const std::vector<LocalNotification>& seen) {
    std::vector<LocalNotification> fired = m_fired;
    bool changed = false;
    // removeOne() stands left of the || so that it runs for each entry; the other way round, the
    // first hit would keep the rest from being removed.
    for (const LocalNotification& n : seen) changed = removeOne(&fired, n) || changed;
    if (!changed) return true;
    m_fired.swap(fired);
    return save(m_reminders, m_fired);
}

void ReminderStore::deliverHeld() {
    // A handler that calls back into the store, say through fireDue(), returns here, and the loop
    // already running below picks up what was added to m_held.
    if (m_delivering || !m_handler) return;
    m_delivering = true;
    // Reminders held while the handler runs go in the next call.
    while (!m_held.empty() && m_handler) {
        std::vector<LocalNotification> due;
        // Emptied before the call, so reminders queued during it land in m_held and not in the
        // list being handed over.
        due.swap(m_held);
        // A copy, because the handler may call setDeliveryHandler() and so replace m_handler while
        // it is still running.
        Handler handler = m_handler;
        handler(due);
    }
    m_delivering = false;
}

void ReminderStore::arm() {
    if (m_reminders.empty()) {
        m_timer.invalidate();
        return;
    }
    int64_t waitMs = m_reminders.front().fireDateMs - appClock().wallMs();
    // A reminder 150 s away gives waits of 60, 60 and 30 s, with a look at the clock after each.
    // One already past gives 0.
    double seconds = waitMs <= 0 ? 0 : std::min(kRecheckSeconds, waitMs / 1000.0);
    m_timer.start(*m_loop, seconds, false, [this] { fireDue(); });
}
