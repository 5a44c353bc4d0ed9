/*
 * Lays out logo, two equally wide titles and clock from left to right, and keeps them in step with
 * the channel and the panel's width. The metrics are held by reference, so they must be set before
 * initTopBarView and again before fitTitlesToWidth. New text and new widths both go through
 * fitTitle, which picks one or two lines; m_originalTitleWidth is the width it works with. The
 * clock runs on its own timer, apart from the titles.
 */
#include "paneltopbar.h"

#include <stdio.h>

#include <cmath>

#include "commondatas.h"
#include "commonuiparams.h"
#include "dateutil.h"
#include "logoimageview.h"
#include "zplabel.h"

namespace {

// Gives an empty string when the value is no object or the key is missing or not a string. The
// object check comes first because indexing other JSON types by key is an error in JsonCpp.
std::string textOf(const Json::Value& v, const char* key) {
    if (!v.isObject() || !v[key].isString()) return std::string();
    return v[key].asString();
}

}  // namespace

void PanelTopBar::initTopBarView(View* panel) {
    const PanelMetrics& m = m_metrics;
    bool pad = isPad();
    float width = panel->frame().width();
    m_topView = new View(UIRect(0, 0, width, m.topViewHeight));
    m_topView->setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    m_topView->setAutoresizingMask(kFlexibleWidth);
    panel->addSubview(m_topView);

    m_liveLogo = new LogoImageView(
        UIRect(10, (m.topViewHeight - m.liveLogoSize.height) / 2, m.liveLogoSize.width, m.liveLogoSize.height));
    m_topView->addSubview(m_liveLogo);

    // The 30 is 10 before the logo, 5 before each title and 10 before the clock. For a panel 400
    // wide with a menu of 80 and a logo of 25, each title gets (400 - 80 - 25 - 30) / 2 = 132.5:
    // they span 40 to 172.5 and 177.5 to 310, and the clock starts at 320.
    m_originalTitleWidth = (width - m.menuWidth - m.liveLogoSize.width - 30) / 2;
    float f2 = CommonUIParams::shareInstance().SecendSizeFontHeight();
    float f3 = CommonUIParams::shareInstance().ThirdSizeFontHeight();
    m_liveTitle = new ZPLabel(UIRect(m_liveLogo->frame().maxX() + 5, (m.topViewHeight - f2) / 2, m_originalTitleWidth, f2));
    m_liveTitle->setFont(m.nameAttribute);
    m_liveTitle->setTextColor(UIColor::white());
    m_topView->addSubview(m_liveTitle);
    // Lines up the bottom edges of the two titles until fitTitle centres each by its own height.
    m_epgTitle = new ZPLabel(UIRect(m_liveTitle->frame().maxX() + 5, m_liveTitle->frame().maxY() - f3,
                                  m_originalTitleWidth, f3));
    m_epgTitle->setFont(m.proAttribute);
    m_epgTitle->setTextColor(UIColor::white());
    m_topView->addSubview(m_epgTitle);

    m_timerView = new View(UIRect(width - m.timerViewSize.width, 0, m.timerViewSize.width, m.timerViewSize.height));
    m_timerView->setAutoresizingMask(kFlexibleLeftMargin);
    m_topView->addSubview(m_timerView);
    m_timerLabel = new ZPLabel(UIRect(0, (m.topViewHeight - f2) / 2, m.timerViewSize.width, f2));
    m_timerLabel->setFont(Font::systemFont(pad ? 14 : 13));
    m_timerLabel->setTextAlignment(TextAlignment::Center);
    m_timerLabel->setTextColor(UIColor::white());
    m_timerView->addSubview(m_timerLabel);
    initTimer();
}

void PanelTopBar::initTimer() {
    // Repeats on the main loop, whatever the screens do meanwhile.
    m_timer.start(1.0, true, [this] { updateTimerLabel(); });
    // The timer first fires after a second; this call fills the label until then.
    updateTimerLabel();
}

void PanelTopBar::updateTimerLabel() {
    time_t now = DateUtil::now();
    char text[16];
    snprintf(text, sizeof(text), "%02d:%02d", DateUtil::getHour(now), DateUtil::getMinute(now));
    m_timerLabel->setText(text);
}

void PanelTopBar::fitTitlesToWidth(float panelWidth) {
    // The clock over the menu column, as wide as it.
    const PanelMetrics& m = m_metrics;
    // The autoresizing mask keeps the clock at the right edge but not its width, which changes
    // with the metrics, so the whole frame is set here.
    m_timerView->setFrame(UIRect(panelWidth - m.timerViewSize.width, 0, m.timerViewSize.width, m.timerViewSize.height));
    UIRect clock = m_timerLabel->frame();
    m_timerLabel->setFrame(UIRect(0, clock.y(), m.timerViewSize.width, clock.height()));
    // The titles share what the top bar has beside the logo and clock.
    float titleWidth = (panelWidth - m_metrics.menuWidth - m_metrics.liveLogoSize.width - 30) / 2;
    // The text is measured again only when the width changed. The live title goes first, since the
    // programme title's x is read from its new right edge.
    if (titleWidth != m_originalTitleWidth) {
        m_originalTitleWidth = titleWidth;
        fitTitle(m_liveTitle, m_metrics.nameAttribute, CommonUIParams::shareInstance().SecendSizeFontHeight(),
                 m_liveLogo->frame().maxX() + 5);
        fitTitle(m_epgTitle, m_metrics.proAttribute, CommonUIParams::shareInstance().ThirdSizeFontHeight(),
                 m_liveTitle->frame().maxX() + 5);
    }
}

void PanelTopBar::setTitlesHidden(bool hidden) {
    m_liveLogo->setHidden(hidden);
    m_liveTitle->setHidden(hidden);
    m_epgTitle->setHidden(hidden);
}

void PanelTopBar::fitTitle(ZPLabel* label, const Font& font, float fontHeight, float x) {
    float top = m_metrics.topViewHeight;
    // The label shows two lines at most: laying out more would only cost.
    TextLayout layout = layoutText(label->text(), font, m_originalTitleWidth, 2, LineBreakMode::WordWrap);
    // Rounded up so that a fraction of a point does not cut off the last line.
    UISize measured(std::ceil(layout.size.width), std::ceil(layout.size.height));
    // With a fontHeight of 17 the limit is 22: text measured at 17 stays on one line, while 34
    // gets two lines and, in a bar 44 high, a top of (44 - 34) / 2 = 5. The frame takes the full
    // title width in both cases, so the neighbour's x does not depend on the text's length.
    if (measured.height > fontHeight + 5) {
        label->setNumberOfLines(2);
        label->setFrame(UIRect(x, (top - measured.height) / 2, m_originalTitleWidth, measured.height));
    } else {
        label->setNumberOfLines(1);
        label->setFrame(UIRect(x, (top - fontHeight) / 2, m_originalTitleWidth, fontHeight));
    }
}

void PanelTopBar::showCurrentLive() {
    const CommonDatas& data = CommonDatas::shareInstance();
    const Json::Value& live = data.currentOnLivePro();
    m_liveLogo->setLogoUrl(data.logoServer() + textOf(live, "logo"));

    m_liveTitle->setText(textOf(live, "name"));
    fitTitle(m_liveTitle, m_metrics.nameAttribute, CommonUIParams::shareInstance().SecendSizeFontHeight(),
             m_liveLogo->frame().maxX() + 5);
    std::optional<LiveEpgItemModel> onAir = data.getCurrentLivingEpgItem();
    // With nothing on air the title is emptied, so the earlier channel's programme does not stay
    // beside the new name.
    m_epgTitle->setText(onAir ? onAir->epgName : std::string());
    fitTitle(m_epgTitle, m_metrics.proAttribute, CommonUIParams::shareInstance().ThirdSizeFontHeight(),
             m_liveTitle->frame().maxX() + 5);
}
