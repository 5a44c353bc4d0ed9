// VideoPlayer's lost-signal bookkeeping: when the last picture or move of
// the player's position came, whether the signal counts as lost, whether
// the engine has reported stream data since, and when to ask for the
// channel again (kRetryFirstSeconds after the loss, then at doubling
// intervals up to kRetryMaxSeconds). It decides; the player acts.
//
// Main thread only.
#ifndef TAVIK_SIGNALWATCH_H
#define TAVIK_SIGNALWATCH_H

#include <stdint.h>

#include <functional>

#include "enginestatreader.h"

class SignalWatch {
public:
    static constexpr double kFirstFrameSeconds = 15;
    static constexpr double kRetryFirstSeconds = 3;
    static constexpr double kRetryMaxSeconds = 60;
    // How often the picture is watched (and, after a loss, the engine
    // asked whether data comes in).
    static constexpr double kWatchSeconds = 0.5;

    // A play request at `nowMs`; one that is not a replay starts afresh.
    void requestStarted(int64_t nowMs, bool replay);
    // A picture of the request was decoded (shown or held).
    void pictureDecoded(int64_t nowMs);
    // Playing again after a pause: the wait for a picture starts now.
    void restartClock(int64_t nowMs) { m_lastFrameMs = nowMs; }
    // The player's position in the stream at `nowMs`; a move counts as a
    // new picture.
    void positionSeen(int64_t position, int64_t nowMs);
    // Why the signal is lost at `nowMs`, or null while it is not.
    // `requestShown`: the request's picture is on screen.
    const char* lossReason(int64_t nowMs, bool requestShown) const;
    // Records a loss; false when the signal was lost already.
    bool lose(const char* why, int64_t nowMs);
    // Whether the picture may replace the signal-lost view: never while
    // lost without new stream data since.
    bool mayShowPicture() const { return !m_signalLost || m_dataSinceLoss; }
    // The picture is back.
    void recovered();
    // Asks the engine whether stream data comes in; `cameIn` runs when it
    // does while the signal is still lost.
    void askForNewData(std::function<void()> cameIn);
    bool isAskingForData() const { return m_stat.isAsking(); }
    // The next replay is due at `nowMs`.
    bool retryDue(int64_t nowMs) const { return nowMs >= m_nextRetryMs; }
    // Counts a replay and sets the one after; returns the wait in seconds.
    double scheduleRetry(int64_t nowMs);

    bool isLost() const { return m_signalLost; }
    bool hasDataSinceLoss() const { return m_dataSinceLoss; }
    int retryStep() const { return m_retryStep; }

private:
    bool m_signalLost = false;
    bool m_dataSinceLoss = false;
    bool m_requestDecoded = false;  // the request has a picture, held or shown
    EngineStatReader m_stat;
    int m_retryStep = 0;
    int64_t m_requestMs = 0;
    int64_t m_lastFrameMs = 0;
    int64_t m_nextRetryMs = 0;
    int64_t m_lastPosition = -1;  // the player's position at the last check
};

#endif
