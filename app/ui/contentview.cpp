#include "contentview.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>

#include "commondatas.h"
#include "commonuiparams.h"
#include "dateutil.h"
#include "epgview.h"
#include "liveproview.h"
#include "logoimageview.h"
#include "tableview.h"
#include "tipview.h"
#include "uicontainerview.h"
#include "zpbutton.h"
#include "zplabel.h"

namespace {

const UIColor kChosenBackground = UIColor::white(1, 0.8f);
const UIColor kChosenTitle = UIColor::rgb255(106, 106, 106);
const UIColor kOtherBackground = UIColor::white(1, 0.2f);
const UIColor kOtherTitle = UIColor::white(1, 0.6f);

// The menu glyphs of the icon font.
const char* const kChannelsGlyph = "\xEE\x98\x80";  // U+E600
const char* const kGuideGlyph = "\xEE\x98\x8B";     // U+E60B
const char* const kSettingsGlyph = "\xEE\x98\x82";  // U+E602

std::string textOf(const Json::Value& v, const char* key) {
    if (!v.isObject() || !v[key].isString()) return std::string();
    return v[key].asString();
}

}  // namespace

ContentView::ContentView(const UIRect& frame, View* container, const PanelHost& host)
    : View(frame),
      m_container(container),
      m_host(host),
      m_liveProView(nullptr),
      m_epgView(nullptr),
      m_settingView(nullptr),
      m_viewForSettingSub(nullptr),
      m_lastSelectedPanelTag(0),
      m_epgProgressBar(0) {
    style().setClipsToBounds(true);
    initSize();
    initTopBarView();
    initMenuView();
    initProgramView();
    initSepratorView();
    // Only now that the guide, top bar and progress line exist to show it
    // does the channel list pick and start the first channel.
    m_liveProView->startFirstChannel();
    changeCurrentContentPanel(kLiveTag);
}

ContentView::~ContentView() {
    m_timer.invalidate();
}

void ContentView::initSize() {
    bool pad = isPad();
    m_topViewHeight = pad ? 65 : 44;
    m_liveLogoSize = UISize(25, 25);
    float screenWidth = CommonUIParams::shareInstance().ScreenWidth();
    m_menuWidth = pad ? screenWidth / 12 : screenWidth / 10;
    m_timerViewSize = UISize(m_menuWidth, m_topViewHeight);
    m_menuViewSize = UISize(m_menuWidth, frame().height() - m_topViewHeight);
    m_imgBtnSize = UISize(0.75f * m_menuWidth, 0.75f * m_menuWidth);
    m_imgBtnGap = 0.5f * m_menuWidth;
    m_rightMenuIconSize = 0.5f * m_menuWidth;
    m_proAttribute = Font::boldSystemFont(pad ? 12 : 11);
    m_nameAttribute = Font::boldSystemFont(pad ? 14 : 13);
}

void ContentView::initTopBarView() {
    bool pad = isPad();
    float width = frame().width();
    m_topView = new View(UIRect(0, 0, width, m_topViewHeight));
    m_topView->setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    m_topView->setAutoresizingMask(kFlexibleWidth);
    addSubview(m_topView);

    m_liveLogo = new LogoImageView(
        UIRect(10, (m_topViewHeight - m_liveLogoSize.height) / 2, m_liveLogoSize.width, m_liveLogoSize.height));
    m_topView->addSubview(m_liveLogo);

    m_originalTitleWidth = (width - m_menuWidth - m_liveLogoSize.width - 30) / 2;
    float f2 = CommonUIParams::shareInstance().SecendSizeFontHeight();
    float f3 = CommonUIParams::shareInstance().ThirdSizeFontHeight();
    m_liveTitle = new ZPLabel(UIRect(m_liveLogo->frame().maxX() + 5, (m_topViewHeight - f2) / 2, m_originalTitleWidth, f2));
    m_liveTitle->setFont(m_nameAttribute);
    m_liveTitle->setTextColor(UIColor::white());
    m_topView->addSubview(m_liveTitle);
    m_epgTitle = new ZPLabel(UIRect(m_liveTitle->frame().maxX() + 5, m_liveTitle->frame().maxY() - f3,
                                  m_originalTitleWidth, f3));
    m_epgTitle->setFont(m_proAttribute);
    m_epgTitle->setTextColor(UIColor::white());
    m_topView->addSubview(m_epgTitle);

    m_timerView = new View(UIRect(width - m_timerViewSize.width, 0, m_timerViewSize.width, m_timerViewSize.height));
    m_timerView->setAutoresizingMask(kFlexibleLeftMargin);
    m_topView->addSubview(m_timerView);
    m_timerLabel = new ZPLabel(UIRect(0, (m_topViewHeight - f2) / 2, m_timerViewSize.width, f2));
    m_timerLabel->setFont(Font::systemFont(pad ? 14 : 13));
    m_timerLabel->setTextAlignment(TextAlignment::Center);
    m_timerLabel->setTextColor(UIColor::white());
    m_timerView->addSubview(m_timerLabel);
    initTimer();
}

void ContentView::initTimer() {
    // Repeats on the main loop, whatever the screens do meanwhile.
    m_timer.start(1.0, true, [this] { updateTimerLabel(); });
    updateTimerLabel();
}

void ContentView::updateTimerLabel() {
    time_t now = DateUtil::now();
    char text[16];
    snprintf(text, sizeof(text), "%02d:%02d", DateUtil::getHour(now), DateUtil::getMinute(now));
    m_timerLabel->setText(text);
}

void ContentView::initMenuView() {
    float width = frame().width();
    m_rightView = new View(UIRect(width - m_menuWidth, m_topViewHeight, m_menuViewSize.width, m_menuViewSize.height));
    m_rightView->setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    m_rightView->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleHeight);
    addSubview(m_rightView);
    m_menuView = new View(UIRect(0, 0, m_menuViewSize.width, m_menuViewSize.height));
    m_menuView->setAutoresizingMask(kFlexibleHeight);
    m_rightView->addSubview(m_menuView);

    float side = m_imgBtnSize.width;
    float top = (m_menuViewSize.height - (3 * side + 2 * m_imgBtnGap)) / 2;
    const char* glyphs[] = {kChannelsGlyph, kGuideGlyph, kSettingsGlyph};
    const int tags[] = {kLiveTag, kEpgTag, kSettingTag};
    ZPButton* buttons[3];
    for (int i = 0; i < 3; ++i) {
        ZPButton* b = new ZPButton(UIRect((m_menuWidth - side) / 2, top + i * (side + m_imgBtnGap), side, side));
        b->style().setCornerRadius(side / 2);
        b->style().setClipsToBounds(true);
        b->setTag(tags[i]);
        b->setAutoresizingMask(kFlexibleTopMargin | kFlexibleBottomMargin);
        b->setTitle(glyphs[i]);
        b->titleLabel()->setFont(Font::named("icomoon", m_rightMenuIconSize));
        b->titleLabel()->setTextAlignment(TextAlignment::Center);
        b->addTouchUpInside([this](Button& pressed) { clickMenu(static_cast<ZPButton&>(pressed)); });
        m_menuView->addSubview(b);
        buttons[i] = b;
    }
    m_liveBtn = buttons[0];
    m_epgBtn = buttons[1];
    m_settingBtn = buttons[2];
}

void ContentView::initProgramView() {
    float width = frame().width() - m_menuWidth;
    float height = frame().height() - m_topViewHeight;
    m_programContainer = new View(UIRect(0, m_topViewHeight, width, height));
    m_programContainer->setBackgroundColor(UIColor(0, 0, 0, 0.4f));
    m_programContainer->setAutoresizingMask(kFlexibleSize);
    addSubview(m_programContainer);

    m_epgView = new EpgView(UIRect(0, 0, width, height), this);
    m_epgView->setTag(kEpgTag);
    m_epgView->setAutoresizingMask(kFlexibleSize);
    m_programContainer->addSubview(m_epgView);
    m_liveProView = new LiveProView(UIRect(0, 0, width, height), this);
    m_liveProView->setTag(kLiveTag);
    m_liveProView->setAutoresizingMask(kFlexibleSize);
    m_programContainer->addSubview(m_liveProView);

    UIRect settingFrame(0, 0, width, frame().height());
    m_settingView = m_host.makeSettingView ? m_host.makeSettingView(settingFrame) : nullptr;
    if (m_settingView == nullptr) {
        m_settingView = new View(settingFrame);
        m_settingView->setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    }
    m_settingView->setTag(kSettingTag);
    m_settingView->setAutoresizingMask(kFlexibleSize);
    addSubview(m_settingView);
    m_viewForSettingSub = new View(settingFrame);
    m_viewForSettingSub->style().setClipsToBounds(true);
    m_viewForSettingSub->setHidden(true);
    m_viewForSettingSub->setAutoresizingMask(kFlexibleSize);
    addSubview(m_viewForSettingSub);
}

void ContentView::initSepratorView() {
    float width = frame().width();
    m_seperatorLineHor = new View(UIRect(0, m_topViewHeight - 1, width, 1));
    m_seperatorLineHor->setBackgroundColor(UIColor::white());
    m_seperatorLineHor->setAutoresizingMask(kFlexibleWidth);
    addSubview(m_seperatorLineHor);
    m_seperatorLineVer = new View(UIRect(width - m_menuWidth, m_topViewHeight, 1, frame().height() - m_topViewHeight));
    m_seperatorLineVer->setBackgroundColor(UIColor::white(1, 0.2f));
    m_seperatorLineVer->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleHeight);
    addSubview(m_seperatorLineVer);
    m_progressBar = new View(UIRect(0, m_topViewHeight - 1, 0, 1));
    m_progressBar->setBackgroundColor(UIColor(0, 0.6f, 1, 1));
    addSubview(m_progressBar);
    setEpgProgressBar(m_epgProgressBar);
}

void ContentView::layoutSubviews() {
    View::layoutSubviews();
    setEpgProgressBar(m_epgProgressBar);
    fitSeparatorToRows();
    // The titles share what the top bar has beside the logo and clock.
    float titleWidth = (frame().width() - m_menuWidth - m_liveLogoSize.width - 30) / 2;
    if (titleWidth != m_originalTitleWidth) {
        m_originalTitleWidth = titleWidth;
        fitTitle(m_liveTitle, m_nameAttribute, CommonUIParams::shareInstance().SecendSizeFontHeight(),
                 m_liveLogo->frame().maxX() + 5);
        fitTitle(m_epgTitle, m_proAttribute, CommonUIParams::shareInstance().ThirdSizeFontHeight(),
                 m_liveTitle->frame().maxX() + 5);
    }
}

ZPButton* ContentView::menuButton(int tag) const {
    switch (tag) {
    case kLiveTag:
        return m_liveBtn;
    case kEpgTag:
        return m_epgBtn;
    case kSettingTag:
        return m_settingBtn;
    default:
        return nullptr;
    }
}

void ContentView::clickMenu(ZPButton& button) {
    changeCurrentContentPanel(button.tag());
}

void ContentView::changeCurrentContentPanel(int tag) {
    for (int t = kLiveTag; t <= kSettingTag; ++t) {
        ZPButton* b = menuButton(t);
        bool chosen = t == tag;
        b->setBackgroundColor(chosen ? kChosenBackground : kOtherBackground);
        b->setTitleColor(chosen ? kChosenTitle : kOtherTitle);
    }
    if (tag == kSettingTag) {
        m_viewForSettingSub->setHidden(m_viewForSettingSub->subviews().empty());
        m_settingView->setHidden(false);
        m_liveProView->setHidden(true);
        m_epgView->setHidden(true);
        m_liveLogo->setHidden(true);
        m_liveTitle->setHidden(true);
        m_epgTitle->setHidden(true);
    } else {
        m_viewForSettingSub->setHidden(true);
        m_settingView->setHidden(true);
        m_liveLogo->setHidden(false);
        m_liveTitle->setHidden(false);
        m_epgTitle->setHidden(false);
        m_liveProView->setHidden(tag != kLiveTag);
        m_epgView->setHidden(tag != kEpgTag);
    }
    if (tag == m_lastSelectedPanelTag) {
        if (m_host.handTap) m_host.handTap();
    } else {
        m_lastSelectedPanelTag = tag;
    }
    fitSeparatorToRows();
}

void ContentView::fitSeparatorToRows() {
    float top = m_topViewHeight;
    float bottom = frame().height();
    TableView* rows = nullptr;
    if (m_lastSelectedPanelTag == kLiveTag) rows = m_liveProView->liveProTableView();
    if (m_lastSelectedPanelTag == kEpgTag && !m_epgView->epgTableView()->isHidden())
        rows = m_epgView->epgTableView();
    if (rows != nullptr) {
        // Rows shorter than the area rest at the top; longer ones fill it.
        float y = 0;
        for (View* v = rows; v != nullptr && v != this; v = v->superview()) y += v->frame().y();
        float shown = std::min(rows->frame().height(), rows->contentSize().height);
        bottom = std::min(bottom, std::max(top, y + shown));
    }
    UIRect f = m_seperatorLineVer->frame();
    m_seperatorLineVer->setFrame(UIRect(f.x(), top, f.width(), bottom - top));
}

void ContentView::setEpgProgressBar(float progress) {
    m_epgProgressBar = progress;
    float full = m_topView->frame().width();
    float width = full * progress;
    // The value may fall outside 0..1 (before the first programme, after
    // the day's last); the line never leaves the bar.
    if (!(width > 0)) width = 0;
    if (width > full) width = full;
    UIRect f = m_progressBar->frame();
    m_progressBar->setFrame(UIRect(f.x(), f.y(), width, f.height()));
}

void ContentView::fitTitle(ZPLabel* label, const Font& font, float fontHeight, float x) {
    // The label shows two lines at most: laying out more would only cost.
    TextLayout layout = layoutText(label->text(), font, m_originalTitleWidth, 2, LineBreakMode::WordWrap);
    UISize measured(std::ceil(layout.size.width), std::ceil(layout.size.height));
    if (measured.height > fontHeight + 5) {
        label->setNumberOfLines(2);
        label->setFrame(UIRect(x, (m_topViewHeight - measured.height) / 2, m_originalTitleWidth, measured.height));
    } else {
        label->setNumberOfLines(1);
        label->setFrame(UIRect(x, (m_topViewHeight - fontHeight) / 2, m_originalTitleWidth, fontHeight));
    }
}

void ContentView::onLiveChangeHandle() {
    // The guide has the new channel's rows: the line follows them.
    setNeedsLayout();
    const CommonDatas& data = CommonDatas::shareInstance();
    const Json::Value& live = data.currentOnLivePro();
    m_liveLogo->setLogoUrl(data.logoServer() + textOf(live, "logo"));

    m_liveTitle->setText(textOf(live, "name"));
    fitTitle(m_liveTitle, m_nameAttribute, CommonUIParams::shareInstance().SecendSizeFontHeight(),
             m_liveLogo->frame().maxX() + 5);
    std::optional<LiveEpgItemModel> onAir = data.getCurrentLivingEpgItem();
    m_epgTitle->setText(onAir ? onAir->epgName : std::string());
    fitTitle(m_epgTitle, m_proAttribute, CommonUIParams::shareInstance().ThirdSizeFontHeight(),
             m_liveTitle->frame().maxX() + 5);
}

void ContentView::removeFromSuperview() {
    m_timer.invalidate();
    View::removeFromSuperview();
}

View* ContentView::messageView() {
    if (m_host.messageView) {
        View* v = m_host.messageView();
        if (v != nullptr) return v;
    }
    if (UIContainerView* container = m_container.as<UIContainerView>())
        if (container->messageArea()) return container->messageArea();
    if (m_container) return m_container.get();
    View* root = this;
    while (root->superview() != nullptr) root = root->superview();
    return root;
}

void ContentView::showToast(bool success, const std::string& text) {
    if (m_host.showToast) {
        m_host.showToast(success, text);
        return;
    }
    if (success) TipView::showSuccess(text, messageView());
    else TipView::showError(text, messageView());
}

UIColor ContentView::rowBackdrop() {
    // With the area's 0.4, black at 0.7 in all: over a white picture the
    // grey and the orange texts keep a contrast of 4.5 or more.
    return UIColor(0, 0, 0, 0.5f);
}

// Section headers float over the rows scrolling under them and over the
// video: callers give an opaque background so nothing prints through.
View* ContentView::sectionHeaderView(float width, const UIColor& background, const std::string& title) {
    const float height = 25;
    View* header = new View(UIRect(0, 0, width, height));
    header->setBackgroundColor(background);
    ZPLabel* label = new ZPLabel(UIRect(10, 0, 0, 0));
    label->setFont(Font::systemFont(isPad() ? 14 : 13));
    label->setTextColor(UIColor::white());
    label->setText(title);
    label->sizeToFit();
    UIRect f = label->frame();
    label->setFrame(UIRect(10, (height - f.height()) / 2, f.width(), f.height()));
    header->addSubview(label);
    return header;
}
