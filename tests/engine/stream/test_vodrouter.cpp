// The video-on-demand registration against the simulator's router (and,
// for replies the simulator never sends, a router the test plays itself,
// datagram by datagram), the file-info rules and the address book.
#include <gtest/gtest.h>

#include "eventlooper.h"
#include "vodpacket.h"
#include "vodtestutil.h"
#include "vodworker.h"

namespace {

// At the segment size of 1048576 and chunk size of 1024 used below, this is three whole segments
// and part of a fourth. The last chunk is partial too: 3373 whole chunks make 3453952 bytes, which
// leaves 548.
const size_t kFileSize = 3454500;

// ---- against the simulator's router ----

TEST(VodRouterTest, RegistersWithKeyExchangeAndRouterClock) {
    VodFixture f;
    f.set("vod-peers", "2");
    ASSERT_TRUE(f.startSim(kFileSize));
    // The router's clock runs a day behind the wall clock: the peers must
    // see the router's clock, not the engine's own, in the time token.
    const int64_t offset = -86400000LL;
    // Set before the engine starts, so that the first registration already carries the shifted
    // clock.
    f.vod().setServerTimeOffset(offset);
    ASSERT_TRUE(f.startEngine());
    HttpAnswer a = curlGet(f.url(), "", 30);
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(std::to_string(kFileSize), a.header("content-length"));
    EXPECT_EQ("", a.header("content-range"));
    EXPECT_TRUE(a.body == f.fileBytes()) << "body of " << a.body.size() << " bytes differs";

    std::vector<VodRouterEvent> connects = f.eventsOf(VodRouterEvent::CONNECT);
    ASSERT_GE(connects.size(), 1u);
    EXPECT_TRUE(f.eventsOf(VodRouterEvent::CONNECT_REFUSED).empty());
    WorkerStatus s = f.status();
    EXPECT_TRUE(s.vodActive);
    EXPECT_EQ(RouterClient::STATE_CONNECTED, s.vodRouterState);
    // The last event is the one compared, because a CONNECT sent again may have been recorded as
    // well.
    EXPECT_EQ(connects.back().routerSession, s.vodRouterSession);
    VodPeerStats ps = f.vod().stats();
    EXPECT_GE(ps.connects, 1);
    EXPECT_EQ(0, ps.refused);
    // lastTokenAtMs is on the simulator's clock and lastTokenClock is what the token said. A token
    // made from the engine's own clock would be off by the whole 86,400,000 ms, far outside the
    // tolerance of 1500.
    EXPECT_NEAR((double)(ps.lastTokenAtMs + offset), (double)ps.lastTokenClock, 1500.0);
}

TEST(VodRouterTest, FileInfoFromPeerQueriesWhenTheRouterHasNoSize) {
    VodFixture f;
    f.set("vod-router-knows-size", "0");
    f.set("vod-peers", "2");
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    HttpAnswer a = curlGet(f.url(), "", 30);
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(std::to_string(kFileSize), a.header("content-length"));
    EXPECT_TRUE(a.body == f.fileBytes());
    // The length checked above can only have come from a peer, since the router was told not to
    // know it. The count shows that a query was really sent.
    EXPECT_GE(f.vod().stats().queries, 1);
}

TEST(VodRouterTest, SilentRouterEndsTheDownloadAfterNineSeconds) {
    VodFixture f;
    ASSERT_TRUE(f.startSim(kFileSize));
    // Silenced before the engine starts, so that not even the first CONNECT gets an answer. The
    // clock below starts just before the request, as it is the request that begins the
    // registration.
    f.vod().setRouterSilent(true);
    ASSERT_TRUE(f.startEngine());
    int64_t t0 = monotonicMs();
    RawRequest r(f.httpPort(), f.target(), "");
    ASSERT_TRUE(r.readUntilClosed(20000));
    int64_t elapsed = monotonicMs() - t0;
    EXPECT_EQ("", r.data()) << "closed without an answer";
    EXPECT_GE(elapsed, 8500);
    EXPECT_LE(elapsed, 15000);
    size_t connects = f.eventsOf(VodRouterEvent::CONNECT_IGNORED).size();
    // About 30 CONNECTs in nine seconds is one every 300 ms or so. The bounds leave room for a few
    // lost to scheduling or sent at the edge of the time-out.
    EXPECT_GE(connects, 27u);
    EXPECT_LE(connects, 31u);
    EXPECT_TRUE(waitUntil([&] { return !f.status().vodActive; }, 2000));
}

// The CONNECTs that went unanswered must not count as missed keepalives: after six of them the
// engine still has to send three full keepalives before it gives the session up.
TEST(VodRouterTest, RegistersAgainAfterThreeMissedKeepalivesWhateverTheConnectRepeats) {
    VodFixture f;
    ASSERT_TRUE(f.startSim(kFileSize));
    // Six CONNECTs go unanswered before the registration, then no
    // keepalive is answered.
    f.vod().setIgnoreConnects(6);
    f.vod().setIgnoreKeepalives(true);
    ASSERT_TRUE(f.startEngine());
    HttpAnswer a = curlGet(f.url(), "", 30);
    EXPECT_EQ(200, a.status);
    // Two CONNECT events alone do not prove a new registration, because a repeat of the first one
    // carries the same connection id. The wait ends only when the last event has a different id
    // from the first.
    ASSERT_TRUE(waitUntil([&] { return f.eventsOf(VodRouterEvent::CONNECT).size() >= 2 &&
                                       f.eventsOf(VodRouterEvent::CONNECT)[0].connectSession !=
                                           f.eventsOf(VodRouterEvent::CONNECT).back().connectSession; },
                          25000));
    std::vector<VodRouterEvent> connects = f.eventsOf(VodRouterEvent::CONNECT);
    EXPECT_EQ(6u, f.eventsOf(VodRouterEvent::CONNECT_IGNORED).size());
    const VodRouterEvent& first = connects[0];
    const VodRouterEvent& again = connects.back();
    // Only keepalives of the first session sent before the second registration count, each timed
    // from the first one. Those of the new session would otherwise spoil the count of three.
    std::vector<int64_t> keepalives;
    for (const VodRouterEvent& e : f.eventsOf(VodRouterEvent::KEEPALIVE))
        if (e.routerSession == first.routerSession && e.ms < again.ms) keepalives.push_back(e.ms - first.ms);
    ASSERT_EQ(3u, keepalives.size());
    // Timeline from the registration at 0: the first keepalive comes at 12 s, then unanswered ones
    // are followed by another at 13 s and 14 s, and one second after the third the engine
    // registers anew, at 15 s.
    EXPECT_NEAR(12000, keepalives[0], 1000);
    EXPECT_NEAR(13000, keepalives[1], 1000);
    EXPECT_NEAR(14000, keepalives[2], 1000);
    EXPECT_NEAR(15000, again.ms - first.ms, 1000);
    EXPECT_NE(first.routerSession, again.routerSession);
    // The router records its event when it answers, which is before the engine has read the reply,
    // so the status is polled.
    EXPECT_TRUE(waitUntil([&] { return f.status().vodRouterSession == again.routerSession; }, 2000));
}

TEST(VodRouterTest, UnknownFileLeaveWhileConnectingEndsTheDownload) {
    VodFixture f;
    ASSERT_TRUE(f.startSim(kFileSize));
    ::testing::internal::CaptureStdout();
    f.vod().setUnknownFile(true);
    ASSERT_TRUE(f.startEngine());
    RawRequest r(f.httpPort(), f.target(), "");
    // The outcomes are kept in variables and checked only after the capture has ended. An ASSERT
    // failing here would leave the test with standard output still captured.
    bool closed = r.readUntilClosed(10000);
    bool stopped = waitUntil([&] { return !f.status().vodActive; }, 5000);
    size_t leaves = f.eventsOf(VodRouterEvent::UNKNOWN_FILE).size();
    // The engine is stopped before the text is taken, so that the log line looked for below is
    // already written.
    stopLivestreamer();
    std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(closed);
    EXPECT_EQ("", r.data());
    EXPECT_TRUE(stopped);
    EXPECT_GE(leaves, 1u);  // a CONNECT resent before the leave arrived is answered alike
    EXPECT_NE(std::string::npos, log.find("server not found file, leave"));
}

TEST(VodRouterTest, RequestsWaitForTheSizeAndAreJudgedByIt) {
    VodFixture f;
    f.set("vod-router-knows-size", "0");
    ASSERT_TRUE(f.startSim(kFileSize));
    f.vod().setPeersSilent(true);  // the first file-info query goes unanswered
    ASSERT_TRUE(f.startEngine());
    RawRequest first(f.httpPort(), f.target(), "");
    // Waiting for the answered CONNECT makes sure that the requests below meet a download that is
    // registered but still lacks the size, not one that is only starting.
    ASSERT_TRUE(waitUntil([&] { return !f.eventsOf(VodRouterEvent::CONNECT).empty(); }, 3000));
    RawRequest second(f.httpPort(), f.target(), "");
    RawRequest openRange(f.httpPort(), f.target(), "bytes=0-");
    // Ranged requests wait too and are judged against the size.
    RawRequest ranged(f.httpPort(), f.target(), "bytes=100-199");
    RawRequest pastEnd(f.httpPort(), f.target(), "bytes=" + std::to_string(kFileSize) + "-");
    RawRequest suffix(f.httpPort(), f.target(), "bytes=-100");
    first.readFor(200);
    for (RawRequest* r : {&first, &second, &openRange, &ranged, &pastEnd, &suffix}) {
        r->readFor(10);
        // No header may go out yet: the status, 200, 206 or 416, and the content length all depend
        // on the size.
        EXPECT_FALSE(r->hasHeader());
    }
    f.vod().setPeersSilent(false);
    for (RawRequest* r : {&first, &second, &openRange}) {
        ASSERT_TRUE(r->readUntilClosed(20000));
        // The open range from 0 covers the whole file, so it gets the same 200 as the requests
        // without a range.
        EXPECT_EQ(200, r->status());
        EXPECT_TRUE(r->body() == f.fileBytes()) << "body of " << r->body().size() << " bytes differs";
    }
    ASSERT_TRUE(ranged.readUntilClosed(20000));
    EXPECT_EQ(206, ranged.status());
    EXPECT_EQ(f.fileBytes().substr(100, 100), ranged.body());
    ASSERT_TRUE(pastEnd.readUntilClosed(20000));
    // The last byte is at offset 3454499, so a range starting at 3454500 holds nothing, even
    // though it is only one past the end.
    EXPECT_EQ(416, pastEnd.status());
    ASSERT_TRUE(suffix.readUntilClosed(20000));
    EXPECT_EQ(206, suffix.status());
    // The suffix of 100 turns into bytes 3454400 to 3454499, which can be worked out only once the
    // size is known.
    EXPECT_EQ(f.fileBytes().substr(kFileSize - 100), suffix.body());
}

// While the size is unknown, a request joins the waiting puller for its
// offset even when that puller is not the only one waiting.
TEST(VodRouterTest, RequestJoiningOneOfSeveralWaitingPullersIsServed) {
    VodFixture f;
    f.set("vod-router-knows-size", "0");
    ASSERT_TRUE(f.startSim(kFileSize));
    f.vod().setPeersSilent(true);
    ASSERT_TRUE(f.startEngine());
    RawRequest first(f.httpPort(), f.target(), "");
    ASSERT_TRUE(waitUntil([&] { return !f.eventsOf(VodRouterEvent::CONNECT).empty(); }, 3000));
    RawRequest ranged(f.httpPort(), f.target(), "bytes=100-199");
    ranged.readFor(200);
    RawRequest joining(f.httpPort(), f.target(), "");
    joining.readFor(200);
    // Three requests, two pullers: the one for offset 0 serves both first and joining, the other
    // waits at offset 100. A count of 3 would mean that joining got a puller of its own.
    EXPECT_EQ(2, f.status().vodPullers);
    f.vod().setPeersSilent(false);
    for (RawRequest* r : {&first, &joining}) {
        ASSERT_TRUE(r->readUntilClosed(20000));
        EXPECT_EQ(200, r->status());
        EXPECT_TRUE(r->body() == f.fileBytes()) << "body of " << r->body().size() << " bytes differs";
    }
    ASSERT_TRUE(ranged.readUntilClosed(20000));
    EXPECT_EQ(206, ranged.status());
    EXPECT_EQ(f.fileBytes().substr(100, 100), ranged.body());
}

TEST(VodRouterTest, RequestThatCannotStartIsAnswered503) {
    VodFixture f;
    // No name server: the router's name cannot be looked up at all.
    engineSettings().resolvConf = "/dev/null";
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine("vod-router.invalid:21354"));
    HttpAnswer a = curlGet(f.url(), "", 10);
    // A download that fails while starting still has its request at hand and answers it. This
    // differs from a router that stays silent, where the request has been accepted and is closed
    // without any answer.
    EXPECT_EQ(503, a.status);
    EXPECT_EQ("", a.body);
    EXPECT_FALSE(f.status().vodActive);
}

TEST(VodRouterTest, LivePlayAndDownloadNeverRunTogether) {
    VodFixture f;
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    std::string base = "http://127.0.0.1:" + std::to_string(f.httpPort()) + "/ctrl/";
    EXPECT_EQ(200, curlGet(base + "play?streamid=101", "", 5).status);
    // The 200 only says that the command was taken; the stream starts afterwards, so each change
    // of state in this test is polled.
    ASSERT_TRUE(waitUntil([&] { return f.status().streaming; }, 3000));
    // A file request stops the live stream first.
    RawRequest r(f.httpPort(), f.target(), "");
    ASSERT_TRUE(waitUntil([&] { return f.status().vodActive && !f.status().streaming; }, 3000));
    // A play request stops the download and closes its requests.
    EXPECT_EQ(200, curlGet(base + "play?streamid=101", "", 5).status);
    EXPECT_TRUE(r.readUntilClosed(5000));
    EXPECT_TRUE(waitUntil([&] { return !f.status().vodActive && f.status().streaming; }, 3000));
    // And "stop" ends a download too.
    RawRequest again(f.httpPort(), f.target(), "");
    ASSERT_TRUE(waitUntil([&] { return f.status().vodActive; }, 3000));
    EXPECT_EQ(200, curlGet(base + "stop", "", 5).status);
    EXPECT_TRUE(again.readUntilClosed(5000));
    EXPECT_TRUE(waitUntil([&] { return !f.status().vodActive; }, 3000));
    // The leave is a datagram of its own: the router may read it a moment later.
    EXPECT_TRUE(waitUntil([&] { return !f.eventsOf(VodRouterEvent::LEAVE).empty(); }, 3000));
}

// File info that cannot carve the cache, from the peers' query replies:
// refused as no file info, so the queries run out and the request closes.
class VodBadFileInfoTest : public ::testing::TestWithParam<int> {};

// Each bad record has to be treated like a missing reply. The engine asks at least three times
// over no less than three seconds, then closes the request without a header.
TEST_P(VodBadFileInfoTest, RefusedAndTheDownloadStopsAfterTheQueries) {
    VodFixture f;
    f.set("vod-router-knows-size", "0");
    ASSERT_TRUE(f.startSim(kFileSize));
    f.vod().setBadInfo(GetParam());
    ASSERT_TRUE(f.startEngine());
    int64_t t0 = monotonicMs();
    RawRequest r(f.httpPort(), f.target(), "");
    ASSERT_TRUE(r.readUntilClosed(10000));
    EXPECT_EQ("", r.data());
    EXPECT_GE(monotonicMs() - t0, 3000);
    EXPECT_GE(f.vod().stats().queries, 3);
    // Without an accepted size and segment layout there is nothing to ask a peer for, so no peer
    // session may be opened.
    EXPECT_EQ(0, f.vod().stats().connects);
}

INSTANTIATE_TEST_SUITE_P(Records, VodBadFileInfoTest,
                         ::testing::Values(TestVod::INFO_CHUNK_ZERO, TestVod::INFO_SEGMENT_TOO_BIG,
                                           TestVod::INFO_TOO_MANY_CHUNKS));

// ---- a router played by the test ----

typedef std::vector<uint8_t> Bytes;

// Owns its socket, which the destructor closes, so an object must not be copied: both copies would
// close the same descriptor. The port is kept in host byte order, as sendTo and the address
// strings need it.
struct UdpPeer {
    int fd = -1;
    uint16_t port = 0;
    UdpPeer() {
        uint32_t ip = 0;
        // Port 0 lets the system choose a free one, which comes back through the last argument.
        fd = simBindUdp("test", "127.0.0.1", 0, &ip, &port);
    }
    ~UdpPeer() { close(fd); }
    void sendTo(const Bytes& b, uint16_t to) { simSendUdp(fd, b.data(), b.size(), htonl(INADDR_LOOPBACK), to); }
    // Waits for a datagram whose first byte is the given type and drops those of other types,
    // which a later call will therefore not see. On time-out it returns false and leaves out and
    // from as they were. The sender's port is returned so that the test can answer the engine.
    bool receive(uint8_t type, int timeoutMs, Bytes* out, uint16_t* from) {
        int64_t end = monotonicMs() + timeoutMs;
        while (monotonicMs() < end) {
            // The short poll brings the loop back to the deadline check, so the wait overruns by
            // about 20 ms at most.
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            uint8_t buf[2048];
            struct sockaddr_in a;
            socklen_t len = sizeof(a);
            ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (struct sockaddr*)&a, &len);
            if (n <= 0 || buf[0] != type) continue;
            out->assign(buf, buf + n);
            *from = ntohs(a.sin_port);
            return true;
        }
        return false;
    }
};

// Header of 12 bytes: type, flags, session id at 2 and payload length at 10, then the payload. An
// empty payload, as the leaves below have, gives just the header with length 0.
Bytes vodDatagram(uint8_t type, uint8_t flags, uint64_t session, const Bytes& payload) {
    Bytes b(12, 0);
    b[0] = type;
    b[1] = flags;
    simPut64(&b[2], session);
    simPut16(&b[10], (uint16_t)payload.size());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST(VodHandRouterTest, RepliesFromStrangersAndLeavesWithAnotherIdAreIgnored) {
    VodFixture f;
    ASSERT_TRUE(f.startSim(kFileSize));
    UdpPeer router, stranger;
    ASSERT_TRUE(f.startEngine("127.0.0.1:" + std::to_string(router.port)));
    RawRequest r(f.httpPort(), f.target(), "");
    Bytes c;
    uint16_t engine = 0;
    ASSERT_TRUE(router.receive(0, 3000, &c, &engine));
    // The id the engine chose for this attempt. The leave sent below uses the next number, and the
    // repeated CONNECTs must still carry this one.
    uint64_t connectId = simGet64(&c[2]);
    // CONNECT: version, file item, identity block with length.
    ASSERT_GE(c.size(), 12u + 2 + 17 + 2 + 96);
    EXPECT_EQ(2, c[1]);
    // The file item is one byte followed by the 16 bytes of the id, so the id starts at 15. It is
    // compared by length because its first byte is zero, which would end a string comparison at
    // once.
    EXPECT_EQ(0, memcmp(&c[12 + 2 + 1], "\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16));
    SimSecrets secrets;
    SimIdentity id;
    ASSERT_TRUE(simReadIdentity(secrets, &c[12 + 2 + 17 + 2], 96, &id));
    EXPECT_EQ("tavik-test-user", id.uid);

    // A leave naming another connection while connecting.
    router.sendTo(vodDatagram(4, 0, connectId + 1, {}), engine);
    // The answer, from a stranger's port.
    uint8_t serverRandom[8] = {1, 2, 3, 4, 5, 6, 7, 8}, key[16], exchange[28];
    // The key depends on the nonce that the engine's identity block selects, so the reply can be
    // built only after a CONNECT has been read.
    simSessionKey(secrets, id.nonce[id.selector], serverRandom, key);
    simKeyExchange(serverRandom, key, 1234567890000ULL, exchange);
    // The key exchange comes first, behind its own two-byte length of 28; the file info and the
    // peer list follow in that order.
    Bytes payload = {28, 0};
    payload.insert(payload.end(), exchange, exchange + 28);
    // Byte 0 is the top of the 40-bit size and stays zero, as this size fits in the 32 bits after
    // it.
    Bytes info(11, 0);
    simPut32(&info[1], (uint32_t)kFileSize);
    simPut32(&info[5], 1048576);
    simPut16(&info[9], 1024);
    payload.insert(payload.end(), info.begin(), info.end());
    // A list of 14 bytes with two entries of 7: kind, four address bytes and port. Both are of
    // kind 1, which the address book keeps apart from the available ones.
    Bytes peers = {14, 0, 1, 127, 0, 0, 1, 9, 0, 1, 127, 0, 0, 1, 10, 0};
    payload.insert(payload.end(), peers.begin(), peers.end());
    // Differs from the engine's connection id, so the status check after the registration shows
    // that the engine took over the router's id.
    const uint64_t routerId = 0x1122334455667788ULL;
    Bytes rsp = vodDatagram(1, 2, routerId, payload);
    stranger.sendTo(rsp, engine);
    // CONNECTs go on under the same id.
    ASSERT_TRUE(router.receive(0, 2000, &c, &engine));
    EXPECT_EQ(connectId, simGet64(&c[2]));
    EXPECT_EQ(RouterClient::STATE_CONNECTING, f.status().vodRouterState);
    // A reply without the key exchange is refused too.
    router.sendTo(vodDatagram(1, 0, routerId, payload), engine);
    ASSERT_TRUE(router.receive(0, 2000, &c, &engine));
    EXPECT_EQ(RouterClient::STATE_CONNECTING, f.status().vodRouterState);

    // The same bytes that were ignored from the stranger are accepted here, so the sender's
    // address alone made the difference.
    router.sendTo(rsp, engine);
    ASSERT_TRUE(waitUntil([&] { return f.status().vodRouterState == RouterClient::STATE_CONNECTED; }, 3000));
    EXPECT_EQ(routerId, f.status().vodRouterSession);
    EXPECT_EQ((int64_t)kFileSize, f.status().vodFileSize);
    // The size is known: the request has its header.
    r.readFor(300);
    // The test sends the engine no file data at all, so the header depends on the size alone.
    EXPECT_EQ(200, r.status());
    // A leave from the stranger, or with another id, changes nothing; the
    // router's own ends the download and closes the request.
    stranger.sendTo(vodDatagram(4, 0, routerId, {}), engine);
    router.sendTo(vodDatagram(4, 0, routerId + 1, {}), engine);
    r.readFor(300);
    EXPECT_TRUE(f.status().vodActive);
    router.sendTo(vodDatagram(4, 0, routerId, {}), engine);
    EXPECT_TRUE(r.readUntilClosed(3000));
    EXPECT_TRUE(waitUntil([&] { return !f.status().vodActive; }, 2000));
}

// ---- file info and the address book, on a worker of its own ----

class IdleLooper : public EventLooper {};

// A VOD datagram of `type` carrying `payload`, as the worker reads it.
bool loadPacket(VODPacket* p, uint8_t type, const Bytes& payload) {
    Bytes b = vodDatagram(type, 0, 0, payload);
    p->reset();
    memcpy(p->data(), b.data(), b.size());
    // The length is set before the packet is asked whether it is valid, and validity is not asked
    // for if the length was refused.
    return p->setDataLen((int)b.size()) && p->isValid();
}

// The size is split into its top 8 bits and its low 32: (1 << 32) + 5 becomes 1 in byte 0 and 5 in
// the next four. Bits above the 40th are dropped.
Bytes infoRecord(uint64_t size, uint32_t segment, uint16_t chunk) {
    Bytes r(11, 0);
    r[0] = (uint8_t)(size >> 32);
    simPut32(&r[1], (uint32_t)size);
    simPut32(&r[5], segment);
    simPut16(&r[9], chunk);
    return r;
}

TEST(VodFileInfoTest, SegmentCarvingTable) {
    // Workers are given only the address of this buffer, so it has to outlive them; being static,
    // it does.
    static std::vector<char> cache(ChunkWindow::kCacheSize);
    const int kCache = ChunkWindow::kCacheSize;  // 26,951,680
    // A size of zero or a chunk not below its segment is accepted but teaches nothing; a layout
    // that cannot be carved is refused. The rows around the whole cache use chunks of 16000
    // because that makes 1685 chunks, under the limit of 2048, so only the cache size decides.
    // Otherwise the count is cache by segment, rounded down: 26951680 / 1048576 = 25.7, so 25.
    struct Case {
        uint64_t size;
        uint32_t segment;
        uint16_t chunk;
        bool accepted;       // dealFileInfo's result
        int64_t fileSize;    // learnt (0: nothing)
        int segments;
    } cases[] = {
        {kFileSize, 1048576, 1024, true, (int64_t)kFileSize, 25},
        {kFileSize, 2097152, 1024, true, (int64_t)kFileSize, 12},
        {(1ULL << 32) + 5, 1048576, 1316, true, (int64_t)(1ULL << 32) + 5, 25},  // 40-bit size
        {kFileSize, (uint32_t)kCache, 16000, true, (int64_t)kFileSize, 1},       // the whole cache
        {kFileSize, 2048 * 1024, 1024, true, (int64_t)kFileSize, 12},             // 2048 chunks
        {0, 1048576, 1024, true, 0, 0},                                           // size unknown
        {kFileSize, 1024, 1024, true, 0, 0},                                      // chunk not below segment
        {kFileSize, 1048576, 0, false, 0, 0},                                     // chunk 0
        {kFileSize, (uint32_t)kCache + 1, 16000, false, 0, 0},                    // no segment fits
        {kFileSize, 2049 * 1024, 1024, false, 0, 0},                              // 2049 chunks
        {kFileSize, 2048 * 1024 + 1, 1024, false, 0, 0},                          // 2049th chunk partial
    };
    for (const Case& c : cases) {
        // Each row needs a new worker, because a worker that knows the size ignores later records.
        IdleLooper looper;
        VODWorker w(&looper);
        w.setCacheBuffer(cache.data(), kCache);
        VODPacket p;
        ASSERT_TRUE(loadPacket(&p, 13, infoRecord(c.size, c.segment, c.chunk)));
        std::string what = std::to_string(c.size) + "/" + std::to_string(c.segment) + "/" + std::to_string(c.chunk);
        EXPECT_EQ(c.accepted, w.dealFileInfo(&p)) << what;
        EXPECT_EQ(c.fileSize, w.fileSize()) << what;
        EXPECT_EQ(c.segments, w.segmentCount()) << what;
        EXPECT_EQ(c.segments, w.segmentCache().freeCount()) << what;
    }
    // A record cut short is no record.
    IdleLooper looper;
    VODWorker w(&looper);
    w.setCacheBuffer(cache.data(), kCache);
    VODPacket p;
    // Ten bytes are one short of a record. The datagram itself is well formed, so the refusal
    // comes from dealFileInfo.
    ASSERT_TRUE(loadPacket(&p, 13, Bytes(10, 1)));
    EXPECT_FALSE(w.dealFileInfo(&p));
    // Once the size is known, another record changes nothing.
    ASSERT_TRUE(loadPacket(&p, 13, infoRecord(1000000, 1048576, 1024)));
    EXPECT_TRUE(w.dealFileInfo(&p));
    ASSERT_TRUE(loadPacket(&p, 13, infoRecord(2000000, 2097152, 1024)));
    EXPECT_TRUE(w.dealFileInfo(&p));
    EXPECT_EQ(1000000, w.fileSize());
    // The segment size is checked along with the file size: taking over either from the second
    // record would leave the carved cache out of step with the file info.
    EXPECT_EQ(1048576u, w.fileInfo().segmentSize);
}

TEST(VodFileInfoTest, RequestLimitFollowsTheFreeCache) {
    static std::vector<char> cache(ChunkWindow::kCacheSize);
    IdleLooper looper;
    VODWorker w(&looper);
    w.setCacheBuffer(cache.data(), ChunkWindow::kCacheSize);
    EXPECT_EQ(1, w.segmentCache().requestLimit());  // nothing carved yet
    VODPacket p;
    ASSERT_TRUE(loadPacket(&p, 13, infoRecord(kFileSize, 1048576, 1024)));
    ASSERT_TRUE(w.dealFileInfo(&p));
    // With the whole cache free, the formula used below would give 1 + 25 = 26; the expected limit
    // is the 25 segments there are.
    EXPECT_EQ(25, w.segmentCache().requestLimit());
    VODDataSegment* segs[25];
    ASSERT_TRUE(w.takeFreeSegments(segs, 13));
    // The cache less 13 segments counts as free: 1 + 25 x 13,320,192 / 26,951,680.
    EXPECT_EQ(13, w.segmentCache().requestLimit());
    // Only 12 segments are left, so a request for 13 fails as a whole. It must not keep the ones
    // it could have had: the next line still gets all 12.
    EXPECT_FALSE(w.takeFreeSegments(segs + 13, 13));
    ASSERT_TRUE(w.takeFreeSegments(segs + 13, 12));
    // All segments are out, but the 737,280 bytes that carving left over still count as free: 25 x
    // 737,280 / 26,951,680 is 0.68, cut to 0, which leaves the minimum of one request.
    EXPECT_EQ(1, w.segmentCache().requestLimit());
    w.releaseSegment(segs[0]);
    w.recomputeFree();
    // The recount goes by the free segments alone, without the leftover bytes: 26,214,400 /
    // 26,951,680 is cut to 0, so the limit is 1. With the leftover included it would be 2.
    EXPECT_EQ(1 + 25 * 1048576 / ChunkWindow::kCacheSize, w.segmentCache().requestLimit());
    EXPECT_EQ(1, w.segmentCache().freeCount());
}

Bytes peerListItem(const std::vector<std::pair<int, uint16_t> >& entries, int cut = 0) {
    Bytes list;
    for (auto& e : entries) {
        Bytes one = {(uint8_t)e.first, 127, 0, 0, 1, 0, 0};
        simPut16(&one[5], e.second);
        list.insert(list.end(), one.begin(), one.end());
    }
    list.resize(list.size() - (size_t)cut);
    Bytes item(2);
    // Written after the cut, so the length agrees with the bytes that follow. Two entries cut by
    // one give a consistent 13, refused because it is not a multiple of 7.
    simPut16(item.data(), (uint16_t)list.size());
    item.insert(item.end(), list.begin(), list.end());
    return item;
}

TEST(VodPeerListTest, AddressBookRules) {
    static std::vector<char> cache(ChunkWindow::kCacheSize);
    IdleLooper looper;
    VODWorker w(&looper);
    w.setCacheBuffer(cache.data(), ChunkWindow::kCacheSize);
    VODPacket p;
    // The size first, so that a list starts no file-info queries.
    ASSERT_TRUE(loadPacket(&p, 13, infoRecord(kFileSize, 1048576, 1024)));
    ASSERT_TRUE(w.dealFileInfo(&p));

    struct Case {
        const char* what;
        Bytes item;
        bool ok;
        int available, other;
    } cases[] = {
        {"two entries (14 bytes)", peerListItem({{0, 4001}, {0, 4002}}), true, 2, 0},
        {"13 bytes", peerListItem({{0, 4001}, {0, 4002}}, 1), false, 2, 0},
        {"empty", peerListItem({}), false, 2, 0},
        {"replaced, other kinds kept apart", peerListItem({{0, 4003}, {2, 4004}, {1, 4005}}), true, 1, 2},
        {"a repeated address once", peerListItem({{0, 4006}, {0, 4006}}), true, 1, 0},
    };
    // The cases share one worker and build on each other: a refused list must leave the two
    // addresses of the first case in place, while an accepted one replaces both kinds, so the last
    // case brings the others back to 0.
    for (Case& c : cases) {
        ASSERT_TRUE(loadPacket(&p, 3, c.item));
        EXPECT_EQ(c.ok, w.dealPeerInfo(&p)) << c.what;
        EXPECT_EQ(c.available, w.addressBook().availableCount()) << c.what;
        EXPECT_EQ(c.other, w.addressBook().otherCount()) << c.what;
    }
    // An address with an open session stays as it is and is not listed
    // again; the others are replaced.
    ASSERT_TRUE(loadPacket(&p, 3, peerListItem({{0, 5001}, {0, 5002}})));
    ASSERT_TRUE(w.dealPeerInfo(&p));
    VODPeer* s = w.getFreePeer();
    ASSERT_NE(nullptr, s);
    // Addresses are handed out in list order, and the one taken moves from the available to the
    // connected ones.
    EXPECT_EQ(5001, ntohs(s->node->addr.port));
    EXPECT_EQ(1, w.addressBook().connectedCount());
    ASSERT_TRUE(loadPacket(&p, 3, peerListItem({{0, 5001}, {0, 5003}})));
    ASSERT_TRUE(w.dealPeerInfo(&p));
    // Only 5003 is available now: 5002 was not in the new list, and 5001 is in use and so is not
    // added a second time.
    EXPECT_EQ(1, w.addressBook().availableCount());
    EXPECT_EQ(1, w.addressBook().connectedCount());
    // The open session and its address entry must still point to each other after the list was
    // replaced.
    EXPECT_EQ(s, s->node->peer);
    // Returned without forgetting: available again, at the end.
    w.returnPeer(s, false, false);
    EXPECT_EQ(2, w.addressBook().availableCount());
    EXPECT_EQ(0, w.addressBook().connectedCount());
    VODPeer* next = w.getFreePeer();
    // The order is now 5003, 5001, because the returned address went behind the one already
    // waiting.
    EXPECT_EQ(5003, ntohs(next->node->addr.port));
    // Forgotten: gone from the book.
    w.returnPeer(next, true, false);
    // What remains is 5001, returned earlier without being forgotten.
    EXPECT_EQ(1, w.addressBook().availableCount());
}

TEST(VodRouterTest, OnlyTheConfiguredRouterGetsTheIdentity) {
    VodFixture f;
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    UdpPeer stranger;
    // The stranger is a real listening socket, so a CONNECT sent to it in spite of the 403 would
    // be seen by the receive below.
    HttpAnswer refused = curlGet(f.url() + "&tracker=127.0.0.1:" + std::to_string(stranger.port), "", 5);
    EXPECT_EQ(403, refused.status);
    Bytes c;
    uint16_t from = 0;
    EXPECT_FALSE(stranger.receive(0, 500, &c, &from));
    EXPECT_FALSE(f.status().vodActive);
    // Naming a tracker is not refused as such: the same parameter with the configured router's own
    // address gets the whole file.
    HttpAnswer a = curlGet(f.url() + "&tracker=127.0.0.1:" + std::to_string(f.vod().port()), "", 30);
    EXPECT_EQ(200, a.status);
    EXPECT_TRUE(a.body == f.fileBytes());
}

}  // namespace
