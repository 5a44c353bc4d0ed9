// The view that shows the channel: libVLC's decoded pictures (through
// VlcMediaPlayer's frame buffer) scaled to fit the view, kept to the video's
// aspect ratio on black. Channels are played through LiveStreamManager.
// The container's loading view goes away with the first picture. Going to
// the background pauses both the player and the engine, coming back
// resumes them, and off Wi-Fi (an unmetered link, see Reachability) the
// viewer is asked before playback goes on.
//
// A play request runs: stop the player -> LiveStreamManager (engine start,
// "/ctrl/play") -> open the engine's local URL with the media options ->
// the playing report of that media and its picture on screen (or a paused
// report) -> container stopLoading. From the request on, nothing of the
// channel before is drawn (black under the loading view). The new
// channel's picture is drawn once it has its final size (the player is
// asked for it at the first picture; kShapeWaitFrames pictures at most)
// and moves (a second new picture): the player shows the first picture as
// soon as it is decoded and may then hold it while it fills its buffer.
//
// A picture that stops is never left on screen as if it played: when no
// new frame comes for signal_lost_ms (3.5 s) while playing (counted from
// the request's first decoded picture, shown or held; kFirstFrameSeconds
// after a request without one) and the player's position in the stream
// does not move either (a still scene keeps it moving), or the player
// reports an error or the end, the
// container shows its loading view with the signal-lost text, and while
// the application is active and not paused the channel is asked for again
// through playWithUrl, kRetryFirstSeconds after the loss, then at doubling
// intervals up to kRetryMaxSeconds, until a picture comes or another
// channel is chosen. A replay may only get what the engine still held
// (it starts its readers well behind the live edge), which would look like
// the signal came back when it did not: so the signal-lost view stays
// until the engine reports stream data coming in again (EngineStatReader,
// asked every kWatchSeconds while the view is up) and a picture moves.
//
// When the engine does not switch (no answer, or a status other than
// 200), nothing is opened and the container's loading view shows the
// "connectError" text instead of the spinner.
//
// The Wi-Fi question: "Keep watching" (index 1) plays the current stream
// id again; "Stop" (index 0) stops only the engine; the player itself is
// not touched. It is asked when a change to off Wi-Fi is reported while the
// application is active, and on becoming active off Wi-Fi, both only while
// the reminder switch (CommonDatas::isWifiNotiOn) is on.
//
// On screen the window's renderer scales the picture (VideoLayer): each
// new frame is uploaded once as planar YUV and nothing else is drawn for
// it; headless renders convert and scale it in software.
//
// Its parts, each held by value: VideoPicture (which frames are taken,
// held back, drawn and counted; kShapeWaitFrames), SignalWatch (losses and
// replays; the other constants) and WifiPrompt (the Wi-Fi watch and its
// questions).
//
// Main thread only. libVLC's reports reach the view through the main loop;
// only the frame buffer is shared with libVLC's video thread.
#ifndef TAVIK_VIDEOPLAYER_H
#define TAVIK_VIDEOPLAYER_H

#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reachabilityutil.h"
#include "signalwatch.h"
#include "videopicture.h"
#include "view.h"
#include "vlcmediaplayer.h"
#include "wifiprompt.h"
#include "window.h"

class UIContainerView;

class VideoPlayer : public View, public VideoLayer {
public:
    typedef WifiPrompt::QuestionPresenter QuestionPresenter;

    explicit VideoPlayer(const UIRect& frame);  // initWithFrame
    ~VideoPlayer() override;

    // Plays a channel by its stream id.
    void playWithUrl(const std::string& streamId);
    // Opens the engine's local output in the player.
    void prepareToPlay();
    // The engine refused or missed the switch: the failure on the loading
    // view, the player left stopped.
    void playFailed();
    // Stops the player.
    void handlePlayer();
    void play();
    void pause();
    void handleNetstatus(int status);
    // The state of the player's current media changed.
    void mediaPlayerStateChanged(libvlc_state_t state);
    // The answer to a Wi-Fi question.
    void alertViewClickedButtonAtIndex(WifiQuestion* alert, int index);
    void becomeActive();
    void resignActive();
    // Stops the player and the observing, then leaves the tree.
    void removeFromSuperview() override;

    UIContainerView* uiContainerView() const;
    void setUiContainerView(UIContainerView* container);
    bool isVideoCanPlay() const { return m_isVideoCanPlay; }

    // The media options of every opened media, ":name=value".
    static const std::vector<std::string>& onLiveOptions();
    // The process's player volume (0 to 1), which the container's volume
    // drag changes; applied to the live VideoPlayer's libVLC player.
    static float applicationVolume();
    static void setApplicationVolume(float volume);
    // How questions are shown (default, and when given an empty one: the
    // UI kit's alert over the main window).
    static void setQuestionPresenter(QuestionPresenter presenter);

    // The rectangle the picture fills: the video's aspect fitted into the
    // bounds and centred (the whole bounds before the first picture).
    UIRect videoRect() const;
    // Tells the container where the picture lies (after a new shape or
    // size, and at a play request, when there is none yet).
    void reportPictureRect();

    VlcMediaPlayer& mediaPlayer() { return m_player; }
    ReachabilityUtil* reachUtil() const { return m_wifi.reachUtil(); }
    WifiQuestion* wifiAlert() const { return m_wifi.wifiAlert(); }
    // Pictures shown since creation (each new decoded frame counts once,
    // when it reaches the screen, or a headless render), and those of the
    // media opened last.
    uint64_t framesShown() const { return m_picture.framesShown(); }
    uint64_t framesShownSinceOpen() const { return m_picture.framesShownSinceOpen(); }
    // The signal-lost state and the replays it made (since the last play
    // request that was not one).
    bool isSignalLost() const { return m_watch.isLost(); }
    // The engine reported stream data coming in since the last loss.
    bool hasDataSinceLoss() const { return m_watch.hasDataSinceLoss(); }
    int retryCount() const { return m_watch.retryStep(); }

    void draw(Canvas& canvas) override;
    void layoutSubviews() override;
    bool uploadVideo(const std::function<bool(const VideoPlanes&)>& upload) override;
    void videoPresented() override;
    const char* className() const override { return "VideoPlayer"; }

private:
    // A new frame may be in the buffer: takes it when it belongs to the
    // media asked for last.
    void takeNewFrame();
    // The first picture of a request (with its playing report) hides the
    // loading view.
    void maybeStopLoading();
    void watchSignal();
    void signalLost(const char* why);
    // Asks the engine whether stream data comes in (while lost).
    void askForNewData();
    void stopObserving();

    VlcMediaPlayer m_player;
    VideoPicture m_picture;
    SignalWatch m_watch;
    WifiPrompt m_wifi;
    bool m_isVideoCanPlay;
    bool m_inBackground;
    bool m_observing;
    WeakView m_uiContainerView;
    bool m_requestFrame;  // the current request's picture is on screen
    bool m_paused;
    bool m_playing;  // a channel is asked for and not stopped
    bool m_replaying;  // inside a replay's playWithUrl
    uint64_t m_watchTimer;
    // Cleared when the view goes: late posts from libVLC's threads and
    // delayed call-backs check it.
    std::shared_ptr<bool> m_alive;
    std::shared_ptr<std::atomic<bool>> m_redrawPosted;
};

#endif
