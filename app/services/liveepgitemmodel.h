// One programme of the guide: its start (minutes after midnight of its day),
// length in minutes, name, and the day and start time as
// "yyyy-MM-dd HH:mm". Built by the guide parser, read by the on-air
// lookups and the guide screen.
//
// A plain value; copy it freely between threads.
#ifndef TAVIK_LIVEEPGITEMMODEL_H
#define TAVIK_LIVEEPGITEMMODEL_H

#include <string>

class LiveEpgItemModel {
public:
    int minCount = 0;
    int totalEpgLengthMin = 0;
    std::string epgName;
    std::string localDateStr;
};

#endif
