// Alerts: a modal stack over the whole main window. The top alert shows and
// takes input over a dimmed window; the ones under it wait hidden and show
// again when it goes. A button tells the delegate its index (the cancel
// button is 0 when there is one, the other buttons follow in order) and
// then dismisses the alert; dismissWithClickedButtonIndex dismisses it
// without telling the delegate.
//
// Two buttons sit side by side (cancel on the left); one or three and more
// are stacked. A delegate that is a view and is destroyed first is not
// called.
//
// Ownership: once shown, an alert belongs to the window; dismissed, it is
// deleted at the end of the run-loop pass. An alert never shown is the
// caller's to delete.
//
// Main thread only.
#ifndef TAVIK_ALERTVIEW_H
#define TAVIK_ALERTVIEW_H

#include <functional>
#include <string>
#include <vector>

#include "button.h"
#include "label.h"
#include "view.h"

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() {}
    virtual void alertViewClickedButtonAtIndex(AlertView* alert, int buttonIndex) = 0;
};

class AlertView : public View {
public:
    AlertView(const std::string& title, const std::string& message, AlertViewDelegate* delegate,
              const std::string& cancelButtonTitle, const std::vector<std::string>& otherButtonTitles);
    ~AlertView() override;

    const std::string& title() const { return m_title; }
    const std::string& message() const { return m_message; }
    int numberOfButtons() const { return (int)m_buttonTitles.size(); }
    std::string buttonTitleAtIndex(int index) const;
    int cancelButtonIndex() const { return m_cancelIndex; }
    Button* buttonAtIndex(int index) const;
    // The button Enter presses: the first that is not the cancel button
    // (the cancel button when it is the only one); -1 with no buttons.
    int defaultButtonIndex() const;
    // Called after the delegate, when a button is clicked.
    std::function<void(AlertView&, int)> onClicked;

    // Puts the alert on top of the stack in the main window.
    void show();
    void dismissWithClickedButtonIndex(int index, bool animated);
    bool isVisible() const;

    // The shown alerts, bottom first.
    static std::vector<AlertView*> alertStack();
    static AlertView* topAlert();

    void layoutSubviews() override;
    // Esc clicks the cancel button, Enter the default button; every key is
    // taken (the alert is modal).
    bool keyDown(int keyCode) override;
    const char* className() const override { return "AlertView"; }

private:
    void clicked(int index);
    void build();

    std::string m_title;
    std::string m_message;
    AlertViewDelegate* m_delegate;
    WeakView m_delegateView;
    bool m_delegateIsView;
    std::vector<std::string> m_buttonTitles;
    int m_cancelIndex = -1;
    Label* m_titleLabel = nullptr;
    Label* m_messageLabel = nullptr;
    std::vector<Button*> m_buttons;
    std::vector<View*> m_lines;
    bool m_shown = false;
};

#endif
