/*
 * Builds the menu column once, then places and colours its buttons on demand. initMenuView creates
 * the views with empty frames and leaves all geometry to layOut, which can run again with new
 * metrics after a resize. Both layOut and showChosen use the buttons unchecked, so initMenuView
 * has to come first.
 */
#include "panelmenu.h"

#include "contentview.h"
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

}  // namespace

void PanelMenu::initMenuView(View* panel, const PanelMetrics& m, std::function<void(ZPButton&)> onClick) {
    m_rightView = new View(UIRect(0, 0, 0, 0));
    m_rightView->setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    panel->addSubview(m_rightView);
    m_menuView = new View(UIRect(0, 0, 0, 0));
    m_rightView->addSubview(m_menuView);

    const char* glyphs[] = {kChannelsGlyph, kGuideGlyph, kSettingsGlyph};
    const int tags[] = {ContentView::kLiveTag, ContentView::kEpgTag, ContentView::kSettingTag};
    ZPButton* buttons[3];
    for (int i = 0; i < 3; ++i) {
        ZPButton* b = new ZPButton(UIRect(0, 0, 0, 0));
        b->style().setClipsToBounds(true);
        b->setTag(tags[i]);
        b->setTitle(glyphs[i]);
        b->titleLabel()->setTextAlignment(TextAlignment::Center);
        // Each button keeps its own copy of onClick. The cast holds because this handler is added
        // to ZPButtons only.
        b->addTouchUpInside([onClick](Button& pressed) { onClick(static_cast<ZPButton&>(pressed)); });
        m_menuView->addSubview(b);
        buttons[i] = b;
    }
    m_liveBtn = buttons[0];
    m_epgBtn = buttons[1];
    m_settingBtn = buttons[2];
    layOut(panel->frame().size, m);
}

void PanelMenu::layOut(const UISize& panelSize, const PanelMetrics& m) {
    m_rightView->setFrame(
        UIRect(panelSize.width - m.menuWidth, m.topViewHeight, m.menuViewSize.width, m.menuViewSize.height));
    m_menuView->setFrame(UIRect(0, 0, m.menuViewSize.width, m.menuViewSize.height));
    // The three buttons and their gaps, centred down the column.
    float side = m.imgBtnSize.width;
    // With a column 80 wide and 600 high, side 60 and gap 40, the stack is 3 * 60 + 2 * 40 = 260
    // high, so top is 170 and the buttons start at 170, 270 and 370, each 10 in from the left.
    float top = (m.menuViewSize.height - (3 * side + 2 * m.imgBtnGap)) / 2;
    ZPButton* buttons[] = {m_liveBtn, m_epgBtn, m_settingBtn};
    for (int i = 0; i < 3; ++i) {
        ZPButton* b = buttons[i];
        b->setFrame(UIRect((m.menuWidth - side) / 2, top + i * (side + m.imgBtnGap), side, side));
        // Half the side as radius makes the square a circle, so it must follow each change of
        // size.
        b->style().setCornerRadius(side / 2);
        b->titleLabel()->setFont(Font::named("icomoon", m.rightMenuIconSize));
    }
}

ZPButton* PanelMenu::button(int tag) const {
    switch (tag) {
    case ContentView::kLiveTag:
        return m_liveBtn;
    case ContentView::kEpgTag:
        return m_epgBtn;
    case ContentView::kSettingTag:
        return m_settingBtn;
    default:
        return nullptr;
    }
}

void PanelMenu::showChosen(int tag) {
    // Walks the tags as one unbroken run from live to setting; a tag outside it would make
    // button() return null here. When `tag` itself is none of the three, all buttons get the
    // unchosen colours.
    for (int t = ContentView::kLiveTag; t <= ContentView::kSettingTag; ++t) {
        ZPButton* b = button(t);
        bool chosen = t == tag;
        b->setBackgroundColor(chosen ? kChosenBackground : kOtherBackground);
        b->setTitleColor(chosen ? kChosenTitle : kOtherTitle);
    }
}
