// The UI kit's widgets as a person sees and uses them: headless renders
// checked pixel by pixel (each saved under screens/), driven by synthetic
// mouse events through the window's one input path, timed by the manual
// clock.
#include <SDL2/SDL_keycode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "appsettings.h"
#include "basetableview.h"
#include "commonuiparams.h"
#include "needs.h"
#include "resourceimages.h"
#include "tipview.h"
#include "uitest.h"
#include "zpalertview.h"
#include "zpbutton.h"
#include "zplabel.h"
#include "zpscrollview.h"

namespace {

// Counts pixels in a point rectangle of the last render that match.
int countPixels(Window& w, const UIRect& r, const std::function<bool(const Pixel&)>& match) {
    int n = 0;
    float s = w.pixelScale();
    for (int y = (int)(r.y() * s); y < (int)(r.maxY() * s); ++y)
        for (int x = (int)(r.x() * s); x < (int)(r.maxX() * s); ++x)
            if (match(w.pixelAt(x, y))) ++n;
    return n;
}

bool isBright(const Pixel& p) {
    return p.r > 200 && p.g > 200 && p.b > 200;
}

// A table of genres and channels, like the channel list.
class ChannelTable : public TableViewDataSource, public TableViewDelegate {
public:
    int numberOfSectionsInTableView(TableView*) override { return 2; }
    int numberOfRowsInSection(TableView*, int) override { return rows; }
    TableViewCell* cellForRowAtIndexPath(TableView* t, const IndexPath& p) override {
        TableViewCell* cell = t->dequeueReusableCell("cell");
        if (!cell) {
            ++made;
            cell = new BaseTableViewCell(TableViewCell::StyleDefault, "cell");
            cell->textLabel()->setTextColor(UIColor::white());
        }
        cell->textLabel()->setText("Channel " + std::to_string(p.section) + "." + std::to_string(p.row));
        return cell;
    }
    float heightForHeaderInSection(TableView*, int) override { return 25; }
    View* viewForHeaderInSection(TableView* t, int s) override {
        View* header = new View(UIRect(0, 0, t->frame().width(), 25));
        header->setBackgroundColor(UIColor(1, 1, 1, 0.4f));
        ZPLabel* label = new ZPLabel(UIRect(10, 0, 200, 25));
        label->setTextColor(UIColor::white());
        label->setText(s == 0 ? "News" : "Sports");
        header->addSubview(label);
        return header;
    }
    void didSelectRowAtIndexPath(TableView*, const IndexPath& p) override { selected.push_back(p); }
    void scrollViewDidEndDecelerating(ScrollView*) override { ++decelerationEnds; }

    int rows = 5;
    int made = 0;
    std::vector<IndexPath> selected;
    int decelerationEnds = 0;
};

class WidgetTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        appSettings().uiIdiom = "pad";
        installGeneratedImages();
    }
    BaseTableView* makeTable(ChannelTable& data, const UIRect& frame) {
        BaseTableView* t = new BaseTableView(frame, TableView::Plain);
        t->setDataSource(&data);
        t->setTableDelegate(&data);
        window->rootView()->addSubview(t);
        t->reloadData();
        window->render();
        return t;
    }
};

TEST_F(WidgetTest, TableShowsSectionHeadersAndTheSelectedRow) {
    Window& w = makeWindow(UISize(320, 400));
    w.setBackgroundColor(UIColor::black());
    ChannelTable data;
    BaseTableView* t = makeTable(data, UIRect(0, 0, 320, 400));
    t->selectRowAtIndexPath(IndexPath(2, 0), false, TableView::ScrollPositionNone);
    saveScreen("table_selected_row");
    // Header of the first section: white at 0.4 over black.
    Pixel header = w.pixelAtPoint(UIPoint(300, 12));
    EXPECT_TRUE(pixelNear(header, 102, 102, 102, 6)) << describe(header);
    // Row 2 of section 0 lies at 25 + 2 x 44; the selected colour is (0, 102, 204).
    Pixel selected = w.pixelAtPoint(UIPoint(300, 25 + 2 * 44 + 20));
    EXPECT_TRUE(pixelNear(selected, 0, 102, 204)) << describe(selected);
    Pixel plain = w.pixelAtPoint(UIPoint(300, 25 + 1 * 44 + 20));
    EXPECT_TRUE(pixelNear(plain, 0, 0, 0)) << describe(plain);
    // Its label is drawn (white text on the blue).
    EXPECT_GT(countPixels(w, UIRect(15, 25 + 2 * 44, 120, 44), isBright), 20);
    // The second section's header follows the five rows.
    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(300, 25 + 5 * 44 + 12)), 102, 102, 102, 6));
    // Separators: white at 0.2 along the bottom of a row.
    Pixel sep = w.pixelAtPoint(UIPoint(200, 25 + 44 - 0.5f));
    EXPECT_TRUE(pixelNear(sep, 51, 51, 51, 12)) << describe(sep);
}

TEST_F(WidgetTest, PressHighlightsReleaseSelectsAndADragScrollsInstead) {
    Window& w = makeWindow(UISize(320, 200));
    ChannelTable data;
    data.rows = 20;
    BaseTableView* t = makeTable(data, UIRect(0, 0, 320, 200));
    UIPoint row1(100, 25 + 44 + 20);
    w.injectMouseDown(row1);
    TableViewCell* cell = t->cellForRowAtIndexPath(IndexPath(1, 0));
    ASSERT_NE(nullptr, cell);
    EXPECT_TRUE(cell->isHighlighted());
    EXPECT_FALSE(cell->isSelected());
    EXPECT_TRUE(data.selected.empty());
    w.injectMouseUp(row1);
    ASSERT_EQ(1u, data.selected.size());
    EXPECT_EQ(IndexPath(1, 0), data.selected[0]);
    EXPECT_TRUE(cell->isSelected());
    EXPECT_FALSE(cell->isHighlighted());
    EXPECT_EQ(IndexPath(1, 0), t->indexPathForSelectedRow());

    // A drag: the press is cancelled, nothing is selected, the list moves.
    UIPoint row3(100, 25 + 3 * 44 + 20);
    w.injectMouseDown(row3);
    w.injectMouseMove(UIPoint(100, row3.y - 5));
    w.injectMouseMove(UIPoint(100, row3.y - 60));
    w.injectMouseUp(UIPoint(100, row3.y - 60));
    EXPECT_EQ(1u, data.selected.size());
    EXPECT_NEAR(60, t->contentOffset().y, 1);
    w.render();
    TableViewCell* c3 = t->cellForRowAtIndexPath(IndexPath(3, 0));
    ASSERT_NE(nullptr, c3);
    EXPECT_FALSE(c3->isHighlighted());
    // Scrolled far, cells are reused rather than made anew.
    t->setContentOffset(UIPoint(0, 500));
    w.render();
    t->setContentOffset(UIPoint(0, 700));
    w.render();
    EXPECT_LE(data.made, 8);

    // Selecting a row scrolled to the middle, then deselecting it.
    t->selectRowAtIndexPath(IndexPath(10, 1), false, TableView::ScrollPositionMiddle);
    UIRect r = t->rectForRowAtIndexPath(IndexPath(10, 1));
    EXPECT_NEAR(r.midY() - 100, t->contentOffset().y, 0.5f);
    w.render();
    ASSERT_NE(nullptr, t->cellForRowAtIndexPath(IndexPath(10, 1)));
    EXPECT_TRUE(t->cellForRowAtIndexPath(IndexPath(10, 1))->isSelected());
    t->deselectRowAtIndexPath(IndexPath(10, 1), false);
    EXPECT_FALSE(t->hasSelection());
    EXPECT_FALSE(t->cellForRowAtIndexPath(IndexPath(10, 1))->isSelected());
    // The wheel scrolls too.
    float before = t->contentOffset().y;
    w.injectWheel(UIPoint(100, 100), 0, -1);
    EXPECT_FLOAT_EQ(before + WindowInput::kWheelStep, t->contentOffset().y);
}

TEST_F(WidgetTest, PagingSnapsToTheNearestPageOrTheFlickedOne) {
    Window& w = makeWindow(UISize(300, 200));
    ChannelTable delegate;
    ZPScrollView* pages = new ZPScrollView(UIRect(0, 0, 300, 200));
    pages->setPagingEnabled(true);
    pages->setContentSize(UISize(1200, 200));
    pages->setDelegate(&delegate);
    w.rootView()->addSubview(pages);
    struct Case {
        const char* name;
        float from, to;   // drag along x
        int64_t stepMs;   // time between the moves (slow drag or flick)
        float expected;   // offset after settling
    } cases[] = {
        {"slow drag past half a page", 250, 60, 200, 300},
        {"slow drag short of half", 250, 150, 200, 0},
        {"quick flick of 60 points", 250, 190, 10, 300},
        {"drag back from page one", 60, 250, 200, 0},
    };
    for (const Case& c : cases) {
        int before = delegate.decelerationEnds;
        if (std::string(c.name) == "drag back from page one") pages->setContentOffset(UIPoint(300, 0));
        else pages->setContentOffset(UIPoint(0, 0));
        w.injectMouseDown(UIPoint(c.from, 100));
        float step = (c.to - c.from) / 4;
        for (int i = 1; i <= 4; ++i) {
            advance(c.stepMs);
            w.injectMouseMove(UIPoint(c.from + step * i, 100));
        }
        w.injectMouseUp(UIPoint(c.to, 100));
        advance(400);
        EXPECT_FLOAT_EQ(c.expected, pages->contentOffset().x) << c.name;
        EXPECT_FLOAT_EQ(c.expected, pages->presentation().boundsOrigin.x) << c.name;
        EXPECT_EQ(before + 1, delegate.decelerationEnds) << c.name;
    }
    // A wheel step turns one page; never past the last.
    pages->setContentOffset(UIPoint(600, 0));
    w.injectWheel(UIPoint(100, 100), 0, -1);
    advance(400);
    EXPECT_FLOAT_EQ(900, pages->contentOffset().x);
    w.injectWheel(UIPoint(100, 100), 0, -1);
    advance(400);
    EXPECT_FLOAT_EQ(900, pages->contentOffset().x);
}

class AlertRecorder : public View, public AlertViewDelegate {
public:
    void alertViewClickedButtonAtIndex(AlertView* alert, int index) override {
        clicks.push_back(static_cast<ZPAlertView*>(alert)->identify + ":" + std::to_string(index));
    }
    std::vector<std::string> clicks;
};

TEST_F(WidgetTest, AlertsStackModallyAndReportTheButtonIndex) {
    Window& w = makeWindow(UISize(600, 400));
    w.setBackgroundColor(UIColor::white());
    AlertRecorder* owner = new AlertRecorder();
    w.rootView()->addSubview(owner);
    int under = 0;
    ZPButton* behind = new ZPButton(UIRect(0, 0, 600, 400));
    behind->addTouchUpInside([&](Button&) { ++under; });
    w.rootView()->insertSubviewAt(behind, 0);

    ZPAlertView* book = new ZPAlertView("Channel 5", "The booked programme starts now", owner, "Cancel", {"OK"});
    book->identify = "bookEPGAlert";
    book->userInfo["liveProgram_ID"] = "5";
    book->show();
    advance(300);
    saveScreen("alert_two_buttons");
    UIRect f = book->frame();
    EXPECT_NEAR(300, f.midX(), 0.5f);
    EXPECT_NEAR(200, f.midY(), 0.5f);
    // The box is light, the window around it dimmed to 60%.
    EXPECT_TRUE(isBright(w.pixelAtPoint(UIPoint(f.x() + 20, f.y() + 5))));
    EXPECT_TRUE(pixelNear(w.pixelAtPoint(UIPoint(20, 20)), 153, 153, 153));
    // Both buttons' titles are drawn in blue: count blue pixels per half.
    auto blue = [](const Pixel& p) { return p.b > 200 && p.r < 120; };
    UIRect buttons(f.x(), f.maxY() - 44, f.width(), 44);
    EXPECT_GT(countPixels(w, UIRect(buttons.x(), buttons.y(), buttons.width() / 2, 44), blue), 20);
    EXPECT_GT(countPixels(w, UIRect(buttons.midX(), buttons.y(), buttons.width() / 2, 44), blue), 20);

    // A second alert covers the first; only it takes the click.
    ZPAlertView* err = new ZPAlertView("Notice", "Could not connect", owner, "OK", {});
    err->identify = "error";
    err->show();
    advance(300);
    EXPECT_EQ(err, AlertView::topAlert());
    EXPECT_TRUE(book->isHidden());
    UIRect ef = err->frame();
    w.injectClick(UIPoint(ef.midX(), ef.maxY() - 22));
    EXPECT_EQ((std::vector<std::string>{"error:0"}), owner->clicks);
    EXPECT_EQ(book, AlertView::topAlert());
    EXPECT_FALSE(book->isHidden());
    // OK (the right one) of the booking alert is index 1.
    w.injectClick(UIPoint(f.x() + f.width() * 0.75f, f.maxY() - 22));
    EXPECT_EQ((std::vector<std::string>{"error:0", "bookEPGAlert:1"}), owner->clicks);
    EXPECT_TRUE(AlertView::alertStack().empty());
    EXPECT_EQ(0, under) << "a click went through the modal layer";
    // Dismissed by code: the delegate hears nothing; the window takes clicks again.
    ZPAlertView* quiet = new ZPAlertView("", "Saved", owner, "OK", {});
    quiet->show();
    quiet->dismissWithClickedButtonIndex(0, false);
    advance(10);
    EXPECT_EQ(2u, owner->clicks.size());
    w.injectClick(UIPoint(20, 20));
    EXPECT_EQ(1, under);
}

// The keyboard on alerts: Esc is the cancel button, Enter the default
// (first other) button, and no key reaches the window's hook behind them.
TEST_F(WidgetTest, AlertsTakeEscAsCancelEnterAsDefaultAndKeepKeysFromTheViewsBehind) {
    Window& w = makeWindow(UISize(600, 400));
    AlertRecorder* owner = new AlertRecorder();
    w.rootView()->addSubview(owner);
    std::vector<int> behind;
    w.onKeyDown = [&](int key) {
        behind.push_back(key);
        return true;
    };
    ZPAlertView* book = new ZPAlertView("Channel 5", "Starts now", owner, "Cancel", {"OK", "Later"});
    book->identify = "book";
    EXPECT_EQ(1, book->defaultButtonIndex());
    book->show();
    for (int key : {SDLK_RIGHT, SDLK_LEFT, SDLK_UP, SDLK_SPACE}) w.injectKeyDown(key);
    EXPECT_TRUE(behind.empty()) << "a key went past the alert";
    EXPECT_EQ(book, AlertView::topAlert());
    w.injectKeyDown(SDLK_RETURN);
    EXPECT_EQ((std::vector<std::string>{"book:1"}), owner->clicks);
    ZPAlertView* ask = new ZPAlertView("", "Save?", owner, "Cancel", {"OK"});
    ask->identify = "ask";
    ask->show();
    w.injectKeyDown(SDLK_ESCAPE);
    // One button only, and no cancel button: Esc leaves it up, Enter takes it.
    ZPAlertView* upgrade = new ZPAlertView("", "New version", owner, "", {"OK"});
    upgrade->identify = "upgrade";
    upgrade->show();
    w.injectKeyDown(SDLK_ESCAPE);
    EXPECT_EQ(upgrade, AlertView::topAlert());
    w.injectKeyDown(SDLK_KP_ENTER);
    EXPECT_EQ((std::vector<std::string>{"book:1", "ask:0", "upgrade:0"}), owner->clicks);
    RunLoop::main().runPending();
    ViewTree::flushRemoved();
    EXPECT_TRUE(AlertView::alertStack().empty());
    w.injectKeyDown(SDLK_RIGHT);
    EXPECT_EQ(std::vector<int>{SDLK_RIGHT}, behind) << "with no alert the keys reach the hook";
}

TEST_F(WidgetTest, ToastsShowTheirGlyphAndLeaveOnTime) {
    Window& w = makeWindow(UISize(500, 300));
    w.setBackgroundColor(UIColor::white());
    struct Case {
        bool success;
        const char* message;
        int64_t goneMs;
    } cases[] = {{true, "OK", 1100}, {false, "The programme has already started, try another one", 1600}};
    for (const Case& c : cases) {
        View* box = TipView::showCallBackView(c.success, c.message, w.rootView());
        ASSERT_NE(nullptr, box);
        WeakView weak(box);
        EXPECT_EQ(0, box->presentation().alpha);
        advance(200);
        std::string name = c.success ? "toast_success" : "toast_error";
        saveScreen(name);
        UIRect f = box->frame();
        EXPECT_GE(f.width(), 90);
        EXPECT_NEAR(250, f.midX(), 0.5f);
        EXPECT_NEAR(150, f.midY(), 0.5f);
        // Dark box; the glyph (a white ring with a mark) at 15 from its top.
        EXPECT_LT(w.pixelAtPoint(UIPoint(f.x() + 3, f.midY())).r, 40);
        UIRect glyph(f.x() + (f.width() - 28) / 2, f.y() + 15, 28, 28);
        int white = countPixels(w, glyph, isBright);
        EXPECT_GT(white, 60) << name;
        // The mark inside the ring differs: a check's lower-left stroke, or
        // the cross's centre.
        Pixel centre = w.pixelAtPoint(UIPoint(glyph.midX(), glyph.midY()));
        EXPECT_EQ(!c.success, isBright(centre)) << name << " " << describe(centre);
        // The message below the glyph is white text.
        EXPECT_GT(countPixels(w, UIRect(f.x(), glyph.maxY() + 10, f.width(), f.height() - 68), isBright), 20);
        advance(c.goneMs - 200 - 10);
        EXPECT_TRUE(weak) << name << " gone too early";
        advance(20);
        EXPECT_FALSE(weak) << name << " still there";
    }
    // A wrapped message is left-aligned, a one-line one centred.
    View* longBox = TipView::showCallBackView(false, cases[1].message, w.rootView());
    Label* longText = static_cast<Label*>(longBox->subviews().back());
    EXPECT_GE(longText->frame().height(), 25);
    EXPECT_EQ(TextAlignment::Left, longText->textAlignment());
    View* shortBox = TipView::showCallBackView(true, "OK", w.rootView());
    EXPECT_EQ(TextAlignment::Center, static_cast<Label*>(shortBox->subviews().back())->textAlignment());
    EXPECT_EQ(90, shortBox->frame().width());
}

TEST_F(WidgetTest, LabelsWrapChinesePerCharacterAndTruncateNamesInTheMiddle) {
    Window& w = makeWindow(UISize(300, 160));
    w.setBackgroundColor(UIColor::white());
    ZPLabel* chinese = new ZPLabel(UIRect(10, 10, 120, 100));
    chinese->setFont(Font::systemFont(16));
    chinese->setNumberOfLines(0);
    chinese->setLineBreakMode(LineBreakMode::WordWrap);
    chinese->setTextColor(UIColor::black());
    chinese->setText("\xE9\xA2\x84\xE7\xBA\xA6\xE6\x88\x90\xE5\x8A\x9F\xEF\xBC\x8C\xE8\x8A\x82\xE7\x9B\xAE\xE5\xBC"
                     "\x80\xE5\xA7\x8B\xE5\x89\x8D\xE4\xB8\xA4\xE5\x88\x86\xE9\x92\x9F\xE6\x8F\x90\xE9\x86\x92");
    chinese->sizeToFit();
    w.rootView()->addSubview(chinese);
    ZPLabel* name = new ZPLabel(UIRect(150, 10, 130, 24));
    name->setFont(Font::systemFont(16));
    name->setTextColor(UIColor::black());
    name->setText("Channel Number Twenty Seven HD");
    w.rootView()->addSubview(name);
    saveScreen("labels_wrap_and_truncate");
    float line = Font::systemFont(16).lineHeight();
    EXPECT_GE(chinese->frame().height(), 3 * line);
    EXPECT_LE(chinese->frame().width(), 120);
    auto dark = [](const Pixel& p) { return p.r < 100; };
    for (int i = 0; i < 3; ++i)
        EXPECT_GT(countPixels(w, UIRect(10, 10 + i * line, 120, line), dark), 30) << "line " << i;
    TextLayout shown = name->currentLayout();
    ASSERT_EQ(1u, shown.lines.size());
    EXPECT_NE(std::string::npos, shown.lines[0].text.find("\xE2\x80\xA6"));
    EXPECT_EQ(0u, shown.lines[0].text.find("Chan"));
    // Ink on both ends of the label, none past it.
    EXPECT_GT(countPixels(w, UIRect(150, 10, 30, 24), dark), 10);
    EXPECT_GT(countPixels(w, UIRect(250, 10, 30, 24), dark), 10);
    EXPECT_EQ(0, countPixels(w, UIRect(281, 10, 19, 24), dark));
}

// The pixel rows and rightmost column of the last mark drawn in a point
// rectangle: the ink (darker than the white background) of the rightmost
// run of inked columns, as the last dot of an ellipsis ending the text.
struct Mark {
    int top = -1, bottom = -1, right = -1;
};

Mark lastMark(Window& w, const UIRect& r) {
    float s = w.pixelScale();
    int x0 = (int)(r.x() * s), x1 = (int)(r.maxX() * s), y0 = (int)(r.y() * s), y1 = (int)(r.maxY() * s);
    Mark m;
    for (int x = x1 - 1; x >= x0; --x) {
        bool inked = false;
        for (int y = y0; y < y1; ++y) {
            if (w.pixelAt(x, y).r >= 160) continue;
            inked = true;
            if (m.top < 0 || y < m.top) m.top = y;
            m.bottom = std::max(m.bottom, y);
        }
        if (inked && m.right < 0) m.right = x;
        if (!inked && m.right >= 0) break;
    }
    return m;
}

// An ellipsis after Latin text sits on the baseline, as a reader of English
// expects, also the one a truncated label adds; after Chinese it keeps the
// centred form of Chinese typesetting. The baseline is that of a period
// drawn in the same font beside it. Each text is right-aligned: its ink
// ends at the label's edge only when the width used to place it is that
// of what is drawn.
TEST_F(WidgetTest, AnEllipsisSitsOnTheBaselineAfterLatinTextAndCentredAfterChinese) {
    TAVIK_NEED(Font::systemFontPath().find("wqy") != std::string::npos, "fonts-wqy-microhei");
    struct Case {
        const char* name;
        const char* text;
        float width;
        bool truncated;
        bool onBaseline;
    } cases[] = {
        {"signal lost", "Signal lost, reconnecting\u2026", 300, false, true},
        {"truncated Latin", "Loading the guide for every channel", 120, true, true},
        {"Chinese", "\u4FE1\u53F7\u4E2D\u65AD\uFF0C\u6B63\u5728\u91CD\u65B0\u8FDE\u63A5\u2026", 300, false, false},
        {"truncated Chinese", "\u6B63\u5728\u8F7D\u5165\u8282\u76EE\u5355\uFF0C\u8BF7\u7A0D\u5019\u7247\u523B", 100,
         true, false},
    };
    const float rowHeight = 40;
    for (float scale : {1.0f, 2.0f}) {
        Window& w = makeWindow(UISize(400, rowHeight * 4), scale);
        w.setBackgroundColor(UIColor::white());
        Font font = Font::systemFont(17);
        std::vector<ZPLabel*> labels;
        for (size_t i = 0; i < 4; ++i) {
            ZPLabel* label = new ZPLabel(UIRect(10, i * rowHeight, cases[i].width, rowHeight));
            label->setFont(font);
            label->setTextColor(UIColor::black());
            label->setTextAlignment(TextAlignment::Right);
            label->setLineBreakMode(LineBreakMode::TruncateTail);
            label->setText(cases[i].text);
            w.rootView()->addSubview(label);
            labels.push_back(label);
            ZPLabel* period = new ZPLabel(UIRect(340, i * rowHeight, 50, rowHeight));
            period->setFont(font);
            period->setTextColor(UIColor::black());
            period->setText("x.");
            w.rootView()->addSubview(period);
        }
        saveScreen(scale == 1 ? "labels_ellipsis" : "labels_ellipsis_2x");
        for (size_t i = 0; i < 4; ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(c.name) + " at scale " + std::to_string((int)scale));
            TextLayout shown = labels[i]->currentLayout();
            ASSERT_EQ(1u, shown.lines.size());
            EXPECT_EQ(c.truncated, shown.truncated);
            const std::string& t = shown.lines[0].text;
            ASSERT_EQ(t.size() - 3, t.rfind("\u2026")) << t;
            UIRect frame = labels[i]->frame();
            Mark dot = lastMark(w, frame);
            Mark period = lastMark(w, UIRect(340, i * rowHeight, 50, rowHeight));
            ASSERT_GE(dot.top, 0);
            ASSERT_GE(period.top, 0);
            int edge = (int)(frame.maxX() * scale);
            EXPECT_TRUE(dot.right < edge && dot.right >= edge - 3 * scale)
                << "the ink ends at column " << dot.right << ", not at the edge (" << edge
                << ") where the measured width placed the text's end";
            int line = (int)(font.lineHeight() * scale);
            if (c.onBaseline) {
                EXPECT_NEAR(period.bottom, dot.bottom, scale)
                    << "the dots (rows " << dot.top << ".." << dot.bottom << ") are not on the baseline of the period"
                    << " (rows " << period.top << ".." << period.bottom << ")";
            } else {
                EXPECT_GE(period.bottom - dot.bottom, line / 5)
                    << "the dots (rows " << dot.top << ".." << dot.bottom << ") are not centred above the baseline"
                    << " (period rows " << period.top << ".." << period.bottom << ")";
            }
        }
    }
}

TEST_F(WidgetTest, ButtonActsOnReleaseInsideOnly) {
    Window& w = makeWindow();
    int taps = 0;
    ZPButton* b = new ZPButton(UIRect(50, 50, 100, 40));
    b->setTitle("Go");
    b->addTouchUpInside([&](Button&) { ++taps; });
    w.rootView()->addSubview(b);
    struct Case {
        const char* name;
        UIPoint release;
        int taps;
    } cases[] = {{"inside", UIPoint(100, 70), 1}, {"within the slack", UIPoint(170, 70), 1},
                 {"far outside", UIPoint(300, 250), 0}};
    for (const Case& c : cases) {
        taps = 0;
        w.injectMouseDown(UIPoint(100, 70));
        EXPECT_TRUE(b->isHighlighted()) << c.name;
        w.injectMouseMove(c.release);
        w.injectMouseUp(c.release);
        EXPECT_EQ(c.taps, taps) << c.name;
        EXPECT_FALSE(b->isHighlighted()) << c.name;
    }
    b->setEnabled(false);
    w.injectClick(UIPoint(100, 70));
    EXPECT_EQ(0, taps);
}

TEST_F(WidgetTest, FontHeightsComeFromTheTextLayer) {
    CommonUIParams& ui = CommonUIParams::shareInstance();
    UISize one = ui.sizeWithTextAndFontAndWidth("Reminder set", 16, kUnboundedText);
    EXPECT_EQ(Font::systemFont(16).lineHeight(), one.height);
    EXPECT_EQ(measureText("Reminder set", Font::systemFont(16)).width, one.width);
    makeWindow(UISize(667, 375));
    EXPECT_EQ(667, ui.ScreenWidth());
    EXPECT_EQ(375, ui.ScreenHeight());
}

}  // namespace
