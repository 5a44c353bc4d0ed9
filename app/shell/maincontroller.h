// MainController: the root screen. It shows the first-run tips (once), the
// loading screen and the logon; then the video screens, an error alert
// (no retry), or the forced-update prompt, which comes back each time the
// app becomes active again.
//
// The video screens (player and container) are made by a factory the
// program installs, so this shell does not depend on them; without one a
// black view stands in.
//
// Main thread only.
#ifndef TAVIK_MAINCONTROLLER_H
#define TAVIK_MAINCONTROLLER_H

#include <json/json.h>

#include <functional>
#include <memory>
#include <vector>

#include "alertview.h"
#include "image.h"
#include "view.h"

class InitDataManager;
class UserTips;
class WelcomeView;
class ZPAlertView;

class MainController : public View, public AlertViewDelegate {
public:
    struct VideoScreens {
        View* videoPlayer = nullptr;
        View* uiContainer = nullptr;
    };
    // Makes the player and the container over `frame` (not yet added).
    typedef std::function<VideoScreens(const UIRect& frame)> VideoScreensFactory;
    static void setVideoScreensFactory(VideoScreensFactory factory);

    explicit MainController(const UIRect& frame);
    ~MainController() override;

    void viewDidLoad();
    void initUserTips();
    void initLoadingUI();
    void initData();
    void goOnJiexiData(int outcome, const Json::Value& info);
    bool isUpgrade(const Json::Value& record);
    void initSubviews();
    void alertViewClickedButtonAtIndex(AlertView* alert, int index) override;
    void becomeActive();
    void resignActive() {}

    View* videoPlayer() const { return m_videoPlayer.get(); }
    UserTips* userTipsView() const;
    WelcomeView* gifImage() const;
    InitDataManager* initDataManager() const { return m_initDataManager.get(); }
    // Heard after each logon outcome (progress lines, tests).
    std::function<void(int outcome)> onLogonOutcome;
    // Opens the first reachable update link (tests replace it).
    std::function<void(const std::string& urls)> openUpdateUrls;
    const char* className() const override { return "MainController"; }

private:
    void showUpdatePrompt();

    std::unique_ptr<InitDataManager> m_initDataManager;
    WeakView m_userTips;
    WeakView m_gifImage;
    std::vector<Image> m_loadingImgs;
    Json::Value m_updateDic;
    WeakView m_videoPlayer;
    WeakView m_uiContainer;
};

#endif
