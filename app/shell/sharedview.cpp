/*
 * Builds the share page and turns a tapped row into a share request. The constructor puts a title
 * bar above a table, which asks this page for its cells. A tap composes a text from the current
 * channel, packs it into a ShareContent with the picture and link from the settings, and hands
 * that to the sharing client, whose answer comes back through a callback and ends as a toast. Row
 * order ties the names, the icons and the share types together, so all three must change in step.
 */
#include "sharedview.h"

#include "appsettings.h"
#include "commondatas.h"
#include "commonuiparams.h"
#include "languagemanager.h"
#include "sharingclient.h"
#include "systemlog.h"
#include "tipview.h"
#include "zpstringformat.h"

SharedCell::SharedCell(Style style, const std::string& reuseIdentifier)
    : BaseTableViewCell(style, reuseIdentifier), m_img(new ImageView()), m_label(new ZPLabel()) {
    m_label->setTextColor(UIColor::white());
    m_label->setFont(Font::systemFont(isPad() ? 16 : 15));
    contentView()->addSubview(m_img);
    contentView()->addSubview(m_label);
}

// The setters only store the value and ask for a layout; layoutSubviews applies it, so a reused
// cell shows its new row's picture and name.
void SharedCell::setName(const std::string& name) {
    m_name = name;
    setNeedsLayout();
}

void SharedCell::setImgName(const std::string& imgName) {
    m_imgName = imgName;
    setNeedsLayout();
}

// The 58-high picture leaves 6 above and below in the 70-high row. It ends at 10 + 58 = 68, so the
// label starts at 73 and takes the rest of cellWidth; a line height of 20 puts it at y = 25.
void SharedCell::layoutSubviews() {
    BaseTableViewCell::layoutSubviews();
    m_img->setFrame(UIRect(10, 6, 58, 58));
    m_img->setImage(Image::named(m_imgName));
    float f1 = CommonUIParams::shareInstance().FirstSizeFontHeight();
    float x = m_img->frame().maxX() + 5;
    m_label->setFrame(UIRect(x, (70 - f1) / 2, cellWidth - x, f1));
    m_label->setText(m_name);
}

SharedView::SharedView(const UIRect& frame, std::function<void()> back, std::function<View*()> messageView)
    : View(frame), m_back(back), m_messageView(messageView) {
    m_sharedArray = {localizedLabel("weixinTimeline"), localizedLabel("weixinSession")};
    setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    float w = frame.width();
    float titleH = isPad() ? 65 : 44;
    Font bold = Font::boldSystemFont(isPad() ? 16 : 15);
    m_titleView = new ZPLabel(UIRect(0, 0, w, titleH));
    m_titleView->setText(localizedLabel("shareTavik"));
    m_titleView->setFont(bold);
    m_titleView->setTextAlignment(TextAlignment::Center);
    m_titleView->setTextColor(UIColor::white());
    addSubview(m_titleView);
    m_backBtn = new ZPButton(UIRect(10, 0, titleH, titleH));
    m_backBtn->setTitle(localizedLabel("back"));
    m_backBtn->titleLabel()->setFont(bold);
    m_backBtn->addTouchUpInside([this](Button&) {
        if (m_back) m_back();
    });
    addSubview(m_backBtn);
    m_table = new BaseTableView(UIRect(0, titleH, w, frame.height() - titleH), TableView::Plain);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    setExtraCellLineHidden(m_table);
    addSubview(m_table);
}

// The table holds this page as data source and delegate, so both are cleared before the page's own
// members go.
SharedView::~SharedView() {
    m_table->setDataSource(nullptr);
    m_table->setTableDelegate(nullptr);
}

TableViewCell* SharedView::cellForRowAtIndexPath(TableView* table, const IndexPath& path) {
    SharedCell* cell = static_cast<SharedCell*>(table->dequeueReusableCell("sharedCell"));
    if (!cell) {
        cell = new SharedCell(TableViewCell::StyleDefault, "sharedCell");
        cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
        cell->cellWidth = table->frame().width();
        cell->cellHeight = 70;
    }
    cell->setImgName(std::string("sns_icon_") + (path.row == 0 ? "circle" : "wx"));
    cell->setName(m_sharedArray[path.row]);
    return cell;
}

// A missing or non-string field counts as empty, and without a programme the suffix is empty too.
// A channel "News" showing "Evening" fills the localized pattern with "News" and "|Evening", so
// the bar appears only when a programme follows it.
std::string SharedView::shareText() {
    CommonDatas& data = CommonDatas::shareInstance();
    const Json::Value& live = data.currentOnLivePro();
    std::string channelId = live.isObject() && live["channelId"].isString() ? live["channelId"].asString() : "";
    std::string name = live.isObject() && live["name"].isString() ? live["name"].asString() : "";
    std::optional<std::string> programme = data.getCurrentLivingEpgNameByChannelId(channelId);
    std::string suffix = programme && !programme->empty() ? "|" + *programme : "";
    return ZPStringFormat::formatStringWithArgs(localizedMessage("watchOnTavik"), {name, suffix});
}

void SharedView::didSelectRowAtIndexPath(TableView* table, const IndexPath& path) {
    table->deselectRowAtIndexPath(path, false);
    std::string text = shareText();
    const std::string& image = appSettings().shareImageUrl;
    // The timeline gets the text as its title with empty content, the chat gets it as content with
    // an empty title.
    if (path.row == 0)
        startToSharetype(SharingClient::kShareTypeTimeline, "", text, 2, image);
    else
        startToSharetype(SharingClient::kShareTypeChat, text, "", 2, image);
}

void SharedView::startToSharetype(int shareType, const std::string& content, const std::string& title, int mediaType,
                                  const std::string& imgURL) {
    ShareContent share;
    share.content = content;
    share.title = title;
    share.imageUrl = imgURL;
    share.url = appSettings().downloadPageUrl;
    share.mediaType = mediaType;
    // The toast goes to the video container, which outlives this page.
    std::function<View*()> messageView = m_messageView;
    // The callback captures a copy of the function and not this page, so it may run after the page
    // is gone. The toast's view is looked up only when the answer arrives; if there is none, a
    // failure is still logged.
    SharingClient::shared().share(shareType, share, [messageView](int state, int code, const std::string& desc) {
        View* target = messageView ? messageView() : nullptr;
        if (state == SharingClient::kStateSuccess) {
            if (target) TipView::showSuccess(localizedMessage("shareSuccess"), target);
        } else if (state == SharingClient::kStateFail) {
            APPLOG("share failed: code %d, %s", code, desc.c_str());
            std::string key = code == SharingClient::kErrorNotSupported ? "wechatNotSupport" : "shareFailed";
            if (target) TipView::showError(localizedMessage(key), target);
        }
    });
}
