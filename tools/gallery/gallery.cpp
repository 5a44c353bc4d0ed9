/*
 * Lays out one fixed screen of widgets under a root view, then stays on as data source and
 * delegate of the table at its left edge. The constructor does all the building in one pass. After
 * that, control returns through the table's callbacks and the button and alert handlers, and user
 * actions end as a line passed to m_log. The table and the handlers hold plain pointers to the
 * Gallery, so it must outlive their last call.
 */
#include "gallery.h"

#include "activityindicatorview.h"
#include "imageview.h"
#include "resourceimages.h"
#include "tipview.h"
#include "zpalertview.h"
#include "zpbutton.h"
#include "zplabel.h"
#include "zpscrollview.h"

namespace {

// Eighteen characters of three UTF-8 bytes each, with no space among them. At size 16 they need
// roughly 288 units, more than the 200 of their label, so the text can't stay on one line.
const char* const kChinese =
    "\xE9\xA2\x84\xE7\xBA\xA6\xE6\x88\x90\xE5\x8A\x9F\xEF\xBC\x8C\xE8\x8A\x82\xE7\x9B\xAE\xE5\xBC\x80\xE5\xA7\x8B"
    "\xE5\x89\x8D\xE4\xB8\xA4\xE5\x88\x86\xE9\x92\x9F\xE4\xBC\x9A\xE6\x8F\x90\xE9\x86\x92\xE6\x82\xA8\xE3\x80\x82";

// The button is already in `parent` when it is returned, so callers only have to attach a handler.
ZPButton* makeButton(View* parent, const UIRect& frame, const std::string& title) {
    ZPButton* b = new ZPButton(frame);
    b->setTitle(title);
    b->titleLabel()->setFont(Font::boldSystemFont(15));
    b->setBackgroundColor(UIColor::rgb255(212, 66, 103));
    b->style().setCornerRadius(7);
    b->style().setClipsToBounds(true);
    parent->addSubview(b);
    return b;
}

ZPLabel* caption(View* parent, const UIRect& frame, const std::string& text) {
    ZPLabel* l = new ZPLabel(frame);
    l->setFont(Font::systemFont(12));
    l->setTextColor(UIColor::white(0.7f, 1));
    l->setText(text);
    parent->addSubview(l);
    return l;
}

}  // namespace

Gallery::Gallery(View* root, int rows, std::function<void(const std::string&)> log)
    : m_rows(rows), m_log(log) {
    // Comes before every Image::named call below, so that the images it installs are there when
    // looked up by name.
    installGeneratedImages();
    root->setBackgroundColor(UIColor::white(0.16f, 1));
    // Read once: the table keeps this height unless something else resizes it. The other frames
    // are fixed numbers, reaching 1000 across (the QR image) and 730 down (the pages).
    float h = root->frame().height();

    m_table = new BaseTableView(UIRect(0, 0, 340, h), TableView::Plain);
    m_table->identify = "gallery";
    m_table->setBackgroundColor(UIColor(0, 0, 0, 0.4f));
    // m_rows and m_log are set in the initializer list, so the callbacks can answer from here on.
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    setExtraCellLineHidden(m_table);
    root->addSubview(m_table);

    // Text: wrapped Chinese, a middle-truncated name, the icon glyphs.
    caption(root, UIRect(370, 20, 200, 16), "wrapped per character");
    ZPLabel* chinese = new ZPLabel(UIRect(370, 40, 200, 100));
    chinese->setFont(Font::systemFont(16));
    chinese->setTextColor(UIColor::white());
    chinese->setNumberOfLines(0);
    chinese->setLineBreakMode(LineBreakMode::WordWrap);
    chinese->setText(kChinese);
    chinese->setBackgroundColor(UIColor(1, 1, 1, 0.08f));
    root->addSubview(chinese);
    caption(root, UIRect(600, 20, 200, 16), "truncated in the middle");
    // Thirty characters in 160 units leave about 5 for each, too few at size 16, which forces the
    // cut. No line break mode is set, so the label's default decides where it falls.
    ZPLabel* truncated = new ZPLabel(UIRect(600, 40, 160, 24));
    truncated->setFont(Font::systemFont(16));
    truncated->setTextColor(UIColor::white());
    truncated->setText("Channel Number Twenty Seven HD");
    truncated->setBackgroundColor(UIColor(1, 1, 1, 0.08f));
    root->addSubview(truncated);
    ZPLabel* glyphs = new ZPLabel(UIRect(600, 80, 200, 40));
    glyphs->setFont(Font::named("icomoon", 30));
    glyphs->setTextColor(UIColor::white());
    glyphs->setText("\xEE\x98\x80\xEE\x98\x82\xEE\x98\x83\xEE\x98\x8B\xEE\x98\x8C\xEE\x98\x8D");
    root->addSubview(glyphs);

    // Buttons.
    m_toastHost = root;
    // The handlers run after the constructor has returned, so they capture `this` and read
    // m_toastHost and m_log when pressed.
    makeButton(root, UIRect(370, 160, 140, 40), "Success toast")->addTouchUpInside([this](Button&) {
        TipView::showSuccess("Reminder set", m_toastHost);
        m_log("toast success");
    });
    makeButton(root, UIRect(520, 160, 140, 40), "Error toast")->addTouchUpInside([this](Button&) {
        TipView::showError("The programme has already started", m_toastHost);
        m_log("toast error");
    });
    makeButton(root, UIRect(670, 160, 140, 40), "Alert")->addTouchUpInside([this](Button&) {
        ZPAlertView* alert = new ZPAlertView("Notice", "Switch to the booked channel?", nullptr, "Cancel", {"OK"});
        alert->identify = "galleryAlert";
        // Set before show(), so the alert never appears without its handler.
        alert->onClicked = [this](AlertView&, int index) { m_log("alert " + std::to_string(index)); };
        alert->show();
        m_log("alert shown");
    });
    makeButton(root, UIRect(820, 160, 140, 40), "Message")->addTouchUpInside([this](Button&) {
        TipView::showMessage("Loading the guide", m_toastHost);
        m_log("message");
    });

    // Spinner and images.
    ActivityIndicatorView* spinner = new ActivityIndicatorView(UIRect(370, 230, 37, 37), ActivityIndicatorView::WhiteLarge);
    root->addSubview(spinner);
    spinner->startAnimating();
    // Six images at steps of 70 start at 430 to 780; the last ends at 840, just short of the QR
    // image at 850. A seventh would overlap it.
    float x = 430;
    for (const char* name : {"logo", "placeHolder_live", "sns_icon_circle", "sns_icon_wx", "wifi_on", "wifi_off"}) {
        Image img = Image::named(name);
        ImageView* iv = new ImageView(UIRect(x, 220, 60, 60));
        iv->setImage(img);
        iv->setContentMode(ContentMode::AspectFit);
        root->addSubview(iv);
        x += 70;
    }
    ImageView* qr = new ImageView(UIRect(850, 220, 150, 150));
    qr->setImage(Image::named("QR"));
    qr->setContentMode(ContentMode::AspectFit);
    root->addSubview(qr);
    ImageView* frames = new ImageView(UIRect(370, 290, 60, 60));
    frames->setImage(Image::named("L5"));
    root->addSubview(frames);

    // The tips pages in a paging scroll view.
    caption(root, UIRect(370, 380, 300, 16), "paging");
    ZPScrollView* pages = new ZPScrollView(UIRect(370, 400, 480, 330));
    pages->identify = "pages";
    pages->setPagingEnabled(true);
    // Four pages side by side, 1920 wide; page 3 starts at 1440. The 4 here and in the loop must
    // agree, as must 480 and the view's width.
    pages->setContentSize(UISize(480 * 4, 330));
    for (int i = 0; i < 4; ++i) {
        ImageView* page = new ImageView(UIRect(480.0f * i, 0, 480, 330));
        page->setBackgroundColor(UIColor::white(0.96f, 1));
        page->setImage(Image::named("direct_" + std::to_string(i)));
        page->setContentMode(ContentMode::AspectFit);
        pages->addSubview(page);
    }
    root->addSubview(pages);
}

int Gallery::numberOfRowsInSection(TableView*, int section) {
    // The rows split over three sections.
    int base = m_rows / 3;
    // The last section takes the remainder, so the three always add up to m_rows: 20 rows give 6,
    // 6 and 8, and 2 rows give 0, 0 and 2.
    return section < 2 ? base : m_rows - 2 * base;
}

// Looks that all rows share are set once, when a cell is made. The identifier must be the same in
// both places, or no cell would be found for reuse.
TableViewCell* Gallery::cellForRowAtIndexPath(TableView* table, const IndexPath& path) {
    TableViewCell* cell = table->dequeueReusableCell("galleryCell");
    if (!cell) {
        BaseTableViewCell* c = new BaseTableViewCell(TableViewCell::StyleDefault, "galleryCell");
        c->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        c->textLabel()->setTextColor(UIColor::white(0.93f, 1));
        c->textLabel()->setFont(Font::systemFont(15));
        cell = c;
    }
    // Set on reused cells too, since they still carry another row's text.
    cell->textLabel()->setText("Channel " + std::to_string(path.section + 1) + "-" + std::to_string(path.row + 1));
    return cell;
}

View* Gallery::viewForHeaderInSection(TableView* table, int section) {
    // Built anew on each call, unlike the cells. The height of 25 repeats the one
    // heightForHeaderInSection returns.
    View* header = new View(UIRect(0, 0, table->frame().width(), 25));
    header->setBackgroundColor(UIColor(0, 0, 0, 0.6f));
    ZPLabel* label = new ZPLabel(UIRect(10, 0, 300, 25));
    label->setFont(Font::systemFont(14));
    label->setTextColor(UIColor::white());
    // Sections 0 to 2 become A to C.
    label->setText(std::string("Genre ") + (char)('A' + section));
    header->addSubview(label);
    return header;
}

void Gallery::didSelectRowAtIndexPath(TableView*, const IndexPath& path) {
    // Logs the indexes from zero, while the cell shows them from one: pressing "Channel 2-5" logs
    // "selected 1 4".
    m_log("selected " + std::to_string(path.section) + " " + std::to_string(path.row));
}
