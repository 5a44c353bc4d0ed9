#include "videoplayer.h"

#include <SDL.h>
#include <string.h>

#include "canvas.h"
#include "clock.h"
#include "commondatas.h"
#include "languagemanager.h"
#include "livestreammanager.h"
#include "notificationcenter.h"
#include "runloop.h"
#include "systemlog.h"
#include "uicontainerview.h"

namespace {

VideoPlayer* gLivePlayer = nullptr;
float gApplicationVolume = 1.0f;

}  // namespace

const std::vector<std::string>& VideoPlayer::onLiveOptions() {
    static const std::vector<std::string> options = {":audio-time-stretch=0", ":avcodec-skiploopfilter=1",
                                                     ":network-caching=666",
                                                     ":subsdec-encoding=Windows-1252"};
    return options;
}

float VideoPlayer::applicationVolume() {
    return gApplicationVolume;
}

void VideoPlayer::setApplicationVolume(float volume) {
    if (volume < 0) volume = 0;
    if (volume > 1) volume = 1;
    gApplicationVolume = volume;
    if (gLivePlayer != nullptr) gLivePlayer->m_player.setVolume(volume);
}

void VideoPlayer::setQuestionPresenter(QuestionPresenter presenter) {
    WifiPrompt::setPresenter(std::move(presenter));
}

VideoPlayer::VideoPlayer(const UIRect& frame)
    : View(frame),
      m_isVideoCanPlay(false),
      m_inBackground(false),
      m_observing(true),
      m_requestFrame(false),
      m_paused(false),
      m_playing(false),
      m_replaying(false),
      m_watchTimer(0),
      m_alive(std::make_shared<bool>(true)),
      m_redrawPosted(std::make_shared<std::atomic<bool>>(false)) {
    setBackgroundColor(UIColor(0, 0, 0, 1));
    gLivePlayer = this;
    m_player.setVolume(gApplicationVolume);
    std::weak_ptr<bool> alive = m_alive;
    m_player.setStateListener([this, alive](libvlc_state_t state) {
        if (alive.lock()) mediaPlayerStateChanged(state);
    });
    // A new picture: taken on the main loop, one post at a time.
    std::shared_ptr<std::atomic<bool>> posted = m_redrawPosted;
    m_player.frames().setFrameListener([this, alive, posted] {
        if (posted->exchange(true)) return;
        RunLoop::main().post([this, alive, posted] {
            posted->store(false);
            if (alive.lock()) takeNewFrame();
        });
    });
    m_watchTimer = RunLoop::main().addTimer(SignalWatch::kWatchSeconds, true, [this, alive] {
        if (alive.lock()) watchSignal();
    });
    m_wifi.setAnswer([this, alive](WifiQuestion* question, int index) {
        if (alive.lock()) alertViewClickedButtonAtIndex(question, index);
    });
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, kAppDidBecomeActive, nullptr, [this](const Notification&) {
        m_inBackground = false;
        becomeActive();
    });
    center.addObserver(this, kAppWillResignActive, nullptr, [this](const Notification&) { resignActive(); });
    center.addObserver(this, kAppDidEnterBackground, nullptr,
                       [this](const Notification&) { m_inBackground = true; });
    center.addObserver(this, kAppWillEnterForeground, nullptr,
                       [this](const Notification&) { m_inBackground = false; });
}

VideoPlayer::~VideoPlayer() {
    *m_alive = false;
    m_player.frames().setFrameListener(nullptr);
    RunLoop::main().cancelTimer(m_watchTimer);
    stopObserving();
    if (gLivePlayer == this) gLivePlayer = nullptr;
}

void VideoPlayer::stopObserving() {
    if (!m_observing) return;
    m_observing = false;
    NotificationCenter::defaultCenter().removeObserver(this);
}

UIContainerView* VideoPlayer::uiContainerView() const {
    return m_uiContainerView.as<UIContainerView>();
}

void VideoPlayer::setUiContainerView(UIContainerView* container) {
    m_uiContainerView = WeakView(container);
    reportPictureRect();
}

void VideoPlayer::reportPictureRect() {
    UIContainerView* container = uiContainerView();
    if (container == nullptr) return;
    UIRect r = videoRect();
    if (window() != nullptr && container->window() == window()) {
        UIPoint o = container->convertPointFromWindow(convertPointToWindow(r.origin));
        r = UIRect(o.x, o.y, r.width(), r.height());
    }
    container->setPictureRect(r);
}

void VideoPlayer::layoutSubviews() {
    View::layoutSubviews();
    reportPictureRect();
}

void VideoPlayer::playWithUrl(const std::string& streamId) {
    std::weak_ptr<bool> alive = m_alive;
    if (!m_wifi.hasFirstPlay()) {
        m_wifi.startWatch([this, alive](int status) {
            if (alive.lock()) handleNetstatus(status);
        });
        // The channel starts whatever this shows: a question may stand
        // over a starting picture.
        handleNetstatus(m_wifi.reachUtil()->jianche());
    }
    m_isVideoCanPlay = false;
    handlePlayer();
    // Nothing of the media before is drawn from here on.
    m_picture.beginRequest(m_player.currentEpoch() + 1);
    reportPictureRect();
    m_requestFrame = false;
    m_paused = false;
    m_playing = true;
    m_watch.requestStarted(appClock().monotonicMs(), m_replaying);
    setNeedsDisplay();
    LiveStreamManager::shareInstance().playUrlCallBack(streamId, [this, alive](int value) {
        if (!alive.lock()) return;
        if (value == 1)
            prepareToPlay();
        else
            playFailed();
    });
}

void VideoPlayer::playFailed() {
    // The engine still serves the stream it had: opening its output would
    // show the old channel under the new one's name.
    APPLOG("the engine did not switch to stream %s",
           LiveStreamManager::shareInstance().currentPlayUrl().c_str());
    if (UIContainerView* container = uiContainerView())
        container->showLoadingFailure(localizedMessage("connectError"));
}

void VideoPlayer::prepareToPlay() {
    m_picture.opened(m_player.openMedia(LiveStreamManager::engineBaseUrl(), onLiveOptions()));
}

void VideoPlayer::handlePlayer() {
    m_player.stop();
}

void VideoPlayer::play() {
    m_paused = false;
    m_watch.restartClock(appClock().monotonicMs());
    m_player.play();
}

void VideoPlayer::pause() {
    m_paused = true;
    m_player.pause();
}

void VideoPlayer::mediaPlayerStateChanged(libvlc_state_t state) {
    if (state == libvlc_Error || state == libvlc_Ended) {
        if (m_playing && !m_paused) signalLost(state == libvlc_Error ? "player error" : "stream ended");
        return;
    }
    // Playing and paused both count as playing; a paused player has no
    // picture to wait for.
    bool playing = state == libvlc_Playing || state == libvlc_Paused;
    if (!playing || m_isVideoCanPlay) return;
    m_isVideoCanPlay = true;
    if (state == libvlc_Paused) m_requestFrame = true;
    maybeStopLoading();
}

void VideoPlayer::maybeStopLoading() {
    if (!m_isVideoCanPlay || !m_requestFrame) return;
    // After a loss the engine may only be replaying what it held: the
    // signal is back when new stream data comes in.
    if (!m_watch.mayShowPicture()) return;
    m_watch.recovered();
    if (UIContainerView* container = uiContainerView()) container->stopLoading();
}

void VideoPlayer::watchSignal() {
    if (!m_playing || m_paused || m_inBackground) return;
    int64_t now = appClock().monotonicMs();
    // A still scene (the same picture over and over) is no lost signal
    // while the player's position in the stream moves on.
    m_watch.positionSeen(m_player.mediaTime(), now);
    m_player.pollMediaTime();
    if (!m_watch.isLost()) {
        if (const char* why = m_watch.lossReason(now, m_requestFrame)) signalLost(why);
        return;
    }
    if (!m_watch.hasDataSinceLoss() && !m_watch.isAskingForData()) askForNewData();
    if (!m_watch.retryDue(now)) return;
    // Asked for again through the ordinary play path.
    double wait = m_watch.scheduleRetry(now);
    const std::string& current = LiveStreamManager::shareInstance().currentPlayUrl();
    if (current.empty()) return;
    APPLOG("signal lost: asking for %s again (%d), next in %.0f s", current.c_str(), m_watch.retryStep(),
           wait);
    m_replaying = true;
    playWithUrl(current);
    m_replaying = false;
}

void VideoPlayer::askForNewData() {
    std::weak_ptr<bool> alive = m_alive;
    m_watch.askForNewData([this, alive] {
        if (alive.lock()) maybeStopLoading();
    });
}

void VideoPlayer::signalLost(const char* why) {
    if (!m_watch.lose(why, appClock().monotonicMs())) return;
    if (UIContainerView* container = uiContainerView()) container->showSignalLost();
}

void VideoPlayer::handleNetstatus(int status) {
    if (!CommonDatas::shareInstance().isWifiNotiOn()) return;
    if (status == 1) {
        if (m_inBackground) {
            APPLOG("off wifi in the background");
            return;
        }
        pause();
        m_wifi.askOnChange();
    } else if (status == 0) {
        APPLOG("wifi");
        play();
    }
}

void VideoPlayer::alertViewClickedButtonAtIndex(WifiQuestion* alert, int index) {
    std::shared_ptr<WifiQuestion> keep = m_wifi.answered(alert);
    if (index == 1)
        playWithUrl(LiveStreamManager::shareInstance().currentPlayUrl());
    else
        LiveStreamManager::shareInstance().stopStream(nullptr);
}

void VideoPlayer::becomeActive() {
    bool offWifi = false;
    if (ReachabilityUtil* reach = m_wifi.reachUtil()) {
        // Asked now: the last recorded change may be up to 2 s old.
        int now = reach->jianche();
        reach->setStatus(now);
        offWifi = now == 1;
    }
    if (offWifi && CommonDatas::shareInstance().isWifiNotiOn()) {
        pause();
        m_wifi.askAgain();
        return;
    }
    const std::string& current = LiveStreamManager::shareInstance().currentPlayUrl();
    // Before any channel was chosen there is nothing to play.
    if (current.empty()) return;
    playWithUrl(current);
}

void VideoPlayer::resignActive() {
    m_playing = false;
    handlePlayer();
    LiveStreamManager::shareInstance().stopStream(nullptr);
}

void VideoPlayer::removeFromSuperview() {
    m_playing = false;
    handlePlayer();
    stopObserving();
    View::removeFromSuperview();
}

UIRect VideoPlayer::videoRect() const {
    UIRect b(0, 0, frame().size.width, frame().size.height);
    return m_picture.rect(b, m_player.sampleAspect());
}

void VideoPlayer::takeNewFrame() {
    // The first picture of a new video comes before the player has
    // reported the video's size: asked for now, so that it is drawn at its
    // final size.
    bool shapeUnknown = m_picture.newFrameShapeUnknown(m_player.frames());
    if (shapeUnknown) m_player.refreshVideoShape();
    VideoPicture::Take take = m_picture.take(m_player.frames(), m_requestFrame);
    if (take.needSize && !shapeUnknown) m_player.refreshVisibleSize();
    if (!take.taken && !take.held) return;
    // A held picture counts for the watch: a decoder that stops after it
    // is a lost signal as much as one that stops later.
    m_watch.pictureDecoded(appClock().monotonicMs());
    if (!take.taken) return;
    // On screen a new picture of the same shape goes to the renderer
    // alone; a new shape (or no window) draws the view again.
    Window* w = window();
    if (take.reshaped || w == nullptr) setNeedsDisplay();
    reportPictureRect();
    if (w != nullptr) w->videoFrameReady();
    if (!m_requestFrame && m_picture.isOfOpenedMedia()) {
        m_requestFrame = true;
        maybeStopLoading();
    }
}

bool VideoPlayer::uploadVideo(const std::function<bool(const VideoPlanes&)>& upload) {
    return m_picture.upload(m_player.frames(), upload);
}

void VideoPlayer::videoPresented() {
    m_picture.presented();
}

void VideoPlayer::draw(Canvas& canvas) {
    View::draw(canvas);
    if (!m_picture.hasPicture()) return;
    Window* w = window();
    if (w != nullptr && w->composesVideo()) {
        // The renderer draws the picture below: a hole in the drawing.
        UIRect r = videoRect();
        canvas.clearRect(r);
        int x, y, pw, ph;
        canvas.deviceRect(r, &x, &y, &pw, &ph);
        w->placeVideo(this, x, y, pw, ph);
        return;
    }
    if (!m_picture.convert(m_player.frames())) return;
    SDL_Surface* picture = m_picture.surface();
    canvas.drawSurface(picture, 0, 0, picture->w, (int)m_picture.rows(), videoRect(), 1.0f);
    if (w != nullptr && w->drawsForScreen()) {
        // Counted when the window presents it.
        m_picture.placeConverted();
        w->placeVideo(this, 0, 0, 0, 0);
    } else {
        m_picture.countConverted();
    }
}
