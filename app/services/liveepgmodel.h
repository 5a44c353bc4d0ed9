// One channel's guide: for each day ("yyyy-MM-dd") its programmes in file
// order (ascending start). Built whole by the guide parser on a worker
// thread and then shared read-only (std::shared_ptr<const LiveEpgModel>),
// so readers on the main thread never see one half-built.
#ifndef TAVIK_LIVEEPGMODEL_H
#define TAVIK_LIVEEPGMODEL_H

#include <map>
#include <string>
#include <vector>

#include "liveepgitemmodel.h"

class LiveEpgModel {
public:
    std::string channelId;
    std::map<std::string, std::vector<LiveEpgItemModel>> epgItemsDic;
};

#endif
