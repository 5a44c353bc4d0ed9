/*
 * Runs one request at a time and turns its reply into a single success or failure call on the main
 * loop. Both public request methods end in startRequest, which replaces the connection and raises
 * the tag. The connection's callbacks then gather the body and pass it to judgeReply on the worker
 * queue, or queue an outcome directly for an error or a changeChannel status. m_requestTag and
 * m_alive are checked just before delivery, so a late result of a replaced request or a destroyed
 * sender is dropped.
 */
#include "httprequestsender.h"

#include <cmath>
#include <cstdlib>

#include "appsettings.h"
#include "datautil.h"
#include "jsontext.h"
#include "jsonutil.h"
#include "languagemanager.h"
#include "runloop.h"
#include "systemlog.h"
#include "workerqueue.h"

std::atomic<int> HttpRequestSender::s_judgedOnMainThread{0};

namespace {

const char kChangeChannel[] = "changeChannel";

std::optional<std::string> connectErrorText() {
    return localizedMessage("connectError");
}

// For an answer that came but is past our limits: the network is fine.
std::optional<std::string> answerUnusableText() {
    return localizedMessage("answerUnusable");
}

// "state" read as an integer the way a loosely typed reader would: numbers
// (truncated), numeric texts and bools; anything else counts as 0.
long long stateOf(const Json::Value& reply) {
    // jsoncpp's find takes the key as a begin and an end pointer, so the 5 must match the length
    // of the word; the lookups below do the same.
    const Json::Value* v = reply.find("state", "state" + 5);
    if (v == nullptr) return 0;
    if (v->isInt64()) return v->asInt64();
    if (v->isUInt64()) return 0;  // too large to be 1
    if (v->isDouble()) {
        double d = v->asDouble();
        // Casting a double beyond the range of long long is undefined, so NaN, infinity and sizes
        // from 9.0e18 (just under 2^63) give 0; 1.9 becomes 1 and counts as success.
        return std::isfinite(d) && std::fabs(d) < 9.0e18 ? (long long)d : 0;
    }
    if (v->isBool()) return v->asBool() ? 1 : 0;
    // A text is read up to its first non-digit, so "1x" counts as 1 and "ok" as 0.
    if (v->isString()) return strtoll(v->asString().c_str(), nullptr, 10);  // saturates, unlike atoll
    return 0;
}

// The value at "error.message" as text; nothing when it is absent or not
// a single value.
std::optional<std::string> errorMessageOf(const Json::Value& reply) {
    const Json::Value* error = reply.find("error", "error" + 5);
    if (error == nullptr || !error->isObject()) return std::nullopt;
    const Json::Value* message = error->find("message", "message" + 7);
    if (message == nullptr || message->isNull() || message->isObject() || message->isArray()) return std::nullopt;
    if (message->isString()) return message->asString();
    std::string text;
    JsonText::write(*message, false, &text);
    return text;
}

}  // namespace

HttpRequestSender::HttpRequestSender()
    : m_requestTag(0),
      m_outcomeSent(false),
      m_timeoutSeconds(kTimeoutSeconds),
      m_maxBodyBytes(ZPURLConnection::kMaxBodyBytes),
      m_deadlineSeconds(URLRequest().deadlineSeconds),
      m_alive(std::make_shared<bool>(true)) {}

HttpRequestSender::~HttpRequestSender() {
    *m_alive = false;
    if (m_urlConnection) m_urlConnection->cancel();
}

std::string HttpRequestSender::getRequestUrl(const std::string& path) {
    return appSettings().apiBase + path;
}

void HttpRequestSender::PostRequestWithUrlStrAndParamsAndUserInfoAndSuccessAndFailed(
    const std::string& path, const Json::Value& params, const Json::Value& userInfo, SuccessBlock success,
    FailedBlock failed) {
    URLRequest request;
    request.url = getRequestUrl(path);
    request.method = "POST";
    if (!DataUtil::GenHttpReqDataWithDic(params, &request.body))
        APPLOG("the request parameters cannot be sent; sending an empty body");
    startRequest(request, userInfo, std::move(success), std::move(failed));
}

void HttpRequestSender::GetRequestWithUrlStrAndUserInfoAndSuccessAndFailed(const std::string& url,
                                                                          const Json::Value& userInfo,
                                                                          SuccessBlock success, FailedBlock failed) {
    URLRequest request;
    request.url = url;
    request.method = "GET";
    startRequest(request, userInfo, std::move(success), std::move(failed));
}

void HttpRequestSender::startRequest(const URLRequest& request, const Json::Value& userInfo, SuccessBlock success,
                                     FailedBlock failed) {
    if (m_urlConnection) m_urlConnection->cancel();
    ++m_requestTag;
    m_outcomeSent = false;
    m_successBlock = std::move(success);
    m_failedBlock = std::move(failed);
    URLRequest timed = request;
    timed.timeoutSeconds = m_timeoutSeconds;
    timed.maxBodyBytes = m_maxBodyBytes;
    timed.deadlineSeconds = m_deadlineSeconds;
    m_responseData.clear();
    m_urlConnection.reset(new ZPURLConnection(timed, this));
    // isChangeChannel looks "action" up in this value, and find works on objects, so anything else
    // is replaced by an empty object.
    m_urlConnection->userInfo = userInfo.isObject() ? userInfo : Json::Value(Json::objectValue);
    m_urlConnection->start();
}

void HttpRequestSender::cancelRequest() {
    m_successBlock = nullptr;
    m_failedBlock = nullptr;
    // An outcome already queued still holds the old tag and is dropped when it runs, even if a new
    // request has stored its blocks by then.
    ++m_requestTag;
    if (m_urlConnection) m_urlConnection->cancel();
}

bool HttpRequestSender::isChangeChannel() const {
    if (!m_urlConnection) return false;
    const Json::Value* action = m_urlConnection->userInfo.find("action", "action" + 6);
    return action != nullptr && action->isString() && action->asString() == kChangeChannel;
}

void HttpRequestSender::postOutcome(const Outcome& outcome) {
    // The flag makes the first outcome count: after a changeChannel status has been queued, a
    // failure reported by the same connection adds nothing.
    if (m_outcomeSent) return;
    m_outcomeSent = true;
    uint64_t tag = m_requestTag;
    std::shared_ptr<bool> alive = m_alive;
    // The task holds its own reference to the alive flag, so it can test it after the sender is
    // gone without touching `this`.
    RunLoop::main().post([this, alive, tag, copy = outcome]() mutable {
        // A later request or a cancel has replaced this one.
        if (!*alive || tag != m_requestTag) return;
        deliver(copy);
    });
}

void HttpRequestSender::deliver(Outcome& outcome) {
    // Copies: a callback may start the next request, which replaces the
    // stored ones while this one runs.
    if (outcome.success) {
        SuccessBlock success = m_successBlock;
        if (success) success(outcome.reply);
    } else {
        FailedBlock failed = m_failedBlock;
        if (failed) failed(outcome.message);
    }
}

void HttpRequestSender::connectionDidReceiveResponse(ZPURLConnection* connection, int statusCode) {
    if (connection != m_urlConnection.get()) return;
    if (!isChangeChannel()) {
        // A response head starts the body afresh, whatever was gathered before it.
        m_responseData.clear();
        return;
    }
    // The control request is judged by its status alone; its body is not
    // needed, so the exchange ends here.
    Outcome outcome;
    outcome.success = statusCode == 200;
    postOutcome(outcome);
    m_urlConnection->cancel();
}

void HttpRequestSender::connectionDidReceiveData(ZPURLConnection* connection, const std::string& data) {
    // A changeChannel request was judged at its status, so its later body bytes and its end are
    // ignored.
    if (connection != m_urlConnection.get() || isChangeChannel()) return;
    m_responseData += data;
}

void HttpRequestSender::connectionDidFinishLoading(ZPURLConnection* connection) {
    if (connection != m_urlConnection.get() || isChangeChannel()) return;
    if (m_outcomeSent) return;
    // Set here because this outcome does not pass through postOutcome; from now on a failure of
    // the same connection is ignored.
    m_outcomeSent = true;
    // Opening and parsing a reply of megabytes takes long: it runs on the
    // background queue, and the outcome comes back to the main loop whole.
    std::shared_ptr<std::string> body = std::make_shared<std::string>();
    // The swap takes the bytes without a copy and leaves m_responseData empty for the next
    // request.
    body->swap(m_responseData);
    // The worker gets its own copy, since a new request may replace the connection, and with it
    // userInfo, while the reply is being judged.
    Json::Value userInfo = m_urlConnection->userInfo;
    uint64_t tag = m_requestTag;
    std::shared_ptr<bool> alive = m_alive;
    WorkerQueue::background().dispatchThenMain<Outcome>(
        [body, userInfo] {
            Outcome outcome = judgeReply(*body, userInfo);
            // The text is freed on the worker; the lambda's pointer could otherwise hold megabytes
            // until the queue drops the task.
            body->clear();
            body->shrink_to_fit();
            return outcome;
        },
        [this, alive, tag](Outcome& outcome) {
            if (!*alive || tag != m_requestTag) return;
            deliver(outcome);
        });
}

void HttpRequestSender::connectionDidFailWithError(ZPURLConnection* connection, const std::string& error) {
    if (connection != m_urlConnection.get()) return;
    APPLOG("request failed: %s", error.c_str());
    Outcome outcome;
    outcome.success = false;
    outcome.message = connection->failedOnAnswer() ? answerUnusableText() : connectErrorText();
    postOutcome(outcome);
}

HttpRequestSender::Outcome HttpRequestSender::judgeReply(const std::string& body,
                                                         const Json::Value& userInfo) {
    if (RunLoop::isMainThread()) s_judgedOnMainThread.fetch_add(1);
    Outcome failed;
    failed.success = false;
    // The stages below share this result: an empty body, bad base64 and an envelope that will not
    // open all read as a connection error.
    failed.message = connectErrorText();
    if (body.empty()) {
        APPLOG("error responseData 数据为空");
        return failed;
    }
    std::string envelope;
    if (!DataUtil::base64DecodeToData(body, &envelope)) {
        APPLOG("error reciveData 解析错误");
        return failed;
    }
    std::string json;
    if (!DataUtil::decodeData(envelope, &json)) {
        APPLOG("http exception:%s", "the reply envelope cannot be opened");
        return failed;
    }
    Json::Value reply;
    std::string parseError;
    bool parsed = JSONUtil::JSONObjectWithJSONData(json, &reply, &parseError);
    if (parsed && reply.isArray()) {
        APPLOG("http exception:%s", "the reply is an array, not an object");
        return failed;
    }
    // Unreadable: state 0, no message; the log says why, since "state=0"
    // alone would blame the server's state.
    if (!parsed && !parseError.empty())
        APPLOG("http exception:the reply is not readable JSON: %s", parseError.c_str());
    // An empty object stands in for unreadable text or a bare scalar, so the code below finds
    // state 0 and no message, and the reply can take the userInfo key.
    if (!reply.isObject()) reply = Json::Value(Json::objectValue);
    reply["userInfo"] = userInfo;
    long long state = stateOf(reply);
    Outcome outcome;
    outcome.success = state == 1;
    if (outcome.success) {
        // Swapped, not copied: `reply` is a local that is done with, and may hold a whole guide.
        outcome.reply.swap(reply);
    } else {
        outcome.message = errorMessageOf(reply);
        APPLOG("error state!=1 错误 state=%lld message=%s", state,
               outcome.message ? outcome.message->c_str() : "(none)");
    }
    return outcome;
}
