/*
 * Turns touches, keys and wheel steps into three actions (toggling the side panel, changing the
 * volume, switching channel) and keeps the container's views placed to match. m_isExpand is the
 * state they share: handTap flips it, and the loading box, the message area and the volume level
 * take their free width from it. The constructor sizes the metrics, builds the subviews and slides
 * the panel in; after that layoutSubviews works only when the size differs from the one last laid
 * out. For a channel switch the neighbour is looked up here and the playing is left to a channel
 * list.
 */
#include "uicontainerview.h"

#include <SDL.h>

#include <algorithm>

#include "commondatas.h"
#include "commonuiparams.h"
#include "contentview.h"
#include "gesturerecognizer.h"
#include "liveproview.h"
#include "systemlog.h"
#include "videoplayer.h"
#include "volumelevelview.h"
#include "window.h"

namespace {

// Shared by all containers and empty until one is installed. As a static inside the function it
// exists before its first use, even when another static initialiser installs the factory.
UIContainerView::ContentViewFactory& contentViewFactory() {
    static UIContainerView::ContentViewFactory factory;
    return factory;
}

}  // namespace

// A container reads the factory when it is built and again when the size class changes, so a
// factory installed later leaves a standing panel as it is until then.
void UIContainerView::setContentViewFactory(ContentViewFactory factory) {
    contentViewFactory() = std::move(factory);
}

UIContainerView::UIContainerView(const UIRect& frame)
    : View(frame),
      m_contentView(nullptr),
      m_doubleTap(nullptr),
      m_volumeLevel(nullptr),
      m_isExpand(false),
      m_isNotFirstSetUp(false),
      m_channelList(nullptr) {
    setBackgroundColor(UIColor(0, 0, 0, 0));
    // Must come before initSubviews, which takes the panel's size from the metrics.
    m_metrics.initSize(frame.size);
    initSubviews();
    // Added after initSubviews, so it lies above the panel and the message area. Until here
    // m_volumeLevel is null, which placeVolumeLevel allows for.
    m_volumeLevel = new VolumeLevelView();
    addSubview(m_volumeLevel);
    // Marks this size as laid out: a first layout pass at the same size returns early and does not
    // set the panel's frame in the middle of its opening slide.
    m_laidOutSize = frame.size;
}

UIContainerView::~UIContainerView() {}

void UIContainerView::layoutSubviews() {
    View::layoutSubviews();
    UISize size = frame().size;
    if (size == m_laidOutSize) return;
    m_laidOutSize = size;
    // The metrics go first, since the volume level, the loading box and the panel are placed from
    // them.
    m_metrics.initSize(size);
    placeVolumeLevel();
    m_loading.loadingView()->setFrame(UIRect(0, 0, size.width, size.height));
    m_loading.layoutLoadingView(size);
    // Until the first setLoadingTxt the box stays beside the panel's place whether the panel is
    // out or not, the same rule setLoadingTxt has for its first call.
    m_loading.setBoxX(!m_isNotFirstSetUp || m_isExpand ? boxXBesidePanel() : boxXFull());
    m_loading.layoutLoadingRow();
    m_messageArea->setFrame(messageAreaFrame(m_isExpand));
    UIRect panelFrame(m_isExpand ? size.width - m_metrics.rWidth : size.width, 0, m_metrics.rightViewSize.width,
                      m_metrics.rightViewSize.height);
    if (isPad() == m_builtPad) {
        m_contentView->setFrame(panelFrame);
        return;
    }
    // The other size class: the panel is made again with its sizes, on the
    // page the old one showed.
    m_builtPad = isPad();
    // Read before the old panel is removed. Tag 0 means there is no page to restore, which is also
    // the answer when the old panel is a plain view.
    ContentView* oldPanel = dynamic_cast<ContentView*>(m_contentView);
    int shownTag = oldPanel ? oldPanel->lastSelectedPanelTag() : 0;
    const ContentViewFactory& factory = contentViewFactory();
    // Raised around the factory call alone; it is down again by the time changeCurrentContentPanel
    // runs.
    m_rebuildingPanel = true;
    View* panel = factory ? factory(panelFrame, this) : nullptr;
    m_rebuildingPanel = false;
    // No factory, or one that made nothing: a plain view takes over the old panel's colour, so the
    // old panel must still be in place here.
    if (panel == nullptr) {
        panel = new View(panelFrame);
        panel->setBackgroundColor(m_contentView->backgroundColor());
    }
    ContentView* newPanel = dynamic_cast<ContentView*>(panel);
    if (newPanel && shownTag != 0 && newPanel->lastSelectedPanelTag() != shownTag)
        newPanel->changeCurrentContentPanel(shownTag);
    // The same end state as handTap's slide, where a hidden panel is transparent as well as beyond
    // the right edge.
    panel->setAlpha(m_isExpand ? 1 : 0);
    m_contentView->removeFromSuperview();
    m_contentView = panel;
    addSubview(panel);
    // addSubview put the new panel on top; this restores the order initSubviews set up, with the
    // message area above the panel.
    bringSubviewToFront(m_messageArea);
}

void UIContainerView::initSubviews() {
    m_builtPad = isPad();
    m_loading.initLoadingView(this);
    m_loading.setBoxX(boxXBesidePanel());
    // The panel starts just beyond the right edge, from where handTap slides it in.
    UIRect panelFrame(frame().size.width, 0, m_metrics.rightViewSize.width, m_metrics.rightViewSize.height);
    const ContentViewFactory& factory = contentViewFactory();
    m_contentView = factory ? factory(panelFrame, this) : nullptr;
    if (m_contentView == nullptr) {
        // No panel of the screens: an empty one keeps the layout.
        m_contentView = new View(panelFrame);
        m_contentView->setBackgroundColor(UIColor(0.1f, 0.1f, 0.1f, 0.85f));
    }
    addSubview(m_contentView);
    // m_isExpand is still false, so this shows the panel. m_messageArea is still null, which
    // handTap checks for; the area made next gets the width beside the panel, because m_isExpand
    // is true by then.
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
    return UIRect(0, 0, panelShown ? size.width - m_metrics.rWidth : size.width, size.height);
}

float UIContainerView::boxXFull() const {
    return m_loading.boxX(frame().size.width);
}

float UIContainerView::boxXBesidePanel() const {
    return m_loading.boxX(frame().size.width - m_metrics.rWidth);
}

// The first call puts the box beside the panel whatever m_isExpand says; later calls follow the
// flag. A current channel that is not an object, or has no string as its name, is shown with an
// empty name.
void UIContainerView::setLoadingTxt() {
    float boxX;
    if (!m_isNotFirstSetUp) {
        boxX = boxXBesidePanel();
        m_isNotFirstSetUp = true;
    } else {
        boxX = m_isExpand ? boxXBesidePanel() : boxXFull();
    }
    m_loading.setBoxX(boxX);
    m_loading.fadeIn();
    const Json::Value& channel = CommonDatas::shareInstance().currentOnLivePro();
    m_loading.showChannel(channel.isObject() && channel["name"].isString() ? channel["name"].asString() : "");
}

void UIContainerView::showLoadingFailure(const std::string& text) {
    m_loading.showFailure(text);
}

void UIContainerView::showSignalLost() {
    m_loading.showSignalLost(m_isExpand ? boxXBesidePanel() : boxXFull());
}

void UIContainerView::stopLoading() {
    m_loading.stopLoading();
}

// The targets are worked out first and captured by value, so flipping m_isExpand at the end does
// not alter them. The flag tells where the panel is heading, not where it is: a second call in
// mid-slide sends it back from its current state. In a container 1000 wide, a panel 400 wide goes
// to x = 600 when shown and x = 1000 when hidden.
void UIContainerView::handTap() {
    View* panel = m_contentView;
    View* box = m_loading.loadingContent();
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

// A touch without a view counts as the video's.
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
    // A step of 0 leaves the volume alone and does not bring up the level.
    if (step != 0) updateVolumnValue(step);
}

void UIContainerView::touchesEnded(const Touch& touch) {
    UIPoint p = touch.locationInView(this);
    ContainerGestures::Ended end = m_gestures.touchEnded(p.x, p.y, touch.timestamp, m_metrics.swipDistaceMin);
    if (end.swipeType != 0) {
        APPLOG("swipe %.0f", end.distance);
        playLivingGestureAction(end.swipeType);
    }
    if (end.tap) handTap();
}

void UIContainerView::touchesCancelled(const Touch&) {
    m_gestures.touchCancelled();
}

// The volume is read back after it is set, so the level shows what the player kept and not the sum
// asked for. Placing the level here also picks up a panel toggled since, as handTap does not move
// it.
void UIContainerView::updateVolumnValue(double step) {
    VideoPlayer::setApplicationVolume(VideoPlayer::applicationVolume() + (float)step);
    // Shown at every change, also one that a limit stopped.
    m_volumeLevel->showLevel(VideoPlayer::applicationVolume());
    placeVolumeLevel();
}

void UIContainerView::setPictureRect(const UIRect& rect) {
    if (rect == m_pictureRect) return;
    m_pictureRect = rect;
    placeVolumeLevel();
}

// Centres the box over the part of the picture left of the panel. With a picture from x = 100 to
// 900, 500 points free and a box 100 wide, left is 100, right is 500 and the box starts at 250.
// For a low picture from y = 60 to 120 and a box 50 high, 60 + 24 would overrun the bottom, so y
// becomes 70.
void UIContainerView::placeVolumeLevel() {
    if (m_volumeLevel == nullptr) return;
    UISize box = VolumeLevelView::boxSize(isPad());
    UISize size = frame().size;
    float videoWidth = m_isExpand ? size.width - m_metrics.rWidth : size.width;
    UIRect picture = m_pictureRect.isEmpty() ? UIRect(0, 0, size.width, size.height) : m_pictureRect;
    float left = std::max(0.0f, picture.minX()), right = std::min(videoWidth, picture.maxX());
    // The visible strip of picture is narrower than the box: centre over the whole free width
    // instead.
    if (right - left < box.width) {
        left = 0;
        right = videoWidth;
    }
    float top = std::max(0.0f, picture.minY());
    float y = top + (isPad() ? 40 : 24);
    // A low picture: the box as near its top as its bottom allows.
    if (y + box.height > picture.maxY()) y = std::max(top, picture.maxY() - box.height);
    m_volumeLevel->setFrame(UIRect((left + right - box.width) / 2, y, box.width, box.height));
}

bool UIContainerView::scrollWheel(float dx, float dy) {
    Window* w = window();
    if (dy == 0 || w == nullptr) return View::scrollWheel(dx, dy);
    // Over the shown panel (where its lists did not scroll) the wheel
    // changes nothing, as a touch there does not.
    UIPoint p = convertPointFromWindow(w->pointer().location());
    // A panel slid out begins at the container's right edge, so points inside the container pass
    // this test without a look at m_isExpand.
    if (!m_contentView->isHidden() && p.x >= m_contentView->frame().x()) return false;
    // The wheel moves content by kWheelStep a step; a turn up (content
    // moving down, dy < 0) is louder.
    updateVolumnValue(-dy / WindowInput::kWheelStep * m_metrics.volumeProgressStep);
    return true;
}

// With three channels and the second one current, a swipe right picks index 2 and a swipe left
// index 0. A type other than the two swipes does nothing.
void UIContainerView::playLivingGestureAction(int type) {
    if (type != ContainerGestures::kTowardsRight && type != ContainerGestures::kTowardsLeft) return;
    const CommonDatas& datas = CommonDatas::shareInstance();
    const std::vector<Json::Value>& all = datas.allLivesArray();
    const Json::Value& current = datas.currentOnLivePro();
    size_t i = 0;
    while (i < all.size() && !(all[i] == current)) ++i;
    // The current channel is matched by its whole JSON value; if the list does not hold it there
    // is no neighbour, and no channel list is told.
    if (i == all.size()) return;
    // The channel list: the one given, else the side panel's own.
    ContentView* panel = dynamic_cast<ContentView*>(m_contentView);
    LiveProView* panelList = m_channelList == nullptr && panel != nullptr ? panel->liveProView() : nullptr;
    int direction = type == ContainerGestures::kTowardsRight ? 1 : -1;
    // Told before the check for the ends, so the list hears of the swipe even when no channel
    // follows.
    if (m_channelList != nullptr) m_channelList->playWithGestureType(direction);
    if (panelList != nullptr) panelList->playWithGestureType(direction);
    // No wrap-around at either end of the whole list.
    if ((direction == 1 && i + 1 >= all.size()) || (direction == -1 && i == 0)) return;
    // Cannot wrap below zero, because index 0 with direction -1 has returned already.
    size_t next = direction == 1 ? i + 1 : i - 1;
    Json::Value choice(Json::objectValue);
    choice["category"] = all[next]["genre"];
    choice["live"] = all[next];
    if (m_channelList != nullptr)
        m_channelList->startProgramIsSetSelect(choice, true);
    else if (panelList != nullptr)
        panelList->startProgramIsSetSelect(choice, true);
}

// True means the key was taken, even if it changed nothing, such as an arrow at the end of the
// channel list.
bool UIContainerView::keyDown(int keyCode) {
    switch (keyCode) {
        case SDLK_RIGHT:
            playLivingGestureAction(ContainerGestures::kTowardsRight);
            return true;
        case SDLK_LEFT:
            playLivingGestureAction(ContainerGestures::kTowardsLeft);
            return true;
        case SDLK_UP:
            updateVolumnValue(m_metrics.volumeProgressStep);
            return true;
        case SDLK_DOWN:
            updateVolumnValue(-m_metrics.volumeProgressStep);
            return true;
        case SDLK_SPACE:
            handTap();
            return true;
        default:
            return false;
    }
}
