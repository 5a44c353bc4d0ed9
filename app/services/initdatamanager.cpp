/*
 * Logs the device on, publishes the configuration and channel lists from the reply, then fetches
 * the programme guide and goes on fetching it by timer. Large replies are parsed on the worker
 * queue into plain result objects, and the main loop then puts those into CommonDatas, where the
 * screens read them. A logon stays open from logonWithCallBack until finishLogon, which ends it
 * with an upgrade notice, a failure or readiness. Readiness follows the first guide attempt, good
 * or bad, or the guide wait timer if that runs out sooner. The configuration has to be published
 * before the guide is requested, because the guide's address is built from it.
 */
#include "initdatamanager.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "appsettings.h"
#include "bundle.h"
#include "dateutil.h"
#include "deviceinfo.h"
#include "jsonutil.h"
#include "keychain.h"
#include "languagemanager.h"
#include "liveepgmodel.h"
#include "notificationcenter.h"
#include "runloop.h"
#include "svudidtools.h"
#include "systemlog.h"
#include "urlopener.h"
#include "workerqueue.h"
#include "zpdeviceutil.h"

const char* const InitDataManager::kLogonPath = "/v1_0/logon";

// The reply's configuration as the background parse reads it; published
// whole on the main thread.
struct InitDataManager::LogonConfig {
    std::string epgServer;
    std::string liveServer;
    std::string logoServer;
    std::string stunServer;
    std::string email;
    // Kept as the server's text; readLogonConfig has checked that it can be read before it is
    // published.
    std::string serverTime;
    std::string userName;      // streaming user id: memory only, never logged
    std::string userPassword;  // streaming key: memory only, never logged
    // Genre names in the order in which the reply first mentions them.
    std::vector<std::string> categoryMenus;
    // Has one group for each name in categoryMenus, with the channels in the order received.
    ChannelsByGenre allLivesWithCategory;
    // The same records laid end to end, genre by genre in categoryMenus order, so not always in
    // the order of the reply.
    std::vector<Json::Value> allLivesArray;
};

namespace {

// The member `key` of an object, or null (also when `v` is no object).
const Json::Value* member(const Json::Value* v, const char* key) {
    // Accepting null lets lookups be nested: a miss at one level passes through the outer calls as
    // null.
    if (v == nullptr || !v->isObject()) return nullptr;
    return v->find(key, key + strlen(key));
}

// The text at a key path below `root`; empty when absent or not a text.
std::string textAt(const Json::Value& root, std::initializer_list<const char*> path) {
    const Json::Value* v = &root;
    // After a miss v stays null for the remaining keys, so the path needs no check at each step.
    for (const char* key : path) v = member(v, key);
    return v != nullptr && v->isString() ? v->asString() : std::string();
}

// A channel record with the fields the screens read (texts, or integers
// taken as their digits) made texts of a sane length; a field of another
// type is dropped, as if the server had not sent it. Other members are
// kept as they came.
Json::Value channelRecord(const Json::Value& record) {
    static const char* const kTextFields[] = {"genre", "channelId", "streamId", "name", "logo"};
    // The loop reads from `record` and changes only this copy, so `v` stays valid while members of
    // `out` are replaced or removed.
    Json::Value out = record;
    for (const char* key : kTextFields) {
        const Json::Value* v = member(&record, key);
        if (v == nullptr) continue;
        std::string text;
        if (JSONUtil::readServerText(*v, &text))
            out[key] = text;
        else
            out.removeMember(key);
    }
    return out;
}

std::optional<std::string> connectErrorText() {
    return localizedMessage("connectError");
}

}  // namespace

InitDataManager::InitDataManager(Keychain* keychain)
    : m_keychain(keychain),
      m_logonRunning(false),
      m_firstGuidePending(false),
      m_noEpgTimerCount(0),
      m_lastRefreshDelay(0),
      m_alive(std::make_shared<bool>(true)) {}

InitDataManager::~InitDataManager() {
    *m_alive = false;
}

WorkerQueue& InitDataManager::worker() {
    return WorkerQueue::background();
}

// ---------------------------------------------------------------- logon

std::string InitDataManager::md5(const std::string& text) {
    return DeviceInfo::md5Hex(text, true);
}

std::string InitDataManager::timezoneText(long offset) {
    // Takes seconds and gives hours, with minutes as a decimal fraction: 28800 gives "+8", 19800
    // gives "+5.50" and -12600 gives "-3.50". Zero has no sign.
    if (offset == 0) return "0";
    const char* sign = offset < 0 ? "-" : "+";
    // The sign is taken off first, since division and remainder of a negative offset would both be
    // negative and the hours would print a second minus. Seconds beyond a whole minute are
    // dropped.
    long magnitude = offset < 0 ? -offset : offset;
    long hours = magnitude / 3600;
    long minutes = (magnitude % 3600) / 60;
    char text[32];
    if (minutes == 0) snprintf(text, sizeof(text), "%s%ld", sign, hours);
    else snprintf(text, sizeof(text), "%s%.2f", sign, (double)hours + (double)minutes / 60.0);
    return text;
}

Json::Value InitDataManager::logonParams() {
    Keychain& store = m_keychain != nullptr ? *m_keychain : Keychain::standard();
    std::string deviceId = SvUDIDTools::UDID(store);
    std::string ver = CommonDatas::shareInstance().buildUpdateVersion();
    if (ver.empty()) ver = Bundle::buildVersion();
    Json::Value params(Json::objectValue);
    params["deviceId"] = deviceId;
    params["deviceType"] = "ios";
    params["deviceModel"] = ZPDeviceUtil::deviceName();
    params["deviceOsVersion"] = DeviceInfo::osVersion();
    params["ver"] = ver;
    params["timezone"] = timezoneText(DeviceInfo::utcOffsetSeconds(DateUtil::now()));
    // The hash covers the device id directly followed by the setting, with no separator. It must
    // be the same id that is sent as deviceId.
    params["sign"] = md5(deviceId + appSettings().logonSignValue);
    return params;
}

void InitDataManager::logonWithCallBack(CallBack callBack) {
    // The refused caller's callback is neither stored nor called; the running logon keeps its own.
    if (m_logonRunning) {
        APPLOG("a logon is already running; this one is refused");
        return;
    }
    m_logonRunning = true;
    m_callBack = std::move(callBack);
    Json::Value params = logonParams();
    // The device id is logged masked, and the sign is not logged at all.
    APPLOG("logon: device %s, model %s, timezone %s", SvUDIDTools::maskedForLog(params["deviceId"].asString()).c_str(),
           params["deviceModel"].asCString(), params["timezone"].asCString());
    Json::Value userInfo(Json::objectValue);
    userInfo["action"] = "logon";
    // The sender is a member: its callbacks die with the manager.
    m_httpSender.setMaxBodyBytes(appSettingCount(appSettings().logonMaxBytes));
    // The guide requests use this same sender with a body limit of their own, so both limits are
    // set again before each request.
    m_httpSender.setDeadlineSeconds((double)appSettingCount(appSettings().apiDeadlineSeconds));
    m_httpSender.PostRequestWithUrlStrAndParamsAndUserInfoAndSuccessAndFailed(
        kLogonPath, params, userInfo, [this](const Json::Value& reply) { jiexiInitData(reply); },
        [this](const std::optional<std::string>& message) { backLogonError(message); });
}

void InitDataManager::finishLogon(int code, const Json::Value& info) {
    // The guide wait timer and the ready timer can both fire for one logon. The second finds no
    // logon running and does nothing, so the caller gets one answer.
    if (!m_logonRunning) return;
    m_logonRunning = false;
    // The flag is already cleared and the callback copied, so the callback may start a new logon:
    // that replaces m_callBack while this copy is still running.
    CallBack callBack = m_callBack;
    if (callBack) callBack(code, info);
}

void InitDataManager::backLogonError(const std::optional<std::string>& message) {
    // Without a message the callback gets a null JSON value as its info.
    finishLogon(LOGON_FAILED, message ? Json::Value(*message) : Json::Value());
}

// An upgrade counts only with a non-empty text as its url. A null or other non-object value is
// simply no upgrade, because member() returns null for it.
bool InitDataManager::isUpgrade(const Json::Value& upgrade) {
    const Json::Value* url = member(&upgrade, "url");
    return url != nullptr && url->isString() && !url->asString().empty();
}

void InitDataManager::jiexiInitData(const Json::Value& reply) {
    const Json::Value* upgrade = member(member(&reply, "data"), "upgrade");
    Json::Value notice = upgrade != nullptr ? *upgrade : Json::Value();
    bool update = isUpgrade(notice);
    CommonDatas::shareInstance().setIsAppUpdate(update);
    // The url is looked up only when isUpgrade has accepted the notice; on a notice that is, say,
    // a number, the lookup itself would fail.
    APPLOG("升级信息 %s", update ? notice["url"].asCString() : "(none)");
    // An upgrade ends the logon here: the channels of this reply are not parsed and no guide is
    // requested.
    if (update) {
        finishLogon(LOGON_UPDATE, notice);
        return;
    }
    jiexiProgram(reply);
}

bool InitDataManager::checkLogonReply(const Json::Value& reply, std::string* error,
                                      std::vector<Json::Value>* channels) {
    // Runs the same parse as a real logon but into a local config, so nothing is published. On
    // failure `channels` is left as it was; on success its old content is replaced. `error` must
    // not be null.
    LogonConfig config;
    if (!readLogonConfig(reply, &config, error)) return false;
    if (channels != nullptr) channels->swap(config.allLivesArray);
    return true;
}

// Runs on the worker during a logon, so it touches only its arguments and leaves CommonDatas to
// publishLogonConfig. After a false return `out` may be partly filled and must not be published.
bool InitDataManager::readLogonConfig(const Json::Value& reply, LogonConfig* out, std::string* error) {
    out->epgServer = textAt(reply, {"data", "config", "epgServer"});
    out->liveServer = textAt(reply, {"data", "config", "liveServer"});
    out->logoServer = textAt(reply, {"data", "config", "logoServer"});
    out->stunServer = textAt(reply, {"data", "config", "stunServer"});
    out->email = textAt(reply, {"data", "config", "officalEmail"});
    out->serverTime = textAt(reply, {"data", "serverTime"});
    out->userName = textAt(reply, {"data", "userName"});
    out->userPassword = textAt(reply, {"data", "userPassword"});
    // The server clock rests on this time: without it there is no guide
    // date and no booking time, so the logon fails.
    time_t serverTime;
    if (!DateUtil::serverStrToServerTimeAndString(0, out->serverTime, &serverTime)) {
        *error = "data.serverTime is missing or unreadable";
        return false;
    }
    const Json::Value* channels = member(member(&reply, "data"), "channels");
    if (channels == nullptr || channels->isNull()) return true;  // no channels: empty lists
    if (!channels->isArray()) {
        *error = "data.channels is not an array";
        return false;
    }
    // A record that cannot be listed is left out alone: one careless entry
    // must not keep every other channel from playing.
    Json::ArrayIndex index = 0;
    for (const Json::Value& received : *channels) {
        // Counted before the checks, so skipped records are included and the log numbers start at
        // 1.
        ++index;
        if (!received.isObject()) {
            APPLOG("channel record %u of %u skipped: not an object", index, channels->size());
            continue;
        }
        Json::Value record = channelRecord(received);
        const Json::Value* genre = member(&record, "genre");
        // channelRecord has already turned an integer genre into text and removed other types, so
        // what fails here is a record without a usable genre.
        if (genre == nullptr || !genre->isString()) {
            APPLOG("channel record %u of %u skipped: no genre text", index, channels->size());
            continue;
        }
        std::string name = genre->asString();
        auto group = out->allLivesWithCategory.find(name);
        if (group == out->allLivesWithCategory.end()) {
            // The name is added exactly when its group is created, so the menu has no duplicates
            // and matches the map's keys. Genres arriving as A, B, A give the menu A, B.
            out->categoryMenus.push_back(name);
            group = out->allLivesWithCategory.emplace(name, std::vector<Json::Value>()).first;
        }
        group->second.push_back(record);
    }
    for (const std::string& name : out->categoryMenus) {
        // Each name already has a group, so this lookup adds none. Records 1, 2 and 3 with genres
        // A, B, A end up in the order 1, 3, 2.
        const std::vector<Json::Value>& group = out->allLivesWithCategory[name];
        out->allLivesArray.insert(out->allLivesArray.end(), group.begin(), group.end());
    }
    return true;
}

// Main thread only. The lists are moved out of `c`, so the caller must not read them afterwards;
// the count logged at the end is taken from CommonDatas for that reason.
void InitDataManager::publishLogonConfig(LogonConfig& c) {
    CommonDatas& datas = CommonDatas::shareInstance();
    datas.setEpgServer(c.epgServer);
    datas.setLiveServer(c.liveServer);
    datas.setLogoServer(c.logoServer);
    datas.setStunServer(c.stunServer);
    datas.storeServerTime(c.serverTime);
    datas.setUga7m(c.userName);
    datas.setYnitest(c.userPassword);
    datas.setEmail(c.email);
    datas.setCategoryMenus(std::move(c.categoryMenus));
    datas.setAllLivesWithCategory(std::move(c.allLivesWithCategory));
    datas.setAllLivesArray(std::move(c.allLivesArray));
    // Channel records carry no credentials; their count is enough here.
    APPLOG("%zu channels in %zu genres", datas.allLivesArray().size(), datas.categoryMenus().size());
}

void InitDataManager::jiexiProgram(const Json::Value& reply) {
    struct Result {
        LogonConfig config;
        bool ok = false;
        std::string error;
    };
    // The worker reads the reply after this method has returned, so it needs a copy that it owns a
    // share of.
    std::shared_ptr<const Json::Value> source = std::make_shared<Json::Value>(reply);
    // The flag is shared, so it outlives the manager. The destructor sets it to false, and the
    // main-loop step checks it before it touches `this`.
    std::shared_ptr<bool> alive = m_alive;
    worker().dispatchThenMain<std::shared_ptr<Result>>(
        [source] {
            std::shared_ptr<Result> r = std::make_shared<Result>();
            r->ok = readLogonConfig(*source, &r->config, &r->error);
            return r;
        },
        [this, alive](std::shared_ptr<Result>& r) {
            if (!*alive) return;
            if (!r->ok) {
                APPLOG("数据解析error: %s", r->error.c_str());
                // The parse error goes to the log only; the caller gets the general localized
                // connection message.
                backLogonError(connectErrorText());
                return;
            }
            publishLogonConfig(r->config);
            // Needs the server time and guide server that were just published.
            getEPG();
        });
}

// ------------------------------------------------------- update probe

bool InitDataManager::isHttpUrlReachable(const std::string& url) {
    return UpdateUrlProbe::isReachable(url);
}

void InitDataManager::probeUpdateUrls(const std::string& urls, std::function<void(const std::string& url)> done) {
    m_updateProbe.probe(urls, std::move(done));
}

void InitDataManager::openFirstReachableUpdateUrl(const std::string& urls) {
    probeUpdateUrls(urls, [](const std::string& url) {
        // An empty url means that no link answered.
        if (url.empty()) {
            APPLOG("no update link answers");
            return;
        }
        if (!UrlOpener::openURL(url)) APPLOG("the update link could not be opened");
    });
}

// ---------------------------------------------------------------- guide

std::string InitDataManager::getEPgDataUrl() const {
    CommonDatas& datas = CommonDatas::shareInstance();
    time_t now;
    // The day comes from the server's time, not the device's clock. Without it the result is
    // empty, which requestGuide treats as a failed request.
    if (!datas.getServerTime(&now)) return std::string();
    std::string day = DateUtil::stringFromDateAndDate("yyyy-MM-dd", now);
    // Ten characters are needed for the cuts at 0, 5 and 8, which skip the dashes. The fifth of
    // March gives a path with the month folder 03 and a file name of the year followed by 0305.
    if (day.size() != 10) return std::string();
    std::string year = day.substr(0, 4), month = day.substr(5, 2), dd = day.substr(8, 2);
    return datas.epgServer() + "/" + year + "/" + month + "/" + year + month + dd + ".txt";
}

void InitDataManager::getEPG() {
    // Set before the request, because requestGuide can fail at once when there is no address, and
    // firstGuideEnded would then ignore that failure and leave the logon to the wait timer.
    m_firstGuidePending = true;
    size_t waitMs = appSettingCount(appSettings().guideWaitMs);
    // Dividing by 1000.0 keeps fractions of a second: 1500 ms is 1.5 s.
    m_guideWaitTimer.start(waitMs / 1000.0, false, [this] { guideWaitOver(); });
    // Also has to precede the request, or an immediate failure would be overwritten by the loading
    // state.
    epgStateChanged(EPG_LOADING);
    requestGuide();
}

void InitDataManager::guideWaitOver() {
    // If the first guide attempt has ended, the ready timer already has the answer in hand.
    // Otherwise the request goes on, and a guide that comes later is still published.
    if (!m_logonRunning || !m_firstGuidePending) return;
    APPLOG("the guide is slow to come: the channels go on without it");
    finishLogon(LOGON_READY, Json::Value());
}

void InitDataManager::epgStateChanged(EpgState state) {
    CommonDatas& datas = CommonDatas::shareInstance();
    // The state is stored before the notification is posted, so an observer that reads it sees the
    // new one.
    datas.setEpgState(state);
    NotificationCenter::defaultCenter().post(kEpgDataChangedNotification, &datas);
}

// Unlike getEPG, this neither announces loading nor starts the wait timer: the current guide stays
// in place while the new one is fetched.
void InitDataManager::refreshEpg() {
    requestGuide();
}

void InitDataManager::requestGuide() {
    std::string url = getEPgDataUrl();
    if (url.empty()) {
        // Takes the ordinary failure path, so that a retry is scheduled and a waiting logon can
        // still finish.
        onGuideFailed(std::string("no server date for the guide"));
        return;
    }
    Json::Value userInfo(Json::objectValue);
    userInfo["action"] = "getEpg";
    m_httpSender.setMaxBodyBytes(appSettingCount(appSettings().guideMaxBytes));
    m_httpSender.setDeadlineSeconds((double)appSettingCount(appSettings().apiDeadlineSeconds));
    m_httpSender.GetRequestWithUrlStrAndUserInfoAndSuccessAndFailed(
        url, userInfo, [this](Json::Value& reply) { onGuideLoaded(reply); },
        [this](const std::optional<std::string>& message) { onGuideFailed(message); });
}

void InitDataManager::onGuideLoaded(Json::Value& reply) {
    // The next refresh is scheduled as soon as the reply is in and does not depend on what the
    // parse finds.
    createEpgRefreshTimeWithFlg(true);
    jiexiEpg(reply);
}

void InitDataManager::onGuideFailed(const std::optional<std::string>& message) {
    APPLOG("%s", message ? message->c_str() : "(no message)");
    APPLOG("EPG 获取失败");
    createEpgRefreshTimeWithFlg(false);
    // A guide from before stays on screen as it is; without one the screen
    // says the guide could not be loaded.
    CommonDatas& datas = CommonDatas::shareInstance();
    EpgState state = datas.allEpgModels().empty() ? EPG_FAILED : EPG_READY;
    // A failed refresh with an unchanged state posts nothing. After getEPG the state is loading,
    // so the first failure is announced.
    if (state != datas.epgState()) epgStateChanged(state);
    firstGuideEnded();
}

void InitDataManager::firstGuideEnded() {
    // Later refreshes also come through here; only the first attempt after getEPG leads to the
    // ready callback.
    if (!m_firstGuidePending) return;
    m_firstGuidePending = false;
    m_readyTimer.start(kReadyDelaySeconds, false, [this] { finishLogon(LOGON_READY, Json::Value()); });
}

void InitDataManager::jiexiEpg(Json::Value& reply) {
    // Taken over, not copied: a guide can hold millions of values.
    std::shared_ptr<Json::Value> source = std::make_shared<Json::Value>();
    // The caller's reply is left null.
    source->swap(reply);
    std::shared_ptr<bool> alive = m_alive;
    WorkerQueue* queue = &worker();
    queue->dispatchThenMain<std::shared_ptr<GuideParse>>(
        [source] {
            // The result holds its own copy of the data, so the source tree can be emptied right
            // after, while still on the worker.
            std::shared_ptr<GuideParse> parsed = std::make_shared<GuideParse>(subJiexiepg(*source));
            *source = Json::Value();
            return parsed;
        },
        [this, alive, queue](std::shared_ptr<GuideParse>& parsed) {
            if (!*alive) return;
            CommonDatas& datas = CommonDatas::shareInstance();
            // The guide it replaces is freed on the worker, not here.
            datas.swapEpgs(parsed->allEpgs, parsed->allEpgModels);
            std::shared_ptr<GuideParse> old;
            // After the swap `parsed` holds the previous guide. Moving it out of the caller's
            // pointer leaves the queued task as its owner, so the release happens there.
            old.swap(parsed);
            queue->dispatch([old = std::move(old)]() mutable { old.reset(); });
            epgStateChanged(EPG_READY);
            firstGuideEnded();
        });
}

InitDataManager::GuideParse InitDataManager::subJiexiepg(const Json::Value& reply) {
    APPLOG("&&&&&&解析EPG.......................................");
    GuideParse out;
    const Json::Value* data = member(&reply, "data");
    // Without a data member the result is empty with nothing counted as skipped; data that is
    // present but no object, null included, counts as one.
    if (data == nullptr) return out;
    out.allEpgs = *data;
    if (!data->isObject()) {
        APPLOG("解析epg异常: the guide's data is not an object");
        out.skipped = 1;
        return out;
    }
    for (auto it = data->begin(); it != data->end(); ++it) {
        std::shared_ptr<LiveEpgModel> model = std::make_shared<LiveEpgModel>();
        // The member name is the channel id, and the call returns how many items it dropped. The
        // model is kept even when some were.
        out.skipped += model->initWithAttributesAndChannelId(*it, it.name());
        out.allEpgModels[it.name()] = model;
    }
    // Each bad item is dropped alone; the rest of its day and every other
    // channel keep their programmes.
    if (out.skipped > 0) APPLOG("解析epg异常: %d malformed items skipped", out.skipped);
    return out;
}

void InitDataManager::createEpgRefreshTimeWithFlg(bool success) {
    // One refresh is pending at a time. The timer fires once, and the outcome of that request
    // schedules the next.
    m_epgRefreshTimer.invalidate();
    int delay;
    if (success) {
        // Despite its name this holds seconds: three failures in a row wait 120, 240 and 360 s,
        // and after a success the next failure starts at 120 again.
        m_noEpgTimerCount = 0;
        APPLOG("----------获取成功");
        delay = kRefreshAfterSuccessSeconds;
    } else {
        // Grows by 120 s per failure in a row, without a cap (an int
        // overflows only after some 17 million failures in a row, which
        // at this pace takes longer than any process runs).
        m_noEpgTimerCount += kRefreshStepSeconds;
        APPLOG("----------没有获取成功");
        delay = m_noEpgTimerCount;
    }
    APPLOG("-------------重新获取的时间=%d", delay);
    m_lastRefreshDelay = delay;
    m_epgRefreshTimer.start((double)delay, false, [this] { refreshEpg(); });
}
