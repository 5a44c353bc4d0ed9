// The side panel's sizes and title fonts, for the panel's size and the
// size class (ContentView and its top bar and menu read them). ContentView
// sets them again whenever its size changes, so that a resized panel has
// the sizes of one made at its new size.
#ifndef TAVIK_PANELMETRICS_H
#define TAVIK_PANELMETRICS_H

#include "font.h"
#include "geometry.h"

struct PanelMetrics {
    // Sets every size for a panel of `panelSize` (half the window).
    void initSize(const UISize& panelSize);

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
