// A clear layer as large as the window, over the player view. It holds
// three things: the loading view that covers a channel's start (logo box,
// spinner and channel name, the two gesture hints); the side panel at the
// right edge, which handTap slides out and back; and the gestures on the
// video (ContainerGestures): a tap, single or double, shows or hides the
// panel, swiping sideways changes channel, dragging up or down sets the
// volume.
//
// Keys do the same on a desktop: Right / Left arrow = a swipe towards the
// right (next channel) / left (previous), Up / Down = one volume step up /
// down, Space = handTap. The loading view names those keys under its
// gesture hints. A wheel step over the video (not over the shown panel) is
// a volume step too, up for a turn away from the person. Every volume
// change shows the level for a moment (VolumeLevelView), centred over the
// part of the picture the panel leaves free, near the picture's top (the
// player tells where its picture lies: bars above and below a picture of
// another shape are not the picture).
//
// The channel switch goes to the channel list: the ChannelListTarget given,
// else the side panel's own LiveProView when the panel is a ContentView.
// The side panel is made by the content-view factory (an empty panel until
// one is installed; the application's makes a ContentView whose PanelHost
// calls this container and the player).
//
// Its parts, held by value: ContainerMetrics (sizes), LoadingOverlay (the
// loading view) and ContainerGestures (the touch arithmetic).
//
// Main thread only.
#ifndef TAVIK_UICONTAINERVIEW_H
#define TAVIK_UICONTAINERVIEW_H

#include <json/value.h>

#include <functional>
#include <string>

#include "containergestures.h"
#include "containermetrics.h"
#include "loadingoverlay.h"
#include "view.h"

class VolumeLevelView;
class ZPLabel;
class TapGestureRecognizer;
class UIContainerView;

// The channel list's side of a channel switch.
class ChannelListTarget {
public:
    virtual ~ChannelListTarget() {}
    // 1: the next channel was asked for, -1: the previous one.
    virtual void playWithGestureType(int direction) = 0;
    // Selects, records and plays {"category": genre, "live": channel}.
    virtual void startProgramIsSetSelect(const Json::Value& choice, bool isSetSelect) = 0;
};

class UIContainerView : public View {
public:
    // Makes the side panel for a container: its frame and its owner.
    typedef std::function<View*(const UIRect& frame, UIContainerView* owner)> ContentViewFactory;

    static constexpr double kPanelSlideSeconds = 0.3;

    explicit UIContainerView(const UIRect& frame);  // initWithFrame
    ~UIContainerView() override;

    // Shows the loading view for CommonDatas' current channel.
    void setLoadingTxt();
    // Fades the loading view out.
    void stopLoading();
    // The channel did not start: the loading view shows `text` in place
    // of the channel name, without the spinner, until the next channel.
    void showLoadingFailure(const std::string& text);
    // Shows the loading view (faded in unless it is up) with the spinner
    // and the signal-lost text instead of the channel name.
    void showSignalLost();
    // Toggles the side panel, animated.
    void handTap();
    // Adds `step` to the player's volume and shows the level.
    void updateVolumnValue(double step);
    // Switches to the next (3) or previous (4) channel of the whole list.
    void playLivingGestureAction(int type);
    // Touches that land on the panel are not the video's gestures.
    bool gestureRecognizerShouldReceiveTouch(const Touch& touch) const;
    // A key press (SDL key code); true when it was one of ours.
    bool keyDown(int keyCode);

    // A new size (the window resized): the loading view fills it and is
    // laid out again for the size class, the panel takes half its width,
    // the loading box stays centred. A size of the other class (isPad)
    // makes the panel again through the factory, showing the same page.
    void layoutSubviews() override;
    // True while the panel is made again: its channel list selects the
    // channel on air, which the panel's host then does not play again.
    bool isRebuildingPanel() const { return m_rebuildingPanel; }

    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;
    // Wheel steps over the video change the volume; true when taken.
    bool scrollWheel(float dx, float dy) override;

    View* contentView() const { return m_contentView; }
    // Where messages about the panel's actions (toasts) go: the video
    // beside the shown panel, so they cover none of its rows; the whole
    // container while the panel is out. Takes no touches.
    View* messageArea() const { return m_messageArea; }
    void setChannelList(ChannelListTarget* target) { m_channelList = target; }
    // Where the player's picture lies, in this view's points (an empty
    // rectangle: all of it): the volume level stays inside it.
    void setPictureRect(const UIRect& rect);
    const UIRect& pictureRect() const { return m_pictureRect; }
    static void setContentViewFactory(ContentViewFactory factory);

    // Sizes and state.
    bool isExpand() const { return m_isExpand; }
    bool isLoadingShown() const { return m_loading.isShown(); }
    VolumeLevelView* volumeLevel() const { return m_volumeLevel; }
    View* loadingView() const { return m_loading.loadingView(); }
    View* loadingContent() const { return m_loading.loadingContent(); }
    View* loadingTxtView() const { return m_loading.loadingTxtView(); }
    View* loadingTxt() const { return m_loading.loadingTxt(); }
    View* gpLoading() const { return m_loading.gpLoading(); }
    const std::string& loadingText() const { return m_loading.loadingText(); }
    bool isSpinning() const { return m_loading.isSpinning(); }
    bool isSignalLostShown() const { return m_loading.isSignalLostShown(); }

    const char* className() const override { return "UIContainerView"; }

private:
    void initSubviews();
    // The part of the container the toasts are centred in.
    UIRect messageAreaFrame(bool panelShown) const;
    // The loading box's x when centred over the full width or beside the
    // panel.
    float boxXFull() const;
    float boxXBesidePanel() const;
    // Centres the volume level over the picture beside the panel, near
    // the picture's top.
    void placeVolumeLevel();

    ContainerMetrics m_metrics;
    LoadingOverlay m_loading;
    View* m_contentView;
    View* m_messageArea = nullptr;
    TapGestureRecognizer* m_doubleTap;
    VolumeLevelView* m_volumeLevel;

    bool m_isExpand;
    UISize m_laidOutSize;
    bool m_builtPad = false;
    UIRect m_pictureRect;
    bool m_rebuildingPanel = false;
    bool m_isNotFirstSetUp;
    ContainerGestures m_gestures;
    ChannelListTarget* m_channelList;
};

#endif
