// The process-control channel against a fake master on loopback that
// speaks the frame format from the other side: connect and retry, frame
// assembly across and within reads, bad headers, the JSON payloads, and
// the frames the worker sends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "jsondocument.h"
#include "looperhelpers.h"
#include "procctrlcallback.h"
#include "procctrlchannel.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frame: magic 0x6F0D, type (2), parameter (4), payload length (4), all
// least significant byte first, then the payload.
std::string frame(uint16_t type, uint32_t param, const std::string& payload, uint16_t magic = 0x6F0D,
                  int64_t lengthField = -1) {
    // A negative lengthField means the payload's true size; other values let a test send a false
    // one. The parameter has 64 bits so that 0xFFFFFFFF stays apart from the default -1.
    uint32_t len = lengthField < 0 ? (uint32_t)payload.size() : (uint32_t)lengthField;
    std::string s;
    // Shifting the bytes out gives the same order on any host: 0x6F0D becomes 0D 6F.
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) s.push_back((char)(v >> (8 * i)));
    };
    put(magic, 2);
    put(type, 2);
    put(param, 4);
    put(len, 4);
    return s + payload;
}

// The master's side: a listening socket and the one connection it takes.
class FakeMaster {
public:
    FakeMaster() {}
    ~FakeMaster() {
        if (m_conn >= 0) close(m_conn);
        if (m_listen >= 0) close(m_listen);
    }

    // Listens on `port` (0: any). False when the port cannot be taken.
    bool listenOn(uint16_t port) {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        // Lets bind take a port that still has old connections in TIME_WAIT.
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        struct sockaddr_in a = addr(port);
        if (bind(m_listen, (struct sockaddr*)&a, sizeof(a)) != 0 || listen(m_listen, 4) != 0) return false;
        socklen_t len = sizeof(a);
        // With port 0 the kernel picks one at bind time, so the number has to be read back before
        // a test can hand it to the channel.
        getsockname(m_listen, (struct sockaddr*)&a, &len);
        m_port = ntohs(a.sin_port);
        return true;
    }
    uint16_t port() const { return m_port; }

    bool accept(int ms) {
        // Polling first puts a limit on the wait: if the channel does not connect, the test fails
        // instead of hanging in accept.
        struct pollfd p = {m_listen, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return false;
        // The leading :: picks the system call; a plain accept would mean this method.
        m_conn = ::accept(m_listen, nullptr, nullptr);
        return m_conn >= 0;
    }
    // MSG_NOSIGNAL because the worker may have closed its end already; the default SIGPIPE would
    // end the whole test process.
    void send(const std::string& bytes) { ::send(m_conn, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // cuts are ascending offsets from the start of bytes, not piece lengths: {1, 5, 12, 20} sends
    // pieces of 1, 4, 7 and 8 bytes and then the rest.
    void sendSlowly(const std::string& bytes, const std::vector<size_t>& cuts) {
        size_t from = 0;
        for (size_t cut : cuts) {
            send(bytes.substr(from, cut - from));
            from = cut;
            // TCP keeps no message borders. The pause gives the channel time to read each piece
            // before the next one could join it.
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        send(bytes.substr(from));
    }
    // Exactly n bytes within ms; false on time-out or close.
    bool recvExactly(std::string* out, size_t n, int ms) {
        out->clear();
        // One deadline for the whole call, so data trickling in does not extend the wait.
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (out->size() < n) {
            struct pollfd p = {m_conn, POLLIN, 0};
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            char buf[4096];
            // Asks for no more than is still missing, so later bytes stay in the socket for the
            // next call.
            ssize_t r = recv(m_conn, buf, std::min(sizeof(buf), n - out->size()), 0);
            if (r <= 0) return false;
            out->append(buf, r);
        }
        return true;
    }
    // The worker closed the connection within ms.
    bool seesClose(int ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            struct pollfd p = {m_conn, POLLIN, 0};
            int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || poll(&p, 1, left) <= 0) return false;
            char buf[256];
            ssize_t r = recv(m_conn, buf, sizeof(buf), 0);
            // Data that arrives first is thrown away. Both an orderly end (0) and an error such as
            // a reset count as a close.
            if (r <= 0) return true;
        }
    }
    void closeConnection() {
        close(m_conn);
        // Keeps the destructor from closing the same descriptor number again, which might belong
        // to another socket by then.
        m_conn = -1;
    }

    static struct sockaddr_in addr(uint16_t port) {
        struct sockaddr_in a;
        memset(&a, 0, sizeof(a));
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }

private:
    int m_listen = -1;
    int m_conn = -1;
    uint16_t m_port = 0;
};

// A port on loopback where nothing listens: connects to it are refused.
uint16_t refusedPort() {
    // Binding to port 0 lets the kernel choose a free port. The socket is closed without ever
    // listening, so the number is known but a connect to it is refused.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = FakeMaster::addr(0);
    bind(fd, (struct sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, (struct sockaddr*)&a, &len);
    close(fd);
    return ntohs(a.sin_port);
}

struct Event {
    std::string kind;  // "connected", "message", "closed"
    int type = 0;
    unsigned param = 0;
    std::string json;  // the document's root, compact; "null" when empty
    Clock::time_point at;
};

// Turns the channel's callbacks into a list that tests can inspect. The callbacks add to it while
// the test thread polls, so each access to the list takes the mutex.
class Recorder : public ProcCtrlCallback {
public:
    bool onCtrlConnected(ProcCtrlChannel*, JsonDocument* doc) override {
        add("connected", 0, 0, doc);
        return true;
    }
    void onCtrlClosed(ProcCtrlChannel*) override { add("closed", 0, 0, nullptr); }
    bool onCtrlMessage(ProcCtrlChannel*, int type, unsigned param, JsonDocument* doc) override {
        add("message", type, param, doc);
        return true;
    }

    // Returns a copy made under the lock, so a test can walk through it while new events come in.
    std::vector<Event> events() {
        std::lock_guard<std::mutex> g(mu);
        return list;
    }
    size_t count() {
        std::lock_guard<std::mutex> g(mu);
        return list.size();
    }

protected:
    void add(const char* kind, int type, unsigned param, JsonDocument* doc) {
        Event e;
        e.kind = kind;
        e.type = type;
        e.param = param;
        if (doc != nullptr) {
            // Without indentation the writer gives one line with no blanks, and jsoncpp orders
            // object keys by name. Expected texts therefore have their keys sorted, whatever the
            // master sent.
            Json::StreamWriterBuilder w;
            w["indentation"] = "";
            e.json = Json::writeString(w, doc->root());
        }
        e.at = Clock::now();
        // Taken only now, so that the JSON writing above does not hold up a test thread that is
        // counting.
        std::lock_guard<std::mutex> g(mu);
        list.push_back(e);
    }

    std::mutex mu;
    std::vector<Event> list;
};

class ProcCtrlTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(looper.startLooper()); }
    void TearDown() override {
        // The channel is deleted on the looper, where it works, so none of its callbacks can be
        // running at that moment. The pointer may be null already, which delete accepts. This has
        // to come before stopLooper, as run needs a working looper.
        looper.run([&] {
            delete channel;
            channel = nullptr;
        });
        looper.stopLooper();
    }

    void startChannel(uint16_t port) {
        looper.run([&] {
            channel = new ProcCtrlChannel(&looper);
            // Set before start, so that the first report has a receiver.
            channel->setCtrlCb(&rec);
            channel->start("127.0.0.1", port, 42);
        });
    }

    // Master listening, channel connected, the empty-document report seen.
    void connect() {
        // The master listens before the channel starts; otherwise the first attempt would be
        // refused and the next come only 2000 ms later.
        ASSERT_TRUE(master.listenOn(0));
        startChannel(master.port());
        ASSERT_TRUE(master.accept(10000));
        // The channel reports the connection before the master has sent a byte. This is event 0,
        // so the tests that call connect look for their own events from index 1.
        ASSERT_TRUE(eventually([&] { return rec.count() == 1; }));
        Event e = rec.events()[0];
        EXPECT_EQ("connected", e.kind);
        EXPECT_EQ("null", e.json);
    }

    // Waits for at least n events; tests check the exact number afterwards to catch surplus ones.
    bool waitEvents(size_t n) { return eventually([&] { return rec.count() >= n; }); }

    TestLooper looper;
    ProcCtrlChannel* channel = nullptr;
    Recorder rec;
    FakeMaster master;
};

TEST_F(ProcCtrlTest, FrameSplitAcrossReadsDeliveredOnce) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::string f = frame(7, 0xDEADBEEF, "{\"stream\": \"abc\", \"n\": 5}");
    // With a 12-byte header the cuts fall inside the magic, inside the parameter, right at the end
    // of the header and 8 bytes into the payload.
    master.sendSlowly(f, {1, 5, 12, 20});
    ASSERT_TRUE(waitEvents(2));
    master.send(frame(8, 1, "[1]"));  // a later frame proves nothing else was pending
    ASSERT_TRUE(waitEvents(3));
    std::vector<Event> ev = rec.events();
    ASSERT_EQ(3u, ev.size());
    EXPECT_EQ("message", ev[1].kind);
    EXPECT_EQ(7, ev[1].type);
    // The top bit is set, so a parameter passed through a signed type would be easy to notice.
    EXPECT_EQ(0xDEADBEEFu, ev[1].param);
    EXPECT_EQ("{\"n\":5,\"stream\":\"abc\"}", ev[1].json);
    EXPECT_EQ(8, ev[2].type);
}

TEST_F(ProcCtrlTest, FramesMergedInOneReadDeliveredInOrder) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // All four frames go out in one send. Frame type 0 arrives as another "connected" event, this
    // time with a document, while types 5 and 6 arrive as messages.
    master.send(frame(5, 1, "{\"a\":1}") + frame(1, 9, "{}") + frame(6, 2, "{\"b\":2}") + frame(0, 0, "{\"hi\":3}"));
    ASSERT_TRUE(waitEvents(4));
    // Gives a surplus event time to show up before the exact count is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<Event> ev = rec.events();
    ASSERT_EQ(4u, ev.size());  // type 1 produces nothing
    EXPECT_EQ("message", ev[1].kind);
    EXPECT_EQ(5, ev[1].type);
    EXPECT_EQ("{\"a\":1}", ev[1].json);
    EXPECT_EQ(6, ev[2].type);
    EXPECT_EQ(2u, ev[2].param);
    EXPECT_EQ("connected", ev[3].kind);  // the greeting, with its document
    EXPECT_EQ("{\"hi\":3}", ev[3].json);
}

TEST_F(ProcCtrlTest, InvalidJsonDroppedNextFrameDelivered) {
    ASSERT_NO_FATAL_FAILURE(connect());
    master.send(frame(7, 1, "{not json"));
    master.send(frame(7, 2, "{\"ok\":true}"));
    ASSERT_TRUE(waitEvents(2));
    std::vector<Event> ev = rec.events();
    ASSERT_EQ(2u, ev.size());
    // The parameter tells the two frames apart: 2 means that the bad one was skipped and the
    // channel stayed open.
    EXPECT_EQ(2u, ev[1].param);
    EXPECT_EQ("{\"ok\":true}", ev[1].json);
}

// The JSON reader refuses nesting past its depth limit by throwing; the
// frame must be dropped like any other bad text, not end the process.
TEST_F(ProcCtrlTest, DeeplyNestedJsonDroppedNextFrameDelivered) {
    ASSERT_NO_FATAL_FAILURE(connect());
    master.send(frame(7, 1, std::string(5000, '[') + std::string(5000, ']')));
    master.send(frame(7, 2, "{\"ok\":true}"));
    ASSERT_TRUE(waitEvents(2));
    std::vector<Event> ev = rec.events();
    ASSERT_EQ(2u, ev.size());
    EXPECT_EQ(2u, ev[1].param);
}

TEST_F(ProcCtrlTest, EmptyPayloadDeliveredWithEmptyDocument) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // No payload is not the same as bad text: the frame is delivered with a null document. The
    // frame behind it shows that the reader is still in step.
    master.send(frame(2, 3, ""));
    master.send(frame(7, 4, "{}"));
    ASSERT_TRUE(waitEvents(3));
    std::vector<Event> ev = rec.events();
    EXPECT_EQ(2, ev[1].type);
    EXPECT_EQ(3u, ev[1].param);
    EXPECT_EQ("null", ev[1].json);
    EXPECT_EQ(7, ev[2].type);
}

TEST_F(ProcCtrlTest, LargestPayloadDelivered) {
    ASSERT_NO_FATAL_FAILURE(connect());
    // 0x7FFFF bytes in all: two quotes and 524285 letters. One byte more, 0x80000, is among the
    // bad headers below. Plain letters need no escapes, so the recorded text equals the one sent.
    std::string text = "\"" + std::string(0x7FFFF - 2, 'x') + "\"";
    master.send(frame(9, 0, text));
    ASSERT_TRUE(waitEvents(2));
    EXPECT_EQ(text, rec.events()[1].json);
}

struct BadHeader {
    const char* name;
    // A std::string, as the frames contain zero bytes at which a C string would end.
    std::string bytes;
    size_t messagesBefore;  // good frames ahead of the bad header
};

// GoogleTest finds this by its name and prints the case's name instead of its raw bytes.
void PrintTo(const BadHeader& c, std::ostream* os) { *os << c.name; }

class ProcCtrlBadHeaderTest : public ProcCtrlTest, public ::testing::WithParamInterface<BadHeader> {};

TEST_P(ProcCtrlBadHeaderTest, ClosesChannel) {
    ASSERT_NO_FATAL_FAILURE(connect());
    master.send(GetParam().bytes);
    // The "connected" event, the good messages and the final "closed". With no good frame the
    // total is 2 and the loop below does not run.
    size_t total = 2 + GetParam().messagesBefore;
    ASSERT_TRUE(waitEvents(total));
    EXPECT_TRUE(master.seesClose(5000));
    std::vector<Event> ev = rec.events();
    ASSERT_EQ(total, ev.size());
    for (size_t i = 1; i + 1 < total; ++i) EXPECT_EQ("message", ev[i].kind);
    EXPECT_EQ("closed", ev.back().kind);
    // Both start as true, so false can only come from the lambda. A closed channel stays allocated
    // until TearDown and has to answer these calls.
    bool connected = true, sent = true;
    looper.run([&] {
        connected = channel->isConnected();
        sent = channel->send(0, 0, "{}", 2);
    });
    EXPECT_FALSE(connected);
    EXPECT_FALSE(sent);
}

// The lengths sit at the edges: 0x80000 is one above the largest accepted, and 0xFFFFFFFF would be
// -1 as a signed 32-bit number and slip under a plain upper limit. The last case has a good frame
// directly in front of the bad one, and it must still be delivered.
INSTANTIATE_TEST_SUITE_P(
    Frames, ProcCtrlBadHeaderTest,
    ::testing::Values(BadHeader{"MagicOneHigher", frame(7, 0, "{}", 0x6F0E), 0},
                      BadHeader{"MagicByteSwapped", frame(7, 0, "{}", 0x0D6F), 0},
                      BadHeader{"LengthOfBufferSize", frame(7, 0, "", 0x6F0D, 0x80000), 0},
                      BadHeader{"LengthAllOnes", frame(7, 0, "", 0x6F0D, 0xFFFFFFFF), 0},
                      BadHeader{"BadSecondFrameAfterGoodOne", frame(7, 0, "{}") + frame(7, 0, "{}", 0x1234), 1}),
    [](const ::testing::TestParamInfo<BadHeader>& i) { return std::string(i.param.name); });

TEST_F(ProcCtrlTest, MasterCloseReportsClosed) {
    ASSERT_NO_FATAL_FAILURE(connect());
    master.send(frame(7, 0, "{\"a\""));  // half a frame, then the master goes
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    master.closeConnection();
    // The unfinished JSON text produces no message, so the close is the second event.
    ASSERT_TRUE(waitEvents(2));
    EXPECT_EQ("closed", rec.events()[1].kind);
}

TEST_F(ProcCtrlTest, SendWritesFrame) {
    ASSERT_NO_FATAL_FAILURE(connect());
    std::string payload = "{\"workerId\": 42}";
    bool ok = false, tooLong = true;
    looper.run([&] {
        ok = channel->send(0, 0x01020304, payload.data(), (int)payload.size());
        // Has to be refused on the length alone, as the payload buffer holds only 16 bytes.
        tooLong = channel->send(3, 0, payload.data(), 0x80000);
    });
    EXPECT_TRUE(ok);
    EXPECT_FALSE(tooLong);
    std::string got;
    ASSERT_TRUE(master.recvExactly(&got, 12 + payload.size(), 5000));
    EXPECT_EQ(frame(0, 0x01020304, payload), got);
}

TEST_F(ProcCtrlTest, SendBeforeConnectedRefused) {
    startChannel(refusedPort());
    bool sent = true;
    looper.run([&] { sent = channel->send(0, 0, "{}", 2); });
    EXPECT_FALSE(sent);
}

// A refused connect is a failure: nothing is reported, and the channel
// tries again every 2000 ms until the master listens.
TEST_F(ProcCtrlTest, RefusedConnectRetriedOnSchedule) {
    uint16_t port = refusedPort();
    auto start = Clock::now();
    startChannel(port);
    // The wait ends between the second and the third attempt, which leaves about 1100 ms to open
    // the port before the next one.
    std::this_thread::sleep_for(std::chrono::milliseconds(2900));  // attempts at 0 and 2000 ms refused
    EXPECT_EQ(0u, rec.count());
    bool connected = true;
    looper.run([&] { connected = channel->isConnected(); });
    EXPECT_FALSE(connected);

    ASSERT_TRUE(master.listenOn(port));
    auto listening = Clock::now();
    ASSERT_TRUE(master.accept(10000));
    auto accepted = Clock::now();
    ASSERT_TRUE(waitEvents(1));
    std::vector<Event> ev = rec.events();
    ASSERT_EQ(1u, ev.size());
    EXPECT_EQ("connected", ev[0].kind);
    // The attempt that succeeds is a scheduled one: the third, 4000 ms in.
    EXPECT_GE(accepted - start, std::chrono::milliseconds(3500));
    // One retry period at the most, plus 3000 ms for a slow machine.
    EXPECT_LE(accepted - listening, std::chrono::milliseconds(2000 + 3000));
    // Longer than one retry period. The listening socket completes a further connect even without
    // an accept call, so a channel that went on trying would be reported again.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(1u, rec.count());  // no reconnect once connected
}

// A receiver that deletes the channel from its message slot: the frame
// after it, in the same read, is never touched (sanitizer build).
class DeletingRecorder : public Recorder {
public:
    // The order matters: record first, then delete, then clear the owner's pointer so that
    // TearDown does not delete the channel a second time. The false result goes back into code of
    // a channel that no longer exists, which must not touch its members after this.
    bool onCtrlMessage(ProcCtrlChannel* ch, int type, unsigned param, JsonDocument* doc) override {
        Recorder::onCtrlMessage(ch, type, param, doc);
        delete ch;
        *owner = nullptr;
        return false;
    }
    // Points at the fixture's channel pointer, not at the channel itself.
    ProcCtrlChannel** owner = nullptr;
};

TEST_F(ProcCtrlTest, ReceiverMayDeleteChannelInsideMessage) {
    DeletingRecorder del;
    del.owner = &channel;
    ASSERT_TRUE(master.listenOn(0));
    looper.run([&] {
        channel = new ProcCtrlChannel(&looper);
        channel->setCtrlCb(&del);
        channel->start("127.0.0.1", master.port(), 1);
    });
    ASSERT_TRUE(master.accept(10000));
    ASSERT_TRUE(eventually([&] { return del.count() == 1; }));
    // Sent together so that both frames can lie in the channel's buffer when the first one deletes
    // it.
    master.send(frame(7, 1, "{}") + frame(7, 2, "{}"));
    ASSERT_TRUE(eventually([&] { return del.count() == 2; }));
    // Deleting the channel also has to close its connection.
    EXPECT_TRUE(master.seesClose(5000));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Still "connected" and one message: the second frame was not delivered.
    EXPECT_EQ(2u, del.count());
}

struct JsonCase {
    const char* name;
    const char* text;
    bool ok;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

// Deeper than the JSON reader's depth limit (1000).
const std::string kDeepNesting = std::string(1500, '[') + std::string(1500, ']');

class JsonDocumentTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonDocumentTest, Parses) {
    JsonDocument doc;
    EXPECT_EQ(GetParam().ok, doc.parse(GetParam().text));
    if (!GetParam().ok) {
        // After a failed parse the document has to be null, not hold whatever was read before the
        // error.
        EXPECT_TRUE(doc.root().isNull());
    }
}

// kDeepNesting is a string at namespace scope, so the pointer kept in the last case stays valid
// for the whole run. Empty text and a null pointer both have to fail without a crash, while a
// comment in front of the object is accepted.
INSTANTIATE_TEST_SUITE_P(Texts, JsonDocumentTest,
                         ::testing::Values(JsonCase{"Object", "{\"a\": [1, 2, {\"b\": null}]}", true},
                                           JsonCase{"WithComment", "// note\n{\"a\": 1}", true},
                                           JsonCase{"Unterminated", "{\"a\": ", false},
                                           JsonCase{"Empty", "", false},
                                           JsonCase{"Null", nullptr, false},
                                           JsonCase{"NestedPastReaderLimit", kDeepNesting.c_str(), false}),
                         [](const ::testing::TestParamInfo<JsonCase>& i) { return std::string(i.param.name); });

TEST(JsonDocument, ReadsValues) {
    JsonDocument doc;
    ASSERT_TRUE(doc.parse("{\"workerId\": 42, \"name\": \"w\"}"));
    EXPECT_EQ(42, doc.root()["workerId"].asInt());
    EXPECT_EQ("w", doc.root()["name"].asString());
}

}  // namespace
