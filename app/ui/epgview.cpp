/*
 * Shows the selected channel's guide in a table and swaps in a placeholder when there is none. The
 * model handed to setEpgModel decides between the two and gives the section count, while rows,
 * items and day labels are looked up in CommonDatas on each table callback. Both sources must
 * therefore describe the same guide whenever the table reloads. Selecting the programme on air is
 * a separate step after the model is set: it reloads, selects the row, then corrects the scroll.
 * Taps are passed to the cell, which does the booking.
 */
#include "epgview.h"

#include <algorithm>

#include "commonuiparams.h"
#include "contentview.h"
#include "epgcell.h"
#include "languagemanager.h"
#include "zplabel.h"

namespace {

const char* const kNoProgrammeGlyph = "\xEE\x98\x8B";  // U+E60B

// What the no-programme view says, by where the guide stands.
std::string noProgrammeText() {
    // Read at the moment of the call, so a change of state shows only when addNoProgramView runs
    // again. Any state but loading and failed falls to the "noResult" text.
    switch (CommonDatas::shareInstance().epgState()) {
        case EPG_LOADING:
            return localizedMessage("guideLoading");
        case EPG_FAILED:
            return localizedMessage("guideFailed");
        default:
            return localizedMessage("noResult");
    }
}

}  // namespace

// The placeholder and its label stay null here; the first addNoProgramView builds them, so other
// code has to allow for null.
EpgView::EpgView(const UIRect& frame, ContentView* panel)
    : View(frame),
      m_epgTableView(nullptr),
      m_noEPGs(nullptr),
      m_noEPGsText(nullptr),
      m_liveContentView(panel) {
    initSubviews();
}

// The table holds pointers back to this view as its data source and delegate. They are cleared
// first, so that a table which still exists after this body cannot call into a half-destroyed
// object.
EpgView::~EpgView() {
    m_epgTableView->setDataSource(nullptr);
    m_epgTableView->setTableDelegate(nullptr);
}

void EpgView::initSubviews() {
    m_epgTableView = new BaseTableView(bounds(), TableView::Plain);
    m_epgTableView->setAutoresizingMask(kFlexibleSize);
    m_epgTableView->setDataSource(this);
    m_epgTableView->setTableDelegate(this);
    setExtraCellLineHidden(m_epgTableView);
    addSubview(m_epgTableView);
}

void EpgView::setEpgModel(const EpgModelPtr& model) {
    m_epgModel = model;
    if (model && !model->epgItemsDic.empty()) {
        m_epgTableView->setHidden(false);
        if (m_noEPGs != nullptr) m_noEPGs->setHidden(true);
    } else {
        addNoProgramView();
    }
    // Runs on both branches: a table that has just been hidden drops the previous channel's rows
    // too.
    m_epgTableView->reloadData();
}

// Builds the placeholder on the first call; later calls only renew its text and swap the
// visibility of the two views.
void EpgView::addNoProgramView() {
    if (m_noEPGs == nullptr) {
        float width = frame().width();
        float height = frame().height();
        m_noEPGs = new View(bounds());
        m_noEPGs->setBackgroundColor(ContentView::rowBackdrop());
        // The icon is half as high as the view is wide, and is centred. In a view of 200 by 400 it
        // is 100 high at y 150, so the text below starts at 255.
        ZPLabel* icon = new ZPLabel(UIRect(0, (height - width / 2) / 2, width, width / 2));
        icon->setFont(Font::named("icomoon", width / 2));
        icon->setText(kNoProgrammeGlyph);
        icon->setTextColor(UIColor::white());
        icon->setTextAlignment(TextAlignment::Center);
        m_noEPGs->addSubview(icon);
        ZPLabel* text = new ZPLabel(UIRect(0, icon->frame().maxY() + 5, width,
                                           CommonUIParams::shareInstance().FirstSizeFontHeight()));
        text->setFont(Font::boldSystemFont(isPad() ? 16 : 15));
        text->setTextColor(UIColor::rgb255(209, 209, 210));
        text->setTextAlignment(TextAlignment::Center);
        m_noEPGs->addSubview(text);
        m_noEPGsText = text;
        addSubview(m_noEPGs);
    }
    m_noEPGsText->setText(noProgrammeText());
    m_noEPGs->setHidden(false);
    m_epgTableView->setHidden(true);
}

// The reload comes before the range check, so the index is tested against the current guide's
// counts. An index outside them leaves the table reloaded with no row selected here.
void EpgView::refreshWithCurrentIndexAnimation(const std::optional<EpgIndexPath>& index, int position) {
    if (!index) return;
    m_epgTableView->reloadData();
    IndexPath path(index->row, index->section);
    if (path.section < 0 || path.section >= m_epgTableView->numberOfSections() || path.row < 0 ||
        path.row >= m_epgTableView->numberOfRowsInSection(path.section))
        return;
    m_epgTableView->selectRowAtIndexPath(path, false, (TableView::ScrollPosition)position);
    if (position != TableView::ScrollPositionNone) showFirstRowWhole(path);
}

// Example with 44-high rows under one 25-high header: the stops are 0, 44, 88, 132 and so on. At
// offset 100, `above` is 88 and `below` is 132. In a table 300 high the result is 88, unless the
// kept row ends lower than 388, in which case it is 132.
void EpgView::showFirstRowWhole(const IndexPath& keep) {
    TableView* table = m_epgTableView;
    float y = table->contentOffset().y;
    // Offsets at which the day header floats right above a row: a
    // section's top (its header, then its first row) and each row's top
    // less the header.
    float above = 0, below = -1;
    // Stops grow from row to row, so the first one past y is the nearest. The value -1 can mean
    // "none found" because the first stop is at 0.
    for (int section = 0; section < table->numberOfSections(); ++section) {
        int rows = table->numberOfRowsInSection(section);
        for (int row = 0; row < rows; ++row) {
            float stop = table->rectForRowAtIndexPath(IndexPath(row, section)).minY() - kHeaderHeight;
            if (stop <= y) above = std::max(above, stop);
            else if (below < 0) below = stop;
        }
    }
    if (above == y) return;
    // Up to the row the header half covered, unless that pushes the kept
    // row out at the bottom; then down past it.
    float offset = above;
    UIRect kept = table->rectForRowAtIndexPath(keep);
    if (kept.maxY() > above + table->frame().height() && below >= 0) offset = below;
    table->setContentOffset(table->clampedOffset(UIPoint(table->contentOffset().x, offset)));
}

// Goes from section number to day through the day list, then from day to items through the model's
// map. The result points into the model's own storage, so use it at once and don't keep it across
// a change of guide.
const std::vector<LiveEpgItemModel>* EpgView::itemsOfSection(int section) const {
    const CommonDatas& data = CommonDatas::shareInstance();
    const std::vector<EpgDay>& days = data.currentSelectedLiveEpgDaysArray();
    const EpgModelPtr& model = data.currentSelectEpgModel();
    if (!model || section < 0 || section >= (int)days.size()) return nullptr;
    auto it = model->epgItemsDic.find(days[section].day);
    return it == model->epgItemsDic.end() ? nullptr : &it->second;
}

int EpgView::numberOfSectionsInTableView(TableView*) {
    return m_epgModel ? (int)m_epgModel->epgItemsDic.size() : 0;
}

int EpgView::numberOfRowsInSection(TableView*, int section) {
    const std::vector<LiveEpgItemModel>* items = itemsOfSection(section);
    return items == nullptr ? 0 : (int)items->size();
}

TableViewCell* EpgView::cellForRowAtIndexPath(TableView* table, const IndexPath& path) {
    EpgCell* cell = dynamic_cast<EpgCell*>(table->dequeueReusableCell(EpgCell::kReuseIdentifier));
    if (cell == nullptr) {
        cell = new EpgCell(EpgCell::kReuseIdentifier);
        cell->setCellHeight(44);
        // Set once, when the cell is made, and kept through reuse. The weak reference lets the
        // toaster be called after the panel is gone, when it does nothing.
        WeakView panel(m_liveContentView);
        cell->setToaster([panel](bool success, const std::string& text) {
            ContentView* p = panel.as<ContentView>();
            if (p != nullptr) p->showToast(success, text);
        });
    }
    // Every time: a reused cell may be from before a resize.
    cell->setCellWidth(frame().width());
    const std::vector<LiveEpgItemModel>* items = itemsOfSection(path.section);
    if (items != nullptr && path.row >= 0 && path.row < (int)items->size())
        cell->setEpgModel(CommonDatas::shareInstance().currentSelectEpgModel(), &(*items)[path.row]);
    return cell;
}

float EpgView::heightForHeaderInSection(TableView*, int) {
    return kHeaderHeight;
}

View* EpgView::viewForHeaderInSection(TableView* table, int section) {
    const std::vector<EpgDay>& days = CommonDatas::shareInstance().currentSelectedLiveEpgDaysArray();
    return ContentView::sectionHeaderView(
        table->frame().width(), UIColor::rgb255(96, 96, 96),
        section >= 0 && section < (int)days.size() ? days[section].label : std::string());
}

// The row is deselected at once, so a tap leaves no lasting selection. The booking status is read
// from the cell, and any status other than bookable or booked ignores the tap.
void EpgView::didSelectRowAtIndexPath(TableView* table, const IndexPath& path) {
    table->deselectRowAtIndexPath(path, false);
    EpgCell* cell = dynamic_cast<EpgCell*>(table->cellForRowAtIndexPath(path));
    if (cell == nullptr) return;
    switch (cell->epgStatus()) {
    case EpgBooking::STATUS_BOOKABLE:
        cell->bookAction();
        break;
    case EpgBooking::STATUS_BOOKED:
        cell->unBookAction();
        break;
    default:
        break;
    }
}
