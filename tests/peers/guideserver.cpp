/*
 * Builds each answer when its request arrives: no file is stored, and the date in the path decides
 * the content. answer() compares that date with the day read from the time source, then lets the
 * current variant choose between a 404, a damaged body, a dropped connection and a sealed JSON
 * guide. The guide follows from channel position, day number and a fixed cycle of lengths, so
 * equal inputs give equal items. One mutex guards the settings and the request record, which the
 * setters and the HTTP threads share.
 */
#include "guideserver.h"

#include <json/writer.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "simtext.h"

namespace {

// The order must match GuideServer::Variant, because variantFromName() casts the index found here
// to the enum: "drop" is index 6, which is GUIDE_DROP.
const char* const kVariantNames[] = {"ok",       "missing",  "malformed", "badenvelope",
                                     "badstate", "baditems", "drop",      "trickle"};
const int kVariantCount = (int)(sizeof(kVariantNames) / sizeof(kVariantNames[0]));

// Programme lengths in minutes, cycled per channel and day.
const int kLengths[] = {30, 45, 60, 90, 120};
const int kLengthCount = (int)(sizeof(kLengths) / sizeof(kLengths[0]));

// "yyyy-MM-dd" -> days since 1970-01-01; false when it is not a date.
bool dayNumber(const std::string& day, long* out) {
    int y, m, d;
    char tail;
    // The %c catches a trailing character: "2024-1-10x" has ten characters too, but gives 4
    // conversions instead of 3 and is refused.
    if (day.size() != 10 || sscanf(day.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    // timegm() rolls an impossible date over instead of failing: 2023-02-30 becomes 2 March, and
    // the comparison of 2 with 30 below refuses it.
    time_t at = timegm(&t);
    struct tm back;
    gmtime_r(&at, &back);
    if (back.tm_mday != d) return false;  // 31 April and the like
    *out = (long)(at / 86400);
    return true;
}

std::string dayText(long number) {
    // Noon of the day, the hour dayNumber() uses as well: number 1 gives 129600, which is
    // 1970-01-02 12:00 UTC.
    time_t at = (time_t)number * 86400 + 43200;
    struct tm t;
    gmtime_r(&at, &t);
    char text[16];
    strftime(text, sizeof(text), "%Y-%m-%d", &t);
    return text;
}

std::string writeJson(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

}  // namespace

GuideServer::GuideServer(const SimEnvelope::Keys& keys)
    : m_envelope(keys),
      m_variant(GUIDE_OK),
      m_replyMode(1),
      m_daysPerFile(3),
      m_trickleMs(500),
      m_serverTime(simLocalTimeNow),
      m_requests(0) {
    // The position counts as well as the id: it shifts the programme lengths in itemsForDay(), and
    // GUIDE_BAD_ITEMS damages position 0.
    m_channelIds = {"news1", "sport1", "news2"};
}

// The handler set in start() captures `this` and locks m_lock. m_http is declared before m_lock
// and so is destroyed after it, which is why the server has to be stopped here first.
GuideServer::~GuideServer() {
    stop();
}

bool GuideServer::start(const std::string& address, int port) {
    // Every path is a candidate file; answer() reads the date from it.
    m_http.setFallback([this](const SimHttpRequest& req) { return answer(req); });
    return m_http.start(address, port);
}

void GuideServer::stop() {
    m_http.stop();
}

std::string GuideServer::baseUrl() const {
    return "http://" + m_http.address() + ":" + std::to_string(m_http.port());
}

bool GuideServer::variantFromName(const std::string& name, Variant* out) {
    int index = 0;
    if (!simNameIndex(kVariantNames, kVariantCount, name, &index)) return false;
    *out = (Variant)index;
    return true;
}

std::string GuideServer::variantNames() {
    return simJoinNames(kVariantNames, kVariantCount);
}

void GuideServer::setVariant(Variant variant) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_variant = variant;
}

void GuideServer::setReplyMode(int mode) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replyMode = mode;
}

void GuideServer::setDaysPerFile(int days) {
    std::lock_guard<std::mutex> guard(m_lock);
    // With 0 days the inner loop of guideLocked() would not run and the channels would get empty
    // objects.
    m_daysPerFile = days < 1 ? 1 : days;
}

void GuideServer::setTrickleMs(int ms) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_trickleMs = ms < 1 ? 1 : ms;
}

void GuideServer::setChannelIds(const std::vector<std::string>& ids) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_channelIds = ids;
}

void GuideServer::setServerTimeSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Calling an empty std::function throws, so an empty source falls back to the local clock.
    m_serverTime = source ? std::move(source) : std::function<std::string()>(simLocalTimeNow);
}

int GuideServer::requestCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

std::string GuideServer::lastPath() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastPath;
}

std::string GuideServer::serverDay() const {
    // The source is copied under the lock but called without it, so a source that calls back into
    // this object does not deadlock.
    std::function<std::string()> source;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        source = m_serverTime;
    }
    // "2024-05-06 12:30:00" gives "2024-05-06". Text that does not start with a date gives an
    // empty day, and answer() then replies 404.
    std::string day = source().substr(0, 10);
    long n;
    return dayNumber(day, &n) ? day : std::string();
}

std::string GuideServer::filePath(const std::string& day) {
    // day = "yyyy-MM-dd": /yyyy/MM/yyyyMMdd.txt
    if (day.size() != 10) return std::string();
    std::string y = day.substr(0, 4), m = day.substr(5, 2), d = day.substr(8, 2);
    return "/" + y + "/" + m + "/" + y + m + d + ".txt";
}

std::string GuideServer::addDays(const std::string& day, int offset) {
    long n;
    // Counting in day numbers handles month ends and leap years: "2024-02-28" plus 2 is
    // "2024-03-01".
    if (!dayNumber(day, &n)) return std::string();
    return dayText(n + offset);
}

std::string GuideServer::itemsForDay(const std::string& channelId, int index, const std::string& day) {
    long n = 0;
    dayNumber(day, &n);
    std::string items;
    int start = 0;
    for (int k = 0; start < 1440; ++k) {
        // The starting point in the cycle moves one step per channel and per day, so neighbouring
        // channels differ on the same day.
        int length = kLengths[(index + k + (int)(n % kLengthCount)) % kLengthCount];
        // Cuts the last programme at midnight. When the cycle begins with 30, four rounds of 345
        // minutes reach 1380, the next 30 reaches 1410, and the following 45 is cut to 30.
        if (start + length > 1440) length = 1440 - start;
        char item[96];
        // Start 90 and length 60 on channel news1 give "05A03Cnews1 show 01:30".
        snprintf(item, sizeof(item), "%03X%03X%s show %02d:%02d", start, length, channelId.c_str(), start / 60,
                 start % 60);
        if (!items.empty()) items += "|";
        items += item;
        start += length;
    }
    return items;
}

// Reads the settings without locking: answer() already holds m_lock, and locking a std::mutex
// twice on one thread is undefined.
Json::Value GuideServer::guideLocked(const std::string& day) const {
    Json::Value reply(Json::objectValue);
    reply["state"] = 1;
    Json::Value& data = reply["data"];
    data = Json::Value(Json::objectValue);
    for (size_t i = 0; i < m_channelIds.size(); ++i) {
        Json::Value days(Json::objectValue);
        for (int d = 0; d < m_daysPerFile; ++d) {
            std::string covered = addDays(day, d);
            std::string items = itemsForDay(m_channelIds[i], (int)i, covered);
            // Damaged items among good ones: each must be skipped alone.
            if (m_variant == GUIDE_BAD_ITEMS && i == 0) items = "|05A|" + items + "|0003C";
            days[covered] = items;
        }
        data[m_channelIds[i]] = days;
    }
    return reply;
}

std::string GuideServer::dayOfPath(const std::string& path) {
    // "/yyyy/MM/yyyyMMdd.txt", the folders repeating the file's own date.
    if (path.size() != 21 || path.compare(17, 4, ".txt") != 0) return std::string();
    std::string day = path.substr(9, 4) + "-" + path.substr(13, 2) + "-" + path.substr(15, 2);
    long n;
    // Rebuilding the path and comparing it refuses folders that disagree with the file name, such
    // as "/2024/04/20240506.txt", and wrong separators at the offsets skipped above.
    if (!dayNumber(day, &n) || filePath(day) != path) return std::string();
    return day;
}

SimHttpResponse GuideServer::answer(const SimHttpRequest& req) {
    // Must come before the guard below, since serverDay() takes m_lock itself.
    std::string today = serverDay();
    std::string day = req.method == "GET" ? dayOfPath(req.path) : std::string();
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_requests;
    m_lastPath = req.path;
    SimHttpResponse resp;
    resp.contentType = "text/plain";
    long asked = 0, current = 0;
    // An empty day on either side fails dayNumber(). With today at 2024-05-06, the dates from
    // 2024-05-04 to 2024-05-08 are served.
    bool served = dayNumber(day, &asked) && dayNumber(today, &current) && labs(asked - current) <= kServedDays;
    // Comes before the switch, so a date out of range gets its 404 even under GUIDE_DROP or
    // GUIDE_TRICKLE.
    if (!served || m_variant == GUIDE_MISSING) {
        resp.status = 404;
        resp.body = "not found";
        return resp;
    }
    switch (m_variant) {
    case GUIDE_MALFORMED:
        resp.body = "this is not base64 text\n";
        return resp;
    case GUIDE_BAD_ENVELOPE:
        // Bypasses seal(): the text decodes as base64, but its first byte is outside the modes
        // 0..3.
        resp.body = SimEnvelope::base64(std::string(1, '\x09') + "{\"state\":1}");
        return resp;
    case GUIDE_DROP:
        resp.dropConnection = true;
        return resp;
    case GUIDE_BAD_STATE: {
        Json::Value reply(Json::objectValue);
        reply["state"] = 0;
        reply["error"]["message"] = "guide not ready";
        resp.body = m_envelope.seal(writeJson(reply), m_replyMode);
        return resp;
    }
    case GUIDE_TRICKLE:
        resp.body = m_envelope.seal(writeJson(guideLocked(day)), m_replyMode);
        resp.trickleMs = m_trickleMs;
        // Takes m_lock itself, so it has to be called after answer() has returned and released the
        // guard.
        resp.trickling = [this] {
            std::lock_guard<std::mutex> guard(m_lock);
            return m_variant == GUIDE_TRICKLE;
        };
        return resp;
    // GUIDE_OK and GUIDE_BAD_ITEMS end here; guideLocked() makes the difference between them.
    default:
        resp.body = m_envelope.seal(writeJson(guideLocked(day)), m_replyMode);
        return resp;
    }
}
