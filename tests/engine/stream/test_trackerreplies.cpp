// The engine against a tracker played by the test itself: each reply is
// put together here byte by byte (with the simulator's wire and crypto
// helpers, never the engine's), so the test can send malformed and refused
// replies from the tracker's address or from a stranger's.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "enginesettings.h"
#include "enginetestutil.h"
#include "main.h"
#include "simcrypto.h"
#include "simwire.h"
#include "streamerworker.h"

namespace {

typedef std::vector<uint8_t> Bytes;

// The one stream id the tests join; the reply builders use it too, except where a test sends
// another id on purpose.
const uint16_t kStream = 101;
// Handed to the engine at start and expected back from the identity block of its CONNECT, see
// takeConnect.
const char kUid[] = "tavik-test-user";
const char kKey[] = "tavik-test-key";

// A UDP socket on 127.0.0.1 with an ephemeral port.
struct TestSocket {
    int fd = -1;
    uint16_t port = 0;
    TestSocket() {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is 0, so the kernel picks a free one; getsockname then reads
        // back which, for use as the tracker address or in a peer entry.
        bind(fd, (struct sockaddr*)&a, sizeof(a));
        socklen_t len = sizeof(a);
        getsockname(fd, (struct sockaddr*)&a, &len);
        port = ntohs(a.sin_port);
    }
    ~TestSocket() { close(fd); }
    void sendTo(const Bytes& b, uint16_t to) {
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(to);
        sendto(fd, b.data(), b.size(), 0, (struct sockaddr*)&a, sizeof(a));
    }
    // The next datagram of `type`, within timeoutMs; others are skipped.
    bool receive(uint8_t type, int timeoutMs, Bytes* out, uint16_t* from = nullptr) {
        // One deadline covers all the datagrams skipped on the way, so a stream of other types
        // cannot stretch the wait past timeoutMs.
        int64_t end = monotonicMs() + timeoutMs;
        while (monotonicMs() < end) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, (int)(end - monotonicMs())) <= 0) continue;
            uint8_t buf[2048];
            struct sockaddr_in a;
            socklen_t len = sizeof(a);
            ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (struct sockaddr*)&a, &len);
            // The length is tested first, since an empty datagram leaves buf[0] unset. A skipped
            // datagram is consumed: a later call for its type will not find it.
            if (n <= 0 || buf[0] != type) continue;
            out->assign(buf, buf + n);
            if (from != nullptr) *from = ntohs(a.sin_port);
            return true;
        }
        return false;
    }
};

// Builds a whole datagram: a header of 15 bytes, with the payload length at offset 3, then the
// payload. finish() has to run before the bytes are copied out. Tests that need a false length
// overwrite offset 3 afterwards.
Bytes datagram(uint8_t type, uint16_t flags, uint16_t stream, uint64_t session, const Bytes& payload) {
    SimWriter w;
    w.begin(type, flags, stream, session);
    w.bytes(payload.data(), payload.size());
    w.finish();
    return Bytes(w.data(), w.data() + w.size());
}

void append(Bytes* b, const Bytes& more) { b->insert(b->end(), more.begin(), more.end()); }

// Puts a 16-bit length, low byte first, before the item: 28 bytes become 28, 0 and the 28 bytes.
// Key exchanges, key lists and peer lists all travel in this form; the window record and PAT and
// PMT have a fixed size and go without it.
Bytes withLength(const Bytes& item) {
    Bytes b(2);
    simPut16(b.data(), (uint16_t)item.size());
    append(&b, item);
    return b;
}

// The record is 28 bytes: four 40-bit numbers at offsets 0, 5, 10 and 15, then two 32-bit numbers.
// Mind the order, in which end comes before start: windowRecord(0, 32000, 6400, 6500) describes
// chunks 6400 to 32000 with key chunk 6500.
Bytes windowRecord(uint64_t realStart, uint64_t end, uint64_t start, uint64_t key) {
    Bytes r(28, 0);
    simPut40(&r[0], realStart);
    simPut40(&r[5], end);
    simPut40(&r[10], start);
    simPut40(&r[15], key);
    simPut32(&r[20], 9000);
    simPut32(&r[24], 18000);
    return r;
}

// Two transport stream packets of 188 bytes, each opening with the sync byte 0x47 and filled up
// with 0xff. Both get the same header with PID 0; changing byte 189 from 0x40 to 0x50 turns the
// second PID into 0x1000.
Bytes patPmt() {
    Bytes b(376, 0xff);
    const uint8_t head[] = {0x47, 0x40, 0x00, 0x10};
    memcpy(&b[0], head, 4);
    memcpy(&b[188], head, 4);
    b[189] = 0x50;
    return b;
}

// Seven bytes per peer: the IPv4 address in network order, the port as simPut16 writes it, and the
// type. The address is the loopback one, so the engine can only be sent to ports on this machine.
Bytes peerEntry(uint16_t port, uint8_t type) {
    Bytes e(7);
    uint32_t ip = htonl(INADDR_LOOPBACK);
    memcpy(&e[0], &ip, 4);
    simPut16(&e[4], port);
    e[6] = type;
    return e;
}

class TrackerRepliesTest : public ::testing::Test {
protected:
    // The engine settings are global to the process, so they are saved here and put back in
    // TearDown. The server random is fixed, which leaves the nonce from the client's CONNECT as
    // what varies the session key between runs.
    void SetUp() override {
        saved_ = engineSettings();
        engineSettings().httpPort = 0;
        for (int i = 0; i < 8; ++i) serverRandom_[i] = (uint8_t)(0xa0 + i);
    }
    void TearDown() override {
        // The engine is stopped before the settings are restored, so it does not see them change
        // while it runs.
        stopLivestreamer();
        engineSettings() = saved_;
    }

    // Starts the engine with tracker_ as its tracker and joins kStream. Like the other helpers it
    // returns void because the ASSERT macros need that; a failed one leaves the helper only, not
    // the test that called it.
    void startEngine() {
        std::string tracker = "127.0.0.1:" + std::to_string(tracker_.port);
        ASSERT_TRUE(startLivestreamer("127.0.0.1:1", tracker.c_str(), "", kUid, kKey));
        worker_ = StreamerWorker::getInstance();
        joinStream();
    }
    void joinStream() { ASSERT_TRUE(worker_->postEvent(StreamerWorker::EVENT_START_STREAM, kStream, 0, nullptr)); }

    // Takes the next CONNECT of a new client session (resent ones of the
    // session before may still wait in the socket) and derives the session
    // key the engine will agree to.
    void takeConnect() {
        Bytes c;
        SimHeader h;
        SimReader r;
        // clientSession_ is 0 at first, so the first CONNECT with a nonzero session id is taken.
        // After a restart, late repeats with the old id are passed over until a new id turns up.
        // The sender's port is kept on the way, as deliver needs it.
        do {
            ASSERT_TRUE(tracker_.receive(0, 5000, &c, &enginePort_));
            ASSERT_TRUE(r.open(c.data(), c.size(), &h));
        } while (h.sessionId == clientSession_);
        clientSession_ = h.sessionId;
        uint16_t version;
        uint8_t type;
        const uint8_t* block;
        size_t len;
        // The payload is read in wire order: version, peer type, then the identity block behind
        // its length. A read out of turn would take the wrong bytes for the length.
        ASSERT_TRUE(r.u16(&version) && r.u8(&type) && r.lengthBuf(&block, &len));
        SimIdentity id;
        ASSERT_TRUE(simReadIdentity(secrets_, block, len, &id));
        EXPECT_EQ(kUid, id.uid);
        EXPECT_EQ(kKey, id.key);
        // The client sends several nonces and a selector; only the selected one enters the key,
        // together with serverRandom_. keyExchange and keyList use the result, so takeConnect has
        // to come before them.
        simSessionKey(secrets_, id.nonce[id.selector], serverRandom_, sessionKey_);
    }

    // The item of 28 bytes carries the server random and server time for the engine, 30 bytes with
    // its length. A test that checks the engine's clock passes a time of its own.
    Bytes keyExchange(uint64_t serverTime = 1700000000000ull) {
        uint8_t item[28];
        simKeyExchange(serverRandom_, sessionKey_, serverTime, item);
        return withLength(Bytes(item, item + 28));
    }

    // A live key list of n entries of 640 chunks from `first`, encrypted
    // with the session key.
    Bytes keyList(uint64_t first, int n, uint8_t marker) {
        // A head of 14 bytes and 18 per entry, rounded up to whole AES blocks of 16: two entries
        // need 50 bytes and take 64, three need 68 and take 80.
        size_t used = 14 + 18 * (size_t)n;
        Bytes list((used + 15) / 16 * 16, 0);
        simPut64(&list[0], first);
        // The marker lies inside the encrypted part. A caller passing a value other than
        // secrets_.keyMarker gets a list that decrypts normally but has to be refused.
        list[8] = marker;
        list[9] = (uint8_t)n;
        for (int i = 0; i < n; ++i) simPut16(&list[14 + 18 * i], 640);
        // Encryption comes last and in place, once all fields are set; the length that withLength
        // adds stays in the clear.
        simAes(sessionKey_, list.data(), list.data(), list.size(), true);
        return withLength(list);
    }

    // The whole CONNECT RSP: key exchange, window, PAT and PMT, keys.
    Bytes goodConnectRsp(const Bytes& window) {
        // The items carry no tags, so their order is what tells them apart: key exchange, window,
        // PAT and PMT, key list, peer list. A reply that leaves one out must clear its flag as
        // well.
        Bytes p = keyExchange();
        append(&p, window);
        append(&p, patPmt());
        append(&p, keyList(6400, 2, secrets_.keyMarker));
        // Each flag announces one item: 0x0010 the key exchange, 0x0004 the window, 0x0008 PAT and
        // PMT, 0x0100 the key list. Other replies add 0x0002 for a peer list.
        return datagram(1, 0x0010 | 0x0004 | 0x0008 | 0x0100, kStream, trackerSession_, p);
    }

    WorkerStatus status() { return worker_->getStatus(); }

    // Sends from `from` to the engine and waits until the engine has read it.
    void deliver(TestSocket& from, const Bytes& b) {
        // The counter is read before sending; read afterwards, it might already include this
        // datagram, and the wait would then run into its timeout.
        uint64_t before = status().datagramsIn;
        from.sendTo(b, enginePort_);
        ASSERT_TRUE(waitUntil([&] { return status().datagramsIn > before; }, 5000));
    }

    // Answers the next CONNECT with a full reply carrying `window`.
    void connectWith(const Bytes& window) {
        // This has to come first: it finds the engine's port for deliver and the session key with
        // which the reply is built.
        takeConnect();
        deliver(tracker_, goodConnectRsp(window));
        ASSERT_TRUE(waitUntil([this] { return status().trackerConnected; }, 5000));
    }

    // KILL from the tracker, then the stream is joined again.
    void restartStream() {
        deliver(tracker_, datagram(14, 0, kStream, trackerSession_, {}));
        // The end of the old stream is awaited before the new join; otherwise the second wait
        // could be met by the stream that is about to stop.
        ASSERT_TRUE(waitUntil([this] { return !status().streaming; }, 5000));
        joinStream();
        ASSERT_TRUE(waitUntil([this] { return status().streaming; }, 5000));
    }

    EngineSettings saved_;
    SimSecrets secrets_;
    TestSocket tracker_;
    // A second local address. The engine does not know it unless a test names its port in a peer
    // list.
    TestSocket stranger_;
    StreamerWorker* worker_ = nullptr;
    // Unknown, and so 0, until takeConnect has seen a CONNECT; deliver cannot reach the engine
    // before that.
    uint16_t enginePort_ = 0;
    // Chosen by the engine and read from its CONNECT, while trackerSession_ is the id this test
    // gives out in its replies.
    uint64_t clientSession_ = 0;
    uint64_t trackerSession_ = 0x1122334455667788ull;
    uint8_t serverRandom_[8];
    uint8_t sessionKey_[16];
};

// No CONNECT is answered here, so the engine keeps repeating. Session id, nonces and selector must
// hold still: takeConnect derives the key from one copy, and the reply may arrive after another
// has been sent.
TEST_F(TrackerRepliesTest, ConnectRepeatsWithSameNoncesUntilAnswered) {
    startEngine();
    std::vector<SimIdentity> ids;
    std::vector<uint64_t> sessions;
    std::vector<Bytes> blocks;
    for (int i = 0; i < 4; ++i) {
        Bytes c;
        ASSERT_TRUE(tracker_.receive(0, 3000, &c));
        SimHeader h;
        SimReader r;
        ASSERT_TRUE(r.open(c.data(), c.size(), &h));
        EXPECT_EQ(0x0011, h.flags);
        EXPECT_EQ(kStream, h.streamId);
        uint16_t version;
        uint8_t type;
        const uint8_t* block;
        size_t len;
        ASSERT_TRUE(r.u16(&version) && r.u8(&type) && r.lengthBuf(&block, &len));
        EXPECT_EQ(0x0100, version);
        EXPECT_EQ(13, type);
        // The identity block must be the last item of the payload.
        EXPECT_EQ(0u, r.remaining());
        SimIdentity id;
        ASSERT_TRUE(simReadIdentity(secrets_, block, len, &id));
        ids.push_back(id);
        sessions.push_back(h.sessionId);
        blocks.push_back(Bytes(block, block + len));
    }
    for (size_t i = 1; i < ids.size(); ++i) {
        EXPECT_EQ(sessions[0], sessions[i]);
        EXPECT_EQ(ids[0].nonce[0], ids[i].nonce[0]);
        EXPECT_EQ(ids[0].nonce[2], ids[i].nonce[2]);
        EXPECT_EQ(ids[0].selector, ids[i].selector);
        EXPECT_NE(blocks[0], blocks[i]);  // fresh random fields in every block
    }
    EXPECT_NE(0u, sessions[0]);
}

// A refused CONNECT RSP must not apply its window record or PAT and PMT.
TEST_F(TrackerRepliesTest, RefusedConnectReplyAppliesNothing) {
    startEngine();
    takeConnect();
    // A sound record, so that if a refused reply did apply its items, windowUpdates would show it.
    Bytes window = windowRecord(0, 32000, 6400, 6500);
    struct Case {
        const char* name;
        Bytes datagram;
    };
    // The length says 27 and 27 bytes follow, so the item is whole but one byte shorter than a key
    // exchange.
    Bytes shortExchange(2 + 27, 0);
    shortExchange[0] = 27;
    Bytes p;
    std::vector<Case> cases;
    p = keyExchange();
    append(&p, window);
    append(&p, patPmt());
    // The error code sits in bits 5 to 7 of the flags: 0x0020 is code 1 and 0x00e0 is code 7. All
    // items are sound, so the code alone must cause the refusal.
    cases.push_back({"error code 1", datagram(1, 0x0020 | 0x0010 | 0x0004 | 0x0008, kStream, 7, p)});
    cases.push_back({"error code 7", datagram(1, 0x00e0 | 0x0010 | 0x0004 | 0x0008, kStream, 7, p)});
    p = shortExchange;
    append(&p, window);
    append(&p, patPmt());
    cases.push_back({"key exchange of 27 bytes", datagram(1, 0x0010 | 0x0004 | 0x0008, kStream, 7, p)});
    p = keyExchange();
    append(&p, window);
    append(&p, patPmt());
    // One flipped bit in the marker; the encryption and the length are right.
    append(&p, keyList(6400, 2, (uint8_t)(secrets_.keyMarker ^ 1)));
    cases.push_back({"key list with a wrong marker", datagram(1, 0x0010 | 0x0004 | 0x0008 | 0x0100, kStream, 7, p)});
    p = keyExchange();
    append(&p, window);
    append(&p, patPmt());
    // 470 is 29 blocks of 16 and 6 bytes over, so it cannot be an AES encrypted list, though the
    // length agrees with the bytes sent.
    Bytes odd(2 + 470, 0);
    simPut16(&odd[0], 470);
    append(&p, odd);
    cases.push_back({"key list of 470 bytes", datagram(1, 0x0010 | 0x0004 | 0x0008 | 0x0100, kStream, 7, p)});
    p = keyExchange();
    append(&p, window);
    // 200 bytes where PAT and PMT take 376.
    append(&p, Bytes(200, 0x47));
    cases.push_back({"PAT and PMT cut short", datagram(1, 0x0010 | 0x0004 | 0x0008, kStream, 7, p)});
    p = keyExchange();
    append(&p, window);
    append(&p, patPmt());
    // The length reads as 20, but only two bytes follow.
    append(&p, Bytes{20, 0, 1, 2});
    cases.push_back({"peer list longer than the datagram", datagram(1, 0x0010 | 0x0004 | 0x0008 | 0x0002, kStream, 7, p)});
    p = keyExchange();
    append(&p, window);
    cases.push_back({"items missing that the flags announce",
                     datagram(1, 0x0010 | 0x0004 | 0x0008 | 0x0100, kStream, 7, p)});
    // All cases answer the same client session in turn, each with tracker session id 7. An id
    // still at 0 therefore shows that not even the session was adopted.
    for (const Case& c : cases) {
        deliver(tracker_, c.datagram);
        WorkerStatus s = status();
        EXPECT_FALSE(s.trackerConnected) << c.name;
        EXPECT_EQ(0u, s.windowUpdates) << c.name;
        EXPECT_FALSE(s.patPmtValid) << c.name;
        EXPECT_EQ(0, s.streamKeys) << c.name;
        EXPECT_EQ(0u, s.trackerSessionId) << c.name;
    }
    // Still trying: a sound reply (no window, no PAT and PMT) is taken, and
    // nothing of the refused ones shows.
    p = keyExchange();
    // The key from the one takeConnect above still fits, because the engine repeats its CONNECT
    // with the same nonces.
    append(&p, keyList(6400, 2, secrets_.keyMarker));
    deliver(tracker_, datagram(1, 0x0010 | 0x0100, kStream, trackerSession_, p));
    ASSERT_TRUE(waitUntil([this] { return status().trackerConnected; }, 5000));
    WorkerStatus s = status();
    EXPECT_EQ(trackerSession_, s.trackerSessionId);
    EXPECT_EQ(0u, s.windowUpdates);
    EXPECT_FALSE(s.patPmtValid);
    EXPECT_EQ(2, s.streamKeys);
}

// Each case answers a fresh CONNECT with one window record. The window holds 20480 chunks: from
// 6400 it ends at 26880, so an offered end of 32000 is cut to that, key 26879 still fits and key
// 26880 does not. Starts and ends that are accepted here are multiples of 64.
TEST_F(TrackerRepliesTest, WindowRecordsOutsideTheBitmapsAreRefused) {
    startEngine();
    const uint64_t high = 0xff00000040ull;  // uses the 40-bit high byte
    struct Case {
        const char* name;
        uint64_t start, end, key;
        bool placed;
        // The end after the cut to the window's size, exclusive; 0 where the record is refused.
        int64_t expectEnd;
    } cases[] = {
        {"first placement", 6400, 32000, 6500, true, 26880},
        {"unaligned start", 6401, 32000, 6500, false, 0},
        {"unaligned end", 6400, 32001, 6500, false, 0},
        {"start equals end", 6400, 6400, 6400, false, 0},
        {"start after end", 6464, 6400, 6464, false, 0},
        {"key before start", 6400, 32000, 6399, false, 0},
        {"key at the end of a short range", 6400, 6464, 6464, false, 0},
        {"key past the window's 20480 chunks", 6400, 32000, 26880, false, 0},
        {"key on the window's last chunk", 6400, 32000, 26879, true, 26880},
        {"40-bit numbers", high, high + 640, high + 5, true, (int64_t)(high + 640)},
    };
    bool first = true;
    for (const Case& c : cases) {
        // The first case has no session to kill yet. For the others the restart clears what the
        // case before placed, which is why windowUpdates is compared with 0 or 1 and not with a
        // running total.
        if (!first) restartStream();
        first = false;
        connectWith(windowRecord(0, c.end, c.start, c.key));
        WorkerStatus s = status();
        EXPECT_EQ(c.placed ? 1u : 0u, s.windowUpdates) << c.name;
        EXPECT_TRUE(s.patPmtValid) << c.name;  // the rest of the reply applies
        if (c.placed) {
            EXPECT_EQ((int64_t)c.start, s.startChunk) << c.name;
            EXPECT_EQ(c.expectEnd, s.endChunk) << c.name;
            EXPECT_EQ((int64_t)c.key, s.keyChunk) << c.name;
            // Right after placement the finished position stands at the key chunk, where playing
            // can begin, not at the start of the window.
            EXPECT_EQ((int64_t)c.key, s.finishedChunk) << c.name;
        } else {
            EXPECT_EQ(0, s.startChunk) << c.name;
            EXPECT_EQ(0, s.endChunk) << c.name;
        }
    }
}

// Once connected, with a REPORT waiting for its answer: nothing of these
// may count as an answer, stop the stream or change what the engine holds.
TEST_F(TrackerRepliesTest, MalformedDatagramsAreDroppedWithoutHarm) {
    startEngine();
    connectWith(windowRecord(0, 32000, 6400, 6500));
    Bytes report;
    // A REPORT must be open before the cases run, or there would be no answer for a bad datagram
    // to be mistaken for.
    ASSERT_TRUE(tracker_.receive(4, 8000, &report));
    WorkerStatus before = status();
    ASSERT_EQ(1u, before.windowUpdates);

    const uint64_t session = trackerSession_;
    // Every item would leave a trace if taken: the window moves the start from 6400 to 12800, the
    // list below holds three keys in place of two, and the peer would become a candidate.
    Bytes goodWindow = windowRecord(0, 64000, 12800, 12900);
    Bytes keys = keyList(12800, 3, secrets_.keyMarker);
    Bytes peers = peerEntry(30000, 10);
    Bytes full = goodWindow;
    append(&full, keys);
    append(&full, withLength(peers));
    const uint16_t fullFlags = 0x0004 | 0x0100 | 0x0002;
    Bytes oversize = datagram(5, fullFlags, kStream, session, full);
    oversize.resize(1600, 0);
    // The length field is made to agree with the 1600 bytes, 15 of them header, so the size itself
    // is the only fault.
    simPut16(&oversize[3], (uint16_t)(1600 - 15));
    Bytes claimsMore = datagram(5, fullFlags, kStream, session, full);
    simPut16(&claimsMore[3], (uint16_t)(full.size() + 40));
    Bytes cutShort = datagram(5, fullFlags, kStream, session, full);
    // The payload now ends after 20 bytes, inside the window record of 28, and the length field
    // says so truthfully.
    cutShort.resize(15 + 20);
    simPut16(&cutShort[3], 20);
    Bytes listPastEnd = goodWindow;
    // The two bytes read as 0x01f0, a length of 496, with three bytes behind it.
    append(&listPastEnd, Bytes{0xf0, 0x01, 1, 2, 3});
    Bytes peersFirst = goodWindow;
    append(&peersFirst, withLength(peers));
    append(&peersFirst, keys);
    Bytes headerOnly = datagram(5, 0, kStream, session, {});
    simPut16(&headerOnly[3], 8);
    Bytes badPeerLen = goodWindow;
    append(&badPeerLen, keys);
    // Two entries of 7 bytes and one byte over.
    Bytes fifteen(15, 0);
    append(&badPeerLen, withLength(fifteen));
    Bytes trailing = full;
    trailing.push_back(0);
    // Sources that moved on: the window would be reset, were the reply the
    // tracker's. Its key list was sealed with another key.
    Bytes resetWindow = windowRecord(12800, 64000, 12800, 12900);
    // The list is encrypted with the session key as usual; what differs is one bit of its marker,
    // which must be enough to keep the window from being reset.
    append(&resetWindow, keyList(12800, 3, (uint8_t)(secrets_.keyMarker ^ 1)));

    struct Case {
        const char* name;
        // The socket decides the source address the engine sees, so the same bytes can come from
        // the tracker or from a stranger.
        TestSocket* from;
        Bytes datagram;
    } cases[] = {
        {"short", &tracker_, Bytes(10, 5)},
        {"header alone claiming a payload", &tracker_, headerOnly},
        {"payload length beyond the datagram", &tracker_, claimsMore},
        {"longer than 1500 bytes", &tracker_, oversize},
        {"items cut short", &tracker_, cutShort},
        {"another stream id", &tracker_, datagram(5, fullFlags, kStream + 1, session, full)},
        {"another session id", &tracker_, datagram(5, fullFlags, kStream, session + 1, full)},
        {"REPORT RSP from a stranger", &stranger_, datagram(5, fullFlags, kStream, session, full)},
        {"KILL from a stranger", &stranger_, datagram(14, 0, kStream, session, {})},
        {"KILL with another session id", &tracker_, datagram(14, 0, kStream, session ^ 1, {})},
        {"KILL with a payload", &tracker_, datagram(14, 0, kStream, session, Bytes(8, 0))},
        {"KILL with a flag", &tracker_, datagram(14, 0x0004, kStream, session, {})},
        {"REPORT RSP with a byte past its items", &tracker_, datagram(5, fullFlags, kStream, session, trailing)},
        {"REPORT RSP with a flag of no reply", &tracker_, datagram(5, fullFlags | 0x4000, kStream, session, full)},
        {"REPORT RSP whose key list does not open", &tracker_,
         datagram(5, 0x0004 | 0x0100, kStream, session, resetWindow)},
        {"punch relay from a stranger", &stranger_, datagram(6, 0, kStream, 99, Bytes(9, 1))},
        {"key list length past the end", &tracker_, datagram(5, 0x0004 | 0x0100, kStream, session, listPastEnd)},
        {"unknown type from the tracker", &tracker_, datagram(99, 0xffff, kStream, session, full)},
        {"CONNECT RSP while connected", &tracker_, goodConnectRsp(goodWindow)},
    };
    for (Case& c : cases) {
        deliver(*c.from, c.datagram);
        WorkerStatus s = status();
        EXPECT_TRUE(s.streaming) << c.name;
        EXPECT_TRUE(s.trackerConnected) << c.name;
        EXPECT_EQ(before.trackerSessionId, s.trackerSessionId) << c.name;
        // New REPORTs may go out while the cases run, so the count may rise; only a drop would
        // mean that a datagram passed for an answer.
        EXPECT_GE(s.unansweredReports, before.unansweredReports) << c.name << ": counted as an answer";
        EXPECT_EQ(before.windowUpdates, s.windowUpdates) << c.name;
        EXPECT_EQ(before.startChunk, s.startChunk) << c.name;
        // The two keys of the list in goodConnectRsp.
        EXPECT_EQ(2, s.streamKeys) << c.name;
        EXPECT_EQ(0, s.candidates) << c.name;
        EXPECT_EQ(0, s.kills) << c.name;
    }

    // A peer list that is not a multiple of 7 is dropped while the rest of
    // an answer applies; then a sound answer is still taken.
    deliver(tracker_, datagram(5, fullFlags | 0x1000, kStream, session, badPeerLen));
    WorkerStatus s = status();
    // With 0x1000 in the flags the answer also sets paused, which gives a further sign that it was
    // taken.
    EXPECT_EQ(0, s.unansweredReports);
    EXPECT_EQ(3, s.streamKeys);
    EXPECT_EQ(0, s.candidates);
    EXPECT_TRUE(s.paused);

    // Items in the wrong order: the peer list is read as the key list and
    // refused; the answer counts, but neither keys nor peers are taken.
    ASSERT_TRUE(tracker_.receive(4, 8000, &report));
    // After the window the engine expects keys and finds the peer list of 7 bytes, which is no
    // whole AES block. The flags lack 0x1000 here, yet paused is expected to stay as the last
    // answer left it.
    deliver(tracker_, datagram(5, fullFlags, kStream, session, peersFirst));
    s = status();
    EXPECT_EQ(3, s.streamKeys);
    EXPECT_EQ(0, s.candidates);
    EXPECT_TRUE(s.paused);
    EXPECT_TRUE(s.streaming);
}

TEST_F(TrackerRepliesTest, PeerListFillsCandidatesAndConnectsAtMostFiveSources) {
    startEngine();
    takeConnect();
    Bytes list;
    append(&list, peerEntry(stranger_.port, 0));  // a source the test can speak for
    // Types 0, 1 and 2 count as sources. With the stranger that makes seven, of which five are
    // connected and two wait.
    for (uint16_t i = 0; i < 6; ++i) append(&list, peerEntry((uint16_t)(31000 + i), (uint8_t)(i % 3)));
    for (uint16_t i = 0; i < 3; ++i) append(&list, peerEntry((uint16_t)(32000 + i), 10));
    append(&list, peerEntry(32000, 10));  // a repeated entry
    Bytes p = keyExchange();
    append(&p, keyList(6400, 1, secrets_.keyMarker));
    append(&p, withLength(list));
    deliver(tracker_, datagram(1, 0x0010 | 0x0100 | 0x0002, kStream, trackerSession_, p));
    ASSERT_TRUE(waitUntil([this] { return status().trackerConnected; }, 5000));
    WorkerStatus s = status();
    EXPECT_EQ(5, s.connectedSources);
    EXPECT_EQ(3, s.connectedPeers);  // open peers (type 10) are reached directly
    EXPECT_EQ(2, s.candidates);      // two sources waiting

    // KILL is taken from a connected source too.
    deliver(stranger_, datagram(14, 0, kStream, trackerSession_, {}));
    // The same KILL from this socket is dropped in the test above, where the stranger was not a
    // connected source.
    ASSERT_TRUE(waitUntil([this] { return status().kills == 1; }, 5000));
    s = status();
    EXPECT_FALSE(s.streaming);
    EXPECT_EQ(0, s.connectedSources);
    EXPECT_EQ(0, s.candidates);
}

// After a stop the current stream id is 0: datagrams that carry 0 must not
// bring the tracker session back or admit peers while nothing plays.
TEST_F(TrackerRepliesTest, NothingIsTakenWhileNoStreamPlays) {
    startEngine();
    connectWith(windowRecord(0, 32000, 6400, 6500));
    deliver(tracker_, datagram(14, 0, kStream, trackerSession_, {}));
    ASSERT_TRUE(waitUntil([this] { return !status().streaming; }, 5000));
    WorkerStatus before = status();
    ASSERT_EQ(0, before.streamId);

    Bytes p = keyExchange();
    append(&p, windowRecord(0, 64000, 12800, 12900));
    append(&p, patPmt());
    append(&p, keyList(12800, 1, secrets_.keyMarker));
    Bytes list = peerEntry(stranger_.port, 0);
    append(&list, peerEntry(33000, 10));
    append(&p, withLength(list));
    // Apart from stream id 0 this is a full reply. Its session id differs from the old one and its
    // window starts elsewhere, so adopting either would show in the status.
    deliver(tracker_, datagram(1, 0x0010 | 0x0004 | 0x0008 | 0x0100 | 0x0002, 0, trackerSession_ + 1, p));
    Bytes connect = {0x00, 0x01, 10};  // version, peer type 10, an empty block map
    append(&connect, Bytes(10, 0));
    deliver(stranger_, datagram(0, 0x0002, 0, 77, connect));

    WorkerStatus s = status();
    EXPECT_FALSE(s.streaming);
    EXPECT_FALSE(s.trackerConnected);
    EXPECT_EQ(before.trackerSessionId, s.trackerSessionId);
    EXPECT_EQ(before.windowUpdates, s.windowUpdates);
    EXPECT_EQ(before.startChunk, s.startChunk);
    EXPECT_EQ(0, s.candidates);
    EXPECT_EQ(0, s.connectedSources);
    EXPECT_EQ(0, s.connectedPeers);
    Bytes report;
    // REPORTs are 5 s apart while a stream plays, so 6 s of silence are enough to tell.
    EXPECT_FALSE(tracker_.receive(4, 6000, &report)) << "a REPORT from an idle engine";
}

TEST_F(TrackerRepliesTest, ReportCarriesClockTokenAndSpeedSamples) {
    startEngine();
    // Not the default of keyExchange, so the clock checked below can only come from this reply.
    const uint64_t serverTime = 1800000000000ull;
    takeConnect();
    Bytes p = keyExchange(serverTime);
    append(&p, keyList(6400, 1, secrets_.keyMarker));
    // Taken before sending, so the measured span is never shorter than the time the engine's clock
    // has run since the reply.
    int64_t sentAt = monotonicMs();
    deliver(tracker_, datagram(1, 0x0010 | 0x0100, kStream, trackerSession_, p));

    Bytes r1, r2;
    ASSERT_TRUE(tracker_.receive(4, 8000, &r1));
    deliver(tracker_, datagram(5, 0, kStream, trackerSession_, {}));
    ASSERT_TRUE(tracker_.receive(4, 8000, &r2));
    int64_t gotAt = monotonicMs();

    SimHeader h1, h2;
    SimReader a, b;
    ASSERT_TRUE(a.open(r1.data(), r1.size(), &h1));
    ASSERT_TRUE(b.open(r2.data(), r2.size(), &h2));
    EXPECT_EQ(trackerSession_, h1.sessionId);
    EXPECT_EQ(0x0800, h1.flags);  // no samples before the first answer
    EXPECT_EQ(0x0800 | 0x0400, h2.flags);
    const uint8_t* head;
    const uint8_t* token;
    // Seven bytes come before the token of 16; the last of them is the peer type, 13 as in the
    // CONNECT.
    ASSERT_TRUE(b.bytes(7, &head) && b.bytes(16, &token));
    EXPECT_EQ(13, head[6]);
    uint64_t clock = 0;
    ASSERT_TRUE(simReadTimeToken(secrets_, token, sessionKey_, &clock));
    // Two REPORT intervals of 5 s have passed by now; 9000 leaves a second of slack. A clock that
    // stood still at serverTime would fail here.
    EXPECT_GE(clock, serverTime + 9000);
    EXPECT_LE(clock, serverTime + (uint64_t)(gotAt - sentAt) + 100);
    const uint8_t* batch;
    size_t len;
    ASSERT_TRUE(b.lengthBuf(&batch, &len));
    ASSERT_GE(batch[0], 3);
    ASSERT_LE(batch[0], 10);
    // One byte for the count, four for the batch number and four per sample: 3 samples make 17
    // bytes, 10 make 45.
    EXPECT_EQ(4u * batch[0] + 5, len);
    EXPECT_EQ(1u, simGet32(batch + 1));  // the batch after the first answer
    EXPECT_EQ(0u, b.remaining());
}

// Every fifth answered REPORT the next one asks for peers (flag 0x0001);
// an answer without the list does not count and the REPORT is repeated.
TEST_F(TrackerRepliesTest, FifthAnswerAsksForPeersAndNeedsThem) {
    startEngine();
    takeConnect();
    Bytes p = keyExchange();
    append(&p, keyList(6400, 1, secrets_.keyMarker));
    deliver(tracker_, datagram(1, 0x0010 | 0x0100, kStream, trackerSession_, p));
    Bytes report;
    SimHeader h;
    SimReader r;
    // Five REPORTs are answered without a peer list, and none of them may ask for one; the sixth
    // does.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(tracker_.receive(4, 8000, &report)) << i;
        ASSERT_TRUE(r.open(report.data(), report.size(), &h));
        EXPECT_EQ(0, h.flags & 0x0001) << i;
        deliver(tracker_, datagram(5, 0, kStream, trackerSession_, {}));
    }
    ASSERT_TRUE(tracker_.receive(4, 8000, &report));
    ASSERT_TRUE(r.open(report.data(), report.size(), &h));
    EXPECT_EQ(0x0001, h.flags & 0x0001);
    int64_t unanswered = monotonicMs();
    deliver(tracker_, datagram(5, 0x1000, kStream, trackerSession_, {}));  // no peer list
    // The refused answer carried 0x1000, so paused still being false shows that none of it was
    // applied.
    EXPECT_FALSE(status().paused);
    ASSERT_TRUE(tracker_.receive(4, 3000, &report));
    EXPECT_LT(monotonicMs() - unanswered, 2500);  // repeated after 1 s, not 5 s
    ASSERT_TRUE(r.open(report.data(), report.size(), &h));
    EXPECT_EQ(0x0001, h.flags & 0x0001);
    // The same answer with the list it lacked: now the flag counts, the peer becomes a candidate
    // and no REPORT is left open.
    deliver(tracker_, datagram(5, 0x0002 | 0x1000, kStream, trackerSession_, withLength(peerEntry(40000, 10))));
    WorkerStatus s = status();
    EXPECT_TRUE(s.paused);
    EXPECT_EQ(1, s.candidates);
    EXPECT_EQ(0, s.unansweredReports);
}

}  // namespace
