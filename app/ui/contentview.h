// ContentView: the side panel laid over the video. Along the top: logo and
// name of the channel, the current programme and a clock, with that
// programme's progress line beneath. Down the right: three round buttons
// (channels, guide, settings). The rest shows the channel list (tag
// 1001), the guide (1002) or the settings (1003, which also covers the
// left of the top bar). Pressing the button of the panel that is already
// showing closes the side panel (the container's handTap).
//
// The panel lies over the picture: its rows get a darker backdrop than
// the content area (rowBackdrop), so their text reads over any picture,
// and the line between the content area and the menu column runs only as
// far down as the shown rows, never on alone over the picture or the
// black bars around it.
//
// The container, the player and the application reach the panel through
// PanelHost, a set of calls the owner fills in (UIContainerView's
// factory, or a test).
//
// Its parts, held by value: PanelMetrics (sizes and fonts), PanelTopBar
// (channel, programme and clock) and PanelMenu (the three buttons).
//
// Main thread only. The clock timer runs from creation until
// removeFromSuperview.
#ifndef TAVIK_CONTENTVIEW_H
#define TAVIK_CONTENTVIEW_H

#include <functional>
#include <string>

#include "panelmenu.h"
#include "panelmetrics.h"
#include "paneltopbar.h"
#include "view.h"

class EpgView;
class LiveProView;
class LogoImageView;
class ZPButton;
class ZPLabel;

// What the side panel and its channel list ask of their surroundings.
struct PanelHost {
    // The container slides the side panel in or out.
    std::function<void()> handTap;
    // The container shows its loading view with the current channel.
    std::function<void()> setLoadingTxt;
    // The player plays a stream id.
    std::function<void(const std::string& streamId)> playWithUrl;
    // Stores the channel now playing as the last one watched (by default
    // in the user defaults).
    std::function<void()> recordCurrentLive;
    // Where toasts and alerts go (by default the panel's window root).
    std::function<View*()> messageView;
    // Makes the settings panel (tag 1003); an empty dark panel without it.
    std::function<View*(const UIRect& frame)> makeSettingView;
    // A toast: success or error with a text (by default a TipView in
    // messageView()).
    std::function<void(bool success, const std::string& text)> showToast;
};

class ContentView : public View {
public:
    enum { kLiveTag = 1001, kEpgTag = 1002, kSettingTag = 1003 };

    // initWithFrame:andContainerView: `container` (not owned) is the view
    // that slides the panel; `host` its calls.
    ContentView(const UIRect& frame, View* container, const PanelHost& host);
    ~ContentView() override;

    void onLiveChangeHandle();
    void changeCurrentContentPanel(int tag);
    void clickMenu(ZPButton& button);
    // The progress of the programme on air (0 to 1; stored as given, the
    // line is drawn between empty and the full bar).
    void setEpgProgressBar(float progress);
    float epgProgressBar() const { return m_epgProgressBar; }
    // Stops the clock, then removes the panel.
    void removeFromSuperview() override;
    // A new size (the window resized) keeps the progress line in step;
    // the line beside the menu column follows the shown rows.
    void layoutSubviews() override;

    LiveProView* liveProView() const { return m_liveProView; }
    EpgView* epgView() const { return m_epgView; }
    View* settingView() const { return m_settingView; }
    View* viewForSettingSub() const { return m_viewForSettingSub; }
    const PanelHost& host() const { return m_host; }

    // Parts, for the screens' tests.
    ZPLabel* liveTitle() const { return m_topBar.liveTitle(); }
    ZPLabel* epgTitle() const { return m_topBar.epgTitle(); }
    ZPLabel* timerLabel() const { return m_topBar.timerLabel(); }
    View* progressBar() const { return m_progressBar; }
    ZPButton* menuButton(int tag) const { return m_menu.button(tag); }
    // The host's toast, else a TipView in the message view.
    void showToast(bool success, const std::string& text);
    // Where toasts and alerts go.
    View* messageView();
    // A section header of the channel list and the guide: `width` × 25 in
    // `background`, the title at x 10 in white, centred vertically.
    static View* sectionHeaderView(float width, const UIColor& background, const std::string& title);
    // What the channel list's and the guide's rows (and the guide's
    // no-programme view) lie on, over the content area's own black at 0.4.
    static UIColor rowBackdrop();
    View* seperatorLineVer() const { return m_seperatorLineVer; }
    int lastSelectedPanelTag() const { return m_lastSelectedPanelTag; }
    float menuWidth() const { return m_metrics.menuWidth; }
    float topViewHeight() const { return m_metrics.topViewHeight; }

    const char* className() const override { return "ContentView"; }

private:
    void initProgramView();
    void initSepratorView();
    // The line beside the menu column down to the bottom of the shown
    // rows (the whole height for the settings or the no-programme view).
    void fitSeparatorToRows();
    // Sizes and places the top bar, the menu column and the content area
    // for the panel's size, as a panel made at that size has them.
    void layOutForSize();

    WeakView m_container;
    PanelHost m_host;
    PanelMetrics m_metrics;
    PanelTopBar m_topBar;
    PanelMenu m_menu;

    View* m_programContainer;
    View* m_seperatorLineHor;
    View* m_seperatorLineVer;
    View* m_progressBar;

    LiveProView* m_liveProView;
    EpgView* m_epgView;
    View* m_settingView;
    View* m_viewForSettingSub;

    int m_lastSelectedPanelTag;
    float m_epgProgressBar;
    UISize m_laidOutSize;
};

#endif
