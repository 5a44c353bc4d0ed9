#include "commondatas.h"

#include "dateutil.h"
#include "runloop.h"
#include "systemlog.h"

#define SETTER(Name, Type, member)                  \
    void CommonDatas::Name(Type v) {                \
        if (!onMainThread(__func__)) return;        \
        member = std::move(v);                      \
    }

const char* const kEpgDataChangedNotification = "EpgDataChanged";

CommonDatas::CommonDatas()
    : m_isAppUpdate(false),
      m_epgState(EPG_NONE),
      m_timeDiff(-1),
      m_timeDiffOnServerToLocal(0),
      m_isWifiNotiOn(true) {}

CommonDatas& CommonDatas::shareInstance() {
    // Created once, safely from any thread; never destroyed.
    static CommonDatas* datas = new CommonDatas();
    return *datas;
}

bool CommonDatas::onMainThread(const char* func) const {
    RunLoop& loop = RunLoop::main();
    if (!loop.isBound() || loop.isLoopThread()) return true;
    APPLOG("%s called off the main thread; ignored (publish results on the main thread)", func);
    return false;
}

void CommonDatas::reset() {
    *this = CommonDatas();
}

SETTER(setVersion, const std::string&, m_version)
SETTER(setBuildUpdateVersion, const std::string&, m_buildUpdateVersion)
SETTER(setEpgServer, const std::string&, m_epgServer)
SETTER(setLiveServer, const std::string&, m_liveServer)
SETTER(setStunServer, const std::string&, m_stunServer)
SETTER(setLogoServer, const std::string&, m_logoServer)
SETTER(setUga7m, const std::string&, m_uga7m)
SETTER(setYnitest, const std::string&, m_ynitest)
SETTER(setEmail, const std::string&, m_email)
SETTER(setIsAppUpdate, bool, m_isAppUpdate)
SETTER(setCategoryMenus, std::vector<std::string>, m_categoryMenus)
SETTER(setAllLivesWithCategory, ChannelsByGenre, m_allLivesWithCategory)
SETTER(setAllLivesArray, std::vector<Json::Value>, m_allLivesArray)
SETTER(setCurrentOnLivePro, const Json::Value&, m_currentOnLivePro)
SETTER(setAllEpgs, Json::Value, m_allEpgs)
SETTER(setAllEpgModels, EpgModelMap, m_allEpgModels)
SETTER(setEpgState, EpgState, m_epgState)
SETTER(setCurrentSelectEpgModel, EpgModelPtr, m_currentSelectEpgModel)
SETTER(setCurrentSelectedLiveEpgDaysArray, std::vector<EpgDay>, m_currentSelectedLiveEpgDaysArray)
SETTER(setServerTimeString, const std::string&, m_serverTimeString)
SETTER(setTimeDiff, int64_t, m_timeDiff)
SETTER(setTimeDiffOnServerToLocal, float, m_timeDiffOnServerToLocal)
SETTER(setLocalNotificationUserInfo, const Json::Value&, m_localNotificationUserInfo)
SETTER(setIsWifiNotiOn, bool, m_isWifiNotiOn)

void CommonDatas::swapEpgs(Json::Value& allEpgs, EpgModelMap& allEpgModels) {
    if (!onMainThread(__func__)) return;
    m_allEpgs.swap(allEpgs);
    m_allEpgModels.swap(allEpgModels);
}

bool CommonDatas::getServerTime(time_t* out) const {
    if (m_serverTimeString.empty()) return false;
    int64_t now = DateUtil::upTimeCount();
    int64_t elapsed = (now >= 0 && m_timeDiff >= 0 && now > m_timeDiff) ? now - m_timeDiff : 0;
    return DateUtil::serverStrToServerTimeAndString(elapsed, m_serverTimeString, out);
}

void CommonDatas::storeServerTime(const std::string& serverTimeText) {
    if (!onMainThread(__func__)) return;
    m_timeDiff = DateUtil::upTimeCount();
    m_serverTimeString = serverTimeText;
    time_t server;
    if (DateUtil::dateFromStrAndDateStr("yyyy-MM-dd HH:mm:ss", serverTimeText, &server))
        m_timeDiffOnServerToLocal = (float)((double)server - (double)DateUtil::now());
}

bool CommonDatas::refreshTimeDiffOnServerToLocal() {
    if (!onMainThread(__func__)) return false;
    time_t server;
    if (!getServerTime(&server)) return false;
    m_timeDiffOnServerToLocal = (float)((double)server - (double)DateUtil::now());
    return true;
}

const LiveEpgItemModel* CommonDatas::onAirItem(const LiveEpgModel* model, time_t serverNow, size_t* index) {
    if (model == nullptr) return nullptr;
    auto day = model->epgItemsDic.find(DateUtil::stringFromDateAndDate("yyyy-MM-dd", serverNow));
    if (day == model->epgItemsDic.end() || day->second.empty()) return nullptr;
    const std::vector<LiveEpgItemModel>& items = day->second;
    int minute = DateUtil::getHour(serverNow) * 60 + DateUtil::getMinute(serverNow);
    if (minute < items[0].minCount) return nullptr;
    size_t found = items.size() - 1;  // no item starts after now: the last
    for (size_t i = 1; i < items.size(); ++i) {
        if (items[i].minCount > minute) {
            found = i - 1;
            break;
        }
    }
    if (minute == items[0].minCount) found = 0;
    *index = found;
    return &items[found];
}

std::optional<LiveEpgItemModel> CommonDatas::getCurrentLivingEpgItem() const {
    time_t now;
    size_t index;
    if (!getServerTime(&now)) return std::nullopt;
    const LiveEpgItemModel* item = onAirItem(m_currentSelectEpgModel.get(), now, &index);
    if (item == nullptr) return std::nullopt;
    return *item;
}

std::optional<EpgIndexPath> CommonDatas::getCurrentLivingEpgIndexPath() const {
    time_t now;
    size_t index;
    if (!getServerTime(&now)) return std::nullopt;
    if (onAirItem(m_currentSelectEpgModel.get(), now, &index) == nullptr) return std::nullopt;
    std::string today = DateUtil::stringFromDateAndDate("yyyy-MM-dd", now);
    int section = 0;
    for (size_t i = 0; i < m_currentSelectedLiveEpgDaysArray.size(); ++i) {
        if (m_currentSelectedLiveEpgDaysArray[i].day == today) {
            section = (int)i;
            break;
        }
    }
    return EpgIndexPath{(int)index, section};
}

std::optional<std::string> CommonDatas::getCurrentLivingEpgNameByChannelId(const std::string& channelId) const {
    time_t now;
    size_t index;
    if (!getServerTime(&now)) return std::nullopt;
    auto model = m_allEpgModels.find(channelId);
    if (model == m_allEpgModels.end()) return std::nullopt;
    const LiveEpgItemModel* item = onAirItem(model->second.get(), now, &index);
    if (item == nullptr) return std::nullopt;
    return item->epgName;
}
