/*
 * The per-state setters store a value and call refresh(), which picks the values for the current
 * state, hands them to the label and image view and asks for layout. A touch goes through began,
 * moved and ended: it highlights the button, follows the pointer and calls the actions on release
 * inside. The actions may destroy the button, so they are the last thing a touch does.
 */
#include "button.h"

#include <algorithm>

namespace {

const float kSlack = 40;  // points the pointer may leave a pressed button

}  // namespace

Button::Button() : Button(UIRect()) {}

Button::Button(const UIRect& frame) : View(frame), m_titleLabel(new Label()), m_imageView(new ImageView()) {
    m_titleLabel->setTextAlignment(TextAlignment::Center);
    m_titleLabel->setTextColor(UIColor::white());
    m_titleLabel->setLineBreakMode(LineBreakMode::TruncateMiddle);
    m_imageView->setContentMode(ContentMode::ScaleToFill);
    addSubview(m_imageView);
    addSubview(m_titleLabel);
    m_titleColors[Normal] = UIColor::white();
}

void Button::setTitle(const std::string& title, State state) {
    m_titles[state] = title;
    refresh();
}

void Button::setTitleColor(const UIColor& color, State state) {
    m_titleColors[state] = color;
    refresh();
}

void Button::setImage(const Image& image, State state) {
    m_images[state] = image;
    refresh();
}

void Button::setBackgroundColorForState(const UIColor& color, State state) {
    m_backgrounds[state] = color;
    refresh();
}

// Gives only what was set for this very state; currentTitle() includes the fall back to Normal.
std::string Button::title(State state) const {
    auto it = m_titles.find(state);
    return it == m_titles.end() ? std::string() : it->second;
}

std::string Button::currentTitle() const {
    return m_titleLabel->text();
}

void Button::addTouchUpInside(const Action& action) {
    // An empty function is dropped, as calling one would throw.
    if (action) m_actions.push_back(action);
}

void Button::sendActions() {
    // A copy: an action may add actions or remove the button.
    std::vector<Action> actions = m_actions;
    WeakView self(this);
    for (const Action& a : actions) {
        if (!self) return;
        a(*this);
    }
}

void Button::setEnabled(bool enabled) {
    m_enabled = enabled;
    // Otherwise a button disabled during a press could come back highlighted.
    if (!enabled) m_highlighted = false;
    refresh();
}

void Button::setHighlighted(bool highlighted) {
    if (highlighted == m_highlighted) return;
    m_highlighted = highlighted;
    refresh();
}

void Button::setSelected(bool selected) {
    m_selected = selected;
    refresh();
}

Button::State Button::currentState() const {
    // The order decides: a disabled button that is also selected shows as Disabled.
    if (!m_enabled) return Disabled;
    if (m_highlighted) return Highlighted;
    if (m_selected) return Selected;
    return Normal;
}

void Button::refresh() {
    State s = currentState();
    // The state's own value, else the Normal one, else the fallback.
    auto pick = [s](const auto& map, auto fallback) {
        auto it = map.find(s);
        if (it != map.end()) return it->second;
        it = map.find(Normal);
        return it != map.end() ? it->second : fallback;
    };
    // A disabled button dims when it has no Disabled title colour, even if it has a Disabled
    // image.
    bool dim = (s == Highlighted && !m_titleColors.count(Highlighted) && !m_images.count(Highlighted)) ||
               (s == Disabled && !m_titleColors.count(Disabled));
    m_titleLabel->setText(pick(m_titles, std::string()));
    UIColor color = pick(m_titleColors, UIColor::white());
    if (dim) color = color.withAlpha(color.a * 0.5f);
    m_titleLabel->setTextColor(color);
    m_imageView->setImage(pick(m_images, Image()));
    m_imageView->setImageAlpha(dim ? 0.5f : 1);
    // With no per-state background set, a colour given through setBackgroundColor() stays.
    if (!m_backgrounds.empty()) setBackgroundColor(pick(m_backgrounds, UIColor::clear()));
    setNeedsLayout();
}

void Button::layoutSubviews() {
    UIRect b(0, 0, frame().width(), frame().height());
    const Image& image = m_imageView->image();
    bool hasTitle = !m_titleLabel->text().empty();
    if (image.isNull()) {
        m_imageView->setHidden(true);
        m_titleLabel->setFrame(b);
        return;
    }
    m_imageView->setHidden(false);
    UISize is = image.size();
    // An image larger than the button is shrunk to fit, keeping its shape.
    float k = std::min(1.0f, std::min(b.width() / std::max(is.width, 1.0f), b.height() / std::max(is.height, 1.0f)));
    // A 100 by 50 image in a 44 by 44 button: k = min(44/100, 44/50) = 0.44, so 44 by 22 is shown.
    // k stops at 1, so a small image is not enlarged.
    UISize shown(is.width * k, is.height * k);
    if (!hasTitle) {
        m_imageView->setFrame(UIRect((b.width() - shown.width) / 2, (b.height() - shown.height) / 2, shown.width,
                                     shown.height));
        m_titleLabel->setFrame(UIRect());
        return;
    }
    UISize ts = m_titleLabel->sizeThatFits(UISize());
    float total = shown.width + ts.width;
    // Image 20 and title 40 in a width of 100 start at x = 20. A title of 120 makes x 0 and leaves
    // the title the remaining 80.
    float x = std::max(0.0f, (b.width() - total) / 2);
    m_imageView->setFrame(UIRect(x, (b.height() - shown.height) / 2, shown.width, shown.height));
    m_titleLabel->setFrame(UIRect(x + shown.width, 0, std::min(ts.width, b.width() - x - shown.width), b.height()));
}

UISize Button::sizeThatFits(UISize) const {
    UISize ts = m_titleLabel->sizeThatFits(UISize());
    UISize is = m_imageView->image().size();
    return UISize(ts.width + is.width, std::max(ts.height, is.height));
}

View* Button::hitTest(UIPoint point) {
    if (!m_enabled) return nullptr;
    View* hit = View::hitTest(point);
    // The title and image belong to the button.
    return hit ? this : nullptr;
}

bool Button::isInside(const Touch& touch) const {
    UIPoint p = touch.locationInView(this);
    // For a button 44 points wide, x counts from -40 up to, but not including, 84.
    return p.x >= -kSlack && p.y >= -kSlack && p.x < frame().width() + kSlack && p.y < frame().height() + kSlack;
}

void Button::touchesBegan(const Touch&) {
    m_tracking = true;
    setHighlighted(true);
}

void Button::touchesMoved(const Touch& touch) {
    if (m_tracking) setHighlighted(isInside(touch));
}

void Button::touchesEnded(const Touch& touch) {
    if (!m_tracking) return;
    m_tracking = false;
    bool inside = isInside(touch);
    setHighlighted(false);
    // Enabled is checked again, since the button may have been disabled during the press.
    if (inside && m_enabled) sendActions();
}

void Button::touchesCancelled(const Touch&) {
    m_tracking = false;
    setHighlighted(false);
}
