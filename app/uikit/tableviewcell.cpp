/*
 * Builds a table row from stacked views and keeps their geometry and visibility in step with its
 * state. The accessory setters only store a value and request layout; layoutSubviews sizes the
 * parts and passes those values on to the mark. Highlighting and selection are separate flags that
 * meet in updateSelectionLook, which shows one background view for both.
 */
#include "tableviewcell.h"

#include "canvas.h"

namespace {

const float kAccessoryWidth = 30;

// The chevron or check mark at the right end of a row.
class AccessoryMark : public View {
public:
    AccessoryMark() { setUserInteractionEnabled(false); }
    void draw(Canvas& canvas) override {
        float cx = frame().width() / 2, cy = frame().height() / 2;
        if (type == TableViewCell::AccessoryDisclosureIndicator) {
            // The two strokes meet at the tip. In a mark 30 by 44 they run from (12, 15) to (18,
            // 22) and back to (12, 29).
            canvas.drawLine(UIPoint(cx - 3, cy - 7), UIPoint(cx + 3, cy), 2, color);
            canvas.drawLine(UIPoint(cx + 3, cy), UIPoint(cx - 3, cy + 7), 2, color);
        } else if (type == TableViewCell::AccessoryCheckmark) {
            canvas.drawLine(UIPoint(cx - 7, cy), UIPoint(cx - 2, cy + 5), 2, color);
            canvas.drawLine(UIPoint(cx - 2, cy + 5), UIPoint(cx + 7, cy - 6), 2, color);
        }
    }
    TableViewCell::AccessoryType type = TableViewCell::AccessoryNone;
    UIColor color;
};

}  // namespace

TableViewCell::TableViewCell(Style, const std::string& reuseIdentifier)
    : View(UIRect(0, 0, 320, 44)), m_reuseIdentifier(reuseIdentifier), m_contentView(new View()), m_separator(new View()),
      m_accessoryView(new AccessoryMark()) {
    setBackgroundColor(UIColor::white());
    m_selectedBackgroundView = new View();
    m_selectedBackgroundView->setBackgroundColor(UIColor::white(0.85f, 1));
    m_selectedBackgroundView->setHidden(true);
    m_contentView->setUserInteractionEnabled(true);
    m_separator->setUserInteractionEnabled(false);
    m_separator->setHidden(true);
    // Added from back to front, so the content lies over the selection background.
    addSubview(m_selectedBackgroundView);
    addSubview(m_contentView);
    addSubview(m_accessoryView);
    addSubview(m_separator);
}

Label* TableViewCell::textLabel() {
    if (!m_textLabel) {
        m_textLabel = new Label();
        m_contentView->addSubview(m_textLabel);
        setNeedsLayout();
    }
    return m_textLabel;
}

void TableViewCell::setBackgroundView(View* view) {
    if (m_backgroundView) m_backgroundView->removeFromSuperview();
    m_backgroundView = view;
    if (view) insertSubviewAt(view, 0);
    setNeedsLayout();
}

void TableViewCell::setSelectedBackgroundView(View* view) {
    if (m_selectedBackgroundView) m_selectedBackgroundView->removeFromSuperview();
    m_selectedBackgroundView = view;
    if (view) insertSubviewBelow(view, m_contentView);
    // The new view arrives with its own visibility; this hides it unless the cell is pressed or
    // selected.
    updateSelectionLook();
    setNeedsLayout();
}

void TableViewCell::setAccessoryType(AccessoryType type) {
    m_accessory = type;
    setNeedsLayout();
}

void TableViewCell::setAccessoryColor(const UIColor& color) {
    m_accessoryColor = color;
    setNeedsLayout();
}

void TableViewCell::setSeparatorColor(const UIColor& color) {
    m_separator->setBackgroundColor(color);
    m_separator->setHidden(color.a <= 0);
}

void TableViewCell::setHighlighted(bool highlighted, bool) {
    m_highlighted = highlighted;
    updateSelectionLook();
}

void TableViewCell::setSelected(bool selected, bool) {
    m_selected = selected;
    updateSelectionLook();
}

// Releasing a press on a selected row keeps the background, as either flag is enough.
// SelectionNone hides it without touching the flags.
void TableViewCell::updateSelectionLook() {
    if (!m_selectedBackgroundView) return;
    bool show = m_selectionStyle != SelectionNone && (m_highlighted || m_selected);
    m_selectedBackgroundView->setHidden(!show);
}

void TableViewCell::prepareForReuse() {
    // Written directly, not through the virtual setters, so overrides in subclasses do not run
    // here.
    m_highlighted = false;
    m_selected = false;
    updateSelectionLook();
}

void TableViewCell::layoutSubviews() {
    UIRect b(0, 0, frame().width(), frame().height());
    if (m_backgroundView) m_backgroundView->setFrame(b);
    if (m_selectedBackgroundView) m_selectedBackgroundView->setFrame(b);
    // In a cell 320 wide with a chevron, the content gets 290, the label runs from 15 to 290, and
    // the mark takes the last 30.
    float contentWidth = m_accessory == AccessoryNone ? b.width() : b.width() - kAccessoryWidth;
    m_contentView->setFrame(UIRect(0, 0, contentWidth, b.height()));
    if (m_textLabel) m_textLabel->setFrame(UIRect(15, 0, contentWidth - 15, b.height()));
    m_separator->setFrame(UIRect(0, b.height() - 0.5f, b.width(), 0.5f));
    AccessoryMark* mark = static_cast<AccessoryMark*>(m_accessoryView);
    mark->type = m_accessory;
    mark->color = m_accessoryColor;
    mark->setHidden(m_accessory == AccessoryNone);
    mark->setFrame(UIRect(b.width() - kAccessoryWidth, 0, kAccessoryWidth, b.height()));
    // The mark's type and color are plain fields, so changing them does not request a redraw by
    // itself.
    mark->setNeedsDisplay();
    bringSubviewToFront(mark);
    // Raised last, so the line stays above the mark and above views inserted since.
    bringSubviewToFront(m_separator);
}

