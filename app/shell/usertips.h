// The first-run tips: four pages of gesture pictures in a paging scroll
// view, each with a line naming the keys that do the same on a desktop,
// page dots that do not scroll, and on the last page the button that
// closes the tips (callBack).
//
// Main thread only.
#ifndef TAVIK_USERTIPS_H
#define TAVIK_USERTIPS_H

#include <functional>

#include "scrollview.h"
#include "view.h"
#include "zpbutton.h"
#include "zpscrollview.h"

class UserTips : public View, public ScrollViewDelegate {
public:
    explicit UserTips(const UIRect& frame);  // initWithFrame
    ~UserTips() override;

    void setSelectIndex(int index);
    void exitTips();
    void scrollViewDidEndDecelerating(ScrollView* scrollView) override;
    void scrollViewWillBeginDragging(ScrollView* scrollView) override;

    std::function<void()> callBack;
    ZPScrollView* picScrollView() const { return m_picScrollView; }
    ZPButton* enterBtn() const { return m_enterBtn; }
    int selectedIndex() const { return m_selected; }
    // Modal: Left and Right turn the pages, Enter turns to the next page
    // (on the last one it enters), Esc enters at once.
    bool isModal() const override { return true; }
    bool keyDown(int keyCode) override;
    // A new size (the window resized) builds the pages again at it.
    void layoutSubviews() override;
    const char* className() const override { return "UserTips"; }

private:
    void initSizes();
    void initSubviews();
    void showPage(int index);

    ZPScrollView* m_picScrollView = nullptr;
    ZPButton* m_enterBtn = nullptr;
    int m_picNumber = 4;
    UISize m_indexSize;
    float m_indexGap = 20;
    UISize m_enterBtnSize;
    UISize m_imgSize;
    int m_selected = -1;
    UISize m_builtSize;
};

#endif
