// Asks the in-process engine's control API how fast stream data comes in
// (GET "/ctrl/stat": {"speedin" : bytes a second, "speedout" : ...,
// "cachebyte" : ...}). The player uses it to tell a stream that came back
// from one that only replays what the engine had buffered before.
//
// One question at a time: a new one cancels the one before, whose answer
// is never reported. An answer that is not such an object, a status other
// than 200 or no connection reports -1.
//
// Main thread only; the answer comes on the main loop.
#ifndef TAVIK_ENGINESTATREADER_H
#define TAVIK_ENGINESTATREADER_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>

#include "zpurlconnection.h"

class EngineStatReader : public ZPURLConnectionDelegate {
public:
    // Bytes of stream data a second the engine took in, -1 when unknown.
    typedef std::function<void(int64_t speedIn)> Answer;

    // The answer's size and time limits (the engine answers at once).
    static const size_t kMaxBodyBytes = 4096;
    static constexpr double kTimeoutSeconds = 5;

    EngineStatReader() = default;
    ~EngineStatReader() override;
    EngineStatReader(const EngineStatReader&) = delete;
    EngineStatReader& operator=(const EngineStatReader&) = delete;

    void ask(Answer answer);
    void cancel();
    bool isAsking() const { return m_asking; }

    // The speedin figure of a reply body; -1 when it has none.
    static int64_t speedInOf(const std::string& body);

    void connectionDidReceiveResponse(ZPURLConnection* connection, int statusCode) override;
    void connectionDidReceiveData(ZPURLConnection* connection, const std::string& data) override;
    void connectionDidFinishLoading(ZPURLConnection* connection) override;
    void connectionDidFailWithError(ZPURLConnection* connection, const std::string& error) override;

private:
    void finish(int64_t speedIn);

    std::unique_ptr<ZPURLConnection> m_connection;
    Answer m_answer;
    std::string m_body;
    int m_status = 0;
    bool m_asking = false;
};

#endif
