#include "screens.h"

#include <memory>

#include "appdelegate.h"
#include "commondatas.h"
#include "contentview.h"
#include "liveproview.h"
#include "localnotificationmanager.h"
#include "maincontroller.h"
#include "settingview.h"
#include "uicontainerview.h"
#include "videoplayer.h"
#include "window.h"
#include "zpalertview.h"

namespace {

WeakView& currentPlayer() {
    static WeakView* player = new WeakView();
    return *player;
}

}  // namespace

void installVideoScreens() {
    // The side panel of the container: channel list, guide and settings,
    // calling back into the container and the player.
    UIContainerView::setContentViewFactory([](const UIRect& frame, UIContainerView* owner) -> View* {
        WeakView weakOwner(owner);
        std::shared_ptr<WeakView> panelRef = std::make_shared<WeakView>();
        PanelHost host;
        host.handTap = [weakOwner] {
            if (UIContainerView* c = weakOwner.as<UIContainerView>()) c->handTap();
        };
        // A panel made again for a new size class shows the channel on
        // air without playing it again.
        host.setLoadingTxt = [weakOwner] {
            UIContainerView* c = weakOwner.as<UIContainerView>();
            if (c && !c->isRebuildingPanel()) c->setLoadingTxt();
        };
        host.playWithUrl = [weakOwner](const std::string& streamId) {
            UIContainerView* c = weakOwner.as<UIContainerView>();
            if (c && c->isRebuildingPanel()) return;
            if (VideoPlayer* p = currentPlayer().as<VideoPlayer>()) p->playWithUrl(streamId);
        };
        host.recordCurrentLive = [] {
            if (AppDelegate* app = AppDelegate::shared()) app->recordCurrentLive();
        };
        // Toasts go beside the panel, over the video.
        auto messageArea = [weakOwner]() -> View* {
            UIContainerView* c = weakOwner.as<UIContainerView>();
            return c ? c->messageArea() : nullptr;
        };
        host.messageView = messageArea;
        host.makeSettingView = [messageArea, panelRef](const UIRect& f) -> View* {
            return new SettingView(f, messageArea, [panelRef]() -> View* {
                ContentView* cv = panelRef->as<ContentView>();
                return cv ? cv->viewForSettingSub() : nullptr;
            });
        };
        ContentView* panel = new ContentView(frame, owner, host);
        *panelRef = WeakView(panel);
        if (AppDelegate* app = AppDelegate::shared()) {
            app->reminderWhileRunning = [panelRef](const Json::Value& userInfo,
                                                   const std::string& body) -> AlertView* {
                ContentView* cv = panelRef->as<ContentView>();
                if (!cv || !cv->liveProView()) return nullptr;
                return cv->liveProView()->bookedEPGHasStartedActionAndAlertMessage(userInfo, body);
            };
            // Accepted on the desktop: the channel plays unless it already
            // does (the window coming back replays it).
            app->reminderAccepted = [panelRef](const Json::Value& userInfo) {
                ContentView* cv = panelRef->as<ContentView>();
                if (!cv || !cv->liveProView()) return false;
                cv->liveProView()->playReminderChannel(userInfo);
                return true;
            };
            // The start channel plays by now: reminders that waited for the
            // screens get their alert (none for that channel).
            app->screensReady();
        }
        return panel;
    });
    MainController::setVideoScreensFactory([](const UIRect& frame) {
        MainController::VideoScreens screens;
        VideoPlayer* player = new VideoPlayer(frame);
        player->setAutoresizingMask(kFlexibleSize);
        currentPlayer() = WeakView(player);
        // Building the container builds the side panel too, and with it the
        // start channel begins to play.
        UIContainerView* container = new UIContainerView(frame);
        container->setAutoresizingMask(kFlexibleSize);
        player->setUiContainerView(container);
        if (AppDelegate* app = AppDelegate::shared()) {
            WeakView weakContainer(container);
            app->window()->onKeyDown = [weakContainer](int key) {
                UIContainerView* c = weakContainer.as<UIContainerView>();
                return c ? c->keyDown(key) : false;
            };
            // The pointer hides over playing video: not over the panel, a
            // modal view or the loading view.
            Window* window = app->window();
            WeakView weakPlayer(player);
            window->pointer().mayHide = [window, weakPlayer, weakContainer](UIPoint p) {
                VideoPlayer* v = weakPlayer.as<VideoPlayer>();
                UIContainerView* c = weakContainer.as<UIContainerView>();
                if (!v || !c || !v->isVideoCanPlay() || c->isLoadingShown()) return false;
                View* hit = window->rootView()->hitTest(p);
                return hit == c || hit == v;
            };
        }
        screens.videoPlayer = player;
        screens.uiContainer = container;
        return screens;
    });
}

std::string videoScreensProgress() {
    static uint64_t reported = 0;
    VideoPlayer* p = currentPlayer().as<VideoPlayer>();
    if (!p) return "";
    uint64_t shown = p->framesShown();
    // A line when the count moved on by at least a second of video.
    if (shown < reported + 25 && !(reported == 0 && shown > 0)) return "";
    reported = shown;
    return "frames shown: " + std::to_string(shown);
}
