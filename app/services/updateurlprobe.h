// Finds the first update link that answers: the upgrade notice's "url"
// text holds links joined by ","; each http or https one is fetched in
// turn on a worker thread of its own, with a 5-second limit, until one
// answers with any status but 404.
//
// Held by value by InitDataManager. Main thread only (isReachable
// excepted). Destroying the probe waits for a fetch that is running and
// drops what is left.
#ifndef TAVIK_UPDATEURLPROBE_H
#define TAVIK_UPDATEURLPROBE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

class WorkerQueue;

class UpdateUrlProbe {
public:
    // The time limit per URL.
    static const int kTimeoutSeconds = 5;

    UpdateUrlProbe();
    ~UpdateUrlProbe();
    UpdateUrlProbe(const UpdateUrlProbe&) = delete;
    UpdateUrlProbe& operator=(const UpdateUrlProbe&) = delete;

    // A GET of `url` (http or https only): false for status 404, for no
    // answer at all and for any other scheme. Blocks its thread.
    static bool isReachable(const std::string& url);
    // Calls `done` on the main thread with the first reachable link of
    // `urls` (empty when none is).
    void probe(const std::string& urls, std::function<void(const std::string& url)> done);

private:
    void probeNext(std::shared_ptr<std::vector<std::string>> urls, size_t index,
                   std::function<void(const std::string&)> done);

    std::unique_ptr<WorkerQueue> m_queue;
    // Set to false when the probe goes; completions check it.
    std::shared_ptr<bool> m_alive;
};

#endif
