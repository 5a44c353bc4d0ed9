/*
 * Shows the introductory pages: a paging scroll view with one picture and key hint per page, and a
 * row of dots above it in the view order. Swipes, keys and the enter button on the last page drive
 * it; the selected index is the shared state that the dots, the keys and a rebuild rely on.
 * Leaving goes through callBack, which the owner sets. A change of size builds all the subviews
 * again instead of moving them.
 */
#include "usertips.h"

#include <SDL2/SDL_keycode.h>

#include <algorithm>
#include <cmath>

#include "commonuiparams.h"
#include "imageview.h"
#include "languagemanager.h"
#include "zplabel.h"

UserTips::UserTips(const UIRect& frame) : View(frame) {
    setAutoresizingMask(kFlexibleSize);
    initSizes();
    initSubviews();
}

UserTips::~UserTips() {
    if (m_picScrollView) m_picScrollView->setDelegate(nullptr);
}

void UserTips::initSizes() {
    m_picNumber = 4;
    m_indexSize = UISize(7, 7);
    m_indexGap = 20;
    m_enterBtnSize = isPad() ? UISize(150, 50) : UISize(100, 40);
    m_imgSize = UISize(876, 820);
}

void UserTips::initSubviews() {
    float w = frame().width(), h = frame().height();
    // Remembering the size lets layoutSubviews skip the rebuild on passes that leave the size
    // alone.
    m_builtSize = frame().size;
    bool pad = isPad();
    m_picScrollView = new ZPScrollView(UIRect(0, 0, w, h));
    m_picScrollView->setPagingEnabled(true);
    m_picScrollView->setDelegate(this);
    m_picScrollView->setContentSize(UISize(m_picNumber * w, h));
    addSubview(m_picScrollView);
    // Under each picture a line names the keys that do the same on a
    // desktop, right under the picture's own margin below the stand.
    // Picture and line are centred together above the enter button, which
    // is centred under the line, above the page dots.
    static const char* const kKeyTexts[] = {"tipPanelKeys", "tipChannelKeys", "tipVolumeKeys",
                                            "tipFullscreenKeys"};
    Font keysFont = Font::systemFont(pad ? 18 : 14);
    float keysWidth = std::min(w - 40, pad ? 600.0f : 440.0f);
    // The layout is worked out from the bottom up. On a non-pad page 600 high the button's top is
    // 600 - 28 - 40 = 532, and picture and hint must end by 526.
    float buttonTop = h - (pad ? 45 : 28) - m_enterBtnSize.height;
    float bottom = buttonTop - (pad ? 10 : 6);
    for (int i = 0; i < m_picNumber; ++i) {
        View* page = new View(UIRect(i * w, 0, w, h));
        page->setBackgroundColor(UIColor::rgb255(245, 245, 245));
        ZPLabel* keys = new ZPLabel(UIRect(0, 0, keysWidth, 0));
        keys->setFont(keysFont);
        keys->setTextColor(UIColor::rgb255(70, 70, 70));
        keys->setTextAlignment(TextAlignment::Center);
        keys->setNumberOfLines(2);
        keys->setLineBreakMode(LineBreakMode::TruncateTail);
        keys->setText(localizedLabel(kKeyTexts[i]));
        float keysHeight = keys->sizeThatFits(UISize(keysWidth, 0)).height;
        // The picture's size for the class, made smaller when the page
        // is too small for it.
        float factor = pad ? 1 / 1.5f : h / 1035;
        float pictureRoom = bottom - 10 - keysHeight;
        // The smallest of three factors wins: the class's own, the width's and the height's. On a
        // non-pad page of 800 by 600 with a hint 20 high these are about 0.58, 0.89 and 0.60, so
        // the picture becomes about 508 by 475 and starts near y = 15.
        factor = std::min(factor, std::min((w - 20) / m_imgSize.width, pictureRoom / m_imgSize.height));
        UISize is(m_imgSize.width * factor, m_imgSize.height * factor);
        float top = std::max(0.0f, (bottom - (is.height + keysHeight)) / 2);
        ImageView* img = new ImageView(UIRect((w - is.width) / 2, top, is.width, is.height));
        img->setImage(Image::named("direct_" + std::to_string(i)));
        page->addSubview(img);
        keys->setFrame(UIRect((w - keysWidth) / 2, img->frame().maxY(), keysWidth, keysHeight));
        page->addSubview(keys);
        if (i == m_picNumber - 1) {
            m_enterBtn = new ZPButton();
            m_enterBtn->setBackgroundColor(UIColor::rgb255(212, 66, 103));
            m_enterBtn->setTitleColor(UIColor::white());
            m_enterBtn->titleLabel()->setFont(Font::boldSystemFont(pad ? 24 : 16));
            m_enterBtn->style().setCornerRadius(pad ? 10 : 7);
            m_enterBtn->style().setClipsToBounds(true);
            m_enterBtn->setTitle(localizedLabel("startUse"));
            m_enterBtn->addTouchUpInside([this](Button&) { exitTips(); });
            UISize bs = m_enterBtnSize;
            m_enterBtn->setFrame(UIRect((w - bs.width) / 2, buttonTop, bs.width, bs.height));
            page->addSubview(m_enterBtn);
        }
        m_picScrollView->addSubview(page);
    }
    // The dots belong to this view and not to the scroll view, so they stay put while pages slide.
    // At a width of 800 they take 4 * 7 + 3 * 20 = 88, so the first is at 356 and the next at 383.
    float first = (w - m_picNumber * m_indexSize.width - (m_picNumber - 1) * m_indexGap) / 2;
    for (int j = 0; j < m_picNumber; ++j) {
        ZPLabel* dot = new ZPLabel(UIRect(first + j * (m_indexSize.width + m_indexGap), h - 20, m_indexSize.width,
                                          m_indexSize.height));
        dot->style().setCornerRadius(m_indexSize.width / 2);
        dot->style().setClipsToBounds(true);
        dot->setTag(1000 + j);
        addSubview(dot);
    }
    setSelectIndex(0);
}

void UserTips::layoutSubviews() {
    View::layoutSubviews();
    if (frame().size == m_builtSize) return;
    // The page is saved first because initSubviews ends by selecting page 0. showPage then
    // restores it with an offset for the new width: page 2 moves from 1600 to 2000 when the width
    // goes from 800 to 1000.
    int page = std::max(0, m_selected);
    std::vector<View*> old = subviews();
    for (View* v : old) v->removeFromSuperview();
    m_picScrollView->setDelegate(nullptr);
    m_picScrollView = nullptr;
    m_enterBtn = nullptr;
    initSubviews();
    showPage(page);
}

// Clamping here lets keyDown ask for the page before the first or after the last without checks of
// its own.
void UserTips::showPage(int index) {
    index = std::max(0, std::min(m_picNumber - 1, index));
    m_picScrollView->setContentOffset(UIPoint(index * frame().width(), 0), false);
    setSelectIndex(index);
}

// Every key is reported as handled, including those that do nothing here, so none is passed on
// while the tips are up. Enter steps forward and leaves only from the last page; Escape leaves
// from any page.
bool UserTips::keyDown(int keyCode) {
    switch (keyCode) {
        case SDLK_RIGHT:
            showPage(m_selected + 1);
            break;
        case SDLK_LEFT:
            showPage(m_selected - 1);
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            if (m_selected >= m_picNumber - 1)
                exitTips();
            else
                showPage(m_selected + 1);
            break;
        case SDLK_ESCAPE:
            exitTips();
            break;
        default:
            break;
    }
    return true;
}

void UserTips::setSelectIndex(int index) {
    m_selected = index;
    for (int j = 0; j < m_picNumber; ++j) {
        View* dot = viewWithTag(1000 + j);
        if (!dot) continue;
        dot->setBackgroundColor(j == index ? UIColor::rgb255(168, 168, 168) : UIColor::rgb255(209, 209, 210));
    }
}

// The view does not remove itself; without a callBack nothing happens.
void UserTips::exitTips() {
    if (callBack) callBack();
}

void UserTips::scrollViewDidEndDecelerating(ScrollView* scrollView) {
    float w = frame().width();
    if (w > 0) setSelectIndex((int)(scrollView->contentOffset().x / w));
}

// A drag can begin while the pages are still moving, so the offset is rounded to the nearest page:
// at a width of 800, 1000 gives page 1 and 1300 gives page 2. The width check avoids dividing by
// zero.
void UserTips::scrollViewWillBeginDragging(ScrollView* scrollView) {
    float w = frame().width();
    if (w > 0) setSelectIndex((int)std::lround(scrollView->contentOffset().x / w));
}
