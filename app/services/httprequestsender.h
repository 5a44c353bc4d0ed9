// HttpRequestSender: how the app talks to the operator's servers. It runs
// a single request at a time, either a POST to the API base + path or a GET
// of a full URL, unwraps the reply's base64 envelope, judges it by "state"
// (1 means success) and reports on the main thread.
//
// A new request cancels the one before: that request reports nothing more,
// even an outcome already queued (each request is tagged; outcomes of a
// tag that is no longer current are dropped). Each request reports at most
// one outcome.
//
// Outcomes:
//  - success: the reply object with "userInfo" added (for the action
//    "changeChannel": nothing, on HTTP status 200);
//  - failure with the "connectError" text: no connection, timeout, empty
//    body, body not strict base64, envelope that cannot be opened, JSON
//    whose top level is an array;
//  - failure with the "answerUnusable" text: an answer past our limits
//    (a body longer than the cap, a header line longer than libcurl
//    takes), which is no network fault; the log says which limit;
//  - failure with no text: "changeChannel" answered with any status but
//    200, unparsable JSON, or a bare JSON scalar;
//  - failure with "error.message": "state" other than 1.
// A failed reply is logged by its state and message only: the rest can
// carry credentials.
//
// A reply is opened, parsed and judged on the background queue; its
// outcome comes back to the main thread.
//
// Main thread only. Destroying the sender cancels its request.
#ifndef TAVIK_HTTPREQUESTSENDER_H
#define TAVIK_HTTPREQUESTSENDER_H

#include <json/value.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zpurlconnection.h"

class HttpRequestSender : public ZPURLConnectionDelegate {
public:
    // The reply object, or null for "changeChannel". The block may take
    // the reply over (swap it away): nothing reads it afterwards, and a
    // guide of megabytes is then never copied on the main thread.
    typedef std::function<void(Json::Value& reply)> SuccessBlock;
    // A message text, or nothing.
    typedef std::function<void(const std::optional<std::string>& message)> FailedBlock;

    // The API exchange's idle limit.
    static constexpr double kTimeoutSeconds = 120;

    HttpRequestSender();
    ~HttpRequestSender() override;
    HttpRequestSender(const HttpRequestSender&) = delete;
    HttpRequestSender& operator=(const HttpRequestSender&) = delete;

    // POST of `params` (as the enciphered request body) to the API base
    // followed by `path`. `userInfo` is {"action": <name>}.
    void PostRequestWithUrlStrAndParamsAndUserInfoAndSuccessAndFailed(const std::string& path,
                                                                     const Json::Value& params,
                                                                     const Json::Value& userInfo,
                                                                     SuccessBlock success, FailedBlock failed);
    // GET of an absolute URL.
    void GetRequestWithUrlStrAndUserInfoAndSuccessAndFailed(const std::string& url, const Json::Value& userInfo,
                                                           SuccessBlock success, FailedBlock failed);
    // The API base immediately followed by `path`.
    static std::string getRequestUrl(const std::string& path);
    // Drops both callbacks and cancels the request.
    void cancelRequest();

    // Tests: the idle limit of the next requests.
    void setTimeoutSeconds(double seconds) { m_timeoutSeconds = seconds; }
    // The longest reply body of the next requests (a longer one fails them
    // with the "answerUnusable" text) and their overall deadline.
    void setMaxBodyBytes(size_t bytes) { m_maxBodyBytes = bytes; }
    void setDeadlineSeconds(double seconds) { m_deadlineSeconds = seconds; }
    // Tests: how many replies were opened and parsed on the main thread
    // (none should be: that work runs on the background queue).
    static int judgedOnMainThread() { return s_judgedOnMainThread.load(); }
    // The current connection, or null.
    ZPURLConnection* urlConnection() const { return m_urlConnection.get(); }

    // ZPURLConnectionDelegate
    void connectionDidReceiveResponse(ZPURLConnection* connection, int statusCode) override;
    void connectionDidReceiveData(ZPURLConnection* connection, const std::string& data) override;
    void connectionDidFinishLoading(ZPURLConnection* connection) override;
    void connectionDidFailWithError(ZPURLConnection* connection, const std::string& error) override;

private:
    struct Outcome {
        bool success;
        Json::Value reply;
        std::optional<std::string> message;
    };

    void startRequest(const URLRequest& request, const Json::Value& userInfo, SuccessBlock success,
                      FailedBlock failed);
    bool isChangeChannel() const;
    // Opens and judges a reply body; any thread.
    static Outcome judgeReply(const std::string& body, const Json::Value& userInfo);
    void postOutcome(const Outcome& outcome);
    void deliver(Outcome& outcome);

    std::unique_ptr<ZPURLConnection> m_urlConnection;
    std::string m_responseData;
    SuccessBlock m_successBlock;
    FailedBlock m_failedBlock;
    uint64_t m_requestTag;
    bool m_outcomeSent;
    double m_timeoutSeconds;
    size_t m_maxBodyBytes;
    double m_deadlineSeconds;
    static std::atomic<int> s_judgedOnMainThread;
    // Set to false when the sender goes; queued outcomes check it.
    std::shared_ptr<bool> m_alive;
};

#endif
