/*
 * Splits each day's text at "|" into programme items and counts what it can't read instead of
 * giving up on the whole guide.
 */
#include "liveepgmodel.h"

int LiveEpgModel::initWithAttributesAndChannelId(const Json::Value& days, const std::string& id) {
    channelId = id;
    epgItemsDic.clear();
    if (days.isNull()) return 0;
    if (!days.isObject()) return 1;
    int skipped = 0;
    for (auto it = days.begin(); it != days.end(); ++it) {
        if (!it->isString()) {
            ++skipped;
            continue;
        }
        const std::string text = it->asString();
        std::vector<LiveEpgItemModel>& items = epgItemsDic[it.name()];
        size_t start = 0;
        // `<=` lets an empty piece at the end count: "" gives one skipped item, and a valid item
        // followed by "|" gives one kept and one skipped.
        while (start <= text.size()) {
            size_t bar = text.find('|', start);
            if (bar == std::string::npos) bar = text.size();
            LiveEpgItemModel item;
            if (item.initWithStringAndDayStr(text.substr(start, bar - start), it.name())) items.push_back(std::move(item));
            else ++skipped;
            start = bar + 1;
        }
    }
    return skipped;
}
