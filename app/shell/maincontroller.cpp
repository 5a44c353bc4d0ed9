/*
 * Runs the start of the program as one chain. The constructor calls viewDidLoad, which shows the
 * tips or passes straight to the loading view and the logon; goOnJiexiData then picks the next
 * step from the outcome code. The update record stays in m_updateDic, so the prompt can be built
 * again later without another logon. Child views are held as WeakView, and the tips and logon
 * callbacks capture the controller the same way, doing nothing once it is gone.
 */
#include "maincontroller.h"

#include "commondatas.h"
#include "commonuiparams.h"
#include "initdatamanager.h"
#include "languagemanager.h"
#include "notificationcenter.h"
#include "systemlog.h"
#include "userdefaults.h"
#include "usertips.h"
#include "welcomeview.h"
#include "zpalertview.h"

namespace {

// Allocated once and not deleted, so it stays usable whatever the order of static destruction. It
// holds an empty function until one is set, which initSubviews tests for.
MainController::VideoScreensFactory& factory() {
    static MainController::VideoScreensFactory* f = new MainController::VideoScreensFactory();
    return *f;
}

}  // namespace

// Has to be set before a logon succeeds: initSubviews reads it when it builds the screens, and a
// later factory does not replace them.
void MainController::setVideoScreensFactory(VideoScreensFactory f) {
    factory() = f;
}

MainController::MainController(const UIRect& frame) : View(frame) {
    setAutoresizingMask(kFlexibleSize);
    viewDidLoad();
}

// The observers added in viewDidLoad capture a plain this, so they must be gone before the object
// is.
MainController::~MainController() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

UserTips* MainController::userTipsView() const {
    return m_userTips.as<UserTips>();
}

WelcomeView* MainController::gifImage() const {
    return m_gifImage.as<WelcomeView>();
}

void MainController::viewDidLoad() {
    setBackgroundColor(UIColor::white());
    // Must exist before initUserTips: when the tips were already seen, that call goes straight on
    // to initData, which uses the manager.
    m_initDataManager.reset(new InitDataManager());
    initUserTips();
    setBackgroundColor(UIColor::rgb255(245, 245, 245));
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, kAppDidBecomeActive, nullptr, [this](const Notification&) { becomeActive(); });
    center.addObserver(this, kAppWillResignActive, nullptr, [this](const Notification&) { resignActive(); });
}

void MainController::initUserTips() {
    UserDefaults& defaults = UserDefaults::standard();
    if (defaults.boolForKey("GestureTipsImages")) {
        initLoadingUI();
        initData();
        return;
    }
    // The logon waits here until the tips call back; nothing else in this class starts it on a
    // first launch.
    UserTips* tips = new UserTips(UIRect(0, 0, frame().width(), frame().height()));
    WeakView self(this), weakTips(tips);
    tips->callBack = [self, weakTips] {
        MainController* me = self.as<MainController>();
        if (!me) return;
        // The loading view goes in before the tips come out, so the bare background does not show
        // between them.
        me->initLoadingUI();
        if (View* t = weakTips.get()) t->removeFromSuperview();
        me->initData();
    };
    addSubview(tips);
    m_userTips = WeakView(tips);
    // Stored at once: the tips show on one launch only, even a cut-short one.
    defaults.setBool("GestureTipsImages", true);
    defaults.synchronize();
}

void MainController::initLoadingUI() {
    // Emptied first, so that a second call does not append the frames L1 to L18 twice.
    m_loadingImgs.clear();
    for (int i = 1; i <= 18; ++i) m_loadingImgs.push_back(Image::named("L" + std::to_string(i)));
    WelcomeView* welcome = new WelcomeView(UIRect(0, 0, frame().width(), frame().height()));
    addSubview(welcome);
    m_gifImage = WeakView(welcome);
    float side = isPad() ? 60 : 45;
    welcome->startGifAnimationAndImageSize(m_loadingImgs, UISize(side, side));
}

void MainController::initData() {
    WeakView self(this);
    m_initDataManager->logonWithCallBack([self](int code, const Json::Value& info) {
        if (MainController* me = self.as<MainController>()) me->goOnJiexiData(code, info);
    });
}

// The type of info follows the outcome: a text for 1, a record with url and updateInfo for 2.
// Anything else in its place is tolerated, giving an empty message or no prompt.
void MainController::goOnJiexiData(int outcome, const Json::Value& info) {
    switch (outcome) {
        case 0: initSubviews(); break;
        case 1: {
            // The alert has no delegate, so answering it does not reach
            // alertViewClickedButtonAtIndex.
            ZPAlertView* alert = new ZPAlertView(localizedLabel("messageTitle"), info.isString() ? info.asString() : "",
                                                 nullptr, localizedLabel("buttonOK"), {});
            alert->identify = "logonError";
            alert->show();
            break;
        }
        case 2: isUpgrade(info); break;
        default: break;
    }
    // Called last, so that on outcome 0 the listener finds the video screens already built. Codes
    // without a case of their own are reported too.
    if (onLogonOutcome) onLogonOutcome(outcome);
}

bool MainController::isUpgrade(const Json::Value& record) {
    // isObject comes first because looking up a key in a JSON value of another type, such as a
    // text, is an error in JsonCpp. A refused record leaves m_updateDic as it was.
    if (!record.isObject() || !record["url"].isString() || record["url"].asString().empty()) return false;
    m_updateDic = record;
    showUpdatePrompt();
    return true;
}

void MainController::showUpdatePrompt() {
    const Json::Value& info = m_updateDic["updateInfo"];
    ZPAlertView* alert = new ZPAlertView(localizedLabel("messageTitle"), info.isString() ? info.asString() : "", this,
                                         "", {localizedLabel("buttonOK")});
    alert->identify = "upgrade";
    // The alert carries its own copy of the record, and the click handler reads the url from
    // there.
    alert->userInfo = m_updateDic;
    alert->show();
}

void MainController::alertViewClickedButtonAtIndex(AlertView* alert, int index) {
    ZPAlertView* zp = dynamic_cast<ZPAlertView*>(alert);
    // The prompt has an empty cancel title, so its OK button is index 0, not 1.
    if (!zp || index != 0 || !zp->userInfo["url"].isString()) return;
    std::string urls = zp->userInfo["url"].asString();
    if (openUpdateUrls)
        openUpdateUrls(urls);
    else
        m_initDataManager->openFirstReachableUpdateUrl(urls);
}

void MainController::becomeActive() {
    // m_updateDic is null until isUpgrade accepts a record, so becoming active before the logon
    // has answered shows nothing.
    if (CommonDatas::shareInstance().isAppUpdate() && m_updateDic.isObject()) showUpdatePrompt();
}

void MainController::initSubviews() {
    if (m_videoPlayer || m_uiContainer) return;  // built once per run
    if (WelcomeView* welcome = gifImage()) welcome->stopGifAnimation();
    UIRect full(0, 0, frame().width(), frame().height());
    VideoScreens screens;
    if (factory()) screens = factory()(full);
    if (!screens.videoPlayer) {
        screens.videoPlayer = new View(full);
        screens.videoPlayer->setBackgroundColor(UIColor::black());
        APPLOG("no player in this build: a black view stands in");
    }
    View* player = screens.videoPlayer;
    View* container = screens.uiContainer;
    // Both fill the window at any size.
    player->setAutoresizingMask(kFlexibleSize);
    if (container) container->setAutoresizingMask(kFlexibleSize);
    // Starts transparent so that the one-second animation at the end has something to fade from;
    // the container does the same.
    player->setAlpha(0);
    addSubview(player);
    m_videoPlayer = WeakView(player);
    if (container) {
        container->setHidden(false);
        container->setAlpha(0);
        addSubview(container);
        m_uiContainer = WeakView(container);
    }
    View::animate(1.0, [player, container] {
        player->setAlpha(1);
        if (container) container->setAlpha(1);
    });
}
