// One row of a table view. Subviews go into contentView(); the background
// view lies under it and the selected-background view shows while the row
// is highlighted (pressed) or selected. A disclosure chevron or check mark
// is drawn at the right end; the separator is a line along the bottom that
// the table sets up.
//
// Main thread only.
#ifndef TAVIK_TABLEVIEWCELL_H
#define TAVIK_TABLEVIEWCELL_H

#include <string>

#include "label.h"
#include "view.h"

class TableViewCell : public View {
public:
    enum Style { StyleDefault };
    enum AccessoryType { AccessoryNone, AccessoryDisclosureIndicator, AccessoryCheckmark };
    enum SelectionStyle { SelectionNone, SelectionDefault };

    TableViewCell(Style style, const std::string& reuseIdentifier);

    const std::string& reuseIdentifier() const { return m_reuseIdentifier; }
    View* contentView() const { return m_contentView; }
    // A label filling the content view (made on first use).
    Label* textLabel();
    View* backgroundView() const { return m_backgroundView; }
    void setBackgroundView(View* view);
    View* selectedBackgroundView() const { return m_selectedBackgroundView; }
    void setSelectedBackgroundView(View* view);
    AccessoryType accessoryType() const { return m_accessory; }
    void setAccessoryType(AccessoryType type);
    UIColor accessoryColor() const { return m_accessoryColor; }
    void setAccessoryColor(const UIColor& color);
    SelectionStyle selectionStyle() const { return m_selectionStyle; }
    void setSelectionStyle(SelectionStyle style) { m_selectionStyle = style; }

    bool isHighlighted() const { return m_highlighted; }
    bool isSelected() const { return m_selected; }
    virtual void setHighlighted(bool highlighted, bool animated);
    virtual void setSelected(bool selected, bool animated);
    // Called before the table hands a reused cell out again.
    virtual void prepareForReuse();

    // The table's separator line (colour; clear hides it).
    void setSeparatorColor(const UIColor& color);

    void layoutSubviews() override;
    const char* className() const override { return "TableViewCell"; }

protected:
    // Shows or hides the selected background for the current state.
    void updateSelectionLook();

private:
    std::string m_reuseIdentifier;
    View* m_backgroundView = nullptr;
    View* m_selectedBackgroundView = nullptr;
    View* m_contentView;
    View* m_separator;
    View* m_accessoryView;
    Label* m_textLabel = nullptr;
    AccessoryType m_accessory = AccessoryNone;
    UIColor m_accessoryColor = UIColor::white(0.78f, 1);
    SelectionStyle m_selectionStyle = SelectionDefault;
    bool m_highlighted = false;
    bool m_selected = false;
};

#endif
