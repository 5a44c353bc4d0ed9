/*
 * Picks the first link of a comma-separated list that answers over HTTP. probe splits and filters
 * the list, then probeNext runs isReachable for one link on the worker queue and gets the result
 * back on the main thread, where it either calls done or moves to the next index. The list and the
 * alive flag are shared pointers captured by the completions, so both outlive the call that made
 * them.
 */
#include "updateurlprobe.h"

#include <curl/curl.h>
#include <strings.h>

#include "systemlog.h"
#include "urlopener.h"
#include "workerqueue.h"
#include "zpurlconnection.h"

namespace {

bool isHttpScheme(const std::string& url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

std::string trimmed(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The body of a probe is not wanted: stop at its first byte.
size_t discardBody(char*, size_t, size_t, void*) {
    // Taking fewer bytes than were offered makes curl abort the transfer with a write error.
    return 0;
}

}  // namespace

UpdateUrlProbe::UpdateUrlProbe() : m_alive(std::make_shared<bool>(true)) {}

// The flag is cleared before the queue goes, so a completion that reaches the main thread later
// finds it false.
UpdateUrlProbe::~UpdateUrlProbe() {
    *m_alive = false;
    m_queue.reset();  // waits for a probe that is running
}

bool UpdateUrlProbe::isReachable(const std::string& url) {
    if (!isHttpScheme(url)) {
        APPLOG("%s is not an http or https link; not probed", url.c_str());
        return false;
    }
    CURL* curl = ZPURLConnection::newHandle(url);
    if (curl == nullptr) return false;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, (long)kTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardBody);
    // The result is not used: discardBody turns even an answered request with a body into an
    // error. The response code tells whether the server answered.
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    APPLOG("%s,statusCode = %ld", url.c_str(), status);
    // Status 0: no answer at all, which is no reason to send a user there.
    return status != 0 && status != 404;
}

void UpdateUrlProbe::probe(const std::string& urls, std::function<void(const std::string& url)> done) {
    auto list = std::make_shared<std::vector<std::string>>();
    size_t start = 0;
    while (start <= urls.size()) {
        size_t comma = urls.find(',', start);
        if (comma == std::string::npos) comma = urls.size();
        std::string url = trimmed(urls.substr(start, comma - start));
        if (isHttpScheme(url) && UrlOpener::isOpenable(url)) list->push_back(url);
        else if (!url.empty()) APPLOG("update link skipped: only http and https links are opened");
        start = comma + 1;
    }
    if (!m_queue) m_queue.reset(new WorkerQueue("update-probe"));
    probeNext(list, 0, std::move(done));
}

// One URL per task, so the queue never holds more than one 5-second probe
// and the next step is decided on the main thread.
void UpdateUrlProbe::probeNext(std::shared_ptr<std::vector<std::string>> urls, size_t index,
                               std::function<void(const std::string&)> done) {
    // With no usable link in the list, done gets its empty string before probe returns.
    if (index >= urls->size()) {
        if (done) done(std::string());
        return;
    }
    std::string url = (*urls)[index];
    std::shared_ptr<bool> alive = m_alive;
    m_queue->dispatchThenMain<bool>([url] { return isReachable(url); },
                                    [this, alive, urls, index, done, url](bool& reachable) {
                                        // Checked before any member is used, since this may be
                                        // gone by now; done is then not called.
                                        if (!*alive) return;
                                        if (reachable) {
                                            if (done) done(url);
                                            return;
                                        }
                                        probeNext(urls, index + 1, done);
                                    });
}
