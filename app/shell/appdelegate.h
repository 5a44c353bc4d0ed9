// The application delegate: the launch order, the desktop life cycle and
// the reminder entry.
//
// Life cycle on the desktop: minimising or hiding the window is resign
// active, then enter background; restoring it is enter foreground, then
// become active; closing it is terminate (resign active first when
// active). Each step posts its notification (notificationcenter.h).
//
// The background keep-alive: a thread of its own runs a run loop holding a
// timer of the largest float interval (it never comes due, only logs if it
// did); entering the foreground releases it. At most one exists.
//
// Stores that cannot keep anything (their folder is a link loop, a link
// to a folder of another user, a file, read-only): the person is told once
// per launch, by the "settingsNotKept" alert over the first screen, and
// the log names each folder. The program runs on with what it holds in
// memory.
//
// Reminders that come due while the program runs, all those due together
// as one: with the window in front (or no window on screen) one in-window
// alert (ReminderAlerts); otherwise one notice on the desktop's
// notification service for the latest programme, saying how many others
// there are, whose action brings the window to the front and plays that
// channel (the alert's OK). Without a notification service the in-window
// alert shows after all. None is shown for the channel playing. The store
// forgets a reminder only once it was seen: its alert answered, its
// notice closed.
//
// Main thread only (the keep-alive thread runs only its own loop; the
// desktop notifier's GLib thread reports through the main run loop).
#ifndef TAVIK_APPDELEGATE_H
#define TAVIK_APPDELEGATE_H

#include <json/json.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktopnotifier.h"
#include "localnotificationmanager.h"
#include "reminderalerts.h"
#include "window.h"

class MainController;
class RunLoop;

class KeepAlive {
public:
    ~KeepAlive();
    // Releases any running keep-alive first, then parks a new thread.
    void start();
    void stop();
    bool isRunning() const { return m_thread.joinable(); }
    // Keep-alive threads alive in the process (at most one).
    static int liveThreads();

private:
    std::unique_ptr<RunLoop> m_loop;
    std::thread m_thread;
};

class AppDelegate {
public:
    explicit AppDelegate(Window* window);
    ~AppDelegate();
    static AppDelegate* shared();

    // `launchReminder`: the user information of the reminder the program
    // was started for (null when none).
    bool didFinishLaunchingWithOptions(const Json::Value& launchReminder);
    void applicationWillResignActive();
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidBecomeActive();
    void applicationWillTerminate();
    // Reminders came due together (the reminder store's delivery).
    void remindersDue(const std::vector<LocalNotification>& due);
    // The screens exist now (reminderWhileRunning is set): the reminders
    // waiting for them get their alert.
    void screensReady();
    // The person chose a reminder's action on the desktop: the window comes
    // to the front and, once the application is active, the reminder's
    // channel plays.
    void reminderActionChosen(const Json::Value& userInfo);
    // The desktop notice of reminders due together: summary "HH:mm
    // programme (channel)" of the one shown with the start by the device's
    // clock, body the group's alert text, the action "watchNow", the
    // program's icon.
    static DesktopNotice desktopNoticeFor(const DueGroup& group);
    // The folders of the stores kept across launches (the settings, the
    // reminders, the keychain) that cannot be used; each is made when it
    // is missing, as its store would. A store without a home folder lives
    // in memory by design and is not listed.
    static std::vector<std::string> unusableStoreFolders();
    void recordCurrentLive();
    void keepAliveTimeout();
    // The window's life-cycle events mapped to the steps above.
    void handleWindowEvent(Window::LifecycleEvent event);

    Window* window() const { return m_window; }
    MainController* mainController() const;
    bool isActive() const { return m_active; }
    const KeepAlive& keepAlive() const { return m_keepAlive; }
    // Shows a reminder's alert over the screens (the channel list's); set
    // once they exist. Without it reminders wait (ReminderAlerts).
    ReminderAlerts::AlertMaker reminderWhileRunning;
    // Called with an accepted reminder while the screens exist (plays its
    // channel); without it the reminder is kept for the start channel.
    std::function<bool(const Json::Value& userInfo)> reminderAccepted;

private:
    void playAcceptedReminder(const Json::Value& userInfo);

    Window* m_window;
    WeakView m_mainController;
    KeepAlive m_keepAlive;
    DesktopNotifier m_notifier;
    ReminderAlerts m_reminderAlerts;
    // A reminder accepted on the desktop, waiting for the application to
    // become active.
    Json::Value m_acceptedReminder;
    bool m_active = false;
    bool m_launched = false;
};

#endif
