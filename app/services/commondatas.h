// CommonDatas: the app's session state in one singleton. It holds the
// logon's results (server addresses, streaming credentials, channels grouped
// by genre, the server clock), the guide, which channel is playing and a
// few flags, and answers what is on air. Its parts, held by value: the
// plain values (sessionvalues.h), the guide (sessionguide.h) and the
// server clock (sessionclock.h).
//
// Main thread only, without a lock: parsers on worker threads build their
// results (channel tables, guide models) as local objects and publish them
// with the setters in one task on the main thread. A setter called on
// another thread while the main loop runs is refused and logged.
//
// Texts are empty when the logon gave nothing. The streaming user id and
// key (uga7m, ynitest) are never logged.
#ifndef TAVIK_COMMONDATAS_H
#define TAVIK_COMMONDATAS_H

#include <json/value.h>
#include <stdint.h>
#include <time.h>

#include <optional>
#include <string>
#include <vector>

#include "liveepgmodel.h"
#include "sessionclock.h"
#include "sessionguide.h"
#include "sessionvalues.h"

// Where an item stands in the guide screen's table.
struct EpgIndexPath {
    int row;
    int section;
};

// Posted (object: the session) whenever the guide's models or its state
// change: a guide was published, or a download failed.
extern const char* const kEpgDataChangedNotification;

class CommonDatas {
public:
    static CommonDatas& shareInstance();

    // The server clock now: the logon's server time plus the time since
    // the logon, counted on the boot clock (suspend included). False
    // before the logon stored a readable server time. When the boot clock
    // cannot be read, no time is counted since the logon.
    bool getServerTime(time_t* out) const;
    // At the logon reply: stores the server time text, the boot clock now
    // and timeDiffOnServerToLocal.
    void storeServerTime(const std::string& serverTimeText);
    // timeDiffOnServerToLocal = server clock - local clock, when the server
    // clock is known (on each return to the foreground). False otherwise.
    bool refreshTimeDiffOnServerToLocal();

    // The programme on air now in the selected guide: the item just before
    // the first one that starts after the server clock's minute of the
    // day (the last item when none does); nothing before the first item's
    // start, without a guide for today, or before the logon.
    std::optional<LiveEpgItemModel> getCurrentLivingEpgItem() const;
    // That item's row, and the section of today in
    // currentSelectedLiveEpgDaysArray (0 when today is not listed).
    std::optional<EpgIndexPath> getCurrentLivingEpgIndexPath() const;
    // The same lookup for any channel, by id: the programme's name.
    std::optional<std::string> getCurrentLivingEpgNameByChannelId(const std::string& channelId) const;

    // Properties.
    const std::string& version() const { return m_values.version; }
    void setVersion(const std::string& v);
    const std::string& buildUpdateVersion() const { return m_values.buildUpdateVersion; }
    void setBuildUpdateVersion(const std::string& v);
    const std::string& epgServer() const { return m_values.epgServer; }
    void setEpgServer(const std::string& v);
    const std::string& liveServer() const { return m_values.liveServer; }
    void setLiveServer(const std::string& v);
    const std::string& stunServer() const { return m_values.stunServer; }
    void setStunServer(const std::string& v);
    const std::string& logoServer() const { return m_values.logoServer; }
    void setLogoServer(const std::string& v);
    const std::string& uga7m() const { return m_values.uga7m; }
    void setUga7m(const std::string& v);
    const std::string& ynitest() const { return m_values.ynitest; }
    void setYnitest(const std::string& v);
    const std::string& email() const { return m_values.email; }
    void setEmail(const std::string& v);
    bool isAppUpdate() const { return m_values.isAppUpdate; }
    void setIsAppUpdate(bool v);

    const std::vector<std::string>& categoryMenus() const { return m_values.categoryMenus; }
    void setCategoryMenus(std::vector<std::string> v);
    const ChannelsByGenre& allLivesWithCategory() const { return m_values.allLivesWithCategory; }
    void setAllLivesWithCategory(ChannelsByGenre v);
    const std::vector<Json::Value>& allLivesArray() const { return m_values.allLivesArray; }
    void setAllLivesArray(std::vector<Json::Value> v);
    // The channel record now playing; null when none.
    const Json::Value& currentOnLivePro() const { return m_values.currentOnLivePro; }
    void setCurrentOnLivePro(const Json::Value& v);

    void setAllEpgs(Json::Value v);
    const EpgModelMap& allEpgModels() const { return m_guide.allEpgModels; }
    void setAllEpgModels(EpgModelMap v);
    // Puts a new guide in place and hands the one it replaces back through
    // the same arguments (to be freed elsewhere: it can be large).
    void swapEpgs(Json::Value& allEpgs, EpgModelMap& allEpgModels);
    EpgState epgState() const { return m_guide.state; }
    void setEpgState(EpgState v);
    const EpgModelPtr& currentSelectEpgModel() const { return m_guide.selectedModel; }
    void setCurrentSelectEpgModel(EpgModelPtr v);
    const std::vector<EpgDay>& currentSelectedLiveEpgDaysArray() const { return m_guide.selectedDays; }
    void setCurrentSelectedLiveEpgDaysArray(std::vector<EpgDay> v);

    const std::string& serverTimeString() const { return m_clock.serverTimeString(); }
    float timeDiffOnServerToLocal() const { return m_clock.offsetToLocal(); }
    void setTimeDiffOnServerToLocal(float v);
    const Json::Value& localNotificationUserInfo() const { return m_values.localNotificationUserInfo; }
    void setLocalNotificationUserInfo(const Json::Value& v);
    bool isWifiNotiOn() const { return m_values.isWifiNotiOn; }
    void setIsWifiNotiOn(bool v);

    // Tests: back to the state at launch.
    void reset();

private:
    CommonDatas();

    SessionValues m_values;
    SessionGuide m_guide;
    SessionClock m_clock;
};

#endif
