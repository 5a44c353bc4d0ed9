// The side panel's top bar: the playing channel's logo and name, the
// programme on air and a clock (updated every second from initTimer until
// stopClock). ContentView owns it; its views live in the panel's tree.
//
// Main thread only.
#ifndef TAVIK_PANELTOPBAR_H
#define TAVIK_PANELTOPBAR_H

#include "panelmetrics.h"
#include "timer.h"

class LogoImageView;
class View;
class ZPLabel;

class PanelTopBar {
public:
    // `metrics` (not owned) outlives the bar.
    explicit PanelTopBar(const PanelMetrics& metrics) : m_metrics(metrics) {}
    PanelTopBar(const PanelTopBar&) = delete;
    PanelTopBar& operator=(const PanelTopBar&) = delete;

    // Makes the bar across the top of `panel` and starts the clock.
    void initTopBarView(View* panel);
    void updateTimerLabel();
    void stopClock() { m_timer.invalidate(); }
    // Shows CommonDatas' current channel and its programme on air.
    void showCurrentLive();
    // A panel `panelWidth` wide: the clock sits over the menu column, and
    // the titles share what the bar has beside the logo and clock.
    void fitTitlesToWidth(float panelWidth);
    // The settings cover the left of the bar: logo and titles go.
    void setTitlesHidden(bool hidden);

    View* topView() const { return m_topView; }
    ZPLabel* liveTitle() const { return m_liveTitle; }
    ZPLabel* epgTitle() const { return m_epgTitle; }
    ZPLabel* timerLabel() const { return m_timerLabel; }

private:
    void initTimer();
    // Height and place of a title by the fit rule: two lines at the
    // measured height when it exceeds one line of `fontHeight` + 5.
    void fitTitle(ZPLabel* label, const Font& font, float fontHeight, float x);

    const PanelMetrics& m_metrics;
    View* m_topView = nullptr;
    LogoImageView* m_liveLogo = nullptr;
    ZPLabel* m_liveTitle = nullptr;
    ZPLabel* m_epgTitle = nullptr;
    View* m_timerView = nullptr;
    ZPLabel* m_timerLabel = nullptr;
    float m_originalTitleWidth = 0;
    Timer m_timer;
};

#endif
