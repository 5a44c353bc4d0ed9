// The server's channel and guide records as the application reads them:
// a logon reply read by the logon (channel fields type-checked and cut),
// a guide reply parsed into its models, both published into the session,
// then every reader the screens use: the start channel and its row, the
// programme on air, the guide's days, each row's status and booking
// record, and the stream id the player would send.
//
// Input: two bytes giving the logon reply's length, the logon reply (JSON
// text), then the guide reply (JSON text).
#include <json/value.h>
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "channelchoice.h"
#include "commondatas.h"
#include "epgbooking.h"
#include "epgdatautil.h"
#include "fuzzinput.h"
#include "fuzzquiet.h"
#include "initdatamanager.h"
#include "jsonutil.h"
#include "livestreammanager.h"
#include "localnotificationmanager.h"
#include "reminderstore.h"
#include "runloop.h"
#include "systemlog.h"

namespace {

std::string textOf(const Json::Value& v, const char* key) {
    if (!v.isObject() || !v[key].isString()) return std::string();
    return v[key].asString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzQuiet();
    static bool ready = [] {
        SystemLog::setSink([](const std::string&) {});
        RunLoop::main().bindToCurrentThread();
        return true;
    }();
    (void)ready;
    if (size > 256 * 1024) return 0;
    FuzzInput in{data, size};
    size_t logonLength = in.u16();
    const uint8_t* p = nullptr;
    size_t n = in.take(logonLength, &p);
    std::string logonText(reinterpret_cast<const char*>(p), n);
    n = in.take(in.n, &p);
    std::string guideText(reinterpret_cast<const char*>(p), n);

    Json::Value logon;
    std::vector<Json::Value> channels;
    std::string error;
    if (!JSONUtil::JSONObjectWithJSONData(logonText, &logon) ||
        !InitDataManager::checkLogonReply(logon, &error, &channels))
        return 0;
    CommonDatas& datas = CommonDatas::shareInstance();
    datas.reset();
    ChannelsByGenre byGenre;
    std::vector<std::string> menus;
    for (const Json::Value& record : channels) {
        // Every field the screens show is a text of a sane length now.
        for (const char* key : {"genre", "channelId", "streamId", "name", "logo"}) {
            const Json::Value& v = record[key];
            if (!v.isNull() && (!v.isString() || v.asString().size() > 4 * JSONUtil::kMaxServerTextChars))
                __builtin_trap();
        }
        std::string genre = textOf(record, "genre");
        if (byGenre.count(genre) == 0) menus.push_back(genre);
        byGenre[genre].push_back(record);
    }
    datas.storeServerTime("2015-03-08 10:00:00");
    datas.setCategoryMenus(menus);
    datas.setAllLivesWithCategory(byGenre);
    datas.setAllLivesArray(channels);

    Json::Value guide;
    if (JSONUtil::JSONObjectWithJSONData(guideText, &guide)) {
        InitDataManager::GuideParse parsed = InitDataManager::subJiexiepg(guide);
        datas.setAllEpgs(parsed.allEpgs);
        datas.setAllEpgModels(parsed.allEpgModels);
    }

    // Bookings in memory only: the fuzzer never touches the user's files.
    static ReminderStore store("");
    static LocalNotificationManager bookings(&store);
    Json::Value choice = ChannelChoice::startChoice(Json::Value(), Json::Value(), menus, byGenre, channels);
    int section = 0;
    int row = 0;
    ChannelChoice::locate(choice, menus, byGenre, &section, &row);
    for (const Json::Value& record : channels) {
        datas.setCurrentOnLivePro(record);
        std::string channelId = textOf(record, "channelId");
        LiveStreamManager::isValidStreamId(textOf(record, "streamId"));
        ChannelChoice::choiceOf(record);
        datas.getCurrentLivingEpgNameByChannelId(channelId);
        datas.getCurrentLivingEpgItem();
        datas.getCurrentLivingEpgIndexPath();
        EPGDataUtil::shareInstance().handleEpgsByChannelId(channelId);
        for (const EpgDay& day : EPGDataUtil::shareInstance().getCurrentLiveEpgDaysArray()) (void)day;
        auto model = datas.allEpgModels().find(channelId);
        if (model == datas.allEpgModels().end() || !model->second) continue;
        for (const auto& items : model->second->epgItemsDic) {
            for (const LiveEpgItemModel& item : items.second) {
                if (item.epgName.size() > 4 * JSONUtil::kMaxServerTextChars) __builtin_trap();
                EpgBooking::statusOf(&item, model->second.get(), channelId, bookings);
                EpgBooking::bookingRecord(record, item);
            }
        }
    }
    datas.reset();
    return 0;
}
