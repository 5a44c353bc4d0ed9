// Keeps the panel's "now on air" row and progress line current for the
// playing channel: a 5 s check that moves the row when the next programme
// starts (or the day turns), and a 60 s progress report. The channel list
// calls handleWhenChangeLive on each switch; a channel with nothing on air
// gets no timers until the following switch.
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
    // How far the current programme has got, 0 to 1 (0 with nothing on;
    // above 1 once the day's last programme is over).
    virtual void setEpgProgress(float progress) { (void)progress; }
};

class EPGRefreshUtil {
public:
    static constexpr double kChangeCheckSeconds = 5;
    static constexpr double kProgressSeconds = 60;

    EPGRefreshUtil() : m_delegate(nullptr) {}

    // Starts watching afresh after a switch; `index` is the current
    // programme's row, if there is one.
    void handleWhenChangeLive(const std::optional<EpgIndexPath>& index);
    // One progress report (a zero-length programme counts as 0).
    void epgRefresh();
    // Tells the delegate when the current programme's row has moved.
    void epgChangedDetect();
    void clearTimer();

    void setDelegate(EPGItemUtilDelegate* delegate) { m_delegate = delegate; }
    bool isWatching() const { return m_timer.isValid(); }

private:
    Timer m_timer;
    Timer m_timerRefresh;
    std::optional<EpgIndexPath> m_lastSelectedIndex;
    EPGItemUtilDelegate* m_delegate;
};

#endif
