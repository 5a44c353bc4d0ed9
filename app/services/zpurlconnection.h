// One HTTP exchange, run by libcurl on a thread of its own and reported to
// a delegate on a run loop (the main one): the response (with its status),
// the body, then the end or a failure. A connection reports nothing after
// cancel() or its destruction, even what its thread had already queued.
// userInfo (a JSON object, {"action": <name>}) tells the delegate which
// request a report belongs to.
//
// Only http and https are spoken, redirects included (at most 5). A proxy
// named by the environment (http_proxy ...) carries every host but
// loopback. The body
// is limited to kMaxBodyBytes; a longer one fails the exchange, and so does
// a header line longer than libcurl takes (CURL_MAX_HTTP_HEADER). The
// timeout is an idle limit: connecting, or a transfer that stalls, longer
// than it fails the exchange. The deadline bounds the whole exchange: a
// server that trickles a byte now and then fails it too.
//
// Threads: create, start, cancel and destroy on the loop's thread; the
// delegate is called there.
#ifndef TAVIK_ZPURLCONNECTION_H
#define TAVIK_ZPURLCONNECTION_H

#include <curl/curl.h>
#include <json/value.h>

#include <atomic>
#include <memory>
#include <string>

class RunLoop;
class ZPURLConnection;

class ZPURLConnectionDelegate {
public:
    virtual ~ZPURLConnectionDelegate() {}
    // Headers of the final response are in (after redirects).
    virtual void connectionDidReceiveResponse(ZPURLConnection* connection, int statusCode) = 0;
    virtual void connectionDidReceiveData(ZPURLConnection* connection, const std::string& data) = 0;
    virtual void connectionDidFinishLoading(ZPURLConnection* connection) = 0;
    // No connection, a timeout, an answer past a limit; `error` says which
    // (and the connection's failedOnAnswer() whether the server answered).
    virtual void connectionDidFailWithError(ZPURLConnection* connection, const std::string& error) = 0;
};

struct URLRequest {
    std::string url;
    std::string method = "GET";  // "GET" or "POST"
    std::string body;            // sent with POST
    double timeoutSeconds = 60;
    // The whole exchange, however steadily the bytes come, ends by then.
    double deadlineSeconds = 600;
    // A longer body fails the exchange (never more than kMaxBodyBytes).
    size_t maxBodyBytes = (size_t)96 << 20;
};

class ZPURLConnection {
public:
    static const size_t kMaxBodyBytes = 96u << 20;

    // Not started until start(). `delegate` is not owned.
    ZPURLConnection(const URLRequest& request, ZPURLConnectionDelegate* delegate);
    ZPURLConnection(const URLRequest& request, ZPURLConnectionDelegate* delegate, RunLoop& loop);
    ~ZPURLConnection();
    ZPURLConnection(const ZPURLConnection&) = delete;
    ZPURLConnection& operator=(const ZPURLConnection&) = delete;

    // Starts the exchange once; a second call does nothing.
    void start();
    // Stops the exchange; nothing more is reported.
    void cancel();

    Json::Value userInfo;

    // The hosts that never go through a proxy, for CURLOPT_NOPROXY: the
    // loopback names and addresses (the engine's control API, local
    // servers), then the environment's no_proxy (or NO_PROXY) list, which
    // libcurl no longer reads once the option is set. "*" when that list
    // is "*" (no proxy at all).
    static std::string noProxyHosts();
    // A libcurl handle with the options every HTTP exchange of the app
    // shares: `url`, http and https only (redirects too, at most 5), no
    // signals, and noProxyHosts(). Null when libcurl cannot make one; the
    // caller cleans it up.
    static CURL* newHandle(const std::string& url);

    // In connectionDidFailWithError: true when the server answered, but
    // with a body or a header line past the limits above (an answer that
    // cannot be used, not a network fault).
    bool failedOnAnswer() const;
    // True once the thread has finished and queued its last report (tests).
    bool isTransferDone() const;

    struct Shared;  // state shared with the transfer thread

private:
    URLRequest m_request;
    std::shared_ptr<Shared> m_shared;
    bool m_started;
};

#endif
