/*
 * Runs play and stop requests as chains of callbacks on the main thread, with the blocking engine
 * calls on a serial queue. playUrlCallBack goes straight to goonToPlay when the engine is live,
 * else through startServerThen and a short timer; goonToPlay sends the control request, and its
 * answer ends in handBackPlay. Two counters decide what a late step may still do: the steps of a
 * play compare the m_playEpoch they captured, and a start's outcome compares m_engineEpoch before
 * it sets m_isLive.
 */
#include "livestreammanager.h"

#include "commondatas.h"
#include "enginesettings.h"
#include "main.h"
#include "runloop.h"
#include "systemlog.h"

namespace {

const size_t kMaxStreamIdDigits = 10;

}  // namespace

LiveStreamManager& LiveStreamManager::shareInstance() {
    // Created on first use and never destroyed: its queue may still hold an
    // engine stop while the process ends.
    static LiveStreamManager* manager = new LiveStreamManager();
    return *manager;
}

LiveStreamManager::LiveStreamManager()
    : m_requestSender(new HttpRequestSender()),
      m_engineQueue("engine-control"),
      m_isLive(false),
      m_startPending(false),
      m_stopsPending(0),
      m_engineEpoch(0),
      m_playEpoch(0),
      m_goonTimer(0),
      m_handBackTimer(0) {}

std::string LiveStreamManager::engineBaseUrl() {
    return "http://127.0.0.1:" + std::to_string(engineSettings().httpPort);
}

bool LiveStreamManager::isValidStreamId(const std::string& streamId) {
    if (streamId.empty() || streamId.size() > kMaxStreamIdDigits) return false;
    for (char c : streamId)
        if (c < '0' || c > '9') return false;
    return true;
}

// Cancelling the timers and the request is not enough: a step waiting for the engine's start can't
// be cancelled, so the new epoch makes it return without effect. The ids go back to 0, which means
// that no timer is set.
void LiveStreamManager::dropPendingPlay() {
    ++m_playEpoch;
    if (m_goonTimer != 0) RunLoop::main().cancelTimer(m_goonTimer);
    if (m_handBackTimer != 0) RunLoop::main().cancelTimer(m_handBackTimer);
    m_goonTimer = 0;
    m_handBackTimer = 0;
    m_requestSender->cancelRequest();
}

void LiveStreamManager::playUrlCallBack(const std::string& streamId, CallBack callBack) {
    dropPendingPlay();
    m_currentPlayUrl = streamId;
    m_callBackPlay = std::move(callBack);
    if (!isValidStreamId(streamId)) {
        // The id goes into the control URL: only digits may.
        APPLOG("refused stream id of %zu characters", streamId.size());
        handBackPlay(0);
        return;
    }
    if (m_isLive) {
        goonToPlay();
        return;
    }
    // If a second play arrives during the start, it waits in m_afterStart; the first one's step
    // then finds its epoch 1 against m_playEpoch 2 and returns, and the second goes on.
    uint64_t epoch = m_playEpoch;
    startServerThen([this, epoch] {
        if (epoch != m_playEpoch) return;
        if (!m_isLive) {
            // No engine serves the control port (another program may hold
            // it): the play fails now, and the next play starts again.
            handBackPlay(0);
            return;
        }
        m_goonTimer = RunLoop::main().postDelayed(kStartToPlaySeconds, [this, epoch] {
            m_goonTimer = 0;
            if (epoch == m_playEpoch) goonToPlay();
        });
    });
}

void LiveStreamManager::startServerThen(std::function<void()> then) {
    if (m_startPending) {
        // One start at a time; this caller goes on when it is over.
        if (then) m_afterStart.push_back(std::move(then));
        return;
    }
    const CommonDatas& datas = CommonDatas::shareInstance();
    std::string stun = datas.stunServer();
    std::string tracker = datas.liveServer();
    std::string uid = datas.uga7m();
    std::string key = datas.ynitest();
    if (stun.empty() || tracker.empty() || uid.empty() || key.empty()) {
        APPLOG("engine not started: the logon gave no streaming servers or credentials");
        if (then) then();
        return;
    }
    APPLOG("starting the engine: stun %s, tracker %s", stun.c_str(), tracker.c_str());
    m_startPending = true;
    uint64_t epoch = m_engineEpoch;
    // The task owns copies of the four texts, so the pointers given to the engine stay valid
    // during the call, whatever the main thread does to CommonDatas.
    m_engineQueue.dispatchThenMain<bool>(
        [stun, tracker, uid, key] {
            return startLivestreamer(stun.c_str(), tracker.c_str(), "", uid.c_str(), key.c_str());
        },
        [this, epoch, then](bool& started) {
            // Cleared before the callbacks run, so that one of them can ask for a new start.
            m_startPending = false;
            if (!started) APPLOG("the engine did not start");
            // A stop asked for meanwhile runs after this start on the
            // queue: the engine is not live then.
            if (epoch == m_engineEpoch) m_isLive = started;
            // Swapped out first, because a callback may add to m_afterStart while the loop runs.
            std::vector<std::function<void()>> after;
            after.swap(m_afterStart);
            if (then) then();
            for (std::function<void()>& f : after) f();
        });
}

void LiveStreamManager::goonToPlay() {
    std::string url = engineBaseUrl() + "/ctrl/play?streamid=" + m_currentPlayUrl;
    APPLOG("play stream %s", m_currentPlayUrl.c_str());
    // Checked again because this method is public and can be called without playUrlCallBack's
    // check; an empty id, as after reset(), ends in 0.
    if (!isValidStreamId(m_currentPlayUrl)) {
        handBackPlay(0);
        return;
    }
    Json::Value userInfo;
    userInfo["action"] = "changeChannel";
    uint64_t epoch = m_playEpoch;
    m_requestSender->GetRequestWithUrlStrAndUserInfoAndSuccessAndFailed(
        url, userInfo,
        [this, epoch](const Json::Value&) {
            if (epoch != m_playEpoch) return;
            m_handBackTimer = RunLoop::main().postDelayed(kAnswerToOpenSeconds, [this, epoch] {
                m_handBackTimer = 0;
                if (epoch == m_playEpoch) handBackPlay(1);
            });
        },
        [this, epoch](const std::optional<std::string>& message) {
            APPLOG("stream switch failed: %s", message ? message->c_str() : "no success answer");
            if (epoch == m_playEpoch) handBackPlay(0);
        });
}

void LiveStreamManager::handBackPlay(int value) {
    if (m_callBackPlay) {
        // Called through a copy: the callback may ask for another play, which replaces
        // m_callBackPlay while the old one is still running.
        CallBack callBack = m_callBackPlay;
        callBack(value);
    }
}

void LiveStreamManager::handBackStop(int value) {
    if (m_callBackStop) {
        CallBack callBack = m_callBackStop;
        callBack(value);
    }
}

void LiveStreamManager::stopStream(CallBack callBack) {
    m_callBackStop = std::move(callBack);
    // Nothing of an earlier play request may reopen the player once the
    // engine is being stopped.
    dropPendingPlay();
    // A start still on the queue captured the old value, say 4; with 5 here its success leaves
    // m_isLive false.
    ++m_engineEpoch;
    m_isLive = false;
    ++m_stopsPending;
    m_engineQueue.dispatchThenMain<int>(
        [] {
            stopLivestreamer();
            return 1;
        },
        [this](int& value) {
            --m_stopsPending;
            handBackStop(value);
        });
}

bool LiveStreamManager::drainEngineQueue(double realSeconds) {
    // Runs the main loop while waiting, since the outcomes that clear the busy state are delivered
    // there.
    return RunLoop::main().runUntil([this] { return !isEngineBusy(); }, realSeconds);
}

// A stop's outcome arriving after this would take m_stopsPending from 0 to -1, which is why the
// queue must be idle.
void LiveStreamManager::reset() {
    dropPendingPlay();
    m_isLive = false;
    m_startPending = false;
    m_stopsPending = 0;
    ++m_engineEpoch;
    m_currentPlayUrl.clear();
    m_callBackPlay = nullptr;
    m_callBackStop = nullptr;
    m_afterStart.clear();
}
