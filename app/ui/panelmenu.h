// The side panel's menu column: three round icon-font buttons (channels,
// guide, settings: ContentView's tags 1001 to 1003) down the right, the
// chosen one light. ContentView owns it; its views live in the panel's tree.
//
// Main thread only.
#ifndef TAVIK_PANELMENU_H
#define TAVIK_PANELMENU_H

#include <functional>

#include "geometry.h"
#include "panelmetrics.h"

class View;
class ZPButton;

class PanelMenu {
public:
    PanelMenu() = default;
    PanelMenu(const PanelMenu&) = delete;
    PanelMenu& operator=(const PanelMenu&) = delete;

    // Makes the column at the right of `panel`, under its top bar; a
    // pressed button goes to `onClick`.
    void initMenuView(View* panel, const PanelMetrics& metrics, std::function<void(ZPButton&)> onClick);
    // Places the column and its buttons for a panel of `panelSize` by
    // `metrics` (set for that size).
    void layOut(const UISize& panelSize, const PanelMetrics& metrics);
    // The button of a panel tag, null for another tag.
    ZPButton* button(int tag) const;
    // Colours the button of `tag` as chosen, the others not.
    void showChosen(int tag);

private:
    View* m_rightView = nullptr;
    View* m_menuView = nullptr;
    ZPButton* m_liveBtn = nullptr;
    ZPButton* m_epgBtn = nullptr;
    ZPButton* m_settingBtn = nullptr;
};

#endif
