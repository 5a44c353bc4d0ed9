/*
 * Brings the application up in a fixed order, then turns window events into lifecycle steps and
 * routes due reminders. m_active drives both: it filters repeated minimize and restore events, and
 * it decides whether an accepted reminder is played at once or held until the window is back. Each
 * step posts a notification for the rest of the program, and leaving the front saves the current
 * live programme. While the window is minimized, KeepAlive runs a thread with a loop of its own.
 */
#include "appdelegate.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cfloat>

#include "appsettings.h"
#include "atomicfile.h"
#include "bundle.h"
#include "clock.h"
#include "commondatas.h"
#include "commonuiparams.h"
#include "keychain.h"
#include "languagemanager.h"
#include "localnotificationmanager.h"
#include "maincontroller.h"
#include "notificationcenter.h"
#include "reachabilityutil.h"
#include "reminderstore.h"
#include "runloop.h"
#include "sharingclient.h"
#include "systemlog.h"
#include "userdefaults.h"
#include "zpalertview.h"

namespace {

AppDelegate* g_shared = nullptr;
// Atomic because the keep-alive threads change it while liveThreads may read it from another
// thread.
std::atomic<int> g_keepAliveThreads(0);

// "/a/b.json" gives "/a"; a path without a slash, or with its only slash in front, gives an empty
// string, which unusableStoreFolders skips.
std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

}  // namespace

KeepAlive::~KeepAlive() {
    stop();
}

// Any earlier thread is stopped first, since assigning to a std::thread that is still joinable
// ends the program. The thread uses a bare pointer to the loop, which stays valid because stop()
// frees the loop only after the join.
void KeepAlive::start() {
    stop();
    m_loop.reset(new RunLoop());
    RunLoop* loop = m_loop.get();
    m_thread = std::thread([loop] {
        ++g_keepAliveThreads;
        loop->bindToCurrentThread();
        // The largest float: a wait that never comes due.
        loop->addTimer(FLT_MAX, false, [] {
            // This runs on the keep-alive thread, so the call is posted to the main loop instead
            // of being made here.
            if (AppDelegate* d = AppDelegate::shared()) RunLoop::main().post([d] { d->keepAliveTimeout(); });
        });
        loop->run();
        --g_keepAliveThreads;
    });
}

// The order matters: quit lets run() return, join waits for the thread to leave the loop, and only
// then is the loop destroyed. Without a running thread it does nothing, so repeated calls are
// harmless.
void KeepAlive::stop() {
    if (!m_thread.joinable()) return;
    m_loop->quit();
    m_thread.join();
    m_loop.reset();
}

int KeepAlive::liveThreads() {
    return g_keepAliveThreads.load();
}

AppDelegate::AppDelegate(Window* window)
    : m_window(window), m_notifier("Tavik"), m_reminderAlerts(ReminderStore::shared()) {
    g_shared = this;
}

// The delivery handler set at launch captures this object, so it is replaced by an empty one
// before the object goes.
AppDelegate::~AppDelegate() {
    m_keepAlive.stop();
    ReminderStore::shared().setDeliveryHandler(ReminderStore::Handler());
    if (g_shared == this) g_shared = nullptr;
}

AppDelegate* AppDelegate::shared() {
    return g_shared;
}

MainController* AppDelegate::mainController() const {
    return m_mainController.as<MainController>();
}

bool AppDelegate::didFinishLaunchingWithOptions(const Json::Value& launchReminder) {
    // 1. The window (made by the caller), white.
    m_window->setBackgroundColor(UIColor::white());
    // 2-3. Notification permission and the badge have no desktop counterpart.
    // 4-5. Language, then screen and fonts.
    LanguageManager::sharedInstance().chooseLanguage();
    CommonUIParams& ui = CommonUIParams::shareInstance();
    ui.startGlobalInitialize();
    ui.handleFontSize();
    // 6. Started for a reminder.
    CommonDatas& data = CommonDatas::shareInstance();
    // Stored before the root controller is created further down. Anything but an object with a
    // liveProgram_ID counts as an ordinary start.
    if (launchReminder.isObject() && launchReminder.isMember("liveProgram_ID"))
        data.setLocalNotificationUserInfo(launchReminder);
    // Reminders that come due while the program runs (the store's timer).
    ReminderStore::shared().setApplicationIconBadgeNumber(0);
    ReminderStore::shared().setDeliveryHandler(
        [this](const std::vector<LocalNotification>& due) { remindersDue(due); });
    // 7. Versions.
    data.setVersion(Bundle::shortVersion());
    data.setBuildUpdateVersion(Bundle::buildVersion());
    // 8. The Wi-Fi reminder switch.
    ReachabilityUtil::initWifiNoti();
    // 9-10. Statistics and sharing clients.
    const AppSettings& s = appSettings();
    StatisticsClient::start(s.statsAppKey, 1, "OffLine");
    SharingClient::shared().registerApp(s.shareAppKey);
    SharingClient::shared().connectPlatform(s.messagingAppId, s.messagingAppSecret);
    // 11. The root controller.
    MainController* main = new MainController(
        UIRect(0, 0, m_window->rootView()->frame().width(), m_window->rootView()->frame().height()));
    m_window->rootView()->addSubview(main);
    m_mainController = WeakView(main);
    // 12. Stores that keep nothing: said once, over the first screen.
    std::vector<std::string> unusable = unusableStoreFolders();
    for (const std::string& folder : unusable)
        APPLOG("%s cannot be used: settings, bookings and the device id are not kept", folder.c_str());
    if (!unusable.empty()) {
        ZPAlertView* alert =
            new ZPAlertView(localizedLabel("messageTitle"), localizedMessage("settingsNotKept"), nullptr, "",
                            {localizedLabel("buttonOK")});
        alert->identify = "settingsNotKept";
        alert->show();
    }
    m_active = true;
    // Until this is set, handleWindowEvent drops every event, so no lifecycle step runs against a
    // half-built application.
    m_launched = true;
    NotificationCenter::defaultCenter().post(kAppDidFinishLaunching);
    return true;
}

// Returns the store folders that cannot be created or written in; an empty result means that no
// warning is shown.
std::vector<std::string> AppDelegate::unusableStoreFolders() {
    std::vector<std::string> unusable;
    const std::string keychain = Keychain::standard().folder();
    for (const std::string& folder :
         {folderOf(UserDefaults::standard().path()), folderOf(ReminderStore::shared().path()), keychain}) {
        if (folder.empty()) continue;
        // The keychain moves a file (or FIFO) in its folder's place aside
        // at its first write and goes on in a new folder.
        struct stat st;
        // lstat does not follow links, so a symbolic link in the folder's place is not excused
        // here and goes on to the checks below.
        if (folder == keychain && lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) &&
            !S_ISLNK(st.st_mode))
            continue;
        // makeDir logs why it refuses; a folder it takes may still be one
        // this process cannot write in (a read-only mount).
        if (!AtomicFile::makeDir(folder, 0700) || access(folder.c_str(), W_OK | X_OK) != 0)
            unusable.push_back(folder);
    }
    return unusable;
}

void AppDelegate::applicationWillResignActive() {
    m_active = false;
    NotificationCenter::defaultCenter().post(kAppWillResignActive);
    recordCurrentLive();
}

void AppDelegate::applicationDidEnterBackground() {
    m_keepAlive.stop();
    m_keepAlive.start();
    recordCurrentLive();
    NotificationCenter::defaultCenter().post(kAppDidEnterBackground);
}

void AppDelegate::applicationWillEnterForeground() {
    m_keepAlive.stop();
    CommonDatas& data = CommonDatas::shareInstance();
    time_t server = 0;
    if (data.getServerTime(&server)) {
        double now = appClock().wallMs() / 1000.0;
        // Server minus local, in seconds: a server time of 1000 against a local 997.5 stores 2.5,
        // positive when the local clock is behind. If no server time is to be had, the earlier
        // difference stays.
        data.setTimeDiffOnServerToLocal((float)(server - now));
    }
    NotificationCenter::defaultCenter().post(kAppWillEnterForeground);
}

void AppDelegate::applicationDidBecomeActive() {
    m_active = true;
    NotificationCenter::defaultCenter().post(kAppDidBecomeActive);
}

void AppDelegate::applicationWillTerminate() {
    recordCurrentLive();
    NotificationCenter::defaultCenter().post(kAppWillTerminate);
    m_keepAlive.stop();
}

// Minimized counts only while active and Restored only while inactive, so a repeated event does
// not run its steps twice.
void AppDelegate::handleWindowEvent(Window::LifecycleEvent event) {
    if (!m_launched) return;
    switch (event) {
        case Window::Minimized:
            if (!m_active) return;
            applicationWillResignActive();
            applicationDidEnterBackground();
            break;
        case Window::Restored:
            if (m_active) return;
            applicationWillEnterForeground();
            applicationDidBecomeActive();
            if (!m_acceptedReminder.isNull()) {
                Json::Value info;
                // The swap empties the member before playing, so the reminder is played once and
                // one accepted during the call is not wiped afterwards.
                info.swap(m_acceptedReminder);
                playAcceptedReminder(info);
            }
            break;
        case Window::CloseRequested:
            // A window closed while minimized has already resigned, so that step is skipped.
            if (m_active) applicationWillResignActive();
            applicationWillTerminate();
            m_window->close();
            break;
        default: break;
    }
}

// With the window in front, or not open at all, the reminders go to the in-app alerts. Otherwise
// they are grouped into a single desktop notice.
void AppDelegate::remindersDue(const std::vector<LocalNotification>& due) {
    ReminderStore::shared().setApplicationIconBadgeNumber(0);
    bool inFront = !m_window->isOpen() || m_window->isInFront();
    if (inFront) {
        m_reminderAlerts.remindersDue(due, reminderWhileRunning);
        return;
    }
    const Json::Value& live = CommonDatas::shareInstance().currentOnLivePro();
    std::string playing = live.isObject() && live["channelId"].isString() ? live["channelId"].asString() : "";
    DueGroup group;
    bool show = LocalNotificationManager::groupDue(due, playing, &group);
    // Done before the early return, so reminders for the channel being played are marked seen even
    // when no notice is shown.
    ReminderStore::shared().markSeen(group.forPlaying);
    if (!show) return;
    std::vector<LocalNotification> covered = group.covered;
    Json::Value info = group.shown.userInfo;
    // The callbacks can run after this method has returned, so they hold copies of the reminders
    // and not references into the local group. Two of them mark the covered reminders seen; the
    // other passes them to the in-app alerts instead.
    m_notifier.show(
        desktopNoticeFor(group),
        [this, info, covered] {
            ReminderStore::shared().markSeen(covered);
            reminderActionChosen(info);
        },
        [this, covered] { m_reminderAlerts.remindersDue(covered, reminderWhileRunning); },
        [covered] { ReminderStore::shared().markSeen(covered); });
    APPLOG("%zu reminders handed to the desktop as one notice", covered.size());
}

void AppDelegate::screensReady() {
    m_reminderAlerts.present(reminderWhileRunning);
}

// While the application is inactive the reminder is only held, and a later choice replaces an
// earlier one. The Restored event then plays it.
void AppDelegate::reminderActionChosen(const Json::Value& userInfo) {
    m_window->raiseAndFocus();
    if (!m_active) {
        // Played once the window is back (Restored), as the application
        // becomes active.
        m_acceptedReminder = userInfo;
        APPLOG("reminder accepted on the desktop; raising the window");
        return;
    }
    playAcceptedReminder(userInfo);
}

// The reminderAccepted handler is asked first. If none is set or it declines, the reminder is left
// in CommonDatas, where a launch reminder is put too.
void AppDelegate::playAcceptedReminder(const Json::Value& userInfo) {
    bool taken = reminderAccepted && reminderAccepted(userInfo);
    if (!taken) CommonDatas::shareInstance().setLocalNotificationUserInfo(userInfo);
    APPLOG("reminder accepted");
}

DesktopNotice AppDelegate::desktopNoticeFor(const DueGroup& group) {
    const LocalNotification& n = group.shown;
    const Json::Value& info = n.userInfo;
    // A missing key, a value that is not a string, or user info that is not an object reads as
    // empty text.
    auto text = [&info](const char* key) {
        const Json::Value& v = info.isObject() ? info[key] : Json::Value::nullSingleton();
        return v.isString() ? v.asString() : std::string();
    };
    // The programme starts kLeadSeconds after its reminder, by the
    // device's clock (the time the alert text gives too).
    time_t start = (time_t)(n.fireDateMs / 1000) + LocalNotificationManager::kLeadSeconds;
    struct tm local;
    // "20:15" and its terminator take 6 of the 8 bytes. If the time cannot be converted, the text
    // stays empty and the summary starts with the space.
    char hhmm[8] = "";
    if (localtime_r(&start, &local) != nullptr) strftime(hhmm, sizeof(hhmm), "%H:%M", &local);
    DesktopNotice notice;
    notice.summary = std::string(hhmm) + " " + text(LocalNotificationManager::kEpgNameKey);
    std::string channel = text(LocalNotificationManager::kChannelNameKey);
    if (!channel.empty()) notice.summary += " (" + channel + ")";
    notice.body = LocalNotificationManager::groupAlertBody(group);
    notice.actionLabel = localizedLabel("watchNow");
    notice.icon = Image::named("logo");
    return notice;
}

// Saves the current programme with its genre as the category and writes it out at once. When
// nothing is playing, the choice saved earlier is kept.
void AppDelegate::recordCurrentLive() {
    const Json::Value& live = CommonDatas::shareInstance().currentOnLivePro();
    if (!live.isObject()) return;
    Json::Value choice(Json::objectValue);
    choice["category"] = live["genre"];
    choice["live"] = live;
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setObject("Local_LATESTLIVEPRO", choice);
    defaults.synchronize();
}

void AppDelegate::keepAliveTimeout() {
    APPLOG("returnHome");
}
