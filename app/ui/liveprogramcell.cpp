/*
 * Draws one row of the channel list. The setters only store a value and ask for a layout;
 * layoutSubviews then fills in logo, name and programme and places them from left to right. It
 * looks up the programme on air in CommonDatas each time, so asking a visible row for a new layout
 * is enough to bring its programme up to date.
 */
#include "liveprogramcell.h"

#include "commondatas.h"
#include "commonuiparams.h"
#include "contentview.h"
#include "logoimageview.h"
#include "zplabel.h"

const char* const LiveProgramCell::kReuseIdentifier = "liveProCell";

namespace {

const UIColor kTextGrey = UIColor::rgb255(238, 238, 238);

// The object test has to come first, since jsoncpp does not allow a lookup by key on a string or a
// number. A missing key reads as null, which is no string, and gives empty text.
std::string textOf(const Json::Value& v, const char* key) {
    if (!v.isObject() || !v[key].isString()) return std::string();
    return v[key].asString();
}

}  // namespace

LiveProgramCell::LiveProgramCell(const std::string& reuseIdentifier)
    : BaseTableViewCell(StyleDefault, reuseIdentifier) {
    cellHeight = 44;
    backgroundView()->setBackgroundColor(ContentView::rowBackdrop());
    initSubviews();
}

void LiveProgramCell::initSubviews() {
    bool pad = isPad();
    m_logo = new LogoImageView(UIRect(10, 9.5f, 25, 25));
    contentView()->addSubview(m_logo);
    m_nameAttribute = Font::systemFont(pad ? 14 : 13);
    m_proAttribute = Font::systemFont(pad ? 12 : 11);
    m_name = new ZPLabel();
    m_name->setFont(m_nameAttribute);
    m_name->setTextColor(kTextGrey);
    contentView()->addSubview(m_name);
    m_program = new ZPLabel();
    m_program->setFont(m_proAttribute);
    m_program->setTextColor(kTextGrey);
    contentView()->addSubview(m_program);
}

void LiveProgramCell::setData(const Json::Value& record) {
    m_data = record;
    setNeedsLayout();
}

void LiveProgramCell::setCellWidth(float width) {
    cellWidth = width;
    setNeedsLayout();
}

void LiveProgramCell::setCellHeight(float height) {
    cellHeight = height;
    setNeedsLayout();
}

void LiveProgramCell::layoutSubviews() {
    BaseTableViewCell::layoutSubviews();
    const CommonDatas& data = CommonDatas::shareInstance();
    const CommonUIParams& ui = CommonUIParams::shareInstance();
    m_logo->setLogoUrl(data.logoServer() + textOf(m_data, "logo"));

    // Name and programme share what the logo and 30 points of spacing leave: 10 before the logo, 5
    // before each text, 10 at the end. At width 240 each gets (240 - 25 - 30) / 2 = 92.5, so the
    // name runs from 40 to 132.5 and the programme from 137.5 to 230.
    float c = (cellWidth - m_logo->frame().width() - 30) / 2;
    float x = m_logo->frame().maxX() + 5;
    m_name->setText(textOf(m_data, "name"));
    UISize measured = measureText(m_name->text(), m_nameAttribute, c);
    float f2 = ui.SecendSizeFontHeight();
    // The text is measured wrapped to width c; a height over one line plus 5 means that it
    // wrapped.
    if (measured.height > f2 + 5) {
        m_name->setNumberOfLines(2);
        m_name->setFrame(UIRect(x, (cellHeight - measured.height) / 2, c, measured.height));
    } else {
        m_name->setNumberOfLines(1);
        m_name->setFrame(UIRect(x, (cellHeight - f2) / 2, c, f2));
    }

    // No programme gives empty text, which also clears what a reused row showed before.
    std::optional<std::string> onAir = data.getCurrentLivingEpgNameByChannelId(textOf(m_data, "channelId"));
    m_program->setText(onAir ? *onAir : std::string());
    x = m_name->frame().maxX() + 5;
    measured = measureText(m_program->text(), m_proAttribute, c);
    float f3 = ui.ThirdSizeFontHeight();
    if (measured.height > f3 + 5) {
        m_program->setNumberOfLines(2);
        m_program->setFrame(UIRect(x, (cellHeight - measured.height) / 2, c, measured.height));
    } else {
        m_program->setNumberOfLines(1);
        m_program->setFrame(UIRect(x, (cellHeight - f3) / 2, c, f3));
    }
}
