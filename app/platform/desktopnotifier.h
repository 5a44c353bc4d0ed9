// Notices on the desktop's notification service: the freedesktop
// Notifications interface on the session bus, spoken by libnotify.
//
// A notice has a summary, a body, an icon and optionally one action, which
// is also the notice's default action (a click on the notice itself). It
// stays on the desktop until the person acts on it or dismisses it. When
// the action is chosen, onAction runs; when the notice leaves the desktop
// (after its action, or dismissed), onClosed.
// A notice that cannot be shown (no session bus, no server on it, a server
// that refuses it) reports onUnavailable, so the caller can show it its own
// way; the first such failure is logged, later ones only after a notice
// got through again.
//
// libnotify reports actions through a GLib main loop. That loop runs on a
// thread of its own (started by the first show()) around a private
// GMainContext, and every libnotify and GDBus call is made there. Results
// come back as tasks posted to the owner's run loop, so the callbacks run
// on its thread, never after the notifier is gone. The session bus
// connection is told not to end the process when the bus goes away.
//
// Notices still on the desktop when the notifier goes are left there;
// their action then does nothing.
//
// Owner's thread only (the run loop given at construction).
#ifndef TAVIK_DESKTOPNOTIFIER_H
#define TAVIK_DESKTOPNOTIFIER_H

#include <functional>
#include <memory>
#include <string>

#include "image.h"

class RunLoop;

struct DesktopNotice {
    std::string summary;
    std::string body;
    // The action's label; empty: a notice without action.
    std::string actionLabel;
    // Sent as the notice's image (the "image-data" hint); null: none.
    Image icon;
};

class DesktopNotifier {
public:
    typedef std::function<void()> Callback;
    // The action key besides "default" (a button on most servers).
    static const char* const kActionKey;  // "watch"

    // `appName` is the application name the server shows; callbacks run on
    // `loop`.
    explicit DesktopNotifier(const std::string& appName);
    DesktopNotifier(const std::string& appName, RunLoop& loop);
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Hands `notice` to the desktop. Later, on the run loop: onAction when
    // the person chooses the action, onClosed when the notice is gone from
    // the desktop, or onUnavailable (alone) when the notice could not be
    // shown. Any may be empty.
    void show(const DesktopNotice& notice, const Callback& onAction, const Callback& onUnavailable,
              const Callback& onClosed = Callback());

    // Notices handed over and neither closed nor refused yet, as far as
    // the run loop has heard.
    int pending() const;

private:
    struct State;
    class Worker;

    RunLoop& m_loop;
    std::string m_appName;
    std::shared_ptr<State> m_state;
    std::unique_ptr<Worker> m_worker;
};

#endif
