#include "signalwatch.h"

#include <algorithm>

#include "appsettings.h"
#include "systemlog.h"

void SignalWatch::requestStarted(int64_t nowMs, bool replay) {
    m_requestDecoded = false;
    m_requestMs = nowMs;
    if (!replay) {
        // Asked for by the user or the application: a fresh start.
        m_retryStep = 0;
        m_signalLost = false;
        m_stat.cancel();
    }
}

void SignalWatch::pictureDecoded(int64_t nowMs) {
    m_lastFrameMs = nowMs;
    m_requestDecoded = true;
}

void SignalWatch::positionSeen(int64_t position, int64_t nowMs) {
    if (position == m_lastPosition) return;
    if (m_lastPosition >= 0 && position > m_lastPosition) m_lastFrameMs = nowMs;
    m_lastPosition = position;
}

const char* SignalWatch::lossReason(int64_t nowMs, bool requestShown) const {
    bool started = requestShown || m_requestDecoded;
    if (started && nowMs - m_lastFrameMs >= (int64_t)appSettingCount(appSettings().signalLostMs))
        return "no new picture";
    if (!started && nowMs - m_requestMs >= (int64_t)(kFirstFrameSeconds * 1000)) return "no first picture";
    return nullptr;
}

bool SignalWatch::lose(const char* why, int64_t nowMs) {
    if (m_signalLost) return false;
    APPLOG("signal lost: %s", why);
    m_signalLost = true;
    m_dataSinceLoss = false;
    // An answer asked for before the loss says nothing about after it.
    m_stat.cancel();
    m_retryStep = 0;
    m_nextRetryMs = nowMs + (int64_t)(kRetryFirstSeconds * 1000);
    return true;
}

void SignalWatch::recovered() {
    m_stat.cancel();
    m_signalLost = false;
    m_retryStep = 0;
}

void SignalWatch::askForNewData(std::function<void()> cameIn) {
    m_stat.ask([this, cameIn](int64_t speedIn) {
        if (!m_signalLost || speedIn <= 0) return;
        APPLOG("signal lost: stream data comes in again (%lld bytes/s)", (long long)speedIn);
        m_dataSinceLoss = true;
        cameIn();
    });
}

double SignalWatch::scheduleRetry(int64_t nowMs) {
    // The first replay comes kRetryFirstSeconds after the loss, each next
    // one twice as long after the one before.
    double wait = kRetryFirstSeconds * (double)(2 << std::min(m_retryStep, 5));
    if (wait > kRetryMaxSeconds) wait = kRetryMaxSeconds;
    ++m_retryStep;
    m_nextRetryMs = nowMs + (int64_t)(wait * 1000);
    return wait;
}
