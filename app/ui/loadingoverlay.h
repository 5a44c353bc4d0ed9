// UIContainerView's loading view: black over the whole container, with a
// box (the logo, the spinner row with the channel name or a message, and
// the two gesture hints with their keys) that sits centred over the video
// beside the side panel, or over the whole width without it. The container
// says where the box goes; this makes, lays out, fades and fills it.
//
// Main thread only.
#ifndef TAVIK_LOADINGOVERLAY_H
#define TAVIK_LOADINGOVERLAY_H

#include <string>

#include "geometry.h"

class ActivityIndicatorView;
class ImageView;
class View;
class ZPLabel;

class LoadingOverlay {
public:
    static constexpr double kFadeSeconds = 0.2;

    LoadingOverlay() = default;
    LoadingOverlay(const LoadingOverlay&) = delete;
    LoadingOverlay& operator=(const LoadingOverlay&) = delete;

    // Makes the loading view over all of `container` and lays it out.
    void initLoadingView(View* container);
    // Places the box's pictures and texts for a container of `size` and
    // the size class: the sizes of the class, made smaller when the window
    // is too low for them.
    void layoutLoadingView(const UISize& size);
    // Sizes the label to its text and centres the spinner row in the box.
    void layoutLoadingRow();
    // The box's x when centred over `areaWidth` from the left.
    float boxX(float areaWidth) const;
    void setBoxX(float x);

    // Fades the view in from transparent.
    void fadeIn();
    // The spinner with a channel's name.
    void showChannel(const std::string& name);
    // Up at once with `text` and no spinner.
    void showFailure(const std::string& text);
    // The spinner with the signal-lost text; faded in from where it is,
    // with the box at `boxX`, unless fully up.
    void showSignalLost(float boxX);
    // Fades the view out, then hides it.
    void stopLoading();

    bool isShown() const;
    bool isSignalLostShown() const { return m_signalLost && isShown(); }
    bool isSpinning() const;
    const std::string& loadingText() const;
    View* loadingView() const { return m_loadingView; }
    View* loadingContent() const { return m_loadingContent; }
    View* loadingTxtView() const { return m_loadingTxtView; }
    View* loadingTxt() const;
    View* gpLoading() const;

private:
    // The text beside the spinner, cut to the box.
    void setLoadingLabel(const std::string& text);

    View* m_loadingView = nullptr;
    View* m_loadingContent = nullptr;
    View* m_loadingTxtView = nullptr;
    ActivityIndicatorView* m_gpLoading = nullptr;
    ZPLabel* m_loadingTxt = nullptr;
    ImageView* m_logo = nullptr;
    // Per gesture (channel, volume): its picture, its text and its keys.
    ImageView* m_hintPictures[2] = {};
    ZPLabel* m_hintLabels[2] = {};
    ZPLabel* m_keyLabels[2] = {};
    bool m_signalLost = false;
};

#endif
