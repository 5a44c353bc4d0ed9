// The side panel's settings page (tag 1003): four rows, the Wi-Fi switch,
// a feedback e-mail link, the share page and a QR code one can save as a
// picture. The QR code's row is square, as high as
// the page is wide, unless the page is too low to show it whole under the
// other rows: then the row fills what is left and the code is centred in
// it.
//
// Saving writes "tavik-qr.png" into the user's pictures folder
// (`xdg-user-dir PICTURES`, else ~/Pictures); a folder that cannot be
// written gives the save-failed alert.
//
// The feedback address comes from the server: only one plain address
// (letters, digits and . _ + - before one @, a dotted host) is accepted,
// and the mail link is built with each part percent-encoded on its own;
// anything else leaves the row doing nothing (and logged).
//
// Main thread only.
#ifndef TAVIK_SETTINGVIEW_H
#define TAVIK_SETTINGVIEW_H

#include <functional>
#include <string>
#include <vector>

#include "alertview.h"
#include "basetableview.h"
#include "imageview.h"
#include "view.h"
#include "zpbutton.h"
#include "zplabel.h"

class SharedView;

// "mailto:" link for one plain address with empty cc and bcc, the subject
// and an empty body; empty when the address is not one plain address.
std::string feedbackMailLink(const std::string& address, const std::string& subject);
// The folder pictures are saved to.
std::string picturesFolder();

class SettingView : public View, public TableViewDataSource, public TableViewDelegate, public AlertViewDelegate {
public:
    // `messageView` gives the view toasts go to (the video container);
    // `subPageHolder` the holder of the share page (the side panel's
    // viewForSettingSub); without one the settings make their own beside
    // them.
    SettingView(const UIRect& frame, std::function<View*()> messageView = nullptr,
                std::function<View*()> subPageHolder = nullptr);
    ~SettingView() override;

    int numberOfRowsInSection(TableView*, int) override { return 4; }
    float heightForRowAtIndexPath(TableView*, const IndexPath& path) override;
    TableViewCell* cellForRowAtIndexPath(TableView* table, const IndexPath& path) override;
    void didSelectRowAtIndexPath(TableView* table, const IndexPath& path) override;
    void alertViewClickedButtonAtIndex(AlertView* alert, int index) override;

    void vibrateAction();
    void sendEmail();
    void tapQRAction();
    void openSharePage();
    void backToSetting();
    // Writes the QR image; false (and the error alert) on failure.
    bool saveQrToPictures();

    ZPButton* wifiButton() const { return m_wifiButton; }
    ImageView* qrCode() const { return m_qrCode; }
    SharedView* sharePage() const { return m_sharePage; }
    const std::vector<float>& settingTableHeights() const { return m_heights; }
    // A new size (the window resized): the rows again at the new width,
    // the QR code's row fitted to the new height.
    void layoutSubviews() override;
    const char* className() const override { return "SettingView"; }

private:
    View* messageView() const;
    View* holder();

    std::vector<float> m_heights;
    std::function<View*()> m_messageView;
    std::function<View*()> m_subPageHolder;
    WeakView m_ownHolder;
    ZPLabel* m_titleView = nullptr;
    BaseTableView* m_table = nullptr;
    ZPButton* m_wifiButton = nullptr;
    ImageView* m_qrCode = nullptr;
    SharedView* m_sharePage = nullptr;
};

#endif
