/*
 * Draws the settings panel as a table and carries out what its rows offer: the Wi-Fi reminder
 * switch, feedback by mail, the share page and saving the QR code. The view is its table's data
 * source and delegate, and also the delegate of the alerts about saving the QR code. Rows 1 and 2
 * act through row selection, while the switch and the QR image have handlers of their own. Cells
 * are built anew on each request, so m_wifiButton and m_qrCode point at the latest ones. The share
 * page slides over this view inside a holder, and backToSetting reverses that movement.
 */
#include "settingview.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "commondatas.h"
#include "commonuiparams.h"
#include "gesturerecognizer.h"
#include "languagemanager.h"
#include "sharedview.h"
#include "systemlog.h"
#include "tipview.h"
#include "urlopener.h"
#include "userdefaults.h"
#include "zpalertview.h"
#include "zpstringformat.h"

namespace {

bool plainAddress(const std::string& a) {
    size_t at = a.find('@');
    if (at == std::string::npos || at == 0 || at + 1 >= a.size() || a.find('@', at + 1) != std::string::npos)
        return false;
    if (a.size() > 254) return false;
    for (size_t i = 0; i < at; ++i) {
        char c = a[i];
        // The cast matters: isalnum is undefined for negative values, which bytes above 127 become
        // where char is signed.
        if (!isalnum((unsigned char)c) && c != '.' && c != '_' && c != '+' && c != '-') return false;
    }
    // Not empty, because an "@" at the end was refused above; front() and back() rely on that.
    std::string host = a.substr(at + 1);
    if (host.find('.') == std::string::npos || host.front() == '.' || host.back() == '.' ||
        host.find("..") != std::string::npos)
        return false;
    for (char c : host)
        if (!isalnum((unsigned char)c) && c != '.' && c != '-') return false;
    return true;
}

// Percent-encodes everything but the unreserved characters, as UTF-8.
std::string percentEncode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken as unsigned so that both halves index the table within 0 to 15. A space
    // (0x20) becomes "%20", and "é" (0xC3 0xA9) becomes "%C3%A9".
    for (unsigned char c : s) {
        if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += (char)c;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Runs `xdg-user-dir PICTURES` (no shell) and returns its answer.
std::string askPicturesDir() {
    // The answer comes back through this pipe. If the pipe, the fork or the program fails, the
    // result is empty and picturesFolder falls back to its default.
    int out[2];
    if (pipe(out) != 0) return "";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execlp("xdg-user-dir", "xdg-user-dir", "PICTURES", (char*)nullptr);
        // Reached only when the program could not be started. _exit leaves the child without
        // running the exit handlers or flushing the output buffers it copied from the parent.
        _exit(127);
    }
    // The parent's copy of the write end has to go, or read would not report the end of the answer
    // after the child exits.
    close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while (pid > 0 && (n = read(out[0], buf, sizeof(buf))) > 0 && text.size() < 4096) text.append(buf, n);
    // Closed before the wait: when the loop stopped at its size limit, a child still writing gets
    // an error instead of blocking on a full pipe, which waitpid would then wait on for good.
    close(out[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The QR code's row: square under the three rows of 44 when the table has
// room for it, else what is left (never less than 100, where it scrolls).
float qrRowHeight(float width, float tableHeight) {
    // With a table 436 high, 304 is left: a width of 320 gives a row of 304, a width of 280 gives
    // 280. A table 200 high leaves 68, which is raised to 100.
    float left = tableHeight - 3 * 44;
    return std::floor(std::max(std::min(width, left), 100.0f));
}

}  // namespace

// Returns an empty string for an address that is not plain, which sendEmail takes as "no link".
// The subject may be any text, since it is percent-encoded.
std::string feedbackMailLink(const std::string& address, const std::string& subject) {
    if (!plainAddress(address)) return "";
    return "mailto:" + address + "?cc=&bcc=&subject=" + percentEncode(subject) + "&body=";
}

// Waits for a child process to answer, so it is called when a picture is saved, not while drawing.
// An answer that is not an absolute path is replaced by the default.
std::string picturesFolder() {
    const char* home = getenv("HOME");
    std::string h = home ? home : "";
    std::string dir = askPicturesDir();
    // xdg-user-dir answers the home folder when no pictures folder is set.
    if (dir.empty() || dir == h || dir[0] != '/') dir = h + "/Pictures";
    return dir;
}

SettingView::SettingView(const UIRect& frame, std::function<View*()> messageView,
                         std::function<View*()> subPageHolder)
    : View(frame), m_messageView(messageView), m_subPageHolder(subPageHolder) {
    float w = frame.width();
    bool pad = isPad();
    float titleH = pad ? 65 : 44;
    // Filled before the table gets its data source and delegate, because the row heights and the
    // cells are read from here. In a frame of 320 by 480 with a title of 44, the table is 436 high
    // and the QR row 304.
    m_heights = {44, 44, 44, qrRowHeight(w, frame.height() - titleH)};
    setBackgroundColor(UIColor(0, 0, 0, 0.8f));
    m_titleView = new ZPLabel(UIRect(10, 0, w - 10, titleH));
    m_titleView->setText(localizedLabel("setting"));
    m_titleView->setFont(Font::boldSystemFont(pad ? 16 : 15));
    m_titleView->setTextColor(UIColor::white());
    m_titleView->setAutoresizingMask(kFlexibleWidth);
    addSubview(m_titleView);
    m_table = new BaseTableView(UIRect(0, titleH, w, frame.height() - titleH), TableView::Plain);
    m_table->identify = "setting";
    m_table->setAutoresizingMask(kFlexibleSize);
    m_table->setDataSource(this);
    m_table->setTableDelegate(this);
    setExtraCellLineHidden(m_table);
    addSubview(m_table);
}

SettingView::~SettingView() {
    // The table is a child view, and the View base class is torn down after this class; unhooking
    // it here keeps it from calling into a half-destroyed object.
    m_table->setDataSource(nullptr);
    m_table->setTableDelegate(nullptr);
}

void SettingView::layoutSubviews() {
    float height = qrRowHeight(frame().width(), m_table->frame().height());
    // Reloads only on a real change, since a reload builds the cells again. The exact comparison
    // works because qrRowHeight gives the same whole number for the same sizes.
    if (height != m_heights[3]) {
        m_heights[3] = height;
        m_table->reloadData();
    }
    View::layoutSubviews();
}

View* SettingView::messageView() const {
    // The supplier is asked each time, as the view it names can change or go away. The result can
    // still be null when this view has no superview, so callers check it.
    View* v = m_messageView ? m_messageView() : nullptr;
    return v ? v : superview();
}

float SettingView::heightForRowAtIndexPath(TableView*, const IndexPath& path) {
    return path.row >= 0 && path.row < (int)m_heights.size() ? m_heights[path.row] : 44;
}

TableViewCell* SettingView::cellForRowAtIndexPath(TableView*, const IndexPath& path) {
    // A fresh cell for every row, every time.
    BaseTableViewCell* cell = new BaseTableViewCell(TableViewCell::StyleDefault, "");
    cell->cellWidth = frame().width();
    // The height function ignores its table argument, so null will do here.
    cell->cellHeight = heightForRowAtIndexPath(nullptr, path);
    View* content = cell->contentView();
    float f1 = CommonUIParams::shareInstance().FirstSizeFontHeight();
    Font font = Font::systemFont(isPad() ? 16 : 15);
    auto rowLabel = [&](const UIRect& r, const std::string& key) {
        ZPLabel* label = new ZPLabel(r);
        label->setFont(font);
        label->setTextColor(UIColor::white());
        label->setText(localizedLabel(key));
        label->sizeToFit();
        content->addSubview(label);
        return label;
    };
    switch (path.row) {
        case 0: {
            // The switch is 70 wide and ends 25 before the right edge; 30 high in a row of 44, it
            // sits at y = 7.
            m_wifiButton = new ZPButton(UIRect(frame().width() - 95, (44 - 30) / 2.0f, 70, 30));
            // The label keeps clear of the switch: in a narrow panel it
            // wraps onto a second line (ending in "…" past that).
            ZPLabel* label = rowLabel(UIRect(10, (44 - f1) / 2, 200, f1), "wiFiRemind");
            // The label starts at 10 and must end 8 before the switch. In a panel 300 wide the
            // switch is at 205, so the room is 187 and the label ends at 197 at most.
            float room = m_wifiButton->frame().x() - 8 - 10;
            if (label->frame().width() > room) {
                label->setNumberOfLines(2);
                label->setLineBreakMode(LineBreakMode::TruncateTail);
                // Limited to the row's 44, then centred, so a tall text cannot run into the next
                // row.
                float h = std::min(44.0f, label->sizeThatFits(UISize(room, 0)).height);
                label->setFrame(UIRect(10, (44 - h) / 2, room, h));
            }
            m_wifiButton->identify = "wifiSwitch";
            // Read from the shared setting, so a cell built again after a resize shows the current
            // choice.
            m_wifiButton->setImage(Image::named(CommonDatas::shareInstance().isWifiNotiOn() ? "wifi_on" : "wifi_off"));
            m_wifiButton->addTouchUpInside([this](Button&) { vibrateAction(); });
            content->addSubview(m_wifiButton);
            cell->setSelectionStyle(TableViewCell::SelectionNone);
            break;
        }
        case 1:
            rowLabel(UIRect(10, (44 - f1) / 2, 200, f1), "sendEmail");
            cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
            break;
        case 2:
            rowLabel(UIRect(10, 10, 150, 44 - 20), "shareTavik");
            cell->setAccessoryType(TableViewCell::AccessoryDisclosureIndicator);
            break;
        default: {
            // Leaves a margin of 20 above and below; the smallest row of 100 gives an image of 60.
            float side = cell->cellHeight - 40;
            m_qrCode = new ImageView(UIRect((frame().width() - side) / 2, 20, side, side));
            m_qrCode->setImage(Image::named("QR"));
            m_qrCode->setUserInteractionEnabled(true);
            m_qrCode->gestureRecognizers().add(
                new TapGestureRecognizer(1, [this](GestureRecognizer&) { tapQRAction(); }));
            content->addSubview(m_qrCode);
            cell->setSelectionStyle(TableViewCell::SelectionNone);
            break;
        }
    }
    return cell;
}

void SettingView::didSelectRowAtIndexPath(TableView* table, const IndexPath& path) {
    if (path.row == 1) sendEmail();
    if (path.row == 2) openSharePage();
    // Without this the row would stay marked as selected after its action. Rows 0 and 3 have no
    // action here.
    table->deselectRowAtIndexPath(path, false);
}

void SettingView::vibrateAction() {
    CommonDatas& data = CommonDatas::shareInstance();
    bool wanted = !data.isWifiNotiOn();
    // A choice that is not on disk would be gone at the next launch: the
    // switch keeps showing what is stored, and the person is told.
    if (!UserDefaults::standard().setObjectAndSynchronize("Local_WifiNotificate", Json::Value(wanted))) {
        APPLOG("the Wi-Fi reminder switch could not be saved; it stays %s",
               data.isWifiNotiOn() ? "on" : "off");
        ZPAlertView* failed =
            new ZPAlertView(localizedLabel("messageTitle"), localizedMessage("settingNotSaved"), nullptr, "",
                            {localizedLabel("buttonOK")});
        failed->identify = "settingNotSaved";
        failed->show();
        return;
    }
    // Changed only after the write succeeded, so the value in memory, the stored one and the
    // picture on the switch agree.
    data.setIsWifiNotiOn(wanted);
    if (m_wifiButton) m_wifiButton->setImage(Image::named(data.isWifiNotiOn() ? "wifi_on" : "wifi_off"));
}

void SettingView::sendEmail() {
    std::string link = feedbackMailLink(CommonDatas::shareInstance().email(), localizedMessage("feedBack"));
    // An unusable address is only logged; the person sees no alert.
    if (link.empty()) {
        APPLOG("feedback address is not one plain address: no mail link");
        return;
    }
    UrlOpener::openURL(link);
}

void SettingView::tapQRAction() {
    // This alert has a cancel button, which takes index 0, so OK is index 1.
    ZPAlertView* alert = new ZPAlertView("", localizedMessage("saveToAlbum"), this, localizedLabel("buttonCancel"),
                                         {localizedLabel("buttonOK")});
    alert->identify = "saveQR";
    alert->show();
}

void SettingView::alertViewClickedButtonAtIndex(AlertView* alert, int index) {
    ZPAlertView* zp = dynamic_cast<ZPAlertView*>(alert);
    // The "saveFailed" alert reports here too; the name check keeps its OK from starting another
    // save.
    if (zp && zp->identify == "saveQR" && index == 1) saveQrToPictures();
}

bool SettingView::saveQrToPictures() {
    // Uses the picture on show, or loads it by name when the QR row has not been built yet.
    Image image = m_qrCode ? m_qrCode->image() : Image::named("QR");
    std::string dir = picturesFolder();
    std::string path = dir + "/tavik-qr.png";
    bool ok = !image.isNull() && image.savePng(path);
    if (!ok) {
        APPLOG("QR image not saved into %s", dir.c_str());
        ZPAlertView* failed = new ZPAlertView(localizedMessage("saveFailed"), localizedMessage("openPhotoAccess"),
                                              this, "", {localizedLabel("buttonOK")});
        failed->identify = "saveFailed";
        failed->show();
        return false;
    }
    View* target = messageView();
    // The message names the folder, the home folder written as "~".
    const char* home = getenv("HOME");
    std::string shown = dir;
    // The character after the home folder must be "/" or the end of the path. With a home of
    // /home/a, /home/a/Pictures is shown as ~/Pictures, while /home/abc/Pictures stays whole
    // instead of becoming ~bc/Pictures.
    if (home && *home && shown.compare(0, strlen(home), home) == 0 &&
        (shown.size() == strlen(home) || shown[strlen(home)] == '/'))
        shown = "~" + shown.substr(strlen(home));
    // With no view to show the message in, the save still counts as done and true is returned.
    if (target)
        TipView::showSuccess(
            ZPStringFormat::formatStringWithArgs(localizedMessage("saveSuccessFolder"), {shown}), target);
    return true;
}

// Gives the view the share page goes into: the one supplied from outside, else one made here once
// and reused. The latter covers this view's frame, stays hidden until needed and clips, so a page
// waiting beyond its right edge is not seen. Null when there is neither a supplied holder nor a
// superview.
View* SettingView::holder() {
    View* h = m_subPageHolder ? m_subPageHolder() : nullptr;
    if (h) return h;
    if (!m_ownHolder && superview()) {
        View* own = new View(frame());
        own->style().setClipsToBounds(true);
        own->setHidden(true);
        superview()->insertSubviewAbove(own, this);
        m_ownHolder = WeakView(own);
    }
    return m_ownHolder.get();
}

void SettingView::openSharePage() {
    View* h = holder();
    // m_sharePage doubles as the "already open" mark, so a second tap on the row does not stack
    // another page.
    if (!h || m_sharePage) return;
    float w = frame().width();
    WeakView self(this);
    // Starts one width to the right, just outside the holder, and is moved to x = 0 below. Its
    // callbacks hold this view weakly, as the page lives in another view and may outlast it.
    m_sharePage = new SharedView(UIRect(w, 0, w, frame().height()), [self] {
        if (SettingView* me = self.as<SettingView>()) me->backToSetting();
    }, m_messageView ? m_messageView : [self]() -> View* { return self ? self.get()->superview() : nullptr; });
    h->setHidden(false);
    h->addSubview(m_sharePage);
    UIRect f = frame();
    View::animate(0.3, [this, f, w] {
        UIRect pf = m_sharePage->frame();
        m_sharePage->setFrame(UIRect(0, pf.y(), pf.width(), pf.height()));
        // A third of the width, so this view moves more slowly than the page covering it: with a
        // width of 300 it goes from 0 to -100 while fading out.
        setFrame(UIRect(f.x() - w / 3, f.y(), f.width(), f.height()));
        setAlpha(0);
    });
}

void SettingView::backToSetting() {
    if (!m_sharePage) return;
    View* h = m_sharePage->superview();
    float w = frame().width();
    UIRect f = frame();
    // The completion runs after the slide, when either view may already be gone, hence the weak
    // references.
    WeakView page(m_sharePage), holderView(h);
    View::animate(
        0.3,
        [this, f, w, h] {
            UIRect pf = m_sharePage->frame();
            // Moves out by the holder's present width, which may differ from the one the page was
            // opened with.
            m_sharePage->setFrame(UIRect(h ? h->frame().width() : w, pf.y(), pf.width(), pf.height()));
            // Takes back the shift made on opening: with a width of 300, -100 + 100 returns to 0.
            setFrame(UIRect(f.x() + w / 3, f.y(), f.width(), f.height()));
            setAlpha(1);
        },
        [page, holderView](bool) {
            if (View* p = page.get()) p->removeFromSuperview();
            // The holder is hidden only once the slide is over; hiding it earlier would make the
            // page vanish at once.
            if (View* hv = holderView.get()) hv->setHidden(true);
        });
    // Cleared after the animate call, because the block passed to it still reads this member.
    // Another call then returns at the top.
    m_sharePage = nullptr;
}
