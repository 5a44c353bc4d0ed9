// One row of the channel list: the channel's logo, its name and the
// programme on air on it, each text fitted to one line or, when too long,
// two lines at its measured height. Sized by cellWidth × cellHeight.
//
// Main thread only.
#ifndef TAVIK_LIVEPROGRAMCELL_H
#define TAVIK_LIVEPROGRAMCELL_H

#include <json/value.h>

#include "font.h"
#include "basetableview.h"

class LogoImageView;
class ZPLabel;

class LiveProgramCell : public BaseTableViewCell {
public:
    static const char* const kReuseIdentifier;  // "liveProCell"

    explicit LiveProgramCell(const std::string& reuseIdentifier);

    void setData(const Json::Value& record);
    void setCellWidth(float width);
    void setCellHeight(float height);


    void layoutSubviews() override;
    const char* className() const override { return "LiveProgramCell"; }

private:
    void initSubviews();

    LogoImageView* m_logo;
    ZPLabel* m_name;
    ZPLabel* m_program;
    Font m_nameAttribute;
    Font m_proAttribute;
    Json::Value m_data;
};

#endif
