#include "screens.h"

#include "appdelegate.h"
#include "contentview.h"
#include "liveproview.h"
#include "maincontroller.h"
#include "settingview.h"
#include "systemlog.h"

namespace {

// Until the player's video container is part of the build: a transparent
// layer over the (black) video that holds the side panel at its right edge
// and slides it in and out; a click on the video toggles it.
class PanelLayer : public View {
public:
    explicit PanelLayer(const UIRect& frame) : View(frame) {}

    void setPanel(View* panel) { m_panel = WeakView(panel); }
    void handTap() {
        View* panel = m_panel.get();
        if (!panel) return;
        float w = frame().width();
        UIRect f = panel->frame();
        bool hide = m_expanded;
        if (!hide) panel->setAlpha(0);
        View::animate(0.3, 0, kAnimationBeginFromCurrentState, [panel, f, w, hide] {
            panel->setFrame(UIRect(hide ? w : w - f.width(), f.y(), f.width(), f.height()));
            panel->setAlpha(hide ? 0 : 1);
        });
        m_expanded = !m_expanded;
    }
    void touchesEnded(const Touch& touch) override {
        View* panel = m_panel.get();
        UIPoint p = touch.locationInView(this);
        if (!panel || !m_expanded || p.x < panel->frame().x()) handTap();
    }
    void touchesBegan(const Touch&) override {}
    void touchesMoved(const Touch&) override {}
    void touchesCancelled(const Touch&) override {}
    const char* className() const override { return "PanelLayer"; }

private:
    WeakView m_panel;
    bool m_expanded = false;
};

}  // namespace

void installVideoScreens() {
    MainController::setVideoScreensFactory([](const UIRect& frame) {
        MainController::VideoScreens screens;
        View* player = new View(frame);
        player->setBackgroundColor(UIColor::black());
        PanelLayer* layer = new PanelLayer(frame);
        WeakView weakLayer(layer);
        std::shared_ptr<WeakView> panelRef = std::make_shared<WeakView>();
        PanelHost host;
        host.handTap = [weakLayer] {
            if (PanelLayer* l = weakLayer.as<PanelLayer>()) l->handTap();
        };
        host.setLoadingTxt = [] {};
        host.playWithUrl = [](const std::string& streamId) {
            APPLOG("no player in this build: stream %s is not played", streamId.c_str());
        };
        host.recordCurrentLive = [] {
            if (AppDelegate* app = AppDelegate::shared()) app->recordCurrentLive();
        };
        host.messageView = [weakLayer]() { return weakLayer.get(); };
        host.makeSettingView = [weakLayer, panelRef](const UIRect& f) -> View* {
            return new SettingView(
                f, [weakLayer]() { return weakLayer.get(); },
                [panelRef]() -> View* {
                    ContentView* cv = panelRef->as<ContentView>();
                    return cv ? cv->viewForSettingSub() : nullptr;
                });
        };
        ContentView* panel =
            new ContentView(UIRect(frame.width(), 0, frame.width() / 2, frame.height()), layer, host);
        *panelRef = WeakView(panel);
        layer->addSubview(panel);
        layer->setPanel(panel);
        layer->handTap();
        if (AppDelegate* app = AppDelegate::shared()) {
            app->reminderWhileRunning = [panelRef](const Json::Value& userInfo, const std::string& body) {
                ContentView* cv = panelRef->as<ContentView>();
                if (!cv || !cv->liveProView()) return false;
                cv->liveProView()->bookedEPGHasStartedActionAndAlertMessage(userInfo, body);
                return true;
            };
        }
        screens.videoPlayer = player;
        screens.uiContainer = layer;
        return screens;
    });
}

std::string videoScreensProgress() {
    return "";
}
