// A button: a title and/or an image per state, highlighted while pressed
// and the pointer is over it (with 40 points of slack), and its
// touch-up-inside actions called when the press ends over it. A disabled
// button takes no touches.
//
// Title and image: the image (if any) is centred, with the title to its
// right when both are set; the title label is centred in the bounds. A
// highlighted button without a highlighted title colour or image dims
// them to half.
//
// Main thread only.
#ifndef TAVIK_BUTTON_H
#define TAVIK_BUTTON_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "image.h"
#include "imageview.h"
#include "label.h"
#include "view.h"

class Button : public View {
public:
    enum State { Normal = 0, Highlighted = 1, Disabled = 2, Selected = 4 };
    typedef std::function<void(Button&)> Action;

    Button();
    explicit Button(const UIRect& frame);

    void setTitle(const std::string& title, State state = Normal);
    void setTitleColor(const UIColor& color, State state = Normal);
    void setImage(const Image& image, State state = Normal);
    void setBackgroundColorForState(const UIColor& color, State state);
    std::string title(State state = Normal) const;
    std::string currentTitle() const;
    Label* titleLabel() const { return m_titleLabel; }
    ImageView* imageView() const { return m_imageView; }

    // Touch-up-inside.
    void addTouchUpInside(const Action& action);
    // Calls the touch-up-inside actions (as a tap would).
    void sendActions();

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

    void layoutSubviews() override;
    UISize sizeThatFits(UISize size) const override;
    View* hitTest(UIPoint point) override;
    void touchesBegan(const Touch& touch) override;
    void touchesMoved(const Touch& touch) override;
    void touchesEnded(const Touch& touch) override;
    void touchesCancelled(const Touch& touch) override;
    const char* className() const override { return "Button"; }

private:
    State currentState() const;
    void refresh();
    bool isInside(const Touch& touch) const;

    std::map<int, std::string> m_titles;
    std::map<int, UIColor> m_titleColors;
    std::map<int, Image> m_images;
    std::map<int, UIColor> m_backgrounds;
    std::vector<Action> m_actions;
    Label* m_titleLabel;
    ImageView* m_imageView;
    bool m_enabled = true;
    bool m_highlighted = false;
    bool m_selected = false;
    bool m_tracking = false;
};

#endif
