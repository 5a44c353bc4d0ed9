/*
 * Runs the channel list and turns a choice of channel into playback. A tapped row, the start
 * channel and an accepted reminder all store the channel in CommonDatas, then call handleEpgOfLive
 * and playVlc in that order, as both read the channel from there. The first hands the guide to the
 * guide view; the second updates the panel, records the channel, selects the programme on air,
 * points the guide watch at it and starts the player. A guide that arrives later repeats the guide
 * steps without touching the player. Due reminders enter through routeReminders and become alerts.
 */
#include "liveproview.h"

#include "channelchoice.h"
#include "commondatas.h"
#include "commonuiparams.h"
#include "contentview.h"
#include "epgdatautil.h"
#include "epgview.h"
#include "languagemanager.h"
#include "liveprogramcell.h"
#include "localnotificationmanager.h"
#include "notificationcenter.h"
#include "reminderstore.h"
#include "systemlog.h"
#include "userdefaults.h"
#include "zpalertview.h"

const char* const LiveProView::kAlertIdentify = "bookEPGAlert";

namespace {

std::string textOf(const Json::Value& v, const char* key) {
    if (!v.isObject() || !v[key].isString()) return std::string();
    return v[key].asString();
}

}  // namespace

LiveProView::LiveProView(const UIRect& frame, ContentView* panel) : View(frame), m_liveContentView(panel) {
    m_epgRefreshUtil.setDelegate(this);
    m_liveProTableView = new BaseTableView(bounds(), TableView::Plain);
    m_liveProTableView->setAutoresizingMask(kFlexibleSize);
    m_liveProTableView->setDataSource(this);
    m_liveProTableView->setTableDelegate(this);
    addSubview(m_liveProTableView);
    NotificationCenter::defaultCenter().addObserver(this, kEpgDataChangedNotification, nullptr,
                                                    [this](const Notification&) { epgDataChanged(); });
}

// The observer's closure holds a bare `this`, and the watch and the table hold this view as
// delegate. All of them are detached here, before any member is destroyed, so that no late
// notification or timer tick reaches a dying view.
LiveProView::~LiveProView() {
    NotificationCenter::defaultCenter().removeObserver(this);
    m_epgRefreshUtil.clearTimer();
    m_epgRefreshUtil.setDelegate(nullptr);
    m_liveProTableView->setDataSource(nullptr);
    m_liveProTableView->setTableDelegate(nullptr);
}

void LiveProView::startFirstChannel() {
    Json::Value choice = ChannelChoice::chooseStartChannel(UserDefaults::standard());
    if (choice.isNull()) {
        APPLOG("no channel to start: the channel list is empty");
        // Nothing plays: the guide says there is no programme.
        m_liveContentView->epgView()->setEpgModel(nullptr);
        return;
    }
    startProgramIsSetSelect(choice, true);
}

// Sections follow the order of categoryMenus, and the genre's name is the key into the channel
// map. Null means a section out of range or a genre with no entry in the map. The pointer leads
// into CommonDatas, so use it at once.
const std::vector<Json::Value>* LiveProView::channelsOfSection(int section) const {
    const CommonDatas& data = CommonDatas::shareInstance();
    if (section < 0 || section >= (int)data.categoryMenus().size()) return nullptr;
    auto it = data.allLivesWithCategory().find(data.categoryMenus()[section]);
    return it == data.allLivesWithCategory().end() ? nullptr : &it->second;
}

// The channel is located before anything changes, so a choice that is not listed leaves the
// current channel playing and the selection as it was.
void LiveProView::startProgramIsSetSelect(const Json::Value& choice, bool isSetSelect) {
    const CommonDatas& data = CommonDatas::shareInstance();
    int section = 0;
    int row = 0;
    if (!ChannelChoice::locate(choice, data.categoryMenus(), data.allLivesWithCategory(), &section, &row)) return;
    if (isSetSelect) {
        // Reloaded first, so that the table has the row that is about to be selected.
        m_liveProTableView->reloadData();
        m_liveProTableView->selectRowAtIndexPath(IndexPath(row, section), false, TableView::ScrollPositionMiddle);
    }
    // Used without a null check: this relies on locate having found section and row in the same
    // menus and map that channelsOfSection reads.
    const std::vector<Json::Value>* channels = channelsOfSection(section);
    CommonDatas::shareInstance().setCurrentOnLivePro((*channels)[row]);
    handleEpgOfLive();
    playVlc();
}

// The util is called before the lookup, so the guide view gets whatever guide that call leaves in
// allEpgModels. A channel with no entry there passes null, which brings up the placeholder.
void LiveProView::handleEpgOfLive() {
    CommonDatas& data = CommonDatas::shareInstance();
    std::string id = textOf(data.currentOnLivePro(), "channelId");
    EPGDataUtil::shareInstance().handleEpgsByChannelId(id);
    auto it = data.allEpgModels().find(id);
    m_liveContentView->epgView()->setEpgModel(it == data.allEpgModels().end() ? nullptr : it->second);
}

// Call it after handleEpgOfLive: the refresh below selects a row in the guide that was set there.
// The host's callbacks are optional, so each is tested before use.
void LiveProView::playVlc() {
    const CommonDatas& data = CommonDatas::shareInstance();
    const PanelHost& host = m_liveContentView->host();
    m_liveContentView->onLiveChangeHandle();
    // A recorder supplied by the host replaces the default one, which writes to the standard user
    // defaults.
    if (host.recordCurrentLive) host.recordCurrentLive();
    else ChannelChoice::recordCurrentLive(UserDefaults::standard());
    // Looked up once and given to both the guide view and the watch, so the selected row and the
    // watched programme agree. It is empty when no programme is on air, and the guide view then
    // selects nothing.
    std::optional<EpgIndexPath> index = data.getCurrentLivingEpgIndexPath();
    m_liveContentView->epgView()->refreshWithCurrentIndexAnimation(index, 2);
    m_epgRefreshUtil.handleWhenChangeLive(index);
    if (host.playWithUrl) host.playWithUrl(textOf(data.currentOnLivePro(), "streamId"));
    if (host.setLoadingTxt) host.setLoadingTxt();
}

// Takes the guide steps of playVlc but neither records the channel nor calls the player. Visible
// rows only need a new layout, because LiveProgramCell looks up its programme while laying out;
// other rows get theirs when the table asks for them, since setCellWidth requests a layout as
// well.
void LiveProView::epgDataChanged() {
    const CommonDatas& data = CommonDatas::shareInstance();
    if (!data.currentOnLivePro().isObject()) {
        m_liveContentView->epgView()->setEpgModel(nullptr);  // its text follows the guide's state
        return;
    }
    handleEpgOfLive();
    std::optional<EpgIndexPath> index = data.getCurrentLivingEpgIndexPath();
    m_liveContentView->epgView()->refreshWithCurrentIndexAnimation(index, 2);
    m_epgRefreshUtil.handleWhenChangeLive(index);
    m_liveContentView->onLiveChangeHandle();
    // The rows' programmes, keeping the selection and the scroll.
    for (TableViewCell* cell : m_liveProTableView->visibleCells()) cell->setNeedsLayout();
}

// The whole reminder travels in the alert's userInfo, so the answer can be handled without any
// state in this view. Identity and userInfo are set before the alert is shown.
ZPAlertView* LiveProView::bookedEPGHasStartedActionAndAlertMessage(const Json::Value& userInfo,
                                                                   const std::string& alertBody) {
    std::string id = textOf(userInfo, LocalNotificationManager::kChannelIdKey);
    if (id == textOf(CommonDatas::shareInstance().currentOnLivePro(), "channelId")) return nullptr;
    std::vector<std::string> others;
    others.push_back(localizedLabel("buttonOK"));
    ZPAlertView* alert = new ZPAlertView(textOf(userInfo, LocalNotificationManager::kChannelNameKey), alertBody, this,
                                         localizedLabel("buttonCancel"), others);
    alert->identify = kAlertIdentify;
    alert->userInfo = userInfo;
    alert->show();
    return alert;
}

void LiveProView::alertViewClickedButtonAtIndex(AlertView* alert, int index) {
    ZPAlertView* zp = dynamic_cast<ZPAlertView*>(alert);
    // Index 0 is the cancel button and index 1 the first of the other buttons, here OK. The
    // identity check keeps answers to other alerts from switching the channel.
    if (zp == nullptr || index != 1 || zp->identify != kAlertIdentify) return;
    playReminderChannel(zp->userInfo);
}

// The playing channel is compared again here, although the alert was only offered for another one,
// because the user may have changed channel while it was open. An empty id never counts as a
// match, since textOf also gives empty text when nothing plays.
void LiveProView::playReminderChannel(const Json::Value& userInfo) {
    const CommonDatas& data = CommonDatas::shareInstance();
    std::string id = textOf(userInfo, LocalNotificationManager::kChannelIdKey);
    std::string genre = textOf(userInfo, LocalNotificationManager::kGenreKey);
    // Starting the channel playing again would only cut its picture.
    if (!id.empty() && id == textOf(data.currentOnLivePro(), "channelId")) return;
    // Searched in the current lists, so a channel that has left its genre since the booking is
    // ignored.
    const Json::Value* channel = ChannelChoice::findInGenre(data.allLivesWithCategory(), genre, id);
    if (channel == nullptr) return;
    Json::Value choice(Json::objectValue);
    choice["category"] = genre;
    choice["live"] = *channel;
    startProgramIsSetSelect(choice, true);
}

// The maker may outlive the list it was made for: the weak reference then gives null and no alert
// is made. Without a list the maker itself is empty.
ReminderAlerts::AlertMaker LiveProView::alertMaker(LiveProView* list) {
    if (list == nullptr) return ReminderAlerts::AlertMaker();
    WeakView weak(list);
    return [weak](const Json::Value& userInfo, const std::string& body) -> AlertView* {
        LiveProView* l = weak.as<LiveProView>();
        return l != nullptr ? l->bookedEPGHasStartedActionAndAlertMessage(userInfo, body) : nullptr;
    };
}

void LiveProView::routeReminders(const std::function<LiveProView*()>& currentList) {
    // Made on the first call and never deleted, because the delivery handler below uses it for as
    // long as the process runs.
    static ReminderAlerts* alerts = new ReminderAlerts(ReminderStore::shared());
    // The list is asked for at each delivery instead of being captured, so reminders reach the
    // list that exists at that time, even if the screens were rebuilt.
    ReminderStore::shared().setDeliveryHandler([currentList](const std::vector<LocalNotification>& due) {
        ReminderStore::shared().setApplicationIconBadgeNumber(0);
        alerts->remindersDue(due, alertMaker(currentList ? currentList() : nullptr));
    });
}

int LiveProView::numberOfSectionsInTableView(TableView*) {
    return (int)CommonDatas::shareInstance().categoryMenus().size();
}

int LiveProView::numberOfRowsInSection(TableView*, int section) {
    const std::vector<Json::Value>* channels = channelsOfSection(section);
    return channels == nullptr ? 0 : (int)channels->size();
}

TableViewCell* LiveProView::cellForRowAtIndexPath(TableView* table, const IndexPath& path) {
    LiveProgramCell* cell = dynamic_cast<LiveProgramCell*>(table->dequeueReusableCell(LiveProgramCell::kReuseIdentifier));
    if (cell == nullptr) {
        cell = new LiveProgramCell(LiveProgramCell::kReuseIdentifier);
        cell->setCellHeight(44);
    }
    // Every time: a reused cell may be from before a resize.
    cell->setCellWidth(frame().width());
    const std::vector<Json::Value>* channels = channelsOfSection(path.section);
    if (channels != nullptr && path.row >= 0 && path.row < (int)channels->size()) cell->setData((*channels)[path.row]);
    return cell;
}

float LiveProView::heightForHeaderInSection(TableView*, int) {
    return kHeaderHeight;
}

View* LiveProView::viewForHeaderInSection(TableView* table, int section) {
    const std::vector<std::string>& menus = CommonDatas::shareInstance().categoryMenus();
    return ContentView::sectionHeaderView(
        table->frame().width(), UIColor::rgb255(38, 38, 38),
        section >= 0 && section < (int)menus.size() ? menus[section] : std::string());
}

void LiveProView::didSelectRowAtIndexPath(TableView*, const IndexPath& path) {
    const std::vector<Json::Value>* channels = channelsOfSection(path.section);
    if (channels == nullptr || path.row < 0 || path.row >= (int)channels->size()) return;
    const Json::Value& record = (*channels)[path.row];
    CommonDatas& data = CommonDatas::shareInstance();
    // The whole record is compared, not just the id. A tap on the channel already playing goes to
    // the host's handTap and does not start the stream again.
    if (record == data.currentOnLivePro()) {
        const PanelHost& host = m_liveContentView->host();
        if (host.handTap) host.handTap();
        return;
    }
    data.setCurrentOnLivePro(record);
    handleEpgOfLive();
    playVlc();
}

// The programme on air has moved on while the channel stays the same, so panel and guide are
// refreshed but nothing is recorded or played. With position 0 the guide view also skips its
// scroll correction.
void LiveProView::recentEpgItemIndexInDayAnimation(EpgIndexPath index, bool animated) {
    m_liveContentView->onLiveChangeHandle();
    // The animation flag goes on as the scroll position, as the watch
    // reports it (false: none).
    m_liveContentView->epgView()->refreshWithCurrentIndexAnimation(index, animated ? 1 : 0);
}

void LiveProView::setEpgProgress(float progress) {
    m_liveContentView->setEpgProgressBar(progress);
}
