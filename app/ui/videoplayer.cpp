#include "videoplayer.h"

#include <SDL.h>
#include <string.h>

#include <algorithm>

#include "appsettings.h"
#include "canvas.h"
#include "clock.h"
#include "commondatas.h"
#include "languagemanager.h"
#include "livestreammanager.h"
#include "notificationcenter.h"
#include "runloop.h"
#include "systemlog.h"
#include "uicontainerview.h"
#include "zpalertview.h"

namespace {

VideoPlayer* gLivePlayer = nullptr;
float gApplicationVolume = 1.0f;

// The question as the UI kit's alert over the main window.
class AlertQuestion : public WifiQuestion {
public:
    explicit AlertQuestion(ZPAlertView* alert) : m_alert(alert) {}
    void dismissWithoutAction() override {
        AlertView* alert = m_alert.as<AlertView>();
        if (alert == nullptr) return;
        alert->onClicked = nullptr;
        alert->dismissWithClickedButtonIndex(0, false);
    }

private:
    WeakView m_alert;
};

std::shared_ptr<WifiQuestion> showAlert(const std::string& title, const std::string& message,
                                        const std::string& cancelButton, const std::string& otherButton,
                                        std::function<void(int)> answer) {
    ZPAlertView* alert = new ZPAlertView(title, message, nullptr, cancelButton, {otherButton});
    alert->onClicked = [answer](AlertView&, int index) { answer(index); };
    alert->show();
    return std::make_shared<AlertQuestion>(alert);
}

VideoPlayer::QuestionPresenter& questionPresenter() {
    static VideoPlayer::QuestionPresenter presenter = showAlert;
    return presenter;
}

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
    questionPresenter() = presenter ? std::move(presenter) : showAlert;
}

VideoPlayer::VideoPlayer(const UIRect& frame)
    : View(frame),
      m_hasFirstPlay(false),
      m_isVideoCanPlay(false),
      m_inBackground(false),
      m_observing(true),
      m_picture(nullptr),
      m_pictureSerial(0),
      m_pictureEpoch(0),
      m_drawnSerial(0),
      m_convertedSerial(0),
      m_placedSerial(0),
      m_placedEpoch(0),
      m_pictureFullRange(false),
      m_framesShown(0),
      m_framesSinceOpen(0),
      m_minEpoch(0),
      m_openEpoch(0),
      m_requestFrame(false),
      m_requestFrames(0),
      m_shapeWaits(0),
      m_heldSerial(0),
      m_requestDecoded(false),
      m_paused(false),
      m_playing(false),
      m_signalLost(false),
      m_dataSinceLoss(false),
      m_replaying(false),
      m_retryStep(0),
      m_requestMs(0),
      m_lastFrameMs(0),
      m_nextRetryMs(0),
      m_lastPosition(-1),
      m_watchTimer(0),
      m_visibleWidth(0),
      m_visibleHeight(0),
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
    m_watchTimer = RunLoop::main().addTimer(kWatchSeconds, true, [this, alive] {
        if (alive.lock()) watchSignal();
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
    for (const std::shared_ptr<WifiQuestion>& q : m_openQuestions) q->dismissWithoutAction();
    if (m_wifiAlert) m_wifiAlert->dismissWithoutAction();
    if (m_picture != nullptr) SDL_FreeSurface(m_picture);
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
}

void VideoPlayer::playWithUrl(const std::string& streamId) {
    std::weak_ptr<bool> alive = m_alive;
    if (!m_hasFirstPlay) {
        m_hasFirstPlay = true;
        m_reachUtil.reset(new ReachabilityUtil([this, alive](int status) {
            if (alive.lock()) handleNetstatus(status);
        }));
        m_reachUtil->startNotificate();
        // The channel starts whatever this shows: a question may stand
        // over a starting picture.
        handleNetstatus(m_reachUtil->jianche());
    }
    m_isVideoCanPlay = false;
    handlePlayer();
    // Nothing of the media before is drawn from here on.
    m_minEpoch = m_player.currentEpoch() + 1;
    m_requestFrame = false;
    m_requestFrames = 0;
    m_shapeWaits = 0;
    m_heldSerial = 0;
    m_requestDecoded = false;
    m_paused = false;
    m_playing = true;
    m_requestMs = appClock().monotonicMs();
    if (!m_replaying) {
        // Asked for by the user or the application: a fresh start.
        m_retryStep = 0;
        m_signalLost = false;
        m_stat.cancel();
    }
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
    m_framesSinceOpen = 0;
    m_openEpoch = m_player.openMedia(LiveStreamManager::engineBaseUrl(), onLiveOptions());
}

void VideoPlayer::handlePlayer() {
    m_player.stop();
}

void VideoPlayer::play() {
    m_paused = false;
    m_lastFrameMs = appClock().monotonicMs();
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
    if (m_signalLost && !m_dataSinceLoss) return;
    m_stat.cancel();
    m_signalLost = false;
    m_retryStep = 0;
    if (UIContainerView* container = uiContainerView()) container->stopLoading();
}

void VideoPlayer::watchSignal() {
    if (!m_playing || m_paused || m_inBackground) return;
    int64_t now = appClock().monotonicMs();
    // A still scene (the same picture over and over) is no lost signal
    // while the player's position in the stream moves on.
    int64_t position = m_player.mediaTime();
    if (position != m_lastPosition) {
        if (m_lastPosition >= 0 && position > m_lastPosition) m_lastFrameMs = now;
        m_lastPosition = position;
    }
    m_player.pollMediaTime();
    if (!m_signalLost) {
        bool started = m_requestFrame || m_requestDecoded;
        if (started && now - m_lastFrameMs >= (int64_t)appSettingCount(appSettings().signalLostMs))
            signalLost("no new picture");
        else if (!started && now - m_requestMs >= (int64_t)(kFirstFrameSeconds * 1000))
            signalLost("no first picture");
        return;
    }
    if (!m_dataSinceLoss && !m_stat.isAsking()) askForNewData();
    if (now < m_nextRetryMs) return;
    // Asked for again through the ordinary play path.
    // The first replay comes kRetryFirstSeconds after the loss, each next
    // one twice as long after the one before.
    double wait = kRetryFirstSeconds * (double)(2 << std::min(m_retryStep, 5));
    if (wait > kRetryMaxSeconds) wait = kRetryMaxSeconds;
    ++m_retryStep;
    m_nextRetryMs = now + (int64_t)(wait * 1000);
    const std::string& current = LiveStreamManager::shareInstance().currentPlayUrl();
    if (current.empty()) return;
    APPLOG("signal lost: asking for %s again (%d), next in %.0f s", current.c_str(), m_retryStep, wait);
    m_replaying = true;
    playWithUrl(current);
    m_replaying = false;
}

void VideoPlayer::askForNewData() {
    std::weak_ptr<bool> alive = m_alive;
    m_stat.ask([this, alive](int64_t speedIn) {
        if (!alive.lock() || !m_signalLost || speedIn <= 0) return;
        APPLOG("signal lost: stream data comes in again (%lld bytes/s)", (long long)speedIn);
        m_dataSinceLoss = true;
        maybeStopLoading();
    });
}

void VideoPlayer::signalLost(const char* why) {
    if (m_signalLost) return;
    APPLOG("signal lost: %s", why);
    m_signalLost = true;
    m_dataSinceLoss = false;
    // An answer asked for before the loss says nothing about after it.
    m_stat.cancel();
    m_retryStep = 0;
    m_nextRetryMs = appClock().monotonicMs() + (int64_t)(kRetryFirstSeconds * 1000);
    if (UIContainerView* container = uiContainerView()) container->showSignalLost();
}

std::shared_ptr<WifiQuestion> VideoPlayer::showWifiQuestion() {
    const QuestionPresenter& presenter = questionPresenter();
    if (!presenter) {
        APPLOG("off wifi: no way to ask");
        return nullptr;
    }
    std::weak_ptr<bool> alive = m_alive;
    // The answer names its question through a shared slot filled below.
    std::shared_ptr<WifiQuestion*> self = std::make_shared<WifiQuestion*>(nullptr);
    std::shared_ptr<WifiQuestion> q =
        presenter(localizedLabel("messageTitle"), localizedMessage("notInWifi"), localizedLabel("stop"),
                  localizedLabel("continueWatch"), [this, alive, self](int index) {
                      if (alive.lock()) alertViewClickedButtonAtIndex(*self, index);
                  });
    if (q) *self = q.get();
    return q;
}

void VideoPlayer::handleNetstatus(int status) {
    if (!CommonDatas::shareInstance().isWifiNotiOn()) return;
    if (status == 1) {
        if (m_inBackground) {
            APPLOG("off wifi in the background");
            return;
        }
        pause();
        std::shared_ptr<WifiQuestion> q = showWifiQuestion();
        if (q) m_openQuestions.push_back(q);
    } else if (status == 0) {
        APPLOG("wifi");
        play();
    }
}

void VideoPlayer::alertViewClickedButtonAtIndex(WifiQuestion* alert, int index) {
    // An answered question is no longer open.
    for (size_t i = 0; i < m_openQuestions.size(); ++i) {
        if (m_openQuestions[i].get() == alert) {
            m_openQuestions.erase(m_openQuestions.begin() + i);
            break;
        }
    }
    std::shared_ptr<WifiQuestion> keep;
    if (m_wifiAlert.get() == alert && alert != nullptr) keep.swap(m_wifiAlert);
    if (index == 1)
        playWithUrl(LiveStreamManager::shareInstance().currentPlayUrl());
    else
        LiveStreamManager::shareInstance().stopStream(nullptr);
}

void VideoPlayer::becomeActive() {
    bool offWifi = false;
    if (m_reachUtil) {
        // Asked now: the last recorded change may be up to 2 s old.
        int now = m_reachUtil->jianche();
        m_reachUtil->setStatus(now);
        offWifi = now == 1;
    }
    if (offWifi && CommonDatas::shareInstance().isWifiNotiOn()) {
        pause();
        if (m_wifiAlert) m_wifiAlert->dismissWithoutAction();
        m_wifiAlert = showWifiQuestion();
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

UIRect VideoPlayer::fitRect(const UIRect& bounds, float width, float height, float sampleAspect) {
    if (width <= 0 || height <= 0 || sampleAspect <= 0 || bounds.size.width <= 0 || bounds.size.height <= 0)
        return bounds;
    float aspect = width * sampleAspect / height;
    float w = bounds.size.width, h = w / aspect;
    if (h > bounds.size.height) {
        h = bounds.size.height;
        w = h * aspect;
    }
    return UIRect(bounds.origin.x + (bounds.size.width - w) / 2,
                  bounds.origin.y + (bounds.size.height - h) / 2, w, h);
}

UIRect VideoPlayer::videoRect() const {
    UIRect b(0, 0, frame().size.width, frame().size.height);
    if (m_pictureSerial == 0 || m_pictureEpoch < m_minEpoch) return b;
    return fitRect(b, (float)m_visibleWidth, (float)m_visibleHeight, m_player.sampleAspect());
}

void VideoPlayer::takeNewFrame() {
    // The first picture of a new video comes before the player has
    // reported the video's size: asked for now, so that it is drawn at its
    // final size.
    bool shapeUnknown = false;
    m_player.frames().withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
        shapeUnknown = f.serial != m_pictureSerial && f.epoch >= m_minEpoch && !f.visibleKnown;
    });
    if (shapeUnknown) m_player.refreshVideoShape();
    bool needSize = false, taken = false, reshaped = false, held = false;
    m_player.frames().withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
        if (f.serial == m_pictureSerial || f.serial == m_heldSerial || f.epoch < m_minEpoch) return;
        needSize = !f.visibleKnown;
        if (!m_requestFrame && f.epoch >= m_openEpoch) {
            // The request's picture stays behind the loading view until
            // it has its shape (a few pictures at most) and moves: a
            // first picture alone may stand still for a second while
            // the player fills its buffer.
            bool shapeWait = !f.visibleKnown && ++m_shapeWaits < kShapeWaitFrames;
            if (shapeWait || ++m_requestFrames < 2) {
                m_heldSerial = f.serial;
                held = true;
                return;
            }
        }
        reshaped = f.epoch != m_pictureEpoch || f.visibleWidth != m_visibleWidth ||
                   f.visibleHeight != m_visibleHeight || m_pictureSerial == 0;
        m_pictureSerial = f.serial;
        m_pictureEpoch = f.epoch;
        m_visibleWidth = f.visibleWidth;
        m_visibleHeight = f.visibleHeight;
        taken = true;
    });
    if (needSize && !shapeUnknown) m_player.refreshVisibleSize();
    if (!taken && !held) return;
    // A held picture counts for the watch: a decoder that stops after it
    // is a lost signal as much as one that stops later.
    m_lastFrameMs = appClock().monotonicMs();
    m_requestDecoded = true;
    if (!taken) return;
    // On screen a new picture of the same shape goes to the renderer
    // alone; a new shape (or no window) draws the view again.
    Window* w = window();
    if (reshaped || w == nullptr) setNeedsDisplay();
    if (w != nullptr) w->videoFrameReady();
    if (!m_requestFrame && m_pictureEpoch >= m_openEpoch) {
        m_requestFrame = true;
        maybeStopLoading();
    }
}

bool VideoPlayer::convertPicture() {
    bool ok = false;
    m_player.frames().withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
        if (f.epoch < m_minEpoch || f.serial == 0) return;
        if (f.serial == m_convertedSerial && m_picture != nullptr) {
            ok = true;
            return;
        }
        // The whole allocated picture is converted (its planes follow each
        // other as IYUV lays them out); its first f.height rows are drawn.
        unsigned rows = f.pitches[1] > 0 ? (unsigned)((f.planes[1] - f.planes[0]) / f.pitches[0]) : f.height;
        if (m_picture == nullptr || (unsigned)m_picture->w != f.width || (unsigned)m_picture->h != rows) {
            if (m_picture != nullptr) SDL_FreeSurface(m_picture);
            m_picture =
                SDL_CreateRGBSurfaceWithFormat(0, (int)f.width, (int)rows, 32, SDL_PIXELFORMAT_ARGB8888);
            if (m_picture == nullptr) return;
        }
        m_pictureRows = f.height;
        // Full-range video (J420) converts with the JPEG equations.
        SDL_SetYUVConversionMode(f.fullRange ? SDL_YUV_CONVERSION_JPEG : SDL_YUV_CONVERSION_AUTOMATIC);
        SDL_LockSurface(m_picture);
        int done =
            SDL_ConvertPixels((int)f.width, (int)rows, SDL_PIXELFORMAT_IYUV, f.planes[0], (int)f.pitches[0],
                              SDL_PIXELFORMAT_ARGB8888, m_picture->pixels, m_picture->pitch);
        SDL_UnlockSurface(m_picture);
        if (done != 0) return;
        m_convertedSerial = f.serial;
        m_pictureSerial = std::max(m_pictureSerial, f.serial);
        m_pictureEpoch = f.epoch;
        m_visibleWidth = f.visibleWidth;
        m_visibleHeight = f.visibleHeight;
        ok = true;
    });
    return ok;
}

void VideoPlayer::countShown(uint64_t serial, uint64_t epoch) {
    if (serial == m_drawnSerial) return;
    m_drawnSerial = serial;
    ++m_framesShown;
    if (epoch == m_openEpoch) ++m_framesSinceOpen;
}

bool VideoPlayer::uploadVideo(const std::function<bool(const VideoPlanes&)>& upload) {
    bool ok = false;
    m_player.frames().withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
        if (f.epoch < m_minEpoch || f.serial == 0) return;
        VideoPlanes p;
        for (int i = 0; i < 3; ++i) {
            p.planes[i] = f.planes[i];
            p.pitches[i] = (int)f.pitches[i];
        }
        p.width = (int)f.width;
        p.height = (int)f.height;
        p.fullRange = f.fullRange;
        p.serial = f.serial;
        p.epoch = f.epoch;
        if (!upload(p)) return;
        m_placedSerial = f.serial;
        m_placedEpoch = f.epoch;
        ok = true;
    });
    return ok;
}

void VideoPlayer::videoPresented() {
    if (m_placedSerial != 0 && m_placedEpoch >= m_minEpoch) countShown(m_placedSerial, m_placedEpoch);
}

void VideoPlayer::draw(Canvas& canvas) {
    View::draw(canvas);
    if (m_pictureSerial == 0 || m_pictureEpoch < m_minEpoch) return;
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
    if (!convertPicture()) return;
    canvas.drawSurface(m_picture, 0, 0, m_picture->w, (int)m_pictureRows, videoRect(), 1.0f);
    if (w != nullptr && w->drawsForScreen()) {
        // Counted when the window presents it.
        m_placedSerial = m_convertedSerial;
        m_placedEpoch = m_pictureEpoch;
        w->placeVideo(this, 0, 0, 0, 0);
    } else {
        countShown(m_convertedSerial, m_pictureEpoch);
    }
}
