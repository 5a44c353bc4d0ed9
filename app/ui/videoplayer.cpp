#include "videoplayer.h"

#include <SDL.h>
#include <string.h>

#include "canvas.h"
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
                                                     ":network-caching=666", ":subsdec-encoding=Windows-1252"};
    return options;
}

float VideoPlayer::applicationVolume() { return gApplicationVolume; }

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
      m_framesShown(0),
      m_framesSinceOpen(0),
      m_openSerial(0),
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
    // A new picture: redraw on the main loop, one post at a time.
    std::shared_ptr<std::atomic<bool>> posted = m_redrawPosted;
    m_player.frames().setFrameListener([this, alive, posted] {
        if (posted->exchange(true)) return;
        RunLoop::main().post([this, alive, posted] {
            posted->store(false);
            if (alive.lock()) setNeedsDisplay();
        });
    });
    NotificationCenter& center = NotificationCenter::defaultCenter();
    center.addObserver(this, kAppDidBecomeActive, nullptr, [this](const Notification&) {
        m_inBackground = false;
        becomeActive();
    });
    center.addObserver(this, kAppWillResignActive, nullptr, [this](const Notification&) { resignActive(); });
    center.addObserver(this, kAppDidEnterBackground, nullptr, [this](const Notification&) { m_inBackground = true; });
    center.addObserver(this, kAppWillEnterForeground, nullptr,
                       [this](const Notification&) { m_inBackground = false; });
}

VideoPlayer::~VideoPlayer() {
    *m_alive = false;
    m_player.frames().setFrameListener(nullptr);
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

UIContainerView* VideoPlayer::uiContainerView() const { return m_uiContainerView.as<UIContainerView>(); }

void VideoPlayer::setUiContainerView(UIContainerView* container) { m_uiContainerView = WeakView(container); }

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
    m_openSerial = m_player.frameCount();
    m_framesSinceOpen = 0;
    m_player.openMedia(LiveStreamManager::engineBaseUrl(), onLiveOptions());
}

void VideoPlayer::handlePlayer() { m_player.stop(); }

void VideoPlayer::play() { m_player.play(); }

void VideoPlayer::pause() { m_player.pause(); }

void VideoPlayer::mediaPlayerStateChanged(libvlc_state_t state) {
    // Playing and paused both count as playing.
    bool playing = state == libvlc_Playing || state == libvlc_Paused;
    if (!playing || m_isVideoCanPlay) return;
    if (UIContainerView* container = uiContainerView()) container->stopLoading();
    m_isVideoCanPlay = true;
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
    std::shared_ptr<WifiQuestion> q = presenter(localizedLabel("messageTitle"), localizedMessage("notInWifi"),
                                                localizedLabel("stop"), localizedLabel("continueWatch"),
                                                [this, alive, self](int index) {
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
    handlePlayer();
    LiveStreamManager::shareInstance().stopStream(nullptr);
}

void VideoPlayer::removeFromSuperview() {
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
    return UIRect(bounds.origin.x + (bounds.size.width - w) / 2, bounds.origin.y + (bounds.size.height - h) / 2, w,
                  h);
}

UIRect VideoPlayer::videoRect() const {
    UIRect b(0, 0, frame().size.width, frame().size.height);
    if (m_picture == nullptr) return b;
    return fitRect(b, (float)m_visibleWidth, (float)m_visibleHeight, m_player.sampleAspect());
}

void VideoPlayer::updatePicture() {
    bool needSize = false;
    m_player.frames().withLatestFrame([&](const VideoFrameBuffer::Frame& f) {
        if (f.serial == m_pictureSerial) return;
        m_pictureSerial = f.serial;
        needSize = !f.visibleKnown;
        if (m_picture == nullptr || (unsigned)m_picture->w != f.visibleWidth ||
            (unsigned)m_picture->h != f.visibleHeight) {
            if (m_picture != nullptr) SDL_FreeSurface(m_picture);
            m_picture = SDL_CreateRGBSurfaceWithFormat(0, (int)f.visibleWidth, (int)f.visibleHeight, 32,
                                                       SDL_PIXELFORMAT_ARGB8888);
            if (m_picture == nullptr) return;
        }
        m_visibleWidth = f.visibleWidth;
        m_visibleHeight = f.visibleHeight;
        // RV32 is ARGB8888 in memory with an unused top byte: copy rows and
        // make every pixel opaque.
        SDL_LockSurface(m_picture);
        for (unsigned y = 0; y < f.visibleHeight; ++y) {
            const uint32_t* src = reinterpret_cast<const uint32_t*>(f.pixels + (size_t)y * f.pitch);
            uint32_t* dst = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(m_picture->pixels) +
                                                        (size_t)y * (size_t)m_picture->pitch);
            for (unsigned x = 0; x < f.visibleWidth; ++x) dst[x] = src[x] | 0xFF000000u;
        }
        SDL_UnlockSurface(m_picture);
        ++m_framesShown;
        if (f.serial > m_openSerial) ++m_framesSinceOpen;
    });
    if (needSize) m_player.refreshVisibleSize();
}

void VideoPlayer::draw(Canvas& canvas) {
    View::draw(canvas);
    updatePicture();
    if (m_picture == nullptr) return;
    canvas.drawSurface(m_picture, 0, 0, m_picture->w, m_picture->h, videoRect(), 1.0f);
}
