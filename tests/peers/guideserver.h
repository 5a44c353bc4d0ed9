// The operator's programme-guide file server, sharing no code with the
// client. It serves
//
//   GET /<yyyy>/<MM>/<yyyyMMdd>.txt
//
// for the server date and the two days before and after it (other dates
// get 404). A file is the base64 envelope of {"state": 1, "data": {channel
// id: {day: items}}} covering its own day and the days after it
// (daysPerFile); items are "SSSLLLname" (start minute and length in
// three uppercase hex digits) joined by "|", covering each day from 00:00
// to 24:00. The variants below damage the answer on command:
//
//   ok           the file as above
//   missing      404 for every file
//   malformed    a body that is not base64 text
//   badenvelope  base64 of an envelope whose mode byte is 9
//   badstate     "state" 0 with "error.message"
//   baditems     good files in which the first channel's days also hold an
//                empty item, a 3-character item and a 5-character item
//   drop         the connection closes without an answer
//   trickle      the ok file, its body sent one byte every trickleMs (500
//                by default); a switch to another variant sends the rest
//                of a file under way at once
//
// Threads: configure before start() or from any thread while it runs (a
// lock guards the script); stop() from the owner's thread.
#ifndef TAVIK_SIM_GUIDESERVER_H
#define TAVIK_SIM_GUIDESERVER_H

#include <json/value.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "simenvelope.h"
#include "simhttpserver.h"

class GuideServer {
public:
    enum Variant {
        GUIDE_OK,
        GUIDE_MISSING,
        GUIDE_MALFORMED,
        GUIDE_BAD_ENVELOPE,
        GUIDE_BAD_STATE,
        GUIDE_BAD_ITEMS,
        GUIDE_DROP,
        GUIDE_TRICKLE,
    };
    // Files are served for the server date and this many days around it.
    static const int kServedDays = 2;

    explicit GuideServer(const SimEnvelope::Keys& keys);
    ~GuideServer();

    // Listens on `address` (127.0.0.0/8) and `port` (0: any free port).
    bool start(const std::string& address, int port);
    void stop();
    int port() const { return m_http.port(); }
    // "http://<address>:<port>": the logon's "data.config.epgServer".
    std::string baseUrl() const;

    static bool variantFromName(const std::string& name, Variant* out);
    static std::string variantNames();
    void setVariant(Variant variant);
    // The envelope mode of the files (0..3; default 1).
    void setReplyMode(int mode);
    void setDaysPerFile(int days);
    // The pause between two bytes of a trickled file, in milliseconds.
    void setTrickleMs(int ms);
    void setChannelIds(const std::vector<std::string>& ids);
    // Where the server time comes from ("yyyy-MM-dd HH:mm:ss"; the logon's
    // answer uses the same source). Default: the local clock. Read
    // at each request.
    void setServerTimeSource(std::function<std::string()> source);

    int requestCount() const;
    // The path of the last request, served or not ("" before any).
    std::string lastPath() const;

    // "/yyyy/MM/yyyyMMdd.txt" for a "yyyy-MM-dd" day.
    static std::string filePath(const std::string& day);
    // The day `offset` days after a "yyyy-MM-dd" day; empty when the text
    // is not a date.
    static std::string addDays(const std::string& day, int offset);
    // The items text of one channel's day (channel `index` in the list).
    static std::string itemsForDay(const std::string& channelId, int index, const std::string& day);

private:
    SimHttpResponse answer(const SimHttpRequest& req);
    // The "yyyy-MM-dd" day a file path names; empty for any other path.
    static std::string dayOfPath(const std::string& path);
    std::string serverDay() const;
    // The reply object of the file for `day`, as the current variant
    // shapes it (ok and baditems only); m_lock is held.
    Json::Value guideLocked(const std::string& day) const;

    SimEnvelope m_envelope;
    SimHttpServer m_http;
    mutable std::mutex m_lock;
    Variant m_variant;
    int m_replyMode;
    int m_daysPerFile;
    int m_trickleMs;
    std::vector<std::string> m_channelIds;
    std::function<std::string()> m_serverTime;
    int m_requests;
    std::string m_lastPath;
};

#endif
