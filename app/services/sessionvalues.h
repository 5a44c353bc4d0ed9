// The plain values of a session: the app's version texts, what the logon
// returned (servers, streaming credentials, the feedback address, the
// update flag, the channels by genre), the channel playing, the reminder
// that opened the app and the Wi-Fi reminder setting.
//
// Held by value by CommonDatas, which guards the writers. Main thread only.
#ifndef TAVIK_SESSIONVALUES_H
#define TAVIK_SESSIONVALUES_H

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

// Genre -> its channel records, in reply order.
typedef std::map<std::string, std::vector<Json::Value>> ChannelsByGenre;

struct SessionValues {
    std::string version;
    std::string buildUpdateVersion;
    std::string epgServer;
    std::string liveServer;
    std::string stunServer;
    std::string logoServer;
    std::string uga7m;
    std::string ynitest;
    std::string email;
    bool isAppUpdate = false;
    std::vector<std::string> categoryMenus;
    ChannelsByGenre allLivesWithCategory;
    std::vector<Json::Value> allLivesArray;
    Json::Value currentOnLivePro;
    Json::Value localNotificationUserInfo;
    bool isWifiNotiOn = true;
};

#endif
