// A stand-in for the streaming engine, bound at link time in place of the
// real startLivestreamer/stopLivestreamer: it records each call and, while
// "running", answers the control API's GETs on 127.0.0.1 and the engine's
// http_port setting with a status the test chooses, recording each request
// target; "/ctrl/stat" gets a body with the figures the test chose. No
// second engine process is started.
//
// Any thread (the application calls the entry functions on its engine
// queue; the HTTP server answers on threads of its own).
#ifndef TAVIK_TESTS_FAKEENGINE_H
#define TAVIK_TESTS_FAKEENGINE_H

#include <string>
#include <vector>

namespace fakeengine {

struct StartCall {
    std::string stun, tracker, router, uid, key;
};

// Stops the server and forgets every call; starts succeed, answers are 200.
void reset();
// The start function's result from now on.
void setStartResult(bool started);
// The status of the control API's answers from now on.
void setAnswerStatus(int status);
// The "speedin" figure of "/ctrl/stat" answers from now on (0 at reset).
void setSpeedIn(long long bytesPerSecond);
std::vector<StartCall> starts();
int stops();
bool running();
// "path?query" of each request, in arrival order.
std::vector<std::string> requests();

}  // namespace fakeengine

#endif
