/*
 * Builds a backdrop, a version label and a hidden image view, then plays the caller's frames in
 * that image view from a repeating timer. Starting stores the frames, rewinds the counter and
 * restarts the timer, whose callback holds a bare this. Stopping, removal and destruction
 * therefore each invalidate the timer, so no tick reaches a view that is gone.
 */
#include "welcomeview.h"

#include "commondatas.h"
#include "commonuiparams.h"

WelcomeView::WelcomeView(const UIRect& frame) : View(frame), m_gifView(new ImageView()), m_vlabel(new ZPLabel()) {
    setBackgroundColor(UIColor::rgb255(245, 245, 245));
    setAutoresizingMask(kFlexibleSize);
    ImageView* back = new ImageView(UIRect(0, 0, frame.width(), frame.height()));
    back->setImage(Image::named("loading_Back"));
    back->setContentMode(ContentMode::AspectFill);
    back->style().setClipsToBounds(true);
    back->setAutoresizingMask(kFlexibleSize);
    addSubview(back);
    float f2 = CommonUIParams::shareInstance().SecendSizeFontHeight();
    m_vlabel->setFrame(UIRect(0, frame.height() - f2 - 10, frame.width(), f2));
    m_vlabel->setFont(Font::systemFont(isPad() ? 14 : 13));
    m_vlabel->setTextColor(UIColor::white());
    m_vlabel->setTextAlignment(TextAlignment::Center);
    m_vlabel->setText("v" + CommonDatas::shareInstance().version());
    m_vlabel->setAutoresizingMask(kFlexibleWidth | kFlexibleTopMargin);
    addSubview(m_vlabel);
    m_gifView->setHidden(true);
    m_gifView->setAutoresizingMask(kFlexibleMargins);
    addSubview(m_gifView);
}

WelcomeView::~WelcomeView() {
    m_timer.invalidate();
}

// The picture is centred and placed upwards from the version label: with the label at y 500, a
// height of 100 and the phone gap of 15, it starts at y 385. Invalidating before start lets a
// second call replace the running loop and begin again at frame 0.
void WelcomeView::startGifAnimationAndImageSize(const std::vector<Image>& frames, UISize size) {
    float gap = isPad() ? 60 : 15;
    m_gifView->setFrame(UIRect((frame().width() - size.width) / 2, m_vlabel->frame().y() - size.height - gap,
                               size.width, size.height));
    m_gifView->setHidden(false);
    setHidden(false);
    m_imgs = frames;
    m_timer.invalidate();
    m_count = 0;
    m_timer.start(0.06, true, [this] { gifAnimation(); });
}

void WelcomeView::gifAnimation() {
    if (m_imgs.empty()) return;
    // m_count is the index of the next frame, not the one on show: three frames leave it at 1, 2,
    // 0.
    if (m_count >= (int)m_imgs.size()) m_count = 0;
    m_gifView->setImage(m_imgs[m_count]);
    m_count = m_count + 1 >= (int)m_imgs.size() ? 0 : m_count + 1;
}

void WelcomeView::stopGifAnimation() {
    m_timer.invalidate();
    m_count = 0;
    // The view may be destroyed during the fade, so the completion checks a weak reference. An
    // unfinished animation leaves the view in place.
    WeakView self(this);
    View::animate(2.0, [this] { setAlpha(0); },
                  [self](bool finished) {
                      if (finished && self) self.get()->removeFromSuperview();
                  });
}

void WelcomeView::removeFromSuperview() {
    m_timer.invalidate();
    View::removeFromSuperview();
}
