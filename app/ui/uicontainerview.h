// A clear layer as large as the window, over the player view. It holds
// three things: the loading view shown while a channel starts (logo box,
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
// part of the video the panel leaves free, near its top.
//
// The channel switch goes to the channel list: the ChannelListTarget given,
// else the side panel's own LiveProView when the panel is a ContentView.
// The side panel is made by the content-view factory (an empty panel until
// one is installed; the application's makes a ContentView whose PanelHost
// calls this container and the player).
//
// Main thread only.
#ifndef TAVIK_UICONTAINERVIEW_H
#define TAVIK_UICONTAINERVIEW_H

#include <json/value.h>

#include <functional>
#include <string>

#include "containergestures.h"
#include "view.h"

class ActivityIndicatorView;
class ImageView;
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

    static constexpr double kLoadingFadeSeconds = 0.2;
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
    static void setContentViewFactory(ContentViewFactory factory);

    // Sizes and state.
    float swipDistaceMin() const { return m_swipDistaceMin; }
    float rWidth() const { return m_rWidth; }
    bool isExpand() const { return m_isExpand; }
    bool isNotFirstSetUp() const { return m_isNotFirstSetUp; }
    bool isLoadingShown() const;
    const ContainerGestures& gestures() const { return m_gestures; }
    VolumeLevelView* volumeLevel() const { return m_volumeLevel; }
    View* loadingView() const { return m_loadingView; }
    View* loadingContent() const { return m_loadingContent; }
    View* loadingTxtView() const { return m_loadingTxtView; }
    View* loadingTxt() const;
    View* gpLoading() const;
    const std::string& loadingText() const;
    bool isSpinning() const;
    bool isSignalLostShown() const { return m_signalLost && isLoadingShown(); }

    const char* className() const override { return "UIContainerView"; }

private:
    void initSize();
    void initSubviews();
    void initLoadingView();
    // Places the loading box's pictures and texts for the container's
    // size and class: the sizes of the class, made smaller when the
    // window is too low for them.
    void layoutLoadingView();
    // The part of the container the toasts are centred in.
    UIRect messageAreaFrame(bool panelShown) const;
    // Sizes the loading view's label to its text and centres the row.
    void layoutLoadingRow();
    // The box's x when centred over the full width or beside the panel.
    float boxXFull() const;
    float boxXBesidePanel() const;
    // The text beside the spinner, cut to the box.
    void setLoadingLabel(const std::string& text);
    // Centres the volume level over the video beside the panel.
    void placeVolumeLevel();

    float m_swipDistaceMin;
    float m_rWidth;
    UISize m_rightViewSize;
    float m_volumeProgressStep;

    View* m_loadingView;
    View* m_loadingContent;
    View* m_loadingTxtView;
    ActivityIndicatorView* m_gpLoading;
    ZPLabel* m_loadingTxt;
    ImageView* m_logo = nullptr;
    // Per gesture (channel, volume): its picture, its text and its keys.
    ImageView* m_hintPictures[2] = {};
    ZPLabel* m_hintLabels[2] = {};
    ZPLabel* m_keyLabels[2] = {};
    View* m_contentView;
    View* m_messageArea = nullptr;
    TapGestureRecognizer* m_doubleTap;
    VolumeLevelView* m_volumeLevel;

    bool m_isExpand;
    UISize m_laidOutSize;
    bool m_builtPad = false;
    bool m_rebuildingPanel = false;
    bool m_isNotFirstSetUp;
    bool m_signalLost;
    ContainerGestures m_gestures;
    ChannelListTarget* m_channelList;
};

#endif
