#include "panelmetrics.h"

#include <algorithm>

#include "commonuiparams.h"

namespace {

// The menu buttons keep at least this much of the column free above the
// first and below the last.
const float kMenuMargin = 10;

}  // namespace

void PanelMetrics::initSize(const UISize& panelSize) {
    bool pad = isPad();
    topViewHeight = pad ? 65 : 44;
    liveLogoSize = UISize(25, 25);
    // A twelfth of the window (pad) or a tenth (phone): the panel is half
    // of it.
    menuWidth = pad ? panelSize.width / 6 : panelSize.width / 5;
    timerViewSize = UISize(menuWidth, topViewHeight);
    menuViewSize = UISize(menuWidth, panelSize.height - topViewHeight);
    // The buttons and their gaps grow with the column's width, and shrink
    // alike where a short, wide window leaves the column too low for them.
    float side = 0.75f * menuWidth;
    float gap = 0.5f * menuWidth;
    float room = menuViewSize.height - 2 * kMenuMargin;
    float scale = room > 0 ? std::min(1.0f, room / (3 * side + 2 * gap)) : 0;
    imgBtnSize = UISize(side * scale, side * scale);
    imgBtnGap = gap * scale;
    rightMenuIconSize = 0.5f * menuWidth * scale;
    proAttribute = Font::boldSystemFont(pad ? 12 : 11);
    nameAttribute = Font::boldSystemFont(pad ? 14 : 13);
}
