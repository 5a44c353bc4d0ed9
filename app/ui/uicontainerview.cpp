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
    UIRect box = m_loadingContent->frame();
    box.origin.x = !m_isNotFirstSetUp || m_isExpand ? boxXBesidePanel() : boxXFull();
    box.origin.y = (size.height - box.size.height) / 2;
    m_loadingContent->setFrame(box);
    UIRect panelFrame(m_isExpand ? size.width - m_rWidth : size.width, 0, m_rightViewSize.width,
                      m_rightViewSize.height);
    if (isPad() == m_builtPad) {
        m_contentView->setFrame(panelFrame);
        return;
    }
    // The other size class: the panel is made again with its sizes.
    m_builtPad = isPad();
    const ContentViewFactory& factory = contentViewFactory();
    m_rebuildingPanel = true;
    View* panel = factory ? factory(panelFrame, this) : nullptr;
    m_rebuildingPanel = false;
    if (panel == nullptr) {
        panel = new View(panelFrame);
        panel->setBackgroundColor(m_contentView->backgroundColor());
    }
    panel->setAlpha(m_isExpand ? 1 : 0);
    m_contentView->removeFromSuperview();
    m_contentView = panel;
    addSubview(panel);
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
    m_doubleTap = new TapGestureRecognizer(2, [this](GestureRecognizer&) { handTap(); });
    m_doubleTap->shouldReceiveTouch = [this](GestureRecognizer&, const Touch& touch) {
        return gestureRecognizerShouldReceiveTouch(touch);
    };
    addGestureRecognizer(m_doubleTap);
}

float UIContainerView::boxXFull() const {
    return (frame().size.width - m_loadingContent->frame().size.width) / 2;
}

float UIContainerView::boxXBesidePanel() const {
    return (frame().size.width - m_rWidth - m_loadingContent->frame().size.width) / 2;
}

void UIContainerView::initLoadingView() {
    CommonUIParams& params = CommonUIParams::shareInstance();
    float f3 = params.ThirdSizeFontHeight(), f2 = params.SecendSizeFontHeight();
    UISize size = frame().size;

    m_loadingView = new View(UIRect(0, 0, size.width, size.height));
    m_loadingView->setBackgroundColor(UIColor(0, 0, 0, 1));
    m_loadingView->setUserInteractionEnabled(false);
    addSubview(m_loadingView);

    float boxW = idiom(320, 220), boxH = f3 + idiom(380, 260);
    m_loadingContent =
        new View(UIRect((size.width - m_rWidth - boxW) / 2, (size.height - boxH) / 2, boxW, boxH));
    m_loadingView->addSubview(m_loadingContent);

    float logo = idiom(130, 90);
    m_loadingContent->addSubview(pictureView(UIRect((boxW - logo) / 2, 0, logo, logo), "logo"));

    m_loadingTxtView = new View(UIRect(0, logo + idiom(40, 20), 30, 40));
    m_loadingContent->addSubview(m_loadingTxtView);
    m_gpLoading = new ActivityIndicatorView(UIRect(0, 8, 24, 24), ActivityIndicatorView::White);
    m_loadingTxtView->addSubview(m_gpLoading);
    float labelX = m_gpLoading->frame().maxX() + 5;
    m_loadingTxt = label(UIRect(labelX, (40 - f2) / 2, 150, f2), Font::systemFont(isPad() ? 14 : 13),
                         UIColor(238 / 255.0f, 238 / 255.0f, 238 / 255.0f, 1), TextAlignment::Left);
    m_loadingTxtView->addSubview(m_loadingTxt);

    float hint = idiom(130, 90);
    float hintY = m_loadingTxtView->frame().maxY() + idiom(40, 20);
    UIRect swipe(0, hintY, hint, hint);
    UIRect volume(swipe.maxX() + idiom(60, 40), hintY, hint, hint);
    m_loadingContent->addSubview(pictureView(swipe, "video_change_direct"));
    m_loadingContent->addSubview(pictureView(volume, "video_volumn"));
    const char* texts[] = {"channel", "volume"};
    UIRect pictures[] = {swipe, volume};
    for (int i = 0; i < 2; ++i) {
        // Hints longer than the picture is wide wrap onto a second line
        // below it; a longer one ends that line with an ellipsis.
        ZPLabel* hintLabel = label(UIRect(pictures[i].x(), pictures[i].maxY(), hint, f3),
                                   Font::systemFont(f3), UIColor(1, 1, 1, 1), TextAlignment::Center);
        hintLabel->setText(localizedLabel(texts[i]));
        hintLabel->setNumberOfLines(2);
        hintLabel->setLineBreakMode(LineBreakMode::TruncateTail);
        UIRect hf = hintLabel->frame();
        hf.size.height = std::max(f3, hintLabel->sizeThatFits(UISize(hint, 0)).height);
        hintLabel->setFrame(hf);
        m_loadingContent->addSubview(hintLabel);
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
    bool hide = m_isExpand;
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
    UIPoint p = convertPointFromWindow(w->pointerLocation());
    if (!m_contentView->isHidden() && p.x >= m_contentView->frame().x()) return false;
    // The wheel moves content by kWheelStep a step; a turn up (content
    // moving down, dy < 0) is louder.
    updateVolumnValue(-dy / Window::kWheelStep * m_volumeProgressStep);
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
