// One channel's guide: for each day ("yyyy-MM-dd") its programmes in file
// order (ascending start). Built whole by the guide parser on a worker
// thread and then shared read-only (std::shared_ptr<const LiveEpgModel>),
// so readers on the main thread never see one half-built.
#ifndef TAVIK_LIVEEPGMODEL_H
#define TAVIK_LIVEEPGMODEL_H

#include <json/value.h>

#include <map>
#include <string>
#include <vector>

#include "liveepgitemmodel.h"

class LiveEpgModel {
public:
    std::string channelId;
    std::map<std::string, std::vector<LiveEpgItemModel>> epgItemsDic;

    // Builds the guide of `id` from {day: items joined by "|"}. Returns the
    // number of malformed items (and day values that are not texts) that
    // were skipped; the others are kept in file order.
    int initWithAttributesAndChannelId(const Json::Value& days, const std::string& id);
};

#endif
