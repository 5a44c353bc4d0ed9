/*
 * Drives HttpRequestSender against small servers on loopback and checks that a request ends in one
 * success, one failure or, when replaced or cancelled, in silence. The fixture starts an
 * ApiServer, points the settings' apiBase at it, and gives each request an Outcomes record that
 * the callbacks fill. Those callbacks run as tasks of the main RunLoop, so nothing is reported
 * until a test runs the loop, mostly through waitFor. The settings, the main loop, the resource
 * directory, the log sink and the proxy variables belong to the whole process; they are put back
 * or cleared after each test that changes them.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "apiserver.h"
#include "appsettings.h"
#include "bundle.h"
#include "closedport.h"
#include "httprequestsender.h"
#include "languagemanager.h"
#include "runloop.h"
#include "simenvelope.h"
#include "simhttpserver.h"
#include "systemlog.h"
#include "trickleserver.h"

namespace {

const char* const kLogon = "/v1_0/logon";
const double kLiveness = 60;  // seconds; only a hung test waits this long

// Both ends take the key and the counter from the same settings, so a reply sealed in a test can
// be opened by the sender, and the server can open what the sender posts.
SimEnvelope::Keys settingsKeys() {
    SimEnvelope::Keys keys;
    appSettingHexBytes(appSettings().envelopeKey, 32, keys.key);
    appSettingHexBytes(appSettings().envelopeCounter, 16, keys.counter);
    return keys;
}

// What one request reported.
struct Outcomes {
    // Counters instead of flags, so that a callback made twice, or a success together with a
    // failure, shows up as a wrong number.
    int successes = 0;
    int failures = 0;
    Json::Value reply;
    // Stays unset when the failure came without a text, which the tests tell apart from a failure
    // with one.
    std::optional<std::string> message;
    bool any() const { return successes + failures > 0; }
};

class SenderTest : public ::testing::Test {
protected:
    SenderTest() : server_(settingsKeys()) {}

    // The order matters. The settings are saved before apiBase is changed, the loop is bound to
    // this thread before any request reports to it, and resources and language are chosen before
    // the error text is read.
    void SetUp() override {
        savedSettings_ = appSettings();
        RunLoop::main().reset();
        RunLoop::main().bindToCurrentThread();
        Bundle::main().setResourceDir(std::string(TAVIK_TEST_DATA) + "/../../../resources");
        LanguageManager::sharedInstance().chooseLanguageFor("en");
        connectError_ = localizedMessage("connectError");
        ASSERT_FALSE(connectError_.empty());
        // Port 0 lets the system pick a free port, so the base address is known only after the
        // start.
        ASSERT_TRUE(server_.start("127.0.0.1", 0));
        appSettings().apiBase = server_.baseUrl();
        // The sink writes into a member of this fixture; TearDown removes it first, before the
        // fixture goes away.
        SystemLog::setSink([this](const std::string& line) { logLines_.push_back(line); });
    }
    void TearDown() override {
        SystemLog::setSink(nullptr);
        server_.stop();
        appSettings() = savedSettings_;
        RunLoop::main().reset();
        Bundle::main().setResourceDir("");
    }

    Json::Value logonParams() {
        Json::Value p;
        p["deviceId"] = "2F0C6B1E-AAAA-4BBB-8CCC-1234567890AB";
        p["deviceType"] = "ios";
        p["deviceModel"] = "x86_64";
        p["deviceOsVersion"] = "12";
        p["ver"] = "1";
        p["timezone"] = "+8";
        // Upper-case MD5 of the device id followed by the sign value of the settings. It reads the
        // id back from the object, so deviceId has to be set before this line.
        p["sign"] = SimLogon::md5Upper(p["deviceId"].asString() + appSettings().logonSignValue);
        return p;
    }
    Json::Value action(const char* name) {
        Json::Value info;
        info["action"] = name;
        return info;
    }
    // The callbacks keep the bare pointer, so the record has to live for as long as the sender may
    // still report.
    void post(HttpRequestSender& sender, Outcomes* out) {
        sender.PostRequestWithUrlStrAndParamsAndUserInfoAndSuccessAndFailed(
            kLogon, logonParams(), action("logon"),
            [out](const Json::Value& reply) {
                ++out->successes;
                out->reply = reply;
            },
            [out](const std::optional<std::string>& message) {
                ++out->failures;
                out->message = message;
            });
    }
    // The name goes into the user info as the action, and the action decides how the reply is
    // judged: with "changeChannel" the status alone counts, and no reply object or text is handed
    // over.
    void get(HttpRequestSender& sender, const std::string& url, const char* name, Outcomes* out) {
        sender.GetRequestWithUrlStrAndUserInfoAndSuccessAndFailed(
            url, action(name),
            [out](const Json::Value& reply) {
                ++out->successes;
                out->reply = reply;
            },
            [out](const std::optional<std::string>& message) {
                ++out->failures;
                out->message = message;
            });
    }
    // Runs the main loop until `out` has an outcome, then a little longer
    // so that a second outcome would show.
    void waitFor(const Outcomes& out) {
        // A failed ASSERT leaves only this helper, and the test goes on; the checks on the counts
        // that follow then fail as well.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return out.any(); }, kLiveness));
        RunLoop::main().runUntil([] { return false; }, 0.1);
    }
    // Searches for a part of a line, so that tests do not depend on the full wording of the log.
    bool logged(const std::string& text) const {
        for (const std::string& l : logLines_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string seal(const std::string& json, int mode) { return SimEnvelope(settingsKeys()).seal(json, mode); }
    static int closedPort() { return closedLoopbackPort(); }

    ApiServer server_;
    AppSettings savedSettings_;
    std::string connectError_;
    std::vector<std::string> logLines_;
};

TEST_F(SenderTest, LogonSucceedsInEveryReplyModeWithUserInfoAdded) {
    for (int mode = 0; mode <= 3; ++mode) {
        // Each mode is a different way of sealing the same reply. The sender is not told which one
        // to expect and has to find it from the reply itself.
        server_.setReplyMode(mode);
        HttpRequestSender sender;
        Outcomes out;
        post(sender, &out);
        waitFor(out);
        ASSERT_EQ(1, out.successes) << "mode " << mode;
        EXPECT_EQ(0, out.failures);
        EXPECT_EQ(1, out.reply["state"].asInt());
        EXPECT_EQ("sim-user", out.reply["data"]["userName"].asString());
        EXPECT_EQ(3u, out.reply["data"]["channels"].size());
        // The server does not send this part: the sender adds the user info of the request to the
        // reply, so one callback can tell which action it answers.
        EXPECT_EQ("logon", out.reply["userInfo"]["action"].asString());
    }
    // The server opened our mode-1 request.
    EXPECT_EQ("ios", server_.lastRequest(kLogon)["deviceType"].asString());
    EXPECT_EQ("2F0C6B1E-AAAA-4BBB-8CCC-1234567890AB", server_.lastRequest(kLogon)["deviceId"].asString());
}

// The failing reply also carries stream credentials. The log must name the state and the message,
// yet nothing from "data"; both marker values contain the word SECRET, so one search covers them.
TEST_F(SenderTest, StateOtherThanOneGivesTheMessageAndLogsNoCredentials) {
    Json::Value reply;
    reply["state"] = 0;
    reply["error"]["message"] = "账号已停用";
    reply["data"]["userPassword"] = "STREAM-KEY-SECRET";
    reply["data"]["userName"] = "USER-ID-SECRET";
    server_.setReply(kLogon, reply);
    HttpRequestSender sender;
    Outcomes out;
    post(sender, &out);
    waitFor(out);
    EXPECT_EQ(0, out.successes);
    ASSERT_EQ(1, out.failures);
    EXPECT_EQ(std::optional<std::string>("账号已停用"), out.message);
    EXPECT_TRUE(logged("state=0"));
    EXPECT_TRUE(logged("账号已停用"));
    EXPECT_FALSE(logged("SECRET"));
}

// Failures fall into two groups. A body that cannot be opened, or that holds a JSON array, gives
// the connect error text. A body that opens but is unreadable JSON, a single value, or an object
// without a usable message gives a failure with no text. A message that is a number is turned into
// text, and a state of "1" or 1.0 counts as success just like 1.
TEST_F(SenderTest, ReplyRulesGiveOneOutcomeEach) {
    // Encodes the bytes as they are, without sealing, so a row can choose the mode byte and damage
    // what follows it.
    auto envelopeB64 = [](const std::string& bytes) { return SimEnvelope::base64(bytes); };
    struct Case {
        const char* name;
        std::string body;
        int successes;
        std::optional<std::string> message;  // for a failure
    };
    const std::optional<std::string> none;
    std::string ce = connectError_;
    // Rows with a zero byte, or with bytes of a zlib header, pass an explicit length, because a
    // plain C string would end at the zero. After the mode byte 2 comes a four-byte length, lowest
    // byte first: ff ff ff ff reads as -1 and ff ff ff 7f as 2147483647, and both have to be
    // refused without attempting such an allocation.
    std::vector<Case> cases = {
        {"empty body", "", 0, ce},
        {"base64 with a trailing line break", seal("{\"state\":1}", 1) + "\n", 0, ce},
        {"not base64", "<html>502</html>", 0, ce},
        {"unknown envelope mode", envelopeB64(std::string("\x07{\"state\":1}")), 0, ce},
        {"short zlib header", envelopeB64(std::string("\x02\x05\x00", 3)), 0, ce},
        {"negative zlib length", envelopeB64(std::string("\x02\xff\xff\xff\xff", 5) + "xxxx"), 0, ce},
        {"oversized zlib length", envelopeB64(std::string("\x02\xff\xff\xff\x7f", 5) + "xxxx"), 0, ce},
        {"truncated zlib data", envelopeB64(std::string(1, '\2') + SimEnvelope::zlibBlock(std::string(500, 'a')).substr(0, 12)),
         0, ce},
        {"mode byte alone", envelopeB64(std::string(1, '\2')), 0, ce},
        {"JSON array", seal("[{\"state\":1}]", 1), 0, ce},
        {"JSON unreadable", seal("{\"state\":", 1), 0, none},
        {"JSON single value", seal("1", 1), 0, none},
        {"state missing", seal("{\"data\":{}}", 2), 0, none},
        {"state 2 with a numeric message", seal("{\"state\":2,\"error\":{\"message\":42}}", 0), 0,
         std::string("42")},
        {"state as text \"1\"", seal("{\"state\":\"1\"}", 3), 1, none},
        {"state 1.0", seal("{\"state\":1.0}", 0), 1, none},
        {"error not an object", seal("{\"state\":0,\"error\":\"x\"}", 1), 0, none},
    };
    for (const Case& c : cases) {
        server_.setRawReply(kLogon, c.body);
        HttpRequestSender sender;
        Outcomes out;
        post(sender, &out);
        waitFor(out);
        EXPECT_EQ(c.successes, out.successes) << c.name;
        // One minus the successes: each row must give exactly one outcome, never none and never
        // both.
        EXPECT_EQ(1 - c.successes, out.failures) << c.name;
        // For rows that succeed the message column only fills the place; there is no failure text
        // to compare.
        if (c.successes == 0) {
            EXPECT_EQ(c.message, out.message) << c.name;
        }
    }
}

// Three ways of getting no answer at all, a closed port, a dropped connection and an address that
// is not http, must look the same to the caller.
TEST_F(SenderTest, TransportFailuresGiveTheConnectErrorText) {
    struct {
        const char* name;
        std::function<void()> arrange;
    } cases[] = {
        {"nothing listens", [&] { appSettings().apiBase = "http://127.0.0.1:" + std::to_string(closedPort()); }},
        {"server drops the connection", [&] { server_.setDropConnection(kLogon, true); }},
        {"not a web address", [&] { appSettings().apiBase = "file:///etc"; }},
    };
    for (const auto& c : cases) {
        // The case before may have changed the address or told the server to drop connections;
        // both are undone so that each row fails for its own reason only.
        appSettings().apiBase = server_.baseUrl();
        server_.clearScript();
        c.arrange();
        HttpRequestSender sender;
        Outcomes out;
        post(sender, &out);
        waitFor(out);
        EXPECT_EQ(0, out.successes) << c.name;
        EXPECT_EQ(1, out.failures) << c.name;
        EXPECT_EQ(std::optional<std::string>(connectError_), out.message) << c.name;
    }
}

TEST_F(SenderTest, StalledServerTimesOut) {
    // The server takes the request but holds back its answer, so the connection succeeds and only
    // the sender's own limit of 1 s can end the wait.
    server_.holdNextRequests(1);
    HttpRequestSender sender;
    sender.setTimeoutSeconds(1);
    Outcomes out;
    post(sender, &out);
    waitFor(out);
    EXPECT_EQ(1, out.failures);
    EXPECT_EQ(std::optional<std::string>(connectError_), out.message);
    // Lets the held request go before TearDown stops the server.
    server_.releaseAll();
}

// Every reply has a size cap and a deadline: a body past the cap fails the
// request, so does a server that trickles a byte now and then (never idle
// long enough for the idle limit). Replies are opened and parsed on the
// background queue, never on the main thread.
TEST_F(SenderTest, RepliesHaveASizeCapADeadlineAndAreParsedOffTheMainThread) {
    // The counter belongs to the class, not to a sender, and earlier tests may have raised it;
    // only the difference over this test means something.
    int judgedOnMain = HttpRequestSender::judgedOnMainThread();
    {
        HttpRequestSender sender;
        Outcomes out;
        post(sender, &out);
        waitFor(out);
        EXPECT_EQ(1, out.successes);
    }
    std::string big =
        seal(std::string("{\"state\": 1, \"data\": {\"pad\": \"") + std::string(200000, 'x') + "\"}}", 0);
    server_.setRawReply(kLogon, big);
    {
        HttpRequestSender sender;
        // The cap applies to the body as it travels, sealed and encoded, since big.size() is the
        // length of the sealed text and not of the JSON inside.
        sender.setMaxBodyBytes(big.size() - 1);
        Outcomes out;
        post(sender, &out);
        waitFor(out);
        EXPECT_EQ(1, out.failures) << "one byte past the cap";
        EXPECT_EQ(std::optional<std::string>(localizedMessage("answerUnusable")), out.message)
            << "the server answered: no network fault";
        // The same sender is used again after its failure, with the cap raised by one byte: a body
        // of exactly the cap is still accepted.
        sender.setMaxBodyBytes(big.size());
        Outcomes fits;
        post(sender, &fits);
        waitFor(fits);
        EXPECT_EQ(1, fits.successes) << "exactly the cap";
    }
    EXPECT_EQ(judgedOnMain, HttpRequestSender::judgedOnMainThread()) << "replies judged on the main thread";

    TrickleServer slow(100000, 300);
    ASSERT_GT(slow.port(), 0);
    HttpRequestSender sender;
    // The idle limit is far above the deadline, so when the request ends it must be the 2 s
    // deadline that ended it.
    sender.setTimeoutSeconds(20);
    sender.setDeadlineSeconds(2);
    Outcomes out;
    get(sender, slow.url("/2015/03/20150308.txt"), "getEpg", &out);
    waitFor(out);
    EXPECT_EQ(1, out.failures);
    EXPECT_EQ(std::optional<std::string>(connectError_), out.message);
    EXPECT_GT(slow.bytesSent(), 0u) << "the server was sending";
}

TEST_F(SenderTest, OutcomeAlreadyQueuedForAReplacedRequestIsDropped) {
    Json::Value first;
    first["state"] = 0;
    first["error"]["message"] = "first";
    server_.setReply(kLogon, first);
    HttpRequestSender sender;
    Outcomes a;
    post(sender, &a);
    // Let the first exchange end and its reports reach the sender, which
    // queues the outcome; the outcome itself has not run yet.
    ZPURLConnection* connection = sender.urlConnection();
    // At most 6000 waits of 10 ms, the same 60 s as kLiveness. The loop is deliberately not run
    // here, as that could already deliver the outcome this test wants to keep in the queue.
    for (int i = 0; i < 6000 && !connection->isTransferDone(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(connection->isTransferDone());
    // Runs only what is waiting now: the reports of the transfer reach the sender, which hands the
    // body on to be judged.
    RunLoop::main().runPending();
    // The reply is judged on the background queue, which then queues the
    // outcome.
    for (int i = 0; i < 6000 && RunLoop::main().pendingTaskCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1u, RunLoop::main().pendingTaskCount()) << "the first outcome is queued";
    ASSERT_FALSE(a.any());

    // From here the server gives its normal logon reply again, so the two requests would end
    // differently and a mix-up would show.
    server_.clearScript();
    Outcomes b;
    post(sender, &b);
    // Running the loop for the second request also runs the stale task of the first, which has to
    // recognise that its request was replaced and call nothing.
    waitFor(b);
    EXPECT_EQ(1, b.successes);
    EXPECT_EQ(0, b.failures) << "the first request's failure must not reach the second's callbacks";
    EXPECT_FALSE(a.any());
}

TEST_F(SenderTest, RequestReplacedInFlightReportsNothing) {
    server_.holdNextRequests(1);
    HttpRequestSender sender;
    Outcomes a, b;
    post(sender, &a);
    // Waits until the server really holds the first request. Replacing it sooner might only test a
    // request that was never sent.
    for (int i = 0; i < 6000 && server_.heldCount() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(1, server_.heldCount());
    post(sender, &b);
    waitFor(b);
    EXPECT_EQ(1, b.successes);
    server_.releaseAll();
    // The held answer is released after the second outcome; half a second of loop time gives it
    // the chance to arrive late and be reported wrongly.
    RunLoop::main().runUntil([] { return false; }, 0.5);
    EXPECT_FALSE(a.any());
    EXPECT_EQ(2, server_.requestCount(kLogon));
}

TEST_F(SenderTest, CancelRequestDropsBothCallbacks) {
    HttpRequestSender sender;
    Outcomes out;
    post(sender, &out);
    // Cancelled before the loop has run at all, so no callback can have been made yet; the second
    // of running afterwards shows that none follows.
    sender.cancelRequest();
    RunLoop::main().runUntil([] { return false; }, 1.0);
    EXPECT_FALSE(out.any());
}

TEST_F(SenderTest, SenderDestroyedWithAnOutcomeQueuedCallsNothing) {
    // Lives outside the inner block, so a callback made after the sender's end would write into a
    // valid record and be seen by the last check.
    Outcomes out;
    {
        HttpRequestSender sender;
        post(sender, &out);
        ZPURLConnection* connection = sender.urlConnection();
        for (int i = 0; i < 6000 && !connection->isTransferDone(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Lets the finished transfer report to the sender, so its reply is already on its way
        // through judging when the block ends and the sender is destroyed.
        RunLoop::main().runPending();
    }
    RunLoop::main().runUntil([] { return false; }, 0.2);
    EXPECT_FALSE(out.any());
}

// The first attempt fails on an empty body; its failure callback restores the normal reply and
// posts again with the same sender. The sender therefore has to be done with the old request
// before it calls out, or the new one would be lost or overwritten.
TEST_F(SenderTest, CallbackMayStartTheNextRequest) {
    server_.setRawReply(kLogon, "");
    HttpRequestSender sender;
    int attempts = 0;
    bool succeeded = false;
    // The function captures itself by reference in order to call itself again, so it has to stay
    // in scope until the last callback has run.
    std::function<void()> attempt = [&] {
        ++attempts;
        sender.PostRequestWithUrlStrAndParamsAndUserInfoAndSuccessAndFailed(
            kLogon, logonParams(), action("logon"), [&](const Json::Value&) { succeeded = true; },
            [&](const std::optional<std::string>&) {
                server_.clearScript();
                attempt();  // retries from inside the failure callback
            });
    };
    attempt();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return succeeded; }, kLiveness));
    EXPECT_EQ(2, attempts);
}

TEST_F(SenderTest, GetReadsAGuideFileInEveryMode) {
    SimHttpServer files;
    // The route reads this variable at each request and the loop below counts with the same one,
    // so each round gets the file sealed in the next mode.
    int mode = 0;
    files.route("GET", "/epg/2015/03/20150308.txt", [&](const SimHttpRequest&) {
        SimHttpResponse r;
        r.body = seal("{\"state\":1,\"data\":{\"news1\":{\"2015-03-08\":\"05A03CNews\"}}}", mode);
        return r;
    });
    ASSERT_TRUE(files.start("127.0.0.1", 0));
    std::string url = "http://127.0.0.1:" + std::to_string(files.port()) + "/epg/2015/03/20150308.txt";
    for (mode = 0; mode <= 3; ++mode) {
        HttpRequestSender sender;
        Outcomes out;
        get(sender, url, "getEpg", &out);
        waitFor(out);
        ASSERT_EQ(1, out.successes) << mode;
        EXPECT_EQ("05A03CNews", out.reply["data"]["news1"]["2015-03-08"].asString());
        EXPECT_EQ("getEpg", out.reply["userInfo"]["action"].asString());
    }
    files.stop();
}

TEST_F(SenderTest, ChangeChannelIsJudgedByStatusAlone) {
    SimHttpServer control;
    int status = 200;
    control.route("GET", "/ctrl/play", [&](const SimHttpRequest&) {
        SimHttpResponse r;
        r.status = status;
        // With any action judged by its content this body would be a failure; here a 200 makes it
        // a success all the same.
        r.body = "not an envelope";
        return r;
    });
    ASSERT_TRUE(control.start("127.0.0.1", 0));
    std::string url = "http://127.0.0.1:" + std::to_string(control.port()) + "/ctrl/play?streamid=1001";
    for (int s : {200, 404, 500}) {
        status = s;
        HttpRequestSender sender;
        Outcomes out;
        get(sender, url, "changeChannel", &out);
        waitFor(out);
        EXPECT_EQ(s == 200 ? 1 : 0, out.successes) << s;
        EXPECT_EQ(s == 200 ? 0 : 1, out.failures) << s;
        EXPECT_TRUE(out.reply.isNull()) << "no reply object for changeChannel";
        EXPECT_FALSE(out.message.has_value()) << "no text for changeChannel";
    }
    // Without stored callbacks nothing is called and nothing breaks.
    HttpRequestSender sender;
    // With no callbacks there is no outcome to wait for, so the end is read from the connection,
    // and a little more loop time lets the sender handle it.
    sender.GetRequestWithUrlStrAndUserInfoAndSuccessAndFailed(url, action("changeChannel"), nullptr, nullptr);
    ZPURLConnection* connection = sender.urlConnection();
    RunLoop::main().runUntil([&] { return connection->isTransferDone(); }, kLiveness);
    RunLoop::main().runUntil([] { return false; }, 0.2);
    control.stop();
}

// Proxy variables of the environment, set for one test and restored.
class ProxyEnvironment {
public:
    // Remembers all the listed variables and then clears them, so a proxy set on the machine that
    // runs the tests cannot change the result.
    ProxyEnvironment() {
        for (const char* name : kNames) {
            const char* v = getenv(name);
            saved_.push_back(v == nullptr ? std::optional<std::string>() : std::string(v));
            unsetenv(name);
        }
    }
    ~ProxyEnvironment() {
        for (size_t i = 0; i < saved_.size(); ++i) {
            // A variable that was unset is removed again instead of being set to an empty text,
            // since programs may treat the two differently.
            if (saved_[i]) setenv(kNames[i], saved_[i]->c_str(), 1);
            else unsetenv(kNames[i]);
        }
    }
    // Only names from the list below are restored afterwards; a variable with another name would
    // stay changed for the tests that follow.
    void set(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

private:
    static constexpr const char* kNames[] = {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
                                            "no_proxy", "NO_PROXY"};
    std::vector<std::optional<std::string>> saved_;
};

TEST_F(SenderTest, LoopbackServersAreReachedPastAProxyOfTheEnvironment) {
    ProxyEnvironment env;
    // Nothing listens at this address, so a request sent through the proxy would have to fail. The
    // success below thus proves that loopback was reached directly.
    std::string deadProxy = "http://127.0.0.1:" + std::to_string(closedPort());
    env.set("http_proxy", deadProxy);
    env.set("all_proxy", deadProxy);
    env.set("no_proxy", "tavik.invalid");  // the user's own list does not name loopback
    HttpRequestSender sender;
    Outcomes out;
    post(sender, &out);
    waitFor(out);
    EXPECT_EQ(1, out.successes) << "the logon must not go through " << deadProxy;
    EXPECT_EQ(0, out.failures);
}

TEST_F(SenderTest, OtherHostsStillGoThroughTheProxyOfTheEnvironment) {
    // The proxy is a loopback server of ours; the name it is asked for is
    // never resolved here, the proxy gets the whole URL.
    SimHttpServer proxy;
    std::string asked;
    // Takes requests that match no route. A proxy is asked for the whole address instead of a
    // path, so the full URL arrives in req.path.
    proxy.setFallback([&](const SimHttpRequest& req) {
        asked = req.path;
        SimHttpResponse r;
        r.body = seal("{\"state\":1}", 1);
        return r;
    });
    ASSERT_TRUE(proxy.start("127.0.0.1", 0));
    ProxyEnvironment env;
    env.set("http_proxy", "http://127.0.0.1:" + std::to_string(proxy.port()));
    HttpRequestSender sender;
    Outcomes out;
    get(sender, "http://guide.tavik.invalid/2015/03/20150308.txt", "getEpg", &out);
    waitFor(out);
    EXPECT_EQ(1, out.successes);
    EXPECT_EQ("http://guide.tavik.invalid/2015/03/20150308.txt", asked);
    proxy.stop();
}

// The loopback entries come first and the user's list follows. The lower-case variable is
// preferred, and the upper-case one is used when the first is unset or empty. A lone "*" already
// excludes every host and is passed on unchanged.
TEST(NoProxyHostsTest, LoopbackIsAddedToTheEnvironmentsList) {
    ProxyEnvironment env;
    struct {
        const char* no_proxy;
        const char* NO_PROXY;
        std::string hosts;
    } cases[] = {
        {nullptr, nullptr, "localhost,127.0.0.0/8,::1"},
        {"example.org,.lan", nullptr, "localhost,127.0.0.0/8,::1,example.org,.lan"},
        {nullptr, "example.org", "localhost,127.0.0.0/8,::1,example.org"},
        {"", "example.org", "localhost,127.0.0.0/8,::1,example.org"},
        {"*", nullptr, "*"},  // no proxy for any host
    };
    for (const auto& c : cases) {
        // Each row sets or removes both variables, as the values of the row before would otherwise
        // still be there. The list is read from the environment at each call.
        if (c.no_proxy) env.set("no_proxy", c.no_proxy);
        else unsetenv("no_proxy");
        if (c.NO_PROXY) env.set("NO_PROXY", c.NO_PROXY);
        else unsetenv("NO_PROXY");
        EXPECT_EQ(c.hosts, ZPURLConnection::noProxyHosts()) << (c.no_proxy ? c.no_proxy : "(unset)");
    }
}

TEST_F(SenderTest, RequestUrlIsTheBaseFollowedByThePath) {
    // The base has no slash at its end and the path begins with one; the two are simply joined, as
    // the expected address shows.
    appSettings().apiBase = "http://127.0.0.1:8658";
    EXPECT_EQ("http://127.0.0.1:8658/v1_0/logon", HttpRequestSender::getRequestUrl("/v1_0/logon"));
}

}  // namespace
