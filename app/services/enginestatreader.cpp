/*
 * Asks the engine's HTTP status page for its "speedin" figure, one question at a time. ask()
 * starts a connection, the callbacks gather status and body, and finish() passes on the figure, or
 * -1 for any failure.
 */
#include "enginestatreader.h"

#include <json/value.h>
#include <stdint.h>

#include <algorithm>

#include "jsonutil.h"
#include "livestreammanager.h"

EngineStatReader::~EngineStatReader() {
    cancel();
}

void EngineStatReader::ask(Answer answer) {
    // A question still open is dropped without its Answer being called.
    cancel();
    URLRequest request;
    request.url = LiveStreamManager::engineBaseUrl() + "/ctrl/stat";
    request.timeoutSeconds = kTimeoutSeconds;
    request.deadlineSeconds = kTimeoutSeconds;
    request.maxBodyBytes = kMaxBodyBytes;
    m_answer = std::move(answer);
    m_body.clear();
    m_status = 0;
    m_connection.reset(new ZPURLConnection(request, this));
    // Set before start(), so a callback finds the state ready however early it comes.
    m_asking = true;
    m_connection->start();
}

void EngineStatReader::cancel() {
    // The connection holds a pointer to this reader, so it is stopped before it is released.
    if (m_connection) m_connection->cancel();
    m_connection.reset();
    m_answer = nullptr;
    m_asking = false;
}

int64_t EngineStatReader::speedInOf(const std::string& body) {
    Json::Value reply;
    // The object check must come first: JsonCpp does not allow a lookup by key on an array or a
    // number.
    if (!JSONUtil::JSONObjectWithJSONData(body, &reply) || !reply.isObject()) return -1;
    const Json::Value& speed = reply["speedin"];
    // Values above INT64_MAX are clamped, so they cannot turn negative and look like a failure.
    if (speed.isUInt64()) return (int64_t)std::min<uint64_t>(speed.asUInt64(), INT64_MAX);
    if (speed.isInt64() && speed.asInt64() >= 0) return speed.asInt64();
    return -1;
}

void EngineStatReader::connectionDidReceiveResponse(ZPURLConnection*, int statusCode) {
    m_status = statusCode;
}

void EngineStatReader::connectionDidReceiveData(ZPURLConnection*, const std::string& data) {
    if (m_body.size() + data.size() <= kMaxBodyBytes) m_body += data;
}

void EngineStatReader::connectionDidFinishLoading(ZPURLConnection*) {
    finish(m_status == 200 ? speedInOf(m_body) : -1);
}

void EngineStatReader::connectionDidFailWithError(ZPURLConnection*, const std::string&) {
    finish(-1);
}

void EngineStatReader::finish(int64_t speedIn) {
    // Moved out first, so an Answer runs at most once, and no member is touched after it has been
    // called.
    Answer answer = std::move(m_answer);
    m_answer = nullptr;
    // Kept until the next question: it may still be reporting this one.
    if (m_connection) m_connection->cancel();
    m_asking = false;
    if (answer) answer(speedIn);
}
