#include "panelmetrics.h"

#include "commonuiparams.h"

void PanelMetrics::initSize(float panelHeight) {
    bool pad = isPad();
    topViewHeight = pad ? 65 : 44;
    liveLogoSize = UISize(25, 25);
    float screenWidth = CommonUIParams::shareInstance().ScreenWidth();
    menuWidth = pad ? screenWidth / 12 : screenWidth / 10;
    timerViewSize = UISize(menuWidth, topViewHeight);
    menuViewSize = UISize(menuWidth, panelHeight - topViewHeight);
    imgBtnSize = UISize(0.75f * menuWidth, 0.75f * menuWidth);
    imgBtnGap = 0.5f * menuWidth;
    rightMenuIconSize = 0.5f * menuWidth;
    proAttribute = Font::boldSystemFont(pad ? 12 : 11);
    nameAttribute = Font::boldSystemFont(pad ? 14 : 13);
}
