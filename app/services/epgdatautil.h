// Selects the guide of the channel now playing: on every channel change the
// channel list calls handleEpgsByChannelId, which sets CommonDatas'
// currentSelectEpgModel (none when the channel has no guide) and its days
// with their headings ("today 03-08", or the weekday label and MM-dd),
// ascending. The selection is not renewed by a guide refresh; it follows
// the next channel change.
//
// Main thread only; no state of its own.
#ifndef TAVIK_EPGDATAUTIL_H
#define TAVIK_EPGDATAUTIL_H

#include <string>
#include <vector>

#include "commondatas.h"

class EPGDataUtil {
public:
    static EPGDataUtil& shareInstance();

    void handleEpgsByChannelId(const std::string& channelId);
    // The days of the selected guide with their headings, ascending; empty
    // without a selected guide or days.
    std::vector<EpgDay> getCurrentLiveEpgDaysArray() const;

private:
    EPGDataUtil() {}
};

#endif
