// The share page over the settings: two targets on the messaging platform
// (the timeline and a chat); a tap shares the current channel and its
// programme with the download-page link and reports the outcome as a
// toast.
//
// Main thread only.
#ifndef TAVIK_SHAREDVIEW_H
#define TAVIK_SHAREDVIEW_H

#include <functional>
#include <string>
#include <vector>

#include "basetableview.h"
#include "imageview.h"
#include "zpbutton.h"
#include "zplabel.h"

class SharedCell : public BaseTableViewCell {
public:
    SharedCell(Style style, const std::string& reuseIdentifier);
    void setName(const std::string& name);
    void setImgName(const std::string& imgName);
    void layoutSubviews() override;
    const char* className() const override { return "SharedCell"; }

private:
    ImageView* m_img;
    ZPLabel* m_label;
    std::string m_name;
    std::string m_imgName;
};

class SharedView : public View, public TableViewDataSource, public TableViewDelegate {
public:
    // `back` closes the page; `messageView` gives the view toasts go to.
    SharedView(const UIRect& frame, std::function<void()> back, std::function<View*()> messageView);
    ~SharedView() override;

    int numberOfRowsInSection(TableView*, int) override { return (int)m_sharedArray.size(); }
    float heightForRowAtIndexPath(TableView*, const IndexPath&) override { return 70; }
    TableViewCell* cellForRowAtIndexPath(TableView* table, const IndexPath& path) override;
    void didSelectRowAtIndexPath(TableView* table, const IndexPath& path) override;

    void startToSharetype(int shareType, const std::string& content, const std::string& title, int mediaType,
                          const std::string& imgURL);
    // The text of a share of the current channel.
    static std::string shareText();

    BaseTableView* shareTableView() const { return m_table; }
    ZPButton* backBtn() const { return m_backBtn; }
    const char* className() const override { return "SharedView"; }

private:
    std::vector<std::string> m_sharedArray;
    std::function<void()> m_back;
    std::function<View*()> m_messageView;
    ZPLabel* m_titleView = nullptr;
    ZPButton* m_backBtn = nullptr;
    BaseTableView* m_table = nullptr;
};

#endif
