/*
 * Covers the video container with a black view that shows a logo, a row with spinner and text, and
 * two gesture hints with their keys. initLoadingView builds all the views and has to run before
 * the other methods, which use them unchecked. layoutLoadingView sets the sizes for a given
 * window, and layoutLoadingRow fits the row to its text and runs again whenever the text changes.
 * The remaining methods move between loading, failure, lost signal and faded out by changing the
 * text, the spinner and the overlay's alpha.
 */
#include "loadingoverlay.h"

#include <algorithm>

#include "activityindicatorview.h"
#include "commonuiparams.h"
#include "font.h"
#include "image.h"
#include "imageview.h"
#include "languagemanager.h"
#include "view.h"
#include "zplabel.h"

namespace {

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

void LoadingOverlay::initLoadingView(View* container) {
    UISize size = container->frame().size;
    m_loadingView = new View(UIRect(0, 0, size.width, size.height));
    m_loadingView->setBackgroundColor(UIColor(0, 0, 0, 1));
    // Turned off so that the overlay does not take the touches meant for the container.
    m_loadingView->setUserInteractionEnabled(false);
    container->addSubview(m_loadingView);

    m_loadingContent = new View(UIRect(0, 0, 0, 0));
    m_loadingView->addSubview(m_loadingContent);
    m_logo = pictureView(UIRect(0, 0, 0, 0), "logo");
    m_loadingContent->addSubview(m_logo);

    // The width of 30 here and the 150 of the label are only starting values, which
    // layoutLoadingRow replaces. The label's x, 24 + 5 = 29, is kept from here on.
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
    // This order matters: the box has no width until layoutLoadingView sets it, and
    // layoutLoadingRow fits the text to that width.
    layoutLoadingView(size);
    layoutLoadingRow();
}

// Sets the box's size and its y, centred in the height, but keeps its x, which belongs to setBoxX.
// Fonts are set again before measuring, so the text heights match the current font size.
void LoadingOverlay::layoutLoadingView(const UISize& size) {
    CommonUIParams& params = CommonUIParams::shareInstance();
    float f3 = params.ThirdSizeFontHeight(), f2 = params.SecendSizeFontHeight();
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
        // Both columns take the height of the taller text, so their key lines start at the same y.
        // Hints are measured wrapped to the column and keys as one line; neither counts as lower
        // than f3.
        textH = std::max(textH, std::max(f3, m_hintLabels[i]->sizeThatFits(UISize(textW, 0)).height));
        keysH = std::max(keysH, std::max(f3, m_keyLabels[i]->sizeThatFits(UISize(kUnboundedText, 0)).height));
    }
    const float keysGap = 2;
    float texts = textH + keysGap + keysH;
    // Too low a window: the pictures and the gaps between them shrink
    // alike; the texts keep their size.
    float room = size.height - 2 * kLoadingMargin;
    // Example for a phone with texts 40 high: pictures and gaps make 90 + 40 + 90 = 220, and with
    // the row and the texts 300. A window 210 high has room for 190, so k = (190 - 40 - 40) / 220
    // = 0.5, giving pictures of 45, gaps of 10 and a box of exactly 190. Below a height of 166 the
    // least scale of 0.3 applies, and the box grows past the margins.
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

// Only computes the x that centres the box in an area of this width; setBoxX does the moving. A
// box 220 wide in an area of 600 gives 190.
float LoadingOverlay::boxX(float areaWidth) const {
    return (areaWidth - m_loadingContent->frame().size.width) / 2;
}

void LoadingOverlay::setBoxX(float x) {
    UIRect box = m_loadingContent->frame();
    box.origin.x = x;
    m_loadingContent->setFrame(box);
}

View* LoadingOverlay::loadingTxt() const {
    return m_loadingTxt;
}

View* LoadingOverlay::gpLoading() const {
    return m_gpLoading;
}

const std::string& LoadingOverlay::loadingText() const {
    return m_loadingTxt->text();
}

bool LoadingOverlay::isSpinning() const {
    return m_gpLoading->isAnimating();
}

// Both are checked because fades work on the alpha, while the hidden flag is set only once a fade
// out has finished.
bool LoadingOverlay::isShown() const {
    return !m_loadingView->isHidden() && m_loadingView->alpha() > 0;
}

// Unhidden at alpha 0 first, so the fade starts from nothing whatever alpha an earlier one left.
void LoadingOverlay::fadeIn() {
    m_loadingView->setHidden(false);
    m_loadingView->setAlpha(0);
    View* loading = m_loadingView;
    View::animate(kFadeSeconds, [loading] { loading->setAlpha(1); });
}

// Changes only the row and the lost-signal flag; making the overlay visible is left to fadeIn.
void LoadingOverlay::showChannel(const std::string& name) {
    m_signalLost = false;
    setLoadingLabel(name);
    m_gpLoading->startAnimating();
}

void LoadingOverlay::setLoadingLabel(const std::string& text) {
    ZPLabel* label = m_loadingTxt;
    label->setText(text);
    layoutLoadingRow();
}

void LoadingOverlay::showFailure(const std::string& text) {
    // Over whatever fade was going on.
    m_loadingView->setHidden(false);
    View* loading = m_loadingView;
    // An animation of zero length, not a plain setAlpha, so that it takes the place of a fade
    // still running on the alpha.
    View::animate(0, [loading] { loading->setAlpha(1); });
    m_gpLoading->stopAnimating();
    m_loadingTxt->setText(text);
    layoutLoadingRow();
}

// In a box 220 wide the spinner ends at 24, which leaves 220 - 24 - 10 = 186 for the text. A text
// 100 wide ends at 129, and a row of that width is centred at x 45.5. A text of 300 is narrowed to
// 186 and cut at its tail, in a row 210 wide at x 5.
void LoadingOverlay::layoutLoadingRow() {
    ZPLabel* label = m_loadingTxt;
    UIRect box = m_loadingContent->frame();
    UIRect lf = label->frame();
    // Measured without a width limit each time, because an earlier long text may have left the
    // label narrowed.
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

// An overlay already fully visible is neither moved nor faded again; only its text and spinner
// change. Otherwise the fade begins from the current alpha, so an overlay that was fading out
// turns back without a jump.
void LoadingOverlay::showSignalLost(float boxX) {
    if (m_loadingView->isHidden() || m_loadingView->alpha() < 1) {
        setBoxX(boxX);
        m_loadingView->setHidden(false);
        View* loading = m_loadingView;
        View::animate(kFadeSeconds, 0, kAnimationBeginFromCurrentState, [loading] { loading->setAlpha(1); });
    }
    m_signalLost = true;
    setLoadingLabel(localizedLabel("signalLost"));
    m_gpLoading->startAnimating();
}

// The alpha is set to 1 first, so the fade out starts from full. The completion holds the view
// weakly, as it may be gone by then, and hides it only if the fade ran to its end.
void LoadingOverlay::stopLoading() {
    m_signalLost = false;
    m_gpLoading->stopAnimating();
    m_loadingView->setAlpha(1);
    View* loading = m_loadingView;
    WeakView weak(m_loadingView);
    View::animate(
        kFadeSeconds, [loading] { loading->setAlpha(0); },
        [weak](bool finished) {
            // A channel change during the fade shows it again.
            if (finished && weak) weak.get()->setHidden(true);
        });
}
