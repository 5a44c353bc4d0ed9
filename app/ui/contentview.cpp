/*
 * Assembles the side panel from its top bar, menu column and stacked content views, and switches
 * between them by tag. A menu press goes through clickMenu to changeCurrentContentPanel, which
 * sets visibility first and then either records the new tag or, for a repeated one, calls the
 * host's handTap. Sizes come from m_metrics, which is filled before the parts are built and again
 * when the panel's size changes. Layout then refits what depends on those sizes: the progress
 * line, the separator beside the menu and the titles.
 */
#include "contentview.h"

#include <algorithm>

#include "commonuiparams.h"
#include "epgview.h"
#include "liveproview.h"
#include "tableview.h"
#include "tipview.h"
#include "uicontainerview.h"
#include "zpbutton.h"
#include "zplabel.h"

ContentView::ContentView(const UIRect& frame, View* container, const PanelHost& host)
    : View(frame),
      m_container(container),
      m_host(host),
      m_topBar(m_metrics),
      m_liveProView(nullptr),
      m_epgView(nullptr),
      m_settingView(nullptr),
      m_viewForSettingSub(nullptr),
      m_lastSelectedPanelTag(0),
      m_epgProgressBar(0) {
    style().setClipsToBounds(true);
    // The menu and the content area read these sizes while they are built, so this comes first.
    // Recording the size as laid out keeps the first layout pass from placing everything a second
    // time.
    m_metrics.initSize(frame.size);
    m_laidOutSize = frame.size;
    m_topBar.initTopBarView(this);
    m_menu.initMenuView(this, m_metrics, [this](ZPButton& pressed) { clickMenu(pressed); });
    initProgramView();
    initSepratorView();
    // Only now that the guide, top bar and progress line exist to show it
    // does the channel list pick and start the first channel.
    m_liveProView->startFirstChannel();
    // The last tag is still 0 here, so this first selection is not taken for a repeated press and
    // does not call handTap.
    changeCurrentContentPanel(kLiveTag);
}

ContentView::~ContentView() {
    m_topBar.stopClock();
}

// The order of addSubview is the stacking order: the settings view and then its sub-page view come
// after the top bar and the program area, so they lie over both. The program area starts below the
// top bar, while the two settings views start at y 0 and take the full height.
void ContentView::initProgramView() {
    float width = frame().width() - m_metrics.menuWidth;
    float height = frame().height() - m_metrics.topViewHeight;
    m_programContainer = new View(UIRect(0, m_metrics.topViewHeight, width, height));
    m_programContainer->setBackgroundColor(UIColor(0, 0, 0, 0.4f));
    m_programContainer->setAutoresizingMask(kFlexibleSize);
    addSubview(m_programContainer);

    m_epgView = new EpgView(UIRect(0, 0, width, height), this);
    m_epgView->setTag(kEpgTag);
    m_epgView->setAutoresizingMask(kFlexibleSize);
    m_programContainer->addSubview(m_epgView);
    m_liveProView = new LiveProView(UIRect(0, 0, width, height), this);
    m_liveProView->setTag(kLiveTag);
    m_liveProView->setAutoresizingMask(kFlexibleSize);
    m_programContainer->addSubview(m_liveProView);

    UIRect settingFrame(0, 0, width, frame().height());
    m_settingView = m_host.makeSettingView ? m_host.makeSettingView(settingFrame) : nullptr;
    // Covers both a host without a factory and a factory that returns null, so the code after it
    // can use m_settingView unchecked.
    if (m_settingView == nullptr) {
        m_settingView = new View(settingFrame);
        m_settingView->setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    }
    m_settingView->setTag(kSettingTag);
    m_settingView->setAutoresizingMask(kFlexibleSize);
    addSubview(m_settingView);
    m_viewForSettingSub = new View(settingFrame);
    m_viewForSettingSub->style().setClipsToBounds(true);
    m_viewForSettingSub->setHidden(true);
    m_viewForSettingSub->setAutoresizingMask(kFlexibleSize);
    addSubview(m_viewForSettingSub);
}

void ContentView::initSepratorView() {
    float width = frame().width();
    float menuWidth = m_metrics.menuWidth, topViewHeight = m_metrics.topViewHeight;
    m_seperatorLineHor = new View(UIRect(0, topViewHeight - 1, width, 1));
    m_seperatorLineHor->setBackgroundColor(UIColor::white());
    m_seperatorLineHor->setAutoresizingMask(kFlexibleWidth);
    addSubview(m_seperatorLineHor);
    m_seperatorLineVer = new View(UIRect(width - menuWidth, topViewHeight, 1, frame().height() - topViewHeight));
    m_seperatorLineVer->setBackgroundColor(UIColor::white(1, 0.2f));
    m_seperatorLineVer->setAutoresizingMask(kFlexibleLeftMargin | kFlexibleHeight);
    addSubview(m_seperatorLineVer);
    // Lies on the same one-point row as the horizontal separator and is added after it, so the
    // coloured part covers the white line from the left.
    m_progressBar = new View(UIRect(0, topViewHeight - 1, 0, 1));
    m_progressBar->setBackgroundColor(UIColor(0, 0.6f, 1, 1));
    addSubview(m_progressBar);
    setEpgProgressBar(m_epgProgressBar);
}

// The order matters: a changed size first replaces the metrics and frames, and the steps after it
// read them. The progress line and the separator are refitted even at an unchanged size, because
// the progress and the rows can change without a resize.
void ContentView::layoutSubviews() {
    View::layoutSubviews();
    if (frame().size != m_laidOutSize) layOutForSize();
    setEpgProgressBar(m_epgProgressBar);
    fitSeparatorToRows();
    m_topBar.fitTitlesToWidth(frame().width());
}

void ContentView::layOutForSize() {
    UISize size = frame().size;
    m_laidOutSize = size;
    // Not scaled from the old size: a window resized through several sizes
    // ends as one opened at the last.
    m_metrics.initSize(size);
    float top = m_metrics.topViewHeight, content = size.width - m_metrics.menuWidth;
    m_menu.layOut(size, m_metrics);
    m_programContainer->setFrame(UIRect(0, top, content, size.height - top));
    m_settingView->setFrame(UIRect(0, 0, content, size.height));
    m_viewForSettingSub->setFrame(UIRect(0, 0, content, size.height));
    m_seperatorLineHor->setFrame(UIRect(0, top - 1, size.width, 1));
    // Just the position and the top are set here; the old height stays until fitSeparatorToRows,
    // which layoutSubviews calls next, works out the new one.
    UIRect line = m_seperatorLineVer->frame();
    m_seperatorLineVer->setFrame(UIRect(content, top, line.width(), line.height()));
}

void ContentView::clickMenu(ZPButton& button) {
    changeCurrentContentPanel(button.tag());
}

void ContentView::changeCurrentContentPanel(int tag) {
    m_menu.showChosen(tag);
    if (tag == kSettingTag) {
        // A settings sub-page left open shows again on return to the settings; with no subviews
        // the layer stays hidden so it does not cover the settings view.
        m_viewForSettingSub->setHidden(m_viewForSettingSub->subviews().empty());
        m_settingView->setHidden(false);
        m_liveProView->setHidden(true);
        m_epgView->setHidden(true);
        m_topBar.setTitlesHidden(true);
    } else {
        m_viewForSettingSub->setHidden(true);
        m_settingView->setHidden(true);
        m_topBar.setTitlesHidden(false);
        m_liveProView->setHidden(tag != kLiveTag);
        m_epgView->setHidden(tag != kEpgTag);
    }
    // The constructor's selection records 1001, so pressing the channels button next calls
    // handTap, while pressing the guide button (1002) records 1002 and leaves the panel open.
    if (tag == m_lastSelectedPanelTag) {
        if (m_host.handTap) m_host.handTap();
    } else {
        m_lastSelectedPanelTag = tag;
    }
    fitSeparatorToRows();
}

// Without a visible table the separator runs to the panel's bottom. With the table's top at y 50
// in the panel, a frame 350 high and rows 220 high in all, it ends at y 270.
void ContentView::fitSeparatorToRows() {
    float top = m_metrics.topViewHeight;
    float bottom = frame().height();
    TableView* rows = nullptr;
    if (m_lastSelectedPanelTag == kLiveTag) rows = m_liveProView->liveProTableView();
    if (m_lastSelectedPanelTag == kEpgTag && !m_epgView->epgTableView()->isHidden())
        rows = m_epgView->epgTableView();
    if (rows != nullptr) {
        // Rows shorter than the area rest at the top; longer ones fill it.
        float y = 0;
        // Adds up the frame offsets from the table to this panel, since the table's own y is
        // relative to its parent.
        for (View* v = rows; v != nullptr && v != this; v = v->superview()) y += v->frame().y();
        float shown = std::min(rows->frame().height(), rows->contentSize().height);
        // The lower bound keeps the height from going negative when the rows end above the top
        // bar's edge; the upper one keeps the line inside the panel.
        bottom = std::min(bottom, std::max(top, y + shown));
    }
    UIRect f = m_seperatorLineVer->frame();
    m_seperatorLineVer->setFrame(UIRect(f.x(), top, f.width(), bottom - top));
}

// The value is stored unclamped, so a later layout can draw it again at another width. On a bar
// 400 wide, 0.25 gives 100 and 1.3 gives 400, while epgProgressBar still returns 1.3.
void ContentView::setEpgProgressBar(float progress) {
    m_epgProgressBar = progress;
    float full = m_topBar.topView()->frame().width();
    float width = full * progress;
    // The value may fall outside 0..1 (before the first programme, after
    // the day's last); the line never leaves the bar.
    if (!(width > 0)) width = 0;
    if (width > full) width = full;
    UIRect f = m_progressBar->frame();
    m_progressBar->setFrame(UIRect(f.x(), f.y(), width, f.height()));
}

void ContentView::onLiveChangeHandle() {
    // The guide has the new channel's rows: the line follows them.
    setNeedsLayout();
    m_topBar.showCurrentLive();
}

// The clock is stopped here as well as in the destructor, because a removed panel may live on.
void ContentView::removeFromSuperview() {
    m_topBar.stopClock();
    View::removeFromSuperview();
}

// Tries the host's view, the container's message area, the container itself and at last the
// topmost ancestor. The container is held weakly, so one that has gone falls through to the
// ancestor search. The result is non-null, since that search starts at this panel.
View* ContentView::messageView() {
    if (m_host.messageView) {
        View* v = m_host.messageView();
        if (v != nullptr) return v;
    }
    if (UIContainerView* container = m_container.as<UIContainerView>())
        if (container->messageArea()) return container->messageArea();
    if (m_container) return m_container.get();
    View* root = this;
    while (root->superview() != nullptr) root = root->superview();
    return root;
}

void ContentView::showToast(bool success, const std::string& text) {
    if (m_host.showToast) {
        m_host.showToast(success, text);
        return;
    }
    if (success) TipView::showSuccess(text, messageView());
    else TipView::showError(text, messageView());
}

// The two layers multiply what shows through: 0.6 of the picture passes the area and 0.5 of that
// passes the row, leaving 0.3.
UIColor ContentView::rowBackdrop() {
    // With the area's 0.4, black at 0.7 in all: over a white picture the
    // grey and the orange texts keep a contrast of 4.5 or more.
    return UIColor(0, 0, 0, 0.5f);
}

// Section headers float over the rows scrolling under them and over the
// video: callers give an opaque background so nothing prints through.
View* ContentView::sectionHeaderView(float width, const UIColor& background, const std::string& title) {
    const float height = 25;
    View* header = new View(UIRect(0, 0, width, height));
    header->setBackgroundColor(background);
    ZPLabel* label = new ZPLabel(UIRect(10, 0, 0, 0));
    label->setFont(Font::systemFont(isPad() ? 14 : 13));
    label->setTextColor(UIColor::white());
    label->setText(title);
    // The label starts with no size, so it must be fitted to its text before its height can centre
    // it: a label 17 high lands at y 4.
    label->sizeToFit();
    UIRect f = label->frame();
    label->setFrame(UIRect(10, (height - f.height()) / 2, f.width(), f.height()));
    header->addSubview(label);
    return header;
}
