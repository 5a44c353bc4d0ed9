/*
 * Keeps the shown alerts in one shared vector whose last entry is the alert on screen; restack()
 * brings the hidden flags and the dimming host into line with it after a change. show() pushes an
 * alert and adds it under the host. A press or a key ends in clicked(), which calls the delegate,
 * then onClicked, then dismisses. Both callbacks may destroy or dismiss the alert, so clicked()
 * checks a weak reference between the steps.
 */
#include "alertview.h"

#include <SDL2/SDL_keycode.h>

#include <algorithm>

#include "systemlog.h"
#include "window.h"

namespace {

const float kWidth = 270;
const float kMargin = 16;
const float kButtonHeight = 44;
const UIColor kButtonBlue = UIColor(0, 0.48f, 1, 1);

// Never deleted, so an alert destroyed while the program exits still finds a live vector.
std::vector<AlertView*>& stack() {
    static std::vector<AlertView*>* s = new std::vector<AlertView*>();
    return *s;
}

// The dimmed layer that holds the alerts, over everything else.
class AlertHost : public View {
public:
    explicit AlertHost(const UIRect& frame) : View(frame) {
        setBackgroundColor(UIColor(0, 0, 0, 0.4f));
        setAutoresizingMask(kFlexibleSize);
    }
    // Keys go to the alert shown and to nothing behind it.
    bool isModal() const override { return true; }
    bool keyDown(int keyCode) override {
        AlertView* top = AlertView::topAlert();
        if (top) top->keyDown(keyCode);
        return true;
    }
    const char* className() const override { return "AlertHost"; }
};

WeakView& host() {
    static WeakView* h = new WeakView();
    return *h;
}

// Shows the top alert only; removes the host when none is left.
void restack() {
    std::vector<AlertView*>& s = stack();
    // With three alerts, entries 0 and 1 are hidden and entry 2 is shown.
    for (size_t i = 0; i < s.size(); ++i) s[i]->setHidden(i + 1 != s.size());
    View* h = host().get();
    if (s.empty() && h) {
        h->removeFromSuperview();
        // Forgotten at once, so that a later show() makes a fresh host instead of adding to the
        // one just removed.
        host() = WeakView();
    }
}

}  // namespace

AlertView::AlertView(const std::string& title, const std::string& message, AlertViewDelegate* delegate,
                     const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles)
    : View(UIRect(0, 0, kWidth, 100)), m_title(title), m_message(message), m_delegate(delegate) {
    // Only a delegate that is also a view can be watched for destruction. Any other kind must
    // outlive the alert's last click.
    View* asView = dynamic_cast<View*>(delegate);
    m_delegateIsView = asView != nullptr;
    m_delegateView = WeakView(asView);
    if (!cancelButtonTitle.empty()) {
        // Pushed before the others, so cancel is index 0: cancel "No" with others {"Yes"} gives No
        // 0 and Yes 1. Without a cancel title the index stays -1 and the others start at 0.
        m_cancelIndex = 0;
        m_buttonTitles.push_back(cancelButtonTitle);
    }
    for (const std::string& t : otherButtonTitles) m_buttonTitles.push_back(t);
    setBackgroundColor(UIColor::white(0.97f, 1));
    style().setCornerRadius(13);
    style().setClipsToBounds(true);
    build();
}

// Covers an alert destroyed while still on the stack: it is taken off first, so restack() does not
// touch it, and the one below appears. After a dismissal it is no longer found and nothing
// happens.
AlertView::~AlertView() {
    std::vector<AlertView*>& s = stack();
    auto it = std::find(s.begin(), s.end(), this);
    if (it != s.end()) {
        s.erase(it);
        restack();
    }
}

std::string AlertView::buttonTitleAtIndex(int index) const {
    return index >= 0 && index < (int)m_buttonTitles.size() ? m_buttonTitles[index] : std::string();
}

Button* AlertView::buttonAtIndex(int index) const {
    return index >= 0 && index < (int)m_buttons.size() ? m_buttons[index] : nullptr;
}

int AlertView::defaultButtonIndex() const {
    for (int i = 0; i < (int)m_buttonTitles.size(); ++i)
        if (i != m_cancelIndex) return i;
    return m_cancelIndex;
}

bool AlertView::keyDown(int keyCode) {
    if (keyCode == SDLK_ESCAPE && m_cancelIndex >= 0) {
        clicked(m_cancelIndex);
    } else if (keyCode == SDLK_RETURN || keyCode == SDLK_KP_ENTER) {
        int index = defaultButtonIndex();
        if (index >= 0) clicked(index);
    }
    return true;
}

void AlertView::build() {
    if (!m_title.empty()) {
        m_titleLabel = new Label();
        m_titleLabel->setFont(Font::boldSystemFont(17));
        m_titleLabel->setTextColor(UIColor::black());
        m_titleLabel->setTextAlignment(TextAlignment::Center);
        m_titleLabel->setNumberOfLines(0);
        m_titleLabel->setText(m_title);
        addSubview(m_titleLabel);
    }
    if (!m_message.empty()) {
        m_messageLabel = new Label();
        m_messageLabel->setFont(Font::systemFont(13));
        m_messageLabel->setTextColor(UIColor::black());
        m_messageLabel->setTextAlignment(TextAlignment::Center);
        m_messageLabel->setNumberOfLines(0);
        m_messageLabel->setText(m_message);
        addSubview(m_messageLabel);
    }
    for (size_t i = 0; i < m_buttonTitles.size(); ++i) {
        Button* b = new Button();
        b->setTitle(m_buttonTitles[i]);
        b->setTitleColor(kButtonBlue);
        b->titleLabel()->setFont((int)i == m_cancelIndex ? Font::boldSystemFont(17) : Font::systemFont(17));
        int index = (int)i;
        b->addTouchUpInside([this, index](Button&) { clicked(index); });
        m_buttons.push_back(b);
        addSubview(b);
        View* line = new View();
        line->setBackgroundColor(UIColor::white(0.8f, 1));
        line->setUserInteractionEnabled(false);
        m_lines.push_back(line);
        addSubview(line);
    }
    layoutSubviews();
}

// Places everything from the top down, with y as the running height, then sizes the alert to it. A
// 21-point title, no message and two buttons: the button row starts at 20 + 21 + 4 + 20 = 65, and
// the alert is 65 + 44 = 109 high.
void AlertView::layoutSubviews() {
    float y = 20;
    float textWidth = kWidth - 2 * kMargin;
    if (m_titleLabel) {
        UISize s = m_titleLabel->sizeThatFits(UISize(textWidth, 0));
        m_titleLabel->setFrame(UIRect(kMargin, y, textWidth, s.height));
        y += s.height + 4;
    }
    if (m_messageLabel) {
        UISize s = m_messageLabel->sizeThatFits(UISize(textWidth, 0));
        m_messageLabel->setFrame(UIRect(kMargin, y, textWidth, s.height));
        y += s.height;
    }
    y += 20;
    size_t n = m_buttons.size();
    if (n == 2) {
        // Cancel (or the first) on the left.
        for (size_t i = 0; i < 2; ++i) {
            m_buttons[i]->setFrame(UIRect(i * kWidth / 2, y, kWidth / 2, kButtonHeight));
            m_lines[i]->setFrame(i == 0 ? UIRect(0, y, kWidth, 0.5f) : UIRect(kWidth / 2, y, 0.5f, kButtonHeight));
        }
        y += kButtonHeight;
    } else {
        // Stacked: the other buttons first, cancel last.
        std::vector<size_t> order;
        for (size_t i = 0; i < n; ++i)
            if ((int)i != m_cancelIndex) order.push_back(i);
        // Only positions change, not indices: three buttons with cancel at 0 are placed as 1, 2,
        // 0.
        if (m_cancelIndex >= 0) order.push_back((size_t)m_cancelIndex);
        for (size_t i : order) {
            m_lines[i]->setFrame(UIRect(0, y, kWidth, 0.5f));
            m_buttons[i]->setFrame(UIRect(0, y, kWidth, kButtonHeight));
            y += kButtonHeight;
        }
    }
    UIRect f = frame();
    View* parent = superview();
    float cx = parent ? parent->frame().width() / 2 : f.midX();
    float cy = parent ? parent->frame().height() / 2 : f.midY();
    // Skipped when nothing changed, so that a settled alert does not set its frame again from
    // inside its own layout. Without a superview it keeps its own centre.
    if (f.height() != y || (parent && (f.midX() != cx || f.midY() != cy)))
        setFrame(UIRect(cx - kWidth / 2, cy - y / 2, kWidth, y));
}

void AlertView::show() {
    if (m_shown) return;
    Window* window = Window::mainWindow();
    if (!window) {
        APPLOG("no window to show the alert \"%s\" in", m_title.c_str());
        // m_shown is still false here, so the caller keeps the alert and can call show() again.
        return;
    }
    View* root = window->rootView();
    View* h = host().get();
    if (!h) {
        h = new AlertHost(UIRect(0, 0, root->frame().width(), root->frame().height()));
        host() = WeakView(h);
    }
    root->addSubview(h);  // on top of everything
    h->addSubview(this);
    m_shown = true;
    setAutoresizingMask(kFlexibleMargins);
    stack().push_back(this);
    restack();
    setNeedsLayout();
    layoutIfNeeded();
    // Start values, set outside the animation so that it has something to run from.
    setAlpha(0);
    setScale(1.1f);
    View::animate(0.2, [this] {
        setAlpha(1);
        setScale(1);
    });
}

bool AlertView::isVisible() const {
    return m_shown && topAlert() == this;
}

void AlertView::dismissWithClickedButtonIndex(int, bool) {
    if (!m_shown) return;
    m_shown = false;
    std::vector<AlertView*>& s = stack();
    // Taken out wherever it stands: if the delegate showed a second alert during the click, that
    // one stays on top.
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
    removeFromSuperview();
    restack();
}

void AlertView::clicked(int index) {
    // A dismissed alert may live on for a moment; further clicks on it are ignored.
    if (!m_shown) return;
    WeakView self(this);
    // The delegate may dismiss the alert itself: onClicked still runs, and the second dismissal
    // returns early.
    if (m_delegate && (!m_delegateIsView || m_delegateView)) m_delegate->alertViewClickedButtonAtIndex(this, index);
    if (!self) return;
    if (onClicked) onClicked(*this, index);
    if (self) dismissWithClickedButtonIndex(index, true);
}

std::vector<AlertView*> AlertView::alertStack() {
    // A copy, so the caller can dismiss alerts while walking it.
    return stack();
}

AlertView* AlertView::topAlert() {
    return stack().empty() ? nullptr : stack().back();
}
