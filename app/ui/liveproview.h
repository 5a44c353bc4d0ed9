// The channel list of the side panel: one section per genre, one row per
// channel. It picks the start channel when the panel is built, plays a
// channel when a row is tapped, when the video container reports a swipe
// and when the user accepts a reminder of a booked programme, and after
// each change updates the side panel, the last watched channel, the guide
// and the player. It watches the programme on air (EPGRefreshUtil) and
// passes its moves and progress on to the panel and the guide; a guide
// that arrives later (kEpgDataChangedNotification) is shown at once.
//
// Main thread only.
#ifndef TAVIK_LIVEPROVIEW_H
#define TAVIK_LIVEPROVIEW_H

#include <json/value.h>

#include <functional>
#include <string>

#include "alertview.h"
#include "basetableview.h"
#include "epgrefreshutil.h"
#include "reminderalerts.h"

class ContentView;
class ZPAlertView;

class LiveProView : public View,
                    public TableViewDataSource,
                    public TableViewDelegate,
                    public EPGItemUtilDelegate,
                    public AlertViewDelegate {
public:
    static constexpr float kHeaderHeight = 25;
    static const char* const kAlertIdentify;  // "bookEPGAlert"

    // initWithFrame:andParentView: `panel` (not owned) is the side panel.
    LiveProView(const UIRect& frame, ContentView* panel);
    ~LiveProView() override;

    // The start channel: a launching reminder's, else the last watched,
    // else the first; nothing for an empty list (the panel stays usable).
    void startFirstChannel();
    // Selects (when `isSetSelect`), records and plays the channel of
    // {"category": genre, "live": channel}; nothing when it is not listed.
    void startProgramIsSetSelect(const Json::Value& choice, bool isSetSelect);
    // A reminder came while the screens exist: offers to switch to its
    // channel unless that one is playing. The alert shown, or null.
    ZPAlertView* bookedEPGHasStartedActionAndAlertMessage(const Json::Value& userInfo,
                                                          const std::string& alertBody);
    // The "bookEPGAlert" answer: index 1 (OK) plays the reminder's channel.
    void alertViewClickedButtonAtIndex(AlertView* alert, int index) override;
    // Plays the channel of a reminder the person accepted (the alert's OK,
    // or the action of its desktop notice), found in its genre; nothing
    // when it is not listed or already plays (it is not started again).
    void playReminderChannel(const Json::Value& userInfo);
    // The container is about to switch channel itself (1 next, -1 previous).
    void playWithGestureType(int direction) { (void)direction; }

    void handleEpgOfLive();
    void playVlc();
    // A guide arrived (or a download failed): the guide panel, the top bar
    // and the rows show it at once, the channel keeps playing.
    void epgDataChanged();

    // The maker of reminder alerts over `list` (ReminderAlerts).
    static ReminderAlerts::AlertMaker alertMaker(LiveProView* list);
    // Sends the application's due reminders (ReminderStore::shared()) to one
    // ReminderAlerts over the list `currentList` names now (null before the
    // screens exist).
    static void routeReminders(const std::function<LiveProView*()>& currentList);

    BaseTableView* liveProTableView() const { return m_liveProTableView; }

    // Table data source and delegate.
    int numberOfSectionsInTableView(TableView* table) override;
    int numberOfRowsInSection(TableView* table, int section) override;
    TableViewCell* cellForRowAtIndexPath(TableView* table, const IndexPath& path) override;
    float heightForHeaderInSection(TableView* table, int section) override;
    View* viewForHeaderInSection(TableView* table, int section) override;
    void didSelectRowAtIndexPath(TableView* table, const IndexPath& path) override;

    // The guide watch's reports.
    void recentEpgItemIndexInDayAnimation(EpgIndexPath index, bool animated) override;
    void setEpgProgress(float progress) override;

    const char* className() const override { return "LiveProView"; }

private:
    const std::vector<Json::Value>* channelsOfSection(int section) const;

    BaseTableView* m_liveProTableView;
    EPGRefreshUtil m_epgRefreshUtil;
    ContentView* m_liveContentView;
};

#endif
