// The programme guide as the session holds it: the guide file's raw data,
// the models of every channel, where the download stands, the model and
// days of the channel now playing, and what is on air in them.
//
// Held by value by CommonDatas, which guards the writers. Main thread only.
#ifndef TAVIK_SESSIONGUIDE_H
#define TAVIK_SESSIONGUIDE_H

#include <json/value.h>
#include <time.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "liveepgmodel.h"

// Where the guide stands, for the screens: nothing asked yet, the first
// download under way, a guide published, or the last download failed
// with no guide to show.
enum EpgState { EPG_NONE, EPG_LOADING, EPG_READY, EPG_FAILED };

typedef std::shared_ptr<const LiveEpgModel> EpgModelPtr;
typedef std::map<std::string, EpgModelPtr> EpgModelMap;

// A day of the selected guide and its heading ("today 03-08").
struct EpgDay {
    std::string day;
    std::string label;
};

struct SessionGuide {
    // The item on air in `model` at `serverNow`: the one just before the
    // first that starts after that minute of the day (the last item when
    // none does); null before the first item's start or without items
    // that day. Its index in the day goes to `index`.
    static const LiveEpgItemModel* onAirItem(const LiveEpgModel* model, time_t serverNow, size_t* index);
    // The position of `day` ("yyyy-MM-dd") in selectedDays; 0 when absent.
    int sectionOfDay(const std::string& day) const;

    Json::Value allEpgs;
    EpgModelMap allEpgModels;
    EpgState state = EPG_NONE;
    EpgModelPtr selectedModel;
    std::vector<EpgDay> selectedDays;
};

#endif
