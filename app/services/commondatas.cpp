/*
 * Guards the session's state and combines its clock and guide to answer what is on air. The
 * setters, swapEpgs and the calls that change the clock pass through onMainThread first, and a
 * refused call leaves the state as it was. The on-air lookups run in a fixed order: server time
 * from m_clock, then a guide model, then SessionGuide::onAirItem. They therefore answer nothing
 * until storeServerTime has given the clock a readable time.
 */
#include "commondatas.h"

#include "dateutil.h"
#include "runloop.h"
#include "systemlog.h"

// Defines one guarded setter. A Type taken by value is moved into the member, while for a const
// reference std::move still copies, so the caller's object stays intact. __func__ expands inside
// the setter, so the log names the refused one.
#define SETTER(Name, Type, member)                  \
    void CommonDatas::Name(Type v) {                \
        if (!onMainThread(__func__)) return;        \
        member = std::move(v);                      \
    }

const char* const kEpgDataChangedNotification = "EpgDataChanged";

namespace {

// Until the main loop is bound, a call from any thread passes. Void setters give their caller no
// sign of a refusal except the log line.
bool onMainThread(const char* func) {
    RunLoop& loop = RunLoop::main();
    if (!loop.isBound() || loop.isLoopThread()) return true;
    APPLOG("%s called off the main thread; ignored (publish results on the main thread)", func);
    return false;
}

}  // namespace

CommonDatas::CommonDatas() {}

CommonDatas& CommonDatas::shareInstance() {
    // Created once, safely from any thread; never destroyed.
    static CommonDatas* datas = new CommonDatas();
    return *datas;
}

// Assigns over the same object, so references from shareInstance() stay valid.
void CommonDatas::reset() {
    *this = CommonDatas();
}

SETTER(setVersion, const std::string&, m_values.version)
SETTER(setBuildUpdateVersion, const std::string&, m_values.buildUpdateVersion)
SETTER(setEpgServer, const std::string&, m_values.epgServer)
SETTER(setLiveServer, const std::string&, m_values.liveServer)
SETTER(setStunServer, const std::string&, m_values.stunServer)
SETTER(setLogoServer, const std::string&, m_values.logoServer)
SETTER(setUga7m, const std::string&, m_values.uga7m)
SETTER(setYnitest, const std::string&, m_values.ynitest)
SETTER(setEmail, const std::string&, m_values.email)
SETTER(setIsAppUpdate, bool, m_values.isAppUpdate)
SETTER(setCategoryMenus, std::vector<std::string>, m_values.categoryMenus)
SETTER(setAllLivesWithCategory, ChannelsByGenre, m_values.allLivesWithCategory)
SETTER(setAllLivesArray, std::vector<Json::Value>, m_values.allLivesArray)
SETTER(setCurrentOnLivePro, const Json::Value&, m_values.currentOnLivePro)
SETTER(setAllEpgs, Json::Value, m_guide.allEpgs)
SETTER(setAllEpgModels, EpgModelMap, m_guide.allEpgModels)
SETTER(setEpgState, EpgState, m_guide.state)
SETTER(setCurrentSelectEpgModel, EpgModelPtr, m_guide.selectedModel)
SETTER(setCurrentSelectedLiveEpgDaysArray, std::vector<EpgDay>, m_guide.selectedDays)
SETTER(setLocalNotificationUserInfo, const Json::Value&, m_values.localNotificationUserInfo)
SETTER(setIsWifiNotiOn, bool, m_values.isWifiNotiOn)

void CommonDatas::setTimeDiffOnServerToLocal(float v) {
    if (onMainThread(__func__)) m_clock.setOffsetToLocal(v);
}

// Exchanges both tables in one call, so the raw guide and its models stay a pair. The state and
// the selected model are not touched and have their own setters. After a refusal the arguments
// still hold the new guide.
void CommonDatas::swapEpgs(Json::Value& allEpgs, EpgModelMap& allEpgModels) {
    if (!onMainThread(__func__)) return;
    m_guide.allEpgs.swap(allEpgs);
    m_guide.allEpgModels.swap(allEpgModels);
}

bool CommonDatas::getServerTime(time_t* out) const {
    return m_clock.now(out);
}

void CommonDatas::storeServerTime(const std::string& serverTimeText) {
    if (onMainThread(__func__)) m_clock.store(serverTimeText);
}

bool CommonDatas::refreshTimeDiffOnServerToLocal() {
    // False means either a refused call or an unknown server clock; off the main thread m_clock is
    // not asked.
    return onMainThread(__func__) && m_clock.refreshOffset();
}

std::optional<LiveEpgItemModel> CommonDatas::getCurrentLivingEpgItem() const {
    time_t now;
    size_t index;
    if (!getServerTime(&now)) return std::nullopt;
    const LiveEpgItemModel* item = SessionGuide::onAirItem(m_guide.selectedModel.get(), now, &index);
    if (item == nullptr) return std::nullopt;
    // A copy, so the result outlives a later change of guide.
    return *item;
}

std::optional<EpgIndexPath> CommonDatas::getCurrentLivingEpgIndexPath() const {
    time_t now;
    size_t index;
    if (!getServerTime(&now)) return std::nullopt;
    if (SessionGuide::onAirItem(m_guide.selectedModel.get(), now, &index) == nullptr) return std::nullopt;
    // The same `now` picks both the row and the day, so they agree even when midnight passes
    // during the call.
    std::string today = DateUtil::stringFromDateAndDate("yyyy-MM-dd", now);
    return EpgIndexPath{(int)index, m_guide.sectionOfDay(today)};
}

std::optional<std::string> CommonDatas::getCurrentLivingEpgNameByChannelId(const std::string& channelId) const {
    time_t now;
    size_t index;
    if (!getServerTime(&now)) return std::nullopt;
    // Searches the whole guide, not the selected model. An unknown id and a channel with nothing
    // on air both give no name.
    auto model = m_guide.allEpgModels.find(channelId);
    if (model == m_guide.allEpgModels.end()) return std::nullopt;
    const LiveEpgItemModel* item = SessionGuide::onAirItem(model->second.get(), now, &index);
    if (item == nullptr) return std::nullopt;
    return item->epgName;
}
