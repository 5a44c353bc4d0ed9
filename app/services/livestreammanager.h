// LiveStreamManager: the app's handle on the streaming engine. Asking for a
// channel starts the in-process engine if needed, then tells it through its
// loopback control API which stream to play and reports how that went; it
// also stops the engine when told to.
//
// A play request runs: (start the engine -> 0.15 s) -> GET
// "/ctrl/play?streamid=<id>" -> 0.25 s after a 200 answer, the play
// call-back with 1; at once with 0 on any other status or no connection.
// The control URL is http://127.0.0.1:<engine http_port setting>.
//
// The engine's start and stop functions (startLivestreamer and
// stopLivestreamer, bound at link time: the real engine in the program, a
// fake one in tests) run on one serial queue of their own, never on the main
// thread: stopping waits for the engine thread. Their outcomes come back to
// the main thread in the order they were asked for.
//
// Only the latest play request reports: a newer request, or a stop, drops
// whatever an older one still had pending (its delayed steps and its
// answer).
//
// Main thread only.
#ifndef TAVIK_LIVESTREAMMANAGER_H
#define TAVIK_LIVESTREAMMANAGER_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "httprequestsender.h"
#include "workerqueue.h"

class LiveStreamManager {
public:
    typedef std::function<void(int)> CallBack;

    // Delay between starting the engine and the control request, and
    // between the engine's 200 answer and the play call-back.
    static constexpr double kStartToPlaySeconds = 0.15;
    static constexpr double kAnswerToOpenSeconds = 0.25;

    static LiveStreamManager& shareInstance();

    // Remembers the stream id and the call-back, starts the engine when it
    // is not live, and sends the control request (0.15 s after the start
    // attempt, or at once when live). A stream id that is not decimal
    // digits is refused: the call-back gets 0 at once, nothing is sent.
    void playUrlCallBack(const std::string& streamId, CallBack callBack);
    // GET "/ctrl/play?streamid=" + currentPlayUrl.
    void goonToPlay();
    void handBackPlay(int value);
    void handBackStop(int value);
    // Stops the engine (off the main thread); then isLive is false and the
    // stop call-back gets 1. `callBack` may be empty.
    void stopStream(CallBack callBack);

    bool isLive() const { return m_isLive; }
    HttpRequestSender& requestSender() { return *m_requestSender; }
    const std::string& currentPlayUrl() const { return m_currentPlayUrl; }

    // The engine's loopback base URL, "http://127.0.0.1:<port>".
    static std::string engineBaseUrl();
    // True for a non-empty text of decimal digits.
    static bool isValidStreamId(const std::string& streamId);

    // True while a start or stop has been handed to the engine queue and
    // its outcome has not come back to the main thread.
    // True while the delayed control request, or the delayed play
    // call-back after a 200 answer, waits for its time.
    bool isControlRequestScheduled() const { return m_goonTimer != 0; }
    bool isOpenScheduled() const { return m_handBackTimer != 0; }
    bool isEngineBusy() const { return m_startPending || m_stopsPending > 0; }
    // Tests: waits (real time) until the engine queue is idle and every
    // outcome it produced has run on the main loop.
    bool drainEngineQueue(double realSeconds);
    // Tests: back to the state at launch (the engine queue must be idle;
    // the engine is not touched).
    void reset();

private:
    LiveStreamManager();

    // Starts the engine with the logon's STUN server, tracker, user id and
    // key (an empty VOD router) unless one of them is missing or a start
    // is already under way. isLive becomes the start function's result;
    // `then` runs on the main thread once the start attempt is over (at
    // once when nothing was started).
    void startServerThen(std::function<void()> then);
    // Cancels what the current play request still has pending.
    void dropPendingPlay();

    std::unique_ptr<HttpRequestSender> m_requestSender;
    WorkerQueue m_engineQueue;
    bool m_isLive;
    bool m_startPending;
    int m_stopsPending;
    // Bumped by every stop: a start that was asked for before it does not
    // make the engine live.
    uint64_t m_engineEpoch;
    // Bumped by every play request and stop: delayed steps of an older
    // request see it changed and do nothing.
    uint64_t m_playEpoch;
    uint64_t m_goonTimer;
    uint64_t m_handBackTimer;
    std::string m_currentPlayUrl;
    CallBack m_callBackPlay;
    CallBack m_callBackStop;
    // Starts waiting to send the control request once the start is over.
    std::vector<std::function<void()>> m_afterStart;
};

#endif
