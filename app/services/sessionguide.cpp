/*
 * Finds the programme on air by the minute of the day, and a day's position among the selected
 * days.
 */
#include "sessionguide.h"

#include "dateutil.h"

const LiveEpgItemModel* SessionGuide::onAirItem(const LiveEpgModel* model, time_t serverNow, size_t* index) {
    if (model == nullptr) return nullptr;
    auto day = model->epgItemsDic.find(DateUtil::stringFromDateAndDate("yyyy-MM-dd", serverNow));
    if (day == model->epgItemsDic.end() || day->second.empty()) return nullptr;
    const std::vector<LiveEpgItemModel>& items = day->second;
    int minute = DateUtil::getHour(serverNow) * 60 + DateUtil::getMinute(serverNow);
    if (minute < items[0].minCount) return nullptr;
    size_t found = items.size() - 1;  // no item starts after now: the last
    // Relies on items ascending by minCount: with starts 600, 630 and 700, minute 640 stops at 700
    // and gives index 1.
    for (size_t i = 1; i < items.size(); ++i) {
        if (items[i].minCount > minute) {
            found = i - 1;
            break;
        }
    }
    // When several items share the first start, the loop settles on the last of them; this picks
    // the first.
    if (minute == items[0].minCount) found = 0;
    *index = found;
    return &items[found];
}

int SessionGuide::sectionOfDay(const std::string& day) const {
    for (size_t i = 0; i < selectedDays.size(); ++i)
        if (selectedDays[i].day == day) return (int)i;
    return 0;
}
