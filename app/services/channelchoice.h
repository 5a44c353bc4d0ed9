// Which channel plays: the start channel chosen when the channel list is
// first built, the choice stored as the last one watched, and where a
// choice stands in the list.
//
// A choice is {"category": genre, "live": channel record}; the last one
// watched is stored in the user defaults under "Local_LATESTLIVEPRO".
//
// Picking the start channel, first match wins:
//   1. the channel of the reminder the app was launched from, if that
//      reminder's genre still lists it;
//   2. the last one watched, if some channel with its id is still listed
//      (the listed record is used, with its current genre);
//   3. the first listed channel.
// An empty list gives no channel.
//
// The pure functions may run anywhere; the others on the main thread.
#ifndef TAVIK_CHANNELCHOICE_H
#define TAVIK_CHANNELCHOICE_H

#include <json/value.h>

#include <string>
#include <vector>

#include "commondatas.h"

class UserDefaults;

class ChannelChoice {
public:
    static const char* const kStoredChoiceKey;  // "Local_LATESTLIVEPRO"

    // {"category": record's "genre", "live": record}.
    static Json::Value choiceOf(const Json::Value& record);
    // The record of `genre` whose "channelId" is `channelId`; null when none.
    static const Json::Value* findInGenre(const ChannelsByGenre& byGenre, const std::string& genre,
                                          const std::string& channelId);
    // The start choice from the stored one and a launching reminder's user
    // information (either may be null); null when no channel is listed.
    static Json::Value startChoice(const Json::Value& stored, const Json::Value& reminderInfo,
                                   const std::vector<std::string>& categoryMenus,
                                   const ChannelsByGenre& byGenre,
                                   const std::vector<Json::Value>& allLives);
    // The row of `choice`: its category's section and the first channel of
    // that genre with its id. False when either is not listed.
    static bool locate(const Json::Value& choice, const std::vector<std::string>& categoryMenus,
                       const ChannelsByGenre& byGenre, int* section, int* row);

    // The start choice of the session: reads the stored choice and
    // consumes CommonDatas' localNotificationUserInfo (cleared, used or
    // not).
    static Json::Value chooseStartChannel(UserDefaults& defaults);
    // Stores the channel now playing as the last one watched and writes
    // the defaults; nothing when none plays.
    static void recordCurrentLive(UserDefaults& defaults);
};

#endif
