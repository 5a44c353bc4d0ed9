/*
 * Draws a guide row and books or unbooks its programme. The setters store values and ask for a
 * layout; layoutSubviews then fills the texts, splits the width between time, title and mark, and
 * finishes with the colours for the current status. EpgBooking works out that status from the item
 * each time it is asked for, so a row can change from bookable to on air without new data. Booking
 * goes through EpgBooking with the shared notification manager, and the outcome restyles the row
 * and reaches the user through the toaster.
 */
#include "epgcell.h"

#include "commonuiparams.h"
#include "contentview.h"
#include "dateutil.h"
#include "languagemanager.h"
#include "localnotificationmanager.h"
#include "zplabel.h"

const char* const EpgCell::kReuseIdentifier = "identifyOfEPGCell";

namespace {

const UIColor kGrey = UIColor::rgb255(238, 238, 238);
const UIColor kOrange = UIColor(1, 190 / 255.0f, 0, 1);
const char* const kOnAirGlyph = "\xEE\x98\x80";    // U+E600
const char* const kBookingGlyph = "\xEE\x98\x83";  // U+E603

}  // namespace

EpgCell::EpgCell(const std::string& reuseIdentifier)
    : BaseTableViewCell(StyleDefault, reuseIdentifier),
      m_originalWidth(-1),
      m_item(nullptr),
      m_epgStatus(EpgBooking::STATUS_UNKNOWN) {
    cellHeight = 44;
    backgroundView()->setBackgroundColor(ContentView::rowBackdrop());
    initSubviews();
}

void EpgCell::initSubviews() {
    bool pad = isPad();
    m_timeQuantum = new ZPLabel();
    m_timeQuantum->setFont(Font::systemFont(pad ? 14 : 13));
    m_timeQuantum->setTextColor(kGrey);
    contentView()->addSubview(m_timeQuantum);
    m_attribute = Font::systemFont(pad ? 12 : 11);
    m_program = new ZPLabel();
    m_program->setFont(m_attribute);
    m_program->setTextColor(kGrey);
    contentView()->addSubview(m_program);
    m_statusImg = new ZPLabel();
    m_statusImg->setFont(Font::named("icomoon", pad ? 16 : 15));
    m_statusImg->setTextAlignment(TextAlignment::Center);
    contentView()->addSubview(m_statusImg);
}

// The item is a bare pointer into the model, so both are replaced together: holding the model
// keeps the item valid. With a null item, layout leaves the labels as they are and the booking
// actions do nothing.
void EpgCell::setEpgModel(const std::shared_ptr<const LiveEpgModel>& model, const LiveEpgItemModel* item) {
    m_model = model;
    m_item = item;
    setNeedsLayout();
}

void EpgCell::setCellWidth(float width) {
    cellWidth = width;
    setNeedsLayout();
}

void EpgCell::setCellHeight(float height) {
    cellHeight = height;
    setNeedsLayout();
}

// Removes the orange an on-air programme may have left, before the cell gets its next one.
void EpgCell::prepareForReuse() {
    BaseTableViewCell::prepareForReuse();
    greyTexts();
}

void EpgCell::layoutSubviews() {
    BaseTableViewCell::layoutSubviews();
    if (m_item == nullptr) return;
    bool pad = isPad();
    const CommonUIParams& ui = CommonUIParams::shareInstance();
    float f1 = ui.FirstSizeFontHeight();
    float f2 = ui.SecendSizeFontHeight();
    float f3 = ui.ThirdSizeFontHeight();

    // Skips the first 11 characters, enough for a ten-character date and a separator, and keeps
    // the time after them. The size check keeps substr within range; a shorter text gives an empty
    // start, so the label begins with the dash.
    std::string start = m_item->localDateStr.size() > 11 ? m_item->localDateStr.substr(11) : std::string();
    m_timeQuantum->setText(start + "-" + DateUtil::timeStringByTimeMin(m_item->minCount + m_item->totalEpgLengthMin));
    m_timeQuantum->sizeToFit();
    // Replaces the fitted width by a fixed one, so the titles of all rows with the same device
    // kind start at the same x: 10 + 90 + 20 = 120 on a phone.
    m_timeQuantum->setFrame(UIRect(10, (cellHeight - f2) / 2, pad ? 110 : 90, f2));

    float programX = m_timeQuantum->frame().maxX() + 20;
    // Measured again when the cell's width changed (the window resized).
    if (m_originalWidth < 0 || m_originalWidthFor != cellWidth) {
        // What is left between the time and the status mark. On a phone with a cell 400 wide and
        // f1 at 18 this is 400 - 100 - 20 - 18 - 10 = 252, so the title ends at 372, five short of
        // the mark at 377.
        m_originalWidth = cellWidth - m_timeQuantum->frame().maxX() - 20 - f1 - 10;
        m_originalWidthFor = cellWidth;
    }
    m_program->setText(m_item->epgName);
    UISize measured = measureText(m_item->epgName, m_attribute, m_originalWidth);
    // The 5 points of slack keep small measuring differences from counting as a second line: with
    // f3 at 14, a height of 17 stays on one line and 28 takes two.
    if (measured.height > f3 + 5) {
        m_program->setNumberOfLines(2);
        m_program->setFrame(UIRect(programX, (cellHeight - measured.height) / 2, m_originalWidth, measured.height));
    } else {
        m_program->setNumberOfLines(1);
        m_program->setFrame(UIRect(programX, (cellHeight - f3) / 2, m_originalWidth, f3));
    }
    m_statusImg->setFrame(UIRect(cellWidth - f1 - 5, (cellHeight - f1) / 2, f1, f1));
    // Comes last, as it sets the mark and the colours for the programme just laid out.
    setBtnStyleWithStatus(currentEpgStatus());
}

// Refreshes the stored status without touching the colours; setBtnStyleWithStatus does that.
int EpgCell::currentEpgStatus() {
    m_epgStatus = EpgBooking::currentStatusOf(m_item);
    return m_epgStatus;
}

void EpgCell::greyTexts() {
    m_timeQuantum->setTextColor(kGrey);
    m_program->setTextColor(kGrey);
}

// Each case sets the text colours and the selection style as well as the mark, because a reused
// cell still carries those of its previous programme.
void EpgCell::setBtnStyleWithStatus(int status) {
    m_epgStatus = status;
    switch (status) {
    case EpgBooking::STATUS_ON_AIR:
        m_statusImg->setText(kOnAirGlyph);
        m_statusImg->setTextColor(kOrange);
        m_timeQuantum->setTextColor(kOrange);
        m_program->setTextColor(kOrange);
        setSelectionStyle(SelectionNone);
        break;
    case EpgBooking::STATUS_BOOKABLE:
        m_statusImg->setText(kBookingGlyph);
        m_statusImg->setTextColor(kGrey);
        greyTexts();
        setSelectionStyle(SelectionDefault);
        break;
    case EpgBooking::STATUS_BOOKED:
        m_statusImg->setText(kBookingGlyph);
        m_statusImg->setTextColor(kOrange);
        greyTexts();
        setSelectionStyle(SelectionDefault);
        break;
    default:
        m_statusImg->setText(std::string());
        greyTexts();
        setSelectionStyle(SelectionNone);
        break;
    }
}

void EpgCell::setHighlighted(bool highlighted, bool animated) {
    if (currentEpgStatus() == EpgBooking::STATUS_ON_AIR) return;
    BaseTableViewCell::setHighlighted(highlighted, animated);
    // The texts are set to grey again after the base class has run, unless the row is selected.
    if (!isSelected()) greyTexts();
}

// Past and on-air rows ignore deselection too, since the return comes before the base class sees
// either value.
void EpgCell::setSelected(bool selected, bool animated) {
    int status = currentEpgStatus();
    if (status == EpgBooking::STATUS_PAST || status == EpgBooking::STATUS_ON_AIR) return;
    BaseTableViewCell::setSelected(selected, animated);
}

void EpgCell::toast(EpgBooking::Outcome outcome) {
    if (m_toaster) m_toaster(EpgBooking::isSuccess(outcome), localizedMessage(EpgBooking::messageKey(outcome)));
}

// Just a BOOKED outcome turns the mark orange; with any other the row keeps its look and the toast
// alone tells the user. unBookAction mirrors this, going back to the grey mark on UNBOOKED.
void EpgCell::bookAction() {
    if (m_item == nullptr) return;
    EpgBooking::Outcome outcome = EpgBooking::book(*m_item, LocalNotificationManager::shareInstance());
    if (outcome == EpgBooking::BOOKED) setBtnStyleWithStatus(EpgBooking::STATUS_BOOKED);
    toast(outcome);
}

void EpgCell::unBookAction() {
    if (m_item == nullptr) return;
    EpgBooking::Outcome outcome = EpgBooking::unbook(*m_item, LocalNotificationManager::shareInstance());
    if (outcome == EpgBooking::UNBOOKED) setBtnStyleWithStatus(EpgBooking::STATUS_BOOKABLE);
    toast(outcome);
}
