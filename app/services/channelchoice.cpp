/*
 * Picks the channel to play at start and finds its place in the menus. A choice is an object with
 * a "category" and the channel's whole record under "live"; recordCurrentLive() stores one, and
 * chooseStartChannel() reads it back along with a pending reminder. startChoice() weighs the two
 * against the current lists, and locate() turns a choice into a section and row.
 */
#include "channelchoice.h"

#include "localnotificationmanager.h"
#include "userdefaults.h"

const char* const ChannelChoice::kStoredChoiceKey = "Local_LATESTLIVEPRO";

namespace {

std::string textOf(const Json::Value& v, const char* key) {
    // Looking up a key in a value such as an array or string is an error in JsonCpp, so anything
    // but an object reads as empty text, like a missing or non-string member.
    if (!v.isObject()) return std::string();
    const Json::Value& t = v[key];
    return t.isString() ? t.asString() : std::string();
}

}  // namespace

Json::Value ChannelChoice::choiceOf(const Json::Value& record) {
    Json::Value choice(Json::objectValue);
    choice["category"] = textOf(record, "genre");
    choice["live"] = record;
    return choice;
}

// The result points into `byGenre`, so it holds only while that list is left unchanged.
const Json::Value* ChannelChoice::findInGenre(const ChannelsByGenre& byGenre, const std::string& genre,
                                              const std::string& channelId) {
    auto it = byGenre.find(genre);
    if (it == byGenre.end()) return nullptr;
    for (const Json::Value& record : it->second) {
        if (record.isObject() && record["channelId"].isString() && record["channelId"].asString() == channelId)
            return &record;
    }
    return nullptr;
}

Json::Value ChannelChoice::startChoice(const Json::Value& stored, const Json::Value& reminderInfo,
                                       const std::vector<std::string>& categoryMenus,
                                       const ChannelsByGenre& byGenre,
                                       const std::vector<Json::Value>& allLives) {
    (void)categoryMenus;
    Json::Value choice = stored.isObject() ? stored : Json::Value();
    // A reminder beats the stored choice only if its channel is listed under the reminder's genre;
    // otherwise the stored choice stands.
    if (reminderInfo.isObject()) {
        const Json::Value* found = findInGenre(byGenre, textOf(reminderInfo, LocalNotificationManager::kGenreKey),
                                               textOf(reminderInfo, LocalNotificationManager::kChannelIdKey));
        if (found != nullptr) {
            choice = Json::Value(Json::objectValue);
            choice["category"] = textOf(reminderInfo, LocalNotificationManager::kGenreKey);
            choice["live"] = *found;
        }
    }
    if (choice.isObject()) {
        const Json::Value& live = choice["live"];
        std::string category = textOf(choice, "category");
        std::string id = textOf(live, "channelId");
        // Kept as it is when the list still has it under its category;
        // else taken again from the list, with the genre the channel has
        // now (a stored choice whose channel changed genre must still
        // play).
        if (!id.empty() && findInGenre(byGenre, category, id) != nullptr) return choice;
        for (const Json::Value& record : allLives) {
            // Records without a channelId also read as empty text, so an empty id must not be
            // compared with them.
            if (!id.empty() && textOf(record, "channelId") == id) return choiceOf(record);
        }
    }
    // With no usable choice, or a channel gone from the list, the first record that is an object
    // is taken; null is left for a list without one.
    for (const Json::Value& record : allLives) {
        if (record.isObject()) return choiceOf(record);
    }
    return Json::Value();
}

// Section is the index in `categoryMenus`, row the index in that genre's list: with menus A, B and
// the channel second under B, it gives 1 and 1. On false both outputs are left untouched.
bool ChannelChoice::locate(const Json::Value& choice, const std::vector<std::string>& categoryMenus,
                           const ChannelsByGenre& byGenre, int* section, int* row) {
    std::string category = textOf(choice, "category");
    std::string id = textOf(choice.isObject() ? choice["live"] : Json::Value(), "channelId");
    for (size_t s = 0; s < categoryMenus.size(); ++s) {
        if (categoryMenus[s] != category) continue;
        auto it = byGenre.find(category);
        if (it == byGenre.end()) return false;
        for (size_t r = 0; r < it->second.size(); ++r) {
            if (textOf(it->second[r], "channelId") == id) {
                *section = (int)s;
                *row = (int)r;
                return true;
            }
        }
        // The first menu of that name decides; later ones are not searched.
        return false;
    }
    return false;
}

Json::Value ChannelChoice::chooseStartChannel(UserDefaults& defaults) {
    CommonDatas& data = CommonDatas::shareInstance();
    Json::Value reminder = data.localNotificationUserInfo();
    // Cleared once copied, so a reminder steers one start and not the next.
    data.setLocalNotificationUserInfo(Json::Value());
    return startChoice(defaults.objectForKey(kStoredChoiceKey), reminder, data.categoryMenus(),
                       data.allLivesWithCategory(), data.allLivesArray());
}

void ChannelChoice::recordCurrentLive(UserDefaults& defaults) {
    const Json::Value& live = CommonDatas::shareInstance().currentOnLivePro();
    // Without a current channel the earlier stored choice is kept.
    if (!live.isObject()) return;
    defaults.setObject(kStoredChoiceKey, choiceOf(live));
    defaults.synchronize();
}
