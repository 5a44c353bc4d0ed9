/*
 * Looks a channel's guide up in CommonDatas and stores it there as the selection, together with
 * its list of days and their headings.
 */
#include "epgdatautil.h"

#include "dateutil.h"

EPGDataUtil& EPGDataUtil::shareInstance() {
    static EPGDataUtil* util = new EPGDataUtil();
    return *util;
}

void EPGDataUtil::handleEpgsByChannelId(const std::string& channelId) {
    CommonDatas& datas = CommonDatas::shareInstance();
    auto found = datas.allEpgModels().find(channelId);
    datas.setCurrentSelectEpgModel(found == datas.allEpgModels().end() ? EpgModelPtr() : found->second);
    // The model must be set first: the day list is built from the selection just stored, so the
    // other order would give the previous channel's days.
    datas.setCurrentSelectedLiveEpgDaysArray(getCurrentLiveEpgDaysArray());
}

std::vector<EpgDay> EPGDataUtil::getCurrentLiveEpgDaysArray() const {
    std::vector<EpgDay> days;
    const EpgModelPtr& model = CommonDatas::shareInstance().currentSelectEpgModel();
    if (!model) return days;
    // The map keeps its days sorted ascending as texts.
    for (const auto& day : model->epgItemsDic) days.push_back(EpgDay{day.first, DateUtil::stringDayDesByLocalDateString(day.first)});
    return days;
}
