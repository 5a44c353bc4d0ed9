// The simulated API server of the operator: envelope-speaking HTTP on
// loopback. It opens each request body (base64 envelope, JSON) and answers
// with a JSON reply sealed in the envelope mode it is set to.
//
//   POST /v1_0/logon   the logon answer of SimLogon (request and sign
//                      check, configuration, variants on command); a body
//                      that cannot be opened gets "state" 0 with an
//                      "error.message". The sign is checked against the
//                      application's logon_sign_value setting, shared as
//                      with a real server.
//   GET /logo/<id>.png the channel logos of SimLogos (the logon's
//                      "logoServer" is this server's address).
//
// Tests script it: a whole reply object or a raw body per path, holding
// replies until released, and the decoded requests it received.
//
// Threads: configure before start() or from any thread while it runs (a
// lock guards the script); stop() releases held replies first.
#ifndef TAVIK_APISERVER_H
#define TAVIK_APISERVER_H

#include <json/value.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "simenvelope.h"
#include "simhttpserver.h"
#include "simlogon.h"
#include "simlogos.h"

class ApiServer {
public:
    static const char* const kLogonPath;

    explicit ApiServer(const SimEnvelope::Keys& keys);
    ~ApiServer();

    bool start(const std::string& address, int port);
    void stop();
    // "http://<address>:<port>": the client's API base.
    std::string baseUrl() const;

    // The envelope mode of replies (0..3; default 1).
    void setReplyMode(int mode);
    // Replaces the reply object of `path` (sealed as usual).
    void setReply(const std::string& path, const Json::Value& reply);
    // Sends `body` as it is for `path` (damaged envelopes, plain text).
    void setRawReply(const std::string& path, const std::string& body);
    // Drops the connection of `path` without an answer.
    void setDropConnection(const std::string& path, bool drop);
    // Back to the built-in replies.
    void clearScript();

    // The next `count` requests wait, after they were received and
    // counted, until releaseAll().
    void holdNextRequests(int count);
    void releaseAll();
    int heldCount() const;
    // Each logon request waits this long before its answer (a slow
    // operator); releaseAll() cuts the waits short.
    void setReplyDelayMs(int ms);

    int requestCount(const std::string& path) const;
    // The last request body of `path`, opened and parsed (null if none or
    // unreadable).
    Json::Value lastRequest(const std::string& path) const;

    // The distinct device ids that logged on so far (what the operator
    // counts as devices).
    size_t deviceCount() const;

    // The logon endpoint: its request check, variants and configuration.
    SimLogon& logon() { return m_logon; }
    SimLogos& logos() { return m_logos; }

private:
    SimHttpResponse answer(const std::string& path, const SimHttpRequest& req);
    void waitIfHolding();

    SimEnvelope m_envelope;
    SimLogon m_logon;
    SimLogos m_logos;
    SimHttpServer m_http;
    mutable std::mutex m_lock;
    std::condition_variable m_released;
    int m_replyMode;
    std::map<std::string, Json::Value> m_replies;
    std::map<std::string, std::string> m_rawReplies;
    std::map<std::string, bool> m_drops;
    std::map<std::string, int> m_counts;
    std::map<std::string, Json::Value> m_lastRequests;
    std::set<std::string> m_devices;
    int m_toHold;
    int m_held;
    unsigned m_releaseGeneration;
    int m_delayMs;
};

#endif
