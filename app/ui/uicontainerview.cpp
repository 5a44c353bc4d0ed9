#include "uicontainerview.h"

#include <SDL.h>

#include <algorithm>

#include "activityindicatorview.h"
#include "commondatas.h"
#include "commonuiparams.h"
#include "contentview.h"
#include "font.h"
#include "gesturerecognizer.h"
#include "image.h"
#include "imageview.h"
#include "languagemanager.h"
#include "liveproview.h"
#include "systemlog.h"
#include "videoplayer.h"
#include "volumelevelview.h"
#include "window.h"
#include "zplabel.h"

namespace {

UIContainerView::ContentViewFactory& contentViewFactory() {
    static UIContainerView::ContentViewFactory factory;
    return factory;
}

// The loading box keeps this far from the window's top and bottom.
const float kLoadingMargin = 10;
// Pictures shrink to no less than this share of their size.
const float kLeastLoadingScale = 0.3f;
// Gesture hints wrap onto this many lines at most.
const int kHintLines = 3;

// Pad value first, phone value second.
float idiom(float pad, float phone) {
    return isPad() ? pad : phone;
}

ImageView* pictureView(const UIRect& frame, const char* name) {
    ImageView* v = new ImageView(frame);
    v->setImage(Image::named(name));
    return v;
}

ZPLabel* label(const UIRect& frame, const Font& font, const UIColor& color, TextAlignment alignment) {
    ZPLabel* l = new ZPLabel(frame);
    l->setFont(font);
    l->setTextColor(color);
    l->setTextAlignment(alignment);
    l->setLineBreakMode(LineBreakMode::TruncateTail);
    return l;
}

}  // namespace

void UIContainerView::setContentViewFactory(ContentViewFactory factory) {
    contentViewFactory() = std::move(factory);
}

UIContainerView::UIContainerView(const UIRect& frame)
    : View(frame),
      m_swipDistaceMin(0),
      m_rWidth(0),
      m_volumeProgressStep(ContainerGestures::kVolumeStep),
      m_loadingView(nullptr),
      m_loadingContent(nullptr),
      m_loadingTxtView(nullptr),
      m_gpLoading(nullptr),
      m_loadingTxt(nullptr),
      m_contentView(nullptr),
      m_doubleTap(nullptr),
      m_volumeLevel(nullptr),
      m_isExpand(false),
      m_isNotFirstSetUp(false),
      m_signalLost(false),
      m_channelList(nullptr) {
    setBackgroundColor(UIColor(0, 0, 0, 0));
    initSize();
    initSubviews();
    m_volumeLevel = new VolumeLevelView();
    addSubview(m_volumeLevel);
    m_laidOutSize = frame.size;
}

UIContainerView::~UIContainerView() {}

void UIContainerView::layoutSubviews() {
    View::layoutSubviews();
    UISize size = frame().size;
    if (size == m_laidOutSize) return;
    m_laidOutSize = size;
    initSize();
    placeVolumeLevel();
    m_loadingView->setFrame(UIRect(0, 0, size.width, size.height));
    layoutLoadingView();
    UIRect box = m_loadingContent->frame();
    box.origin.x = !m_isNotFirstSetUp || m_isExpand ? boxXBesidePanel() : boxXFull();
    m_loadingContent->setFrame(box);
    layoutLoadingRow();
    m_messageArea->setFrame(messageAreaFrame(m_isExpand));
    UIRect panelFrame(m_isExpand ? size.width - m_rWidth : size.width, 0, m_rightViewSize.width,
                      m_rightViewSize.height);
    if (isPad() == m_builtPad) {
        m_contentView->setFrame(panelFrame);
        return;
    }
    // The other size class: the panel is made again with its sizes, on the
    // page the old one showed.
    m_builtPad = isPad();
    ContentView* oldPanel = dynamic_cast<ContentView*>(m_contentView);
    int shownTag = oldPanel ? oldPanel->lastSelectedPanelTag() : 0;
    const ContentViewFactory& factory = contentViewFactory();
    m_rebuildingPanel = true;
    View* panel = factory ? factory(panelFrame, this) : nullptr;
    m_rebuildingPanel = false;
    if (panel == nullptr) {
        panel = new View(panelFrame);
        panel->setBackgroundColor(m_contentView->backgroundColor());
    }
    ContentView* newPanel = dynamic_cast<ContentView*>(panel);
    if (newPanel && shownTag != 0 && newPanel->lastSelectedPanelTag() != shownTag)
        newPanel->changeCurrentContentPanel(shownTag);
    panel->setAlpha(m_isExpand ? 1 : 0);
    m_contentView->removeFromSuperview();
    m_contentView = panel;
    addSubview(panel);
    bringSubviewToFront(m_messageArea);
}

void UIContainerView::initSize() {
    m_swipDistaceMin = ContainerGestures::swipDistaceMin(isPad());
    m_rWidth = frame().size.width / 2;
    m_rightViewSize = UISize(m_rWidth, frame().size.height);
}

void UIContainerView::initSubviews() {
    m_builtPad = isPad();
    initLoadingView();
    UIRect panelFrame(frame().size.width, 0, m_rightViewSize.width, m_rightViewSize.height);
    const ContentViewFactory& factory = contentViewFactory();
    m_contentView = factory ? factory(panelFrame, this) : nullptr;
    if (m_contentView == nullptr) {
        // No panel of the screens: an empty one keeps the layout.
        m_contentView = new View(panelFrame);
        m_contentView->setBackgroundColor(UIColor(0.1f, 0.1f, 0.1f, 0.85f));
    }
    addSubview(m_contentView);
    handTap();
    m_messageArea = new View(messageAreaFrame(m_isExpand));
    m_messageArea->setBackgroundColor(UIColor::clear());
    m_messageArea->setUserInteractionEnabled(false);
    addSubview(m_messageArea);
    m_doubleTap = new TapGestureRecognizer(2, [this](GestureRecognizer&) { handTap(); });
    m_doubleTap->shouldReceiveTouch = [this](GestureRecognizer&, const Touch& touch) {
        return gestureRecognizerShouldReceiveTouch(touch);
    };
    gestureRecognizers().add(m_doubleTap);
}

UIRect UIContainerView::messageAreaFrame(bool panelShown) const {
    UISize size = frame().size;
    return UIRect(0, 0, panelShown ? size.width - m_rWidth : size.width, size.height);
}

float UIContainerView::boxXFull() const {
    return (frame().size.width - m_loadingContent->frame().size.width) / 2;
}

float UIContainerView::boxXBesidePanel() const {
    return (frame().size.width - m_rWidth - m_loadingContent->frame().size.width) / 2;
}

void UIContainerView::initLoadingView() {
    UISize size = frame().size;
    m_loadingView = new View(UIRect(0, 0, size.width, size.height));
    m_loadingView->setBackgroundColor(UIColor(0, 0, 0, 1));
    m_loadingView->setUserInteractionEnabled(false);
    addSubview(m_loadingView);

    m_loadingContent = new View(UIRect(0, 0, 0, 0));
    m_loadingView->addSubview(m_loadingContent);
    m_logo = pictureView(UIRect(0, 0, 0, 0), "logo");
    m_loadingContent->addSubview(m_logo);

    m_loadingTxtView = new View(UIRect(0, 0, 30, 40));
    m_loadingContent->addSubview(m_loadingTxtView);
    m_gpLoading = new ActivityIndicatorView(UIRect(0, 8, 24, 24), ActivityIndicatorView::White);
    m_loadingTxtView->addSubview(m_gpLoading);
    m_loadingTxt = label(UIRect(m_gpLoading->frame().maxX() + 5, 0, 150, 0), Font::systemFont(13),
                         UIColor(238 / 255.0f, 238 / 255.0f, 238 / 255.0f, 1), TextAlignment::Left);
    m_loadingTxtView->addSubview(m_loadingTxt);

    const char* pictures[] = {"video_change_direct", "video_volumn"};
    const char* texts[] = {"channel", "volume"};
    const char* keys[] = {"channelKeys", "volumeKeys"};
    for (int i = 0; i < 2; ++i) {
        m_hintPictures[i] = pictureView(UIRect(0, 0, 0, 0), pictures[i]);
        m_loadingContent->addSubview(m_hintPictures[i]);
        m_hintLabels[i] =
            label(UIRect(0, 0, 0, 0), Font::systemFont(11), UIColor(1, 1, 1, 1), TextAlignment::Center);
        m_hintLabels[i]->setText(localizedLabel(texts[i]));
        m_hintLabels[i]->setNumberOfLines(kHintLines);
        m_loadingContent->addSubview(m_hintLabels[i]);
        // The same action from the keyboard, a shade dimmer than the hint.
        m_keyLabels[i] = label(UIRect(0, 0, 0, 0), Font::systemFont(11), UIColor::rgb255(185, 185, 185),
                               TextAlignment::Center);
        m_keyLabels[i]->setText(localizedLabel(keys[i]));
        m_loadingContent->addSubview(m_keyLabels[i]);
    }
    layoutLoadingView();
    UIRect box = m_loadingContent->frame();
    box.origin.x = boxXBesidePanel();
    m_loadingContent->setFrame(box);
}

void UIContainerView::layoutLoadingView() {
    CommonUIParams& params = CommonUIParams::shareInstance();
    float f3 = params.ThirdSizeFontHeight(), f2 = params.SecendSizeFontHeight();
    UISize size = frame().size;
    float boxW = idiom(320, 220);
    float logo = idiom(130, 90), gap = idiom(40, 20), hint = idiom(130, 90);
    const float rowH = 40;
    // Each gesture has half the box: its picture centred, its texts the
    // column's width less a gap from the other column's.
    float column = boxW / 2;
    const float textInset = 4;
    float textW = column - 2 * textInset;
    float textH = 0, keysH = 0;
    for (int i = 0; i < 2; ++i) {
        m_hintLabels[i]->setFont(Font::systemFont(f3));
        m_keyLabels[i]->setFont(Font::systemFont(f3));
        textH = std::max(textH, std::max(f3, m_hintLabels[i]->sizeThatFits(UISize(textW, 0)).height));
        keysH = std::max(keysH, std::max(f3, m_keyLabels[i]->sizeThatFits(UISize(kUnboundedText, 0)).height));
    }
    const float keysGap = 2;
    float texts = textH + keysGap + keysH;
    // Too low a window: the pictures and the gaps between them shrink
    // alike; the texts keep their size.
    float room = size.height - 2 * kLoadingMargin;
    float scaled = logo + 2 * gap + hint;
    if (rowH + scaled + texts > room) {
        float k = std::max(kLeastLoadingScale, (room - rowH - texts) / scaled);
        logo *= k;
        gap *= k;
        hint *= k;
    }
    float boxH = logo + gap + rowH + gap + hint + texts;
    UIRect box = m_loadingContent->frame();
    m_loadingContent->setFrame(UIRect(box.x(), (size.height - boxH) / 2, boxW, boxH));
    m_logo->setFrame(UIRect((boxW - logo) / 2, 0, logo, logo));

    UIRect row = m_loadingTxtView->frame();
    m_loadingTxtView->setFrame(UIRect(row.x(), logo + gap, row.width(), rowH));
    m_loadingTxt->setFont(Font::systemFont(isPad() ? 14 : 13));
    UIRect lf = m_loadingTxt->frame();
    m_loadingTxt->setFrame(UIRect(lf.x(), (rowH - f2) / 2, lf.width(), f2));

    float hintY = logo + gap + rowH + gap;
    for (int i = 0; i < 2; ++i) {
        float x = i * column;
        m_hintPictures[i]->setFrame(UIRect(x + (column - hint) / 2, hintY, hint, hint));
        m_hintLabels[i]->setFrame(UIRect(x + textInset, hintY + hint, textW, textH));
        m_keyLabels[i]->setFrame(UIRect(x + textInset, hintY + hint + textH + keysGap, textW, keysH));
    }
}

View* UIContainerView::loadingTxt() const {
    return m_loadingTxt;
}

View* UIContainerView::gpLoading() const {
    return m_gpLoading;
}

const std::string& UIContainerView::loadingText() const {
    return m_loadingTxt->text();
}

bool UIContainerView::isSpinning() const {
    return m_gpLoading->isAnimating();
}

bool UIContainerView::isLoadingShown() const {
    return !m_loadingView->isHidden() && m_loadingView->alpha() > 0;
}

void UIContainerView::setLoadingTxt() {
    UIRect box = m_loadingContent->frame();
    if (!m_isNotFirstSetUp) {
        box.origin.x = boxXBesidePanel();
        m_isNotFirstSetUp = true;
    } else {
        box.origin.x = m_isExpand ? boxXBesidePanel() : boxXFull();
    }
    m_loadingContent->setFrame(box);

    m_loadingView->setHidden(false);
    m_loadingView->setAlpha(0);
    View* loading = m_loadingView;
    View::animate(kLoadingFadeSeconds, [loading] { loading->setAlpha(1); });

    const Json::Value& channel = CommonDatas::shareInstance().currentOnLivePro();
    m_signalLost = false;
    setLoadingLabel(channel.isObject() && channel["name"].isString() ? channel["name"].asString() : "");
    m_gpLoading->startAnimating();
}

void UIContainerView::setLoadingLabel(const std::string& text) {
    ZPLabel* label = m_loadingTxt;
    label->setText(text);
    layoutLoadingRow();
}

void UIContainerView::showLoadingFailure(const std::string& text) {
    // Over whatever fade was going on.
    m_loadingView->setHidden(false);
    View* loading = m_loadingView;
    View::animate(0, [loading] { loading->setAlpha(1); });
    m_gpLoading->stopAnimating();
    m_loadingTxt->setText(text);
    layoutLoadingRow();
}

void UIContainerView::layoutLoadingRow() {
    ZPLabel* label = m_loadingTxt;
    UIRect box = m_loadingContent->frame();
    UIRect lf = label->frame();
    lf.size.width = label->sizeThatFits(UISize(kUnboundedText, lf.size.height)).width;
    label->setFrame(lf);

    float boxW = box.size.width;
    float spinnerRight = m_gpLoading->frame().maxX();
    UIRect row = m_loadingTxtView->frame();
    if (spinnerRight + 5 + lf.size.width > boxW - 5) {
        lf.size.width = boxW - spinnerRight - 10;
        label->setFrame(lf);
        row.size.width = boxW - 10;
    } else {
        row.size.width = lf.maxX();
    }
    row.origin.x = (boxW - row.size.width) / 2;
    m_loadingTxtView->setFrame(row);
}

void UIContainerView::showSignalLost() {
    if (m_loadingView->isHidden() || m_loadingView->alpha() < 1) {
        UIRect box = m_loadingContent->frame();
        box.origin.x = m_isExpand ? boxXBesidePanel() : boxXFull();
        m_loadingContent->setFrame(box);
        m_loadingView->setHidden(false);
        View* loading = m_loadingView;
        View::animate(kLoadingFadeSeconds, 0, kAnimationBeginFromCurrentState,
                      [loading] { loading->setAlpha(1); });
    }
    m_signalLost = true;
    setLoadingLabel(localizedLabel("signalLost"));
    m_gpLoading->startAnimating();
}

void UIContainerView::stopLoading() {
    m_signalLost = false;
    m_gpLoading->stopAnimating();
    m_loadingView->setAlpha(1);
    View* loading = m_loadingView;
    WeakView weak(m_loadingView);
    View::animate(
        kLoadingFadeSeconds, [loading] { loading->setAlpha(0); },
        [weak](bool finished) {
            // A channel change during the fade shows it again.
            if (finished && weak) weak.get()->setHidden(true);
        });
}

void UIContainerView::handTap() {
    View* panel = m_contentView;
    View* box = m_loadingContent;
    View* messages = m_messageArea;
    bool hide = m_isExpand;
    UIRect messageFrame = messageAreaFrame(!hide);
    float panelX = hide ? frame().size.width : frame().size.width - panel->frame().size.width;
    float boxX = hide ? boxXFull() : boxXBesidePanel();
    // Shown from transparent; hidden to transparent.
    if (!hide) panel->setAlpha(0);
    View::animate(kPanelSlideSeconds, 0, kAnimationBeginFromCurrentState, [=] {
        UIRect f = panel->frame();
        f.origin.x = panelX;
        panel->setFrame(f);
        panel->setAlpha(hide ? 0 : 1);
        UIRect b = box->frame();
        if (b.origin.x != boxX) {
            b.origin.x = boxX;
            box->setFrame(b);
        }
        if (messages) messages->setFrame(messageFrame);
    });
    m_isExpand = !m_isExpand;
}

bool UIContainerView::gestureRecognizerShouldReceiveTouch(const Touch& touch) const {
    return !(touch.view != nullptr && touch.view->isDescendantOf(m_contentView));
}

void UIContainerView::touchesBegan(const Touch& touch) {
    UIPoint p = touch.locationInView(this);
    m_gestures.touchBegan(p.x, p.y, touch.timestamp, m_contentView->isHidden(), m_contentView->frame().x());
}

void UIContainerView::touchesMoved(const Touch& touch) {
    UIPoint p = touch.locationInView(this);
    float step = m_gestures.touchMoved(p.x, p.y, frame().size.height);
    if (step != 0) updateVolumnValue(step);
}

void UIContainerView::touchesEnded(const Touch& touch) {
    UIPoint p = touch.locationInView(this);
    ContainerGestures::Ended end = m_gestures.touchEnded(p.x, p.y, touch.timestamp, m_swipDistaceMin);
    if (end.swipeType != 0) {
        APPLOG("swipe %.0f", end.distance);
        playLivingGestureAction(end.swipeType);
    }
    if (end.tap) handTap();
}

void UIContainerView::touchesCancelled(const Touch&) {
    m_gestures.touchCancelled();
}

void UIContainerView::updateVolumnValue(double step) {
    VideoPlayer::setApplicationVolume(VideoPlayer::applicationVolume() + (float)step);
    // Shown at every change, also one that a limit stopped.
    m_volumeLevel->showLevel(VideoPlayer::applicationVolume());
    placeVolumeLevel();
}

void UIContainerView::placeVolumeLevel() {
    if (m_volumeLevel == nullptr) return;
    UISize box = VolumeLevelView::boxSize(isPad());
    float videoWidth = m_isExpand ? frame().size.width - m_rWidth : frame().size.width;
    m_volumeLevel->setFrame(UIRect((videoWidth - box.width) / 2, idiom(40, 24), box.width, box.height));
}

bool UIContainerView::scrollWheel(float dx, float dy) {
    Window* w = window();
    if (dy == 0 || w == nullptr) return View::scrollWheel(dx, dy);
    // Over the shown panel (where its lists did not scroll) the wheel
    // changes nothing, as a touch there does not.
    UIPoint p = convertPointFromWindow(w->pointer().location());
    if (!m_contentView->isHidden() && p.x >= m_contentView->frame().x()) return false;
    // The wheel moves content by kWheelStep a step; a turn up (content
    // moving down, dy < 0) is louder.
    updateVolumnValue(-dy / WindowInput::kWheelStep * m_volumeProgressStep);
    return true;
}

void UIContainerView::playLivingGestureAction(int type) {
    if (type != ContainerGestures::kTowardsRight && type != ContainerGestures::kTowardsLeft) return;
    const CommonDatas& datas = CommonDatas::shareInstance();
    const std::vector<Json::Value>& all = datas.allLivesArray();
    const Json::Value& current = datas.currentOnLivePro();
    size_t i = 0;
    while (i < all.size() && !(all[i] == current)) ++i;
    if (i == all.size()) return;
    // The channel list: the one given, else the side panel's own.
    ContentView* panel = dynamic_cast<ContentView*>(m_contentView);
    LiveProView* panelList = m_channelList == nullptr && panel != nullptr ? panel->liveProView() : nullptr;
    int direction = type == ContainerGestures::kTowardsRight ? 1 : -1;
    if (m_channelList != nullptr) m_channelList->playWithGestureType(direction);
    if (panelList != nullptr) panelList->playWithGestureType(direction);
    // No wrap-around at either end of the whole list.
    if ((direction == 1 && i + 1 >= all.size()) || (direction == -1 && i == 0)) return;
    size_t next = direction == 1 ? i + 1 : i - 1;
    Json::Value choice(Json::objectValue);
    choice["category"] = all[next]["genre"];
    choice["live"] = all[next];
    if (m_channelList != nullptr)
        m_channelList->startProgramIsSetSelect(choice, true);
    else if (panelList != nullptr)
        panelList->startProgramIsSetSelect(choice, true);
}

bool UIContainerView::keyDown(int keyCode) {
    switch (keyCode) {
        case SDLK_RIGHT:
            playLivingGestureAction(ContainerGestures::kTowardsRight);
            return true;
        case SDLK_LEFT:
            playLivingGestureAction(ContainerGestures::kTowardsLeft);
            return true;
        case SDLK_UP:
            updateVolumnValue(m_volumeProgressStep);
            return true;
        case SDLK_DOWN:
            updateVolumnValue(-m_volumeProgressStep);
            return true;
        case SDLK_SPACE:
            handTap();
            return true;
        default:
            return false;
    }
}
