#include "desktopnotifier.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <map>
#include <thread>
#include <vector>

#include "runloop.h"
#include "systemlog.h"

const char* const DesktopNotifier::kActionKey = "watch";

namespace {

// The notice as the GLib thread needs it: plain data, the icon as RGBA rows.
struct Request {
    uint64_t id = 0;
    std::string summary;
    std::string body;
    std::string actionLabel;
    int iconWidth = 0;
    int iconHeight = 0;
    std::vector<unsigned char> iconRgba;
};

// The largest icon sent; larger images are sent scaled down by whole steps.
const int kMaxIconPixels = 256;

void iconToRgba(const Image& icon, Request* r) {
    if (icon.isNull() || icon.pixelWidth() <= 0 || icon.pixelHeight() <= 0) return;
    int step = 1;
    while (icon.pixelWidth() / step > kMaxIconPixels || icon.pixelHeight() / step > kMaxIconPixels) ++step;
    r->iconWidth = icon.pixelWidth() / step;
    r->iconHeight = icon.pixelHeight() / step;
    r->iconRgba.reserve((size_t)r->iconWidth * r->iconHeight * 4);
    for (int y = 0; y < r->iconHeight; ++y)
        for (int x = 0; x < r->iconWidth; ++x) {
            Pixel p = icon.pixelAt(x * step, y * step);
            r->iconRgba.push_back(p.r);
            r->iconRgba.push_back(p.g);
            r->iconRgba.push_back(p.b);
            r->iconRgba.push_back(p.a);
        }
}

}  // namespace

// What the run loop's side keeps: the callbacks of each notice, by id.
struct DesktopNotifier::State {
    struct Entry {
        Callback onAction;
        Callback onUnavailable;
        Callback onClosed;
    };
    std::map<uint64_t, Entry> entries;
    uint64_t nextId = 1;
    bool failureLogged = false;
};

// The GLib thread and its loop. Every member but m_context, m_report and
// the constructor's arguments is touched on that thread only.
class DesktopNotifier::Worker {
public:
    enum Outcome { Shown, Unavailable, Acted, Closed };
    typedef std::function<void(uint64_t id, Outcome outcome, const std::string& why)> Report;

    Worker(const std::string& appName, Report report)
        : m_appName(appName), m_report(std::move(report)), m_context(g_main_context_new()) {
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([this] { run(); });
    }
    ~Worker() {
        invoke([this] { g_main_loop_quit(m_loop); });
        m_thread.join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    void show(Request request) {
        std::shared_ptr<Request> r = std::make_shared<Request>(std::move(request));
        invoke([this, r] { showOnThread(*r); });
    }

private:
    // One action callback's data (libnotify frees it with the notice).
    struct ActionData {
        Worker* worker;
        uint64_t id;
    };

    // Runs `task` on the GLib thread: always through the loop (never in the
    // caller's thread, as g_main_context_invoke would when nobody owns the
    // context yet).
    void invoke(std::function<void()> task) {
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(task)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, m_context);
        g_source_unref(source);
    }

    void run() {
        g_main_context_push_thread_default(m_context);
        notify_init(m_appName.c_str());
        g_main_loop_run(m_loop);
        // What was queued behind the quit (a closed notice's last
        // reference among them).
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        for (auto& shown : m_shown) {
            g_signal_handlers_disconnect_by_data(shown.second, this);
            g_object_unref(shown.second);
        }
        m_shown.clear();
        notify_uninit();
        if (m_bus) g_object_unref(m_bus);
        // GDBus frees a dropped proxy's signal subscriptions in the context
        // that made them: here.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
    }

    // The session bus, connected once and kept; a bus that is gone is
    // asked for again at the next notice.
    bool connectBus(std::string* why) {
        if (m_bus && g_dbus_connection_is_closed(m_bus)) {
            g_object_unref(m_bus);
            m_bus = nullptr;
        }
        if (m_bus) return true;
        GError* error = nullptr;
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!m_bus) {
            *why = std::string("no session bus: ") + (error ? error->message : "unknown error");
            if (error) g_error_free(error);
            return false;
        }
        // The application decides when it ends, not the bus.
        g_dbus_connection_set_exit_on_close(m_bus, FALSE);
        return true;
    }

    void showOnThread(const Request& r) {
        std::string why;
        if (!connectBus(&why)) {
            m_report(r.id, Unavailable, why);
            return;
        }
        NotifyNotification* n = notify_notification_new(r.summary.c_str(), r.body.c_str(), nullptr);
        notify_notification_set_timeout(n, NOTIFY_EXPIRES_NEVER);
        if (r.iconWidth > 0) {
            GVariant* pixels =
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, r.iconRgba.data(), r.iconRgba.size(), 1);
            notify_notification_set_hint(
                n, "image-data",
                g_variant_new("(iiibii@ay)", r.iconWidth, r.iconHeight, r.iconWidth * 4, TRUE, 8, 4, pixels));
        }
        if (!r.actionLabel.empty()) {
            for (const char* key : {"default", kActionKey})
                notify_notification_add_action(n, key, r.actionLabel.c_str(), &Worker::onAction,
                                               new ActionData{this, r.id},
                                               [](gpointer data) { delete static_cast<ActionData*>(data); });
        }
        g_signal_connect(n, "closed", G_CALLBACK(&Worker::onClosed), this);
        GError* error = nullptr;
        if (!notify_notification_show(n, &error)) {
            why = error ? error->message : "refused";
            if (error) g_error_free(error);
            g_signal_handlers_disconnect_by_data(n, this);
            g_object_unref(n);
            m_report(r.id, Unavailable, why);
            return;
        }
        m_shown[r.id] = n;
        m_report(r.id, Shown, "");
    }

    static void onAction(NotifyNotification* n, char*, gpointer data) {
        ActionData* a = static_cast<ActionData*>(data);
        a->worker->m_report(a->id, Acted, "");
        // Done with: servers that keep a notice after its action (dunst
        // does) drop it now, and "closed" lets it go here.
        notify_notification_close(n, nullptr);
    }

    static void onClosed(NotifyNotification* n, gpointer data) {
        Worker* w = static_cast<Worker*>(data);
        for (auto it = w->m_shown.begin(); it != w->m_shown.end(); ++it) {
            if (it->second != n) continue;
            uint64_t id = it->first;
            w->m_shown.erase(it);
            g_signal_handlers_disconnect_by_data(n, w);
            // The last reference (and the action callbacks' data with it)
            // is not dropped inside the notice's own signal.
            w->invoke([n] { g_object_unref(n); });
            w->m_report(id, Closed, "");
            return;
        }
    }

    std::string m_appName;
    Report m_report;
    GMainContext* m_context;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_bus = nullptr;
    std::map<uint64_t, NotifyNotification*> m_shown;
    std::thread m_thread;
};

DesktopNotifier::DesktopNotifier(const std::string& appName) : DesktopNotifier(appName, RunLoop::main()) {}

DesktopNotifier::DesktopNotifier(const std::string& appName, RunLoop& loop)
    : m_loop(loop), m_appName(appName), m_state(std::make_shared<State>()) {}

DesktopNotifier::~DesktopNotifier() {
    // Joins the GLib thread; reports it posted afterwards find no state.
    m_worker.reset();
    m_state.reset();
}

void DesktopNotifier::show(const DesktopNotice& notice, const Callback& onAction,
                           const Callback& onUnavailable, const Callback& onClosed) {
    if (!m_worker) {
        std::weak_ptr<State> weak = m_state;
        RunLoop* loop = &m_loop;
        m_worker.reset(
            new Worker(m_appName, [weak, loop](uint64_t id, Worker::Outcome outcome, const std::string& why) {
                loop->post([weak, id, outcome, why] {
                    std::shared_ptr<State> state = weak.lock();
                    if (!state) return;
                    auto it = state->entries.find(id);
                    if (it == state->entries.end()) return;
                    Callback callback;
                    switch (outcome) {
                        case Worker::Shown:
                            if (state->failureLogged)
                                APPLOG("the desktop's notification service answers again");
                            state->failureLogged = false;
                            return;
                        case Worker::Unavailable:
                            if (!state->failureLogged)
                                APPLOG("no desktop notification service (%s); reminders show in the window",
                                       why.c_str());
                            state->failureLogged = true;
                            callback = it->second.onUnavailable;
                            state->entries.erase(it);
                            break;
                        case Worker::Acted:
                            // The server closes the notice next; a second
                            // action before that does nothing.
                            callback = it->second.onAction;
                            it->second.onAction = nullptr;
                            break;
                        case Worker::Closed:
                            callback = it->second.onClosed;
                            state->entries.erase(it);
                            break;
                    }
                    if (callback) callback();
                });
            }));
    }
    Request r;
    r.id = m_state->nextId++;
    r.summary = notice.summary;
    r.body = notice.body;
    r.actionLabel = notice.actionLabel;
    iconToRgba(notice.icon, &r);
    m_state->entries[r.id] = State::Entry{onAction, onUnavailable, onClosed};
    m_worker->show(std::move(r));
}

int DesktopNotifier::pending() const {
    return (int)m_state->entries.size();
}
