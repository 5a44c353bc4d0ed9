#include "zpurlconnection.h"

#include <curl/curl.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <thread>

#include "runloop.h"
#include "systemlog.h"

// The part of a connection that its transfer thread may touch. `owner` is
// used and cleared on the loop thread only; `cancelled` is read by both.
struct ZPURLConnection::Shared {
    RunLoop* loop;
    ZPURLConnection* owner;
    ZPURLConnectionDelegate* delegate;
    std::atomic<bool> cancelled;
    std::atomic<bool> done;
    // Transfer thread only:
    bool responseSent;
    bool tooLong;
    // A blank line ended the last header block (interim answers and
    // redirects start a new block).
    bool headersEnded;
    size_t received;
    size_t maxBody;
    CURL* curl;
    // Set before the failure is queued: the server answered, but past a
    // limit of ours.
    std::atomic<bool> failedOnAnswer;
};

namespace {

typedef std::shared_ptr<ZPURLConnection::Shared> SharedPtr;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Queues a report; it reaches the delegate only if the connection still
// stands and was not cancelled when the loop runs it.
template <class Report>
void deliver(const SharedPtr& shared, Report report) {
    shared->loop->post([shared, report] {
        if (shared->cancelled.load() || shared->owner == nullptr) return;
        report(shared->owner, shared->delegate);
    });
}

void sendResponseOnce(const SharedPtr& shared) {
    if (shared->responseSent) return;
    shared->responseSent = true;
    long status = 0;
    curl_easy_getinfo(shared->curl, CURLINFO_RESPONSE_CODE, &status);
    int code = (int)status;
    deliver(shared, [code](ZPURLConnection* c, ZPURLConnectionDelegate* d) {
        d->connectionDidReceiveResponse(c, code);
    });
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
    SharedPtr& shared = *static_cast<SharedPtr*>(user);
    size_t n = size * count;
    if (shared->cancelled.load()) return 0;
    if (n > shared->maxBody - shared->received) {
        shared->tooLong = true;
        return 0;  // aborts the transfer
    }
    shared->received += n;
    sendResponseOnce(shared);
    std::string chunk(data, n);
    deliver(shared, [chunk](ZPURLConnection* c, ZPURLConnectionDelegate* d) {
        d->connectionDidReceiveData(c, chunk);
    });
    return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
    SharedPtr& shared = *static_cast<SharedPtr*>(user);
    size_t n = size * count;
    if (n >= 5 && memcmp(data, "HTTP/", 5) == 0) shared->headersEnded = false;
    if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n'))
        shared->headersEnded = true;
    return n;
}

// libcurl holds a header line whole before it passes it on, and gives up
// on one longer than CURL_MAX_HTTP_HEADER; the code it fails with then
// says it ran out of room (a newer libcurl: that it is too large).
bool headerLineTooLong(CURLcode rc, const SharedPtr& shared) {
    if (shared->headersEnded) return false;
#if LIBCURL_VERSION_NUM >= 0x080600
    if (rc == CURLE_TOO_LARGE) return true;
#endif
    return rc == CURLE_OUT_OF_MEMORY;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    SharedPtr& shared = *static_cast<SharedPtr*>(user);
    return shared->cancelled.load() ? 1 : 0;
}

void runTransfer(SharedPtr shared, URLRequest request) {
    CURL* curl = ZPURLConnection::newHandle(request.url);
    if (curl == nullptr) {
        deliver(shared, [](ZPURLConnection* c, ZPURLConnectionDelegate* d) {
            d->connectionDidFailWithError(c, "cannot create an HTTP handle");
        });
        shared->done.store(true);
        return;
    }
    shared->curl = curl;
    long timeout = request.timeoutSeconds >= 1 ? (long)request.timeoutSeconds : 1;
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
    double deadline = request.deadlineSeconds > 0.1 ? request.deadlineSeconds : 0.1;
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, (long)(deadline * 1000));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &shared);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &shared);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &shared);
    // curl would otherwise wait for "100 Continue" before larger bodies.
    struct curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)request.body.size());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    }
    CURLcode rc = curl_easy_perform(curl);
    if (rc == CURLE_OK) {
        sendResponseOnce(shared);
        deliver(shared, [](ZPURLConnection* c, ZPURLConnectionDelegate* d) { d->connectionDidFinishLoading(c); });
    } else if (!shared->cancelled.load()) {
        // An answer past our limits is the server's fault, not the
        // network's: the delegate can tell the two apart.
        bool longHeader = !shared->tooLong && headerLineTooLong(rc, shared);
        std::string error;
        if (shared->tooLong)
            error = "the answer is larger than " + std::to_string(shared->maxBody) + " bytes";
        else if (longHeader)
            error = "a header line of the answer is longer than " + std::to_string(CURL_MAX_HTTP_HEADER) +
                    " bytes";
        else
            error = curl_easy_strerror(rc);
        shared->failedOnAnswer.store(shared->tooLong || longHeader);
        deliver(shared, [error](ZPURLConnection* c, ZPURLConnectionDelegate* d) {
            d->connectionDidFailWithError(c, error);
        });
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    shared->curl = nullptr;
    shared->done.store(true);
}

}  // namespace

std::string ZPURLConnection::noProxyHosts() {
    const char* env = getenv("no_proxy");
    if (env == nullptr || *env == '\0') env = getenv("NO_PROXY");
    std::string listed = env != nullptr ? env : "";
    // libcurl honours "*" only as the whole list.
    if (listed == "*") return listed;
    std::string hosts = "localhost,127.0.0.0/8,::1";
    if (!listed.empty()) hosts += "," + listed;
    return hosts;
}

CURL* ZPURLConnection::newHandle(const std::string& url) {
    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return nullptr;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl keeps its own copy of the list.
    std::string noProxy = noProxyHosts();
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    return curl;
}

ZPURLConnection::ZPURLConnection(const URLRequest& request, ZPURLConnectionDelegate* delegate)
    : ZPURLConnection(request, delegate, RunLoop::main()) {}

ZPURLConnection::ZPURLConnection(const URLRequest& request, ZPURLConnectionDelegate* delegate, RunLoop& loop)
    : userInfo(Json::objectValue), m_request(request), m_shared(std::make_shared<Shared>()), m_started(false) {
    m_shared->loop = &loop;
    m_shared->owner = this;
    m_shared->delegate = delegate;
    m_shared->cancelled.store(false);
    m_shared->done.store(false);
    m_shared->responseSent = false;
    m_shared->tooLong = false;
    m_shared->headersEnded = false;
    m_shared->failedOnAnswer.store(false);
    m_shared->received = 0;
    m_shared->maxBody = request.maxBodyBytes < kMaxBodyBytes ? request.maxBodyBytes : kMaxBodyBytes;
    m_shared->curl = nullptr;
}

ZPURLConnection::~ZPURLConnection() {
    cancel();
}

void ZPURLConnection::start() {
    if (m_started) return;
    m_started = true;
    initCurlOnce();
    // The thread keeps the shared state alive; it ends soon after a
    // cancel, at curl's next progress call.
    std::thread(runTransfer, m_shared, m_request).detach();
}

void ZPURLConnection::cancel() {
    m_shared->cancelled.store(true);
    m_shared->owner = nullptr;
    if (!m_started) m_shared->done.store(true);
}

bool ZPURLConnection::failedOnAnswer() const {
    return m_shared->failedOnAnswer.load();
}

bool ZPURLConnection::isTransferDone() const {
    return m_shared->done.load();
}
