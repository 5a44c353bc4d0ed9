// Watches the programme on air on the channel now playing: every 5 s it
// checks whether the on-air item moved (another row or day) and tells the
// delegate where it is now; every 60 s it reports the part of the
// programme that has passed. The channel list restarts the watch on every
// channel change (handleWhenChangeLive); without a programme on air at the
// change, no timer runs until the next change.
//
// Main thread only. The delegate is not owned and must outlive the watch
// (or call clearTimer first); destroying the util stops both timers.
#ifndef TAVIK_EPGREFRESHUTIL_H
#define TAVIK_EPGREFRESHUTIL_H

#include <optional>

#include "commondatas.h"
#include "timer.h"

// The receiver of the watch's reports; both are optional.
class EPGItemUtilDelegate {
public:
    virtual ~EPGItemUtilDelegate() {}
    // The programme on air now stands at `index`.
    virtual void recentEpgItemIndexInDayAnimation(EpgIndexPath index, bool animated) {
        (void)index;
        (void)animated;
    }
    // The part of the programme on air that has passed (0 when none is on
    // air; over 1 after the day's last programme has ended).
    virtual void setEpgProgress(float progress) { (void)progress; }
};

class EPGRefreshUtil {
public:
    static constexpr double kChangeCheckSeconds = 5;
    static constexpr double kProgressSeconds = 60;

    EPGRefreshUtil() : m_delegate(nullptr) {}

    // Restarts the watch for the channel now playing; `index` is where its
    // programme on air stands (nothing when none is).
    void handleWhenChangeLive(const std::optional<EpgIndexPath>& index);
    // Reports the progress of the programme on air; a programme of length
    // 0 reports 0.
    void epgRefresh();
    // Reports a change of the programme on air.
    void epgChangedDetect();
    void clearTimer();

    void setDelegate(EPGItemUtilDelegate* delegate) { m_delegate = delegate; }
    EPGItemUtilDelegate* delegate() const { return m_delegate; }
    bool isWatching() const { return m_timer.isValid(); }

private:
    Timer m_timer;
    Timer m_timerRefresh;
    std::optional<EpgIndexPath> m_lastSelectedIndex;
    EPGItemUtilDelegate* m_delegate;
};

#endif
