/*
 * Builds short-lived toasts and lets chained animations run them: the first brings the view in,
 * its completion starts a delayed second one, and the completion of that removes the view. Nothing
 * here keeps track of a toast, so several can be on screen at once. The completions hold weak
 * references, because a toast may be destroyed before its time is up.
 */
#include "tipview.h"

#include <algorithm>

#include "blurview.h"
#include "commonuiparams.h"
#include "uimultilinelabel.h"
#include "zplabel.h"

namespace {

// The box of a toast: the translucent layer with black at 0.8 over it,
// corners of 5.
View* makeBox(const UIRect& frame) {
    BlurView* box = new BlurView(frame, BlurView::Dark);
    box->style().setCornerRadius(5);
    box->style().setClipsToBounds(true);
    View* shade = new View(UIRect(0, 0, frame.width(), frame.height()));
    shade->setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    shade->style().setCornerRadius(5);
    // The shade has to keep covering the blur layer when the box changes size.
    shade->setAutoresizingMask(kFlexibleSize);
    shade->setUserInteractionEnabled(false);
    box->addSubview(shade);
    return box;
}

float messageFontSize() {
    return isPad() ? 16 : 15;
}

}  // namespace

void TipView::showSuccess(const std::string& message, View* parent) {
    showCallBackView(true, message, parent);
}

void TipView::showError(const std::string& message, View* parent) {
    showCallBackView(false, message, parent);
}

View* TipView::showCallBackView(bool success, const std::string& message, View* parent) {
    if (!parent) return nullptr;
    ZPLabel* icon = new ZPLabel(UIRect(0, 0, 28, 28));
    icon->setTextAlignment(TextAlignment::Center);
    icon->setFont(Font::named("icomoon", 25));
    icon->setTextColor(UIColor::white());
    icon->setText(success ? "\xEE\x98\x8C" : "\xEE\x98\x8D");  // U+E60C, U+E60D
    ZPLabel* text =
        UIMultilineLabel::UIMultilineLabelWithLimitSize(UISize(160, kUnboundedText), 0, UIRect(0, 0, 160, 21),
                                                        messageFontSize(), message);
    text->setTextColor(UIColor::white());
    text->sizeToFit();
    UISize ts = text->frame().size;
    text->setTextAlignment(ts.height < 25 ? TextAlignment::Center : TextAlignment::Left);
    // Leaves 20 on each side of the text, with a minimum of 90. A text of 100 by 21 gives width
    // 140, the icon at x 56, the text at (20, 53) and height 74 + 15 = 89; a text 30 wide gives
    // 90, not 70.
    float width = std::max(ts.width + 40, 90.0f);
    icon->setFrame(UIRect((width - 28) / 2, 15, 28, 28));
    text->setFrame(UIRect((width - ts.width) / 2, icon->frame().maxY() + 10, ts.width, ts.height));
    float height = text->frame().maxY() + 15;
    UIRect pb = parent->bounds();
    // The origin of the bounds is added so that the box is centred in the visible part of a
    // scrolled parent.
    View* box = makeBox(UIRect(pb.x() + (pb.width() - width) / 2, pb.y() + (pb.height() - height) / 2, width, height));
    box->setAutoresizingMask(kFlexibleMargins);
    box->setUserInteractionEnabled(false);
    box->addSubview(icon);
    box->addSubview(text);
    box->setAlpha(0);
    box->setScale(0.5f);
    parent->addSubview(box);
    WeakView weak(box);
    // Serves as the delay of the closing animation, so a success toast lasts 0.2 + 0.7 + 0.2 = 1.1
    // seconds and an error 1.6.
    double wait = success ? 0.7 : 1.2;
    View::animate(
        0.2, [box] {
            box->setAlpha(1);
            box->setScale(1);
        },
        [weak, wait](bool) {
            View* b = weak.get();
            if (!b) return;
            View::animate(
                0.2, wait, kAnimationBeginFromCurrentState,
                [b] {
                    b->setAlpha(0);
                    b->setScale(0.5f);
                },
                [weak](bool) {
                    if (View* gone = weak.get()) gone->removeFromSuperview();
                });
        });
    return box;
}

View* TipView::showMessage(const std::string& message, View* view) {
    if (!view) return nullptr;
    UIRect vb = view->bounds();
    View* bar = new View(UIRect(vb.x() + (vb.width() - 212) / 2, vb.y() + vb.height(), 212, 32));
    bar->setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    bar->setUserInteractionEnabled(false);
    ZPLabel* label = new ZPLabel(UIRect(0, 7, 212, 17));
    label->setFont(Font::systemFont(isPad() ? 14 : 13));
    label->setTextColor(UIColor::white());
    label->setTextAlignment(TextAlignment::Center);
    label->setText(message);
    bar->addSubview(label);
    bar->setAlpha(0);
    view->addSubview(bar);
    WeakView weak(bar);
    // With bounds 480 high from 0, the bar slides from 480 up to 374, which puts its lower edge at
    // 406, 74 above the bottom, and later returns to 480. Both values are fixed here for the whole
    // run.
    float shownY = vb.y() + vb.height() - 106, hiddenY = vb.y() + vb.height();
    View::animate(
        0.3, [bar, shownY] {
            UIRect f = bar->frame();
            bar->setFrame(UIRect(f.x(), shownY, f.width(), f.height()));
            bar->setAlpha(1);
        },
        [weak, hiddenY](bool) {
            View* b = weak.get();
            if (!b) return;
            // Takes 0.3 seconds after a pause of 0.5, so the bar is gone 1.1 seconds after it
            // first moved.
            View::animate(
                0.3, 0.5, 0,
                [b, hiddenY] {
                    UIRect f = b->frame();
                    b->setFrame(UIRect(f.x(), hiddenY, f.width(), f.height()));
                    b->setAlpha(0);
                },
                [weak](bool) {
                    if (View* gone = weak.get()) gone->removeFromSuperview();
                });
        });
    return bar;
}
