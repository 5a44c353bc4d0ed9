// The side panel's sizes and title fonts, set once for the panel's height
// and the size class (ContentView and its top bar and menu read them).
#ifndef TAVIK_PANELMETRICS_H
#define TAVIK_PANELMETRICS_H

#include "font.h"
#include "geometry.h"

struct PanelMetrics {
    // Sets every size for a panel `panelHeight` high.
    void initSize(float panelHeight);

    float topViewHeight = 0;
    UISize liveLogoSize;
    UISize timerViewSize;
    UISize menuViewSize;
    UISize imgBtnSize;
    float imgBtnGap = 0;
    float rightMenuIconSize = 0;
    float menuWidth = 0;
    Font nameAttribute;
    Font proAttribute;
};

#endif
