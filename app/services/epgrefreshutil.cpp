/*
 * Reports programme progress and row changes to the delegate from two repeating timers. A switch
 * stops both, reports progress at once, takes the given row as the baseline and restarts them if
 * there is something to watch; epgChangedDetect then compares each check with that baseline and
 * moves it on.
 */
#include "epgrefreshutil.h"

#include "dateutil.h"

void EPGRefreshUtil::handleWhenChangeLive(const std::optional<EpgIndexPath>& index) {
    clearTimer();
    epgRefresh();
    m_lastSelectedIndex = index;
    if (!index || !CommonDatas::shareInstance().currentSelectEpgModel()) return;
    m_timer.start(kChangeCheckSeconds, true, [this] { epgChangedDetect(); });
    m_timerRefresh.start(kProgressSeconds, true, [this] { epgRefresh(); });
}

void EPGRefreshUtil::epgRefresh() {
    float progress = 0;
    CommonDatas& datas = CommonDatas::shareInstance();
    std::optional<LiveEpgItemModel> item = datas.getCurrentLivingEpgItem();
    time_t start, now;
    if (item && item->totalEpgLengthMin > 0 &&
        DateUtil::dateFromStrAndDateStr("yyyy-MM-dd HH:mm:ss", item->localDateStr, &start) &&
        datas.getServerTime(&now)) {
        // A 30 minute programme that began 900 s ago gives 900 / 1800 = 0.5; the value is not
        // capped.
        progress = (float)((double)(now - start) / (item->totalEpgLengthMin * 60.0));
    }
    if (m_delegate != nullptr) m_delegate->setEpgProgress(progress);
}

void EPGRefreshUtil::epgChangedDetect() {
    std::optional<EpgIndexPath> now = CommonDatas::shareInstance().getCurrentLivingEpgIndexPath();
    if (!now) return;
    if (m_lastSelectedIndex && m_lastSelectedIndex->row == now->row && m_lastSelectedIndex->section == now->section)
        return;
    if (m_delegate != nullptr) m_delegate->recentEpgItemIndexInDayAnimation(*now, false);
    m_lastSelectedIndex = now;
}

void EPGRefreshUtil::clearTimer() {
    m_timer.invalidate();
    m_timerRefresh.invalidate();
}
