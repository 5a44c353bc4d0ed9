/*
 * Answers the client's logon over HTTP and lets other threads script, delay, hold and inspect
 * those requests. Each logon POST runs through answer(), which opens and parses the body, records
 * it, waits in waitIfHolding() and then picks the reply. The script, the counters and the hold
 * state are shared between the HTTP handlers and the callers, under m_lock. That mutex is not
 * recursive, so a method holding it must not call another one that locks it.
 */
#include "apiserver.h"

#include <json/reader.h>
#include <json/writer.h>
#include <time.h>

#include <chrono>
#include <memory>

#include "appsettings.h"

const char* const ApiServer::kLogonPath = "/v1_0/logon";

namespace {

// Empty indentation makes the writer put the whole document on one line.
std::string writeJson(const Json::Value& v) {
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    return Json::writeString(b, v);
}

// The reader can throw as well as return false, for instance on too deeply nested input; both come
// out as false here, so bad input never unwinds into the HTTP handler.
bool readJson(const std::string& text, Json::Value* out) {
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    std::string errors;
    try {
        return r->parse(text.data(), text.data() + text.size(), out, &errors);
    } catch (...) {
        return false;
    }
}

}  // namespace

ApiServer::ApiServer(const SimEnvelope::Keys& keys)
    : m_envelope(keys),
      m_logon(appSettings().logonSignValue),
      m_replyMode(1),
      m_toHold(0),
      m_held(0),
      m_releaseGeneration(0),
      m_delayMs(0) {
    m_http.route("POST", kLogonPath, [this](const SimHttpRequest& req) { return answer(kLogonPath, req); });
    // The download page the upgrade notice links to by default.
    m_http.route("GET", "/download", [](const SimHttpRequest&) {
        SimHttpResponse page;
        page.contentType = "text/html";
        page.body = "<html><body>Tavik: the new version</body></html>\n";
        return page;
    });
    m_http.setFallback([this](const SimHttpRequest& req) {
        if (req.method == "GET") return m_logos.answer(req.path);
        SimHttpResponse none;
        none.status = 404;
        return none;
    });
}

// stop() has to run before the members go: the lock and the maps are declared after m_http and so
// are destroyed before it, while its handlers use them.
ApiServer::~ApiServer() {
    stop();
}

bool ApiServer::start(const std::string& address, int port) {
    return m_http.start(address, port);
}

// The hold count is cleared first, so that a request arriving after the release is not parked with
// nobody left to wake it. The inner block gives the lock back because releaseAll() takes it again.
void ApiServer::stop() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_toHold = 0;
    }
    releaseAll();
    m_http.stop();
}

std::string ApiServer::baseUrl() const {
    return "http://" + m_http.address() + ":" + std::to_string(m_http.port());
}

void ApiServer::setReplyMode(int mode) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replyMode = mode;
}

// Only the logon route passes through answer(), so a script set for another path has no effect.
void ApiServer::setReply(const std::string& path, const Json::Value& reply) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replies[path] = reply;
}

void ApiServer::setRawReply(const std::string& path, const std::string& body) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_rawReplies[path] = body;
}

void ApiServer::setDropConnection(const std::string& path, bool drop) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_drops[path] = drop;
}

// Counts, recorded requests, devices, reply mode, delay and holds stay as they are.
void ApiServer::clearScript() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replies.clear();
    m_rawReplies.clear();
    m_drops.clear();
}

void ApiServer::holdNextRequests(int count) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_toHold = count;
}

// Each waiter remembers the generation it started with, so one increment frees those waiting now
// and no later ones. m_toHold is untouched: after holdNextRequests(3) with one request held, this
// frees that one and the next two are still held.
void ApiServer::releaseAll() {
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_releaseGeneration;
    m_released.notify_all();
}

int ApiServer::heldCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_held;
}

int ApiServer::requestCount(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_counts.find(path);
    return it == m_counts.end() ? 0 : it->second;
}

Json::Value ApiServer::lastRequest(const std::string& path) const {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_lastRequests.find(path);
    return it == m_lastRequests.end() ? Json::Value() : it->second;
}

void ApiServer::setReplyDelayMs(int ms) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_delayMs = ms;
}

// Both waits give up the lock, so other requests and the setters carry on meanwhile. A release
// during the delay ends only the delay; the generation is read afresh for the hold, which then
// needs a release of its own.
void ApiServer::waitIfHolding() {
    std::unique_lock<std::mutex> guard(m_lock);
    if (m_delayMs > 0) {
        unsigned generation = m_releaseGeneration;
        m_released.wait_for(guard, std::chrono::milliseconds(m_delayMs),
                            [&] { return m_releaseGeneration != generation; });
    }
    if (m_toHold <= 0) return;
    --m_toHold;
    // Raised under the lock that only the wait gives up, so once heldCount() shows a request,
    // releaseAll() is sure to reach it.
    ++m_held;
    unsigned generation = m_releaseGeneration;
    m_released.wait(guard, [&] { return m_releaseGeneration != generation; });
    --m_held;
}

size_t ApiServer::deviceCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_devices.size();
}

SimHttpResponse ApiServer::answer(const std::string& path, const SimHttpRequest& req) {
    std::string text;
    std::string error;
    bool opened = m_envelope.open(req.body, &text, &error);
    Json::Value request;
    if (!opened || !readJson(text, &request)) request = Json::Value();
    {
        // Recorded before the wait, so a test can inspect a request that is still held. The block
        // must end before waitIfHolding(), which takes the same lock.
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_counts[path];
        m_lastRequests[path] = request;
        const Json::Value* device = request.isObject() ? request.find("deviceId", "deviceId" + 8) : nullptr;
        if (path == kLogonPath && device != nullptr && device->isString())
            m_devices.insert(device->asString());
    }
    waitIfHolding();
    SimHttpResponse resp;
    resp.contentType = "text/plain";
    // The script is read after the wait, so a reply or mode set while a request is held applies to
    // it. Precedence is drop, raw body, scripted object, then the built-in answer; a scripted
    // object is sent even if the request could not be opened.
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_drops[path]) {
        resp.dropConnection = true;
        return resp;
    }
    auto raw = m_rawReplies.find(path);
    if (raw != m_rawReplies.end()) {
        resp.body = raw->second;
        return resp;
    }
    auto scripted = m_replies.find(path);
    std::string reply;
    if (scripted != m_replies.end())
        reply = writeJson(scripted->second);
    else if (!opened)
        reply = writeJson(SimLogon::failure(error));
    else if (request.isNull())
        reply = writeJson(SimLogon::failure("request is not JSON"));
    else
        reply = m_logon.answerText(request);
    resp.body = m_envelope.seal(reply, m_replyMode);
    return resp;
}
