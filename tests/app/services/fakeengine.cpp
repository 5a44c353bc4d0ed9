/*
 * Plays the streaming engine for tests: starts and stops are recorded, and a started engine is a
 * local HTTP server giving answers the test chose. One process-wide state behind a single mutex
 * joins the engine calls, the server's handler and the fakeengine functions. The handler reads
 * that state at each request, so a changed status or speed shows in the next answer. The state
 * outlives a test case, so reset() has to separate them.
 */
#include "fakeengine.h"

#include <memory>
#include <mutex>

#include "enginesettings.h"
#include "main.h"
#include "simhttpserver.h"

namespace {

struct State {
    std::mutex lock;
    bool startResult = true;
    int answerStatus = 200;
    long long speedIn = 0;
    std::vector<fakeengine::StartCall> starts;
    int stops = 0;
    std::vector<std::string> requests;
    std::unique_ptr<SimHttpServer> server;
};

State& state() {
    // Never deleted, so the mutex outlasts static destruction at exit.
    static State* s = new State();
    return *s;
}

std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

}  // namespace

bool startLivestreamer(const char* stun, const char* tracker, const char* router, const char* uid,
                       const char* key) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Recorded before the outcome is decided, so refused and repeated starts are in the list too.
    s.starts.push_back({text(stun), text(tracker), text(router), text(uid), text(key)});
    if (!s.startResult) return false;
    if (s.server) return true;  // like the engine: a second start changes nothing
    s.server.reset(new SimHttpServer());
    s.server->setFallback([](const SimHttpRequest& request) {
        State& st = state();
        std::lock_guard<std::mutex> g(st.lock);
        // Path "/a" with query "b=1" is kept as "/a?b=1"; without a query there is no "?".
        st.requests.push_back(request.path + (request.query.empty() ? "" : "?" + request.query));
        SimHttpResponse response;
        response.status = st.answerStatus;
        response.body = "ok";
        // The engine's own figures, as its control API writes them.
        if (request.path == "/ctrl/stat")
            response.body = "{\"speedin\" : " + std::to_string(st.speedIn) +
                            ", \"speedout\" : 0, \"cachebyte\" : 0}";
        return response;
    });
    if (!s.server->start("127.0.0.1", engineSettings().httpPort)) {
        // Dropped so that running() is false and a later start tries again.
        s.server.reset();
        return false;
    }
    return true;
}

void stopLivestreamer() {
    std::unique_ptr<SimHttpServer> server;
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        ++s.stops;
        // Leaves the state without a server, so a second stop only counts.
        server.swap(s.server);
    }
    // Outside the lock: the server's threads take it while answering.
    if (server) server->stop();
}

namespace fakeengine {

void reset() {
    // Comes before the guard because it takes the same non-recursive mutex, and before the
    // clearing because it adds to the stop count.
    stopLivestreamer();
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.startResult = true;
    s.answerStatus = 200;
    s.speedIn = 0;
    s.starts.clear();
    s.stops = 0;
    s.requests.clear();
}

void setSpeedIn(long long bytesPerSecond) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().speedIn = bytesPerSecond;
}

void setStartResult(bool started) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().startResult = started;
}

void setAnswerStatus(int status) {
    std::lock_guard<std::mutex> guard(state().lock);
    state().answerStatus = status;
}

std::vector<StartCall> starts() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().starts;
}

int stops() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().stops;
}

bool running() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().server != nullptr;
}

std::vector<std::string> requests() {
    std::lock_guard<std::mutex> guard(state().lock);
    return state().requests;
}

}  // namespace fakeengine
