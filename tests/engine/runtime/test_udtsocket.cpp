// The reliable UDP transport against an independent far end (udttestpeer.h):
// connect, numbering and windowing, acknowledgement handling, ordered
// delivery, resends, disconnect, and whole transfers through a lossy,
// reordering, duplicating path across the sequence wrap.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "looperhelpers.h"
#include "udtserver.h"
#include "udtsocket.h"
#include "udtsocketevent.h"
#include "udttestpeer.h"

using udtpeer::Dgram;

// Places the socket's sequence numbers (as a long transfer would have left
// them) and reads its send ring, for the wrap and ring cases.
struct UDTSocketProbe {
    // Call this on the looper before connect, as the ack and transfer tests do: the first DATA
    // queued then carries nextSeq, and the next DATA taken in order is lastDelivered + 1, modulo
    // 65536.
    static void placeSequences(UDTSocket* s, uint16_t nextSeq, uint16_t lastDelivered) {
        s->m_send.m_nextSeq = nextSeq;
        s->m_recv.m_lastDelivered = lastDelivered;
    }
    // Counts packets accepted by send and not yet acknowledged, whether on the wire or still
    // waiting for the window.
    static int queued(UDTSocket* s) { return s->m_send.m_queued; }
    // The ring's three counters agree and stay in range.
    static bool ringSound(UDTSocket* s) {
        // Start and end coincide both when the ring is empty and when it is full, so m_queued
        // tells the two apart. With 10 slots, start 7 and 5 queued, end must be (7 + 5) % 10 = 2.
        const UDTSendWindow& w = s->m_send;
        int n = w.m_slotCount;
        return w.m_queued >= 0 && w.m_queued <= n && w.m_start >= 0 && w.m_start < n && w.m_end >= 0 &&
               w.m_end < n && (w.m_start + w.m_queued) % n == w.m_end;
    }
};

namespace {

// Returns the raw digest bytes, not hex; they are meant for comparing, not for printing.
std::string sha256(const std::string& data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return std::string((const char*)md, len);
}

// Deterministic filler: the same seed gives the same bytes, and a shorter pattern is a prefix of a
// longer one. The multiplication wraps modulo 2^32, which is defined for uint32_t, and the byte is
// taken from bits 16 to 23 because the low bits of such a generator repeat quickly.
std::string pattern(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        s[i] = (char)(x >> 16);
    }
    return s;
}

// Records the socket's events; reads everything readable on onDataIn.
class Recorder : public UDTSocketEvent {
public:
    // Runs on the looper. True goes back while the socket still exists; DeletingRecorder returns
    // false after destroying it.
    bool onDataIn() override {
        char buf[3000];
        int n = sock->recv(buf, sizeof(buf));
        // The lock covers the recorder's own buffer, which the test thread reads through
        // received() while the looper appends. The socket itself needs no lock here because it is
        // used on the looper.
        std::lock_guard<std::mutex> g(mu);
        if (n > 0) data.append(buf, n);
        dataInCalls++;
        return true;
    }
    void onError() override { errors++; }
    void onConnected() override { connected++; }
    void onClosed() override { closed++; }

    // Hands out a copy made under the lock, so the caller can compare it while more data arrives.
    std::string received() {
        std::lock_guard<std::mutex> g(mu);
        return data;
    }
    size_t receivedSize() {
        std::lock_guard<std::mutex> g(mu);
        return data.size();
    }

    UDTSocket* sock = nullptr;
    std::mutex mu;
    std::string data;
    int dataInCalls = 0;
    // These counters are raised by socket callbacks and polled by the test thread, hence atomic.
    // Tests compare them with 1, so a callback fired twice shows as well.
    std::atomic<int> errors{0};
    std::atomic<int> connected{0};
    std::atomic<int> closed{0};
};

// Runs one client socket on a looper thread against a scripted endpoint. The test thread plays the
// far end through peer and reaches the socket through onLoop. conv and clientPort hold values only
// after connectToPeer, and data, ack and sync depend on them.
class UdtTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(looper.startLooper());
        ASSERT_TRUE(looper.run([&] {
            sock = new UDTSocket(&looper);
            rec.sock = sock;
            sock->setCallback(&rec);
            // Port 0 lets the system pick a free port, which is read back later with getLocalPort.
            // The result goes into a member because an ASSERT inside the lambda would leave only
            // the lambda, not SetUp.
            opened = sock->open("127.0.0.1", 0);
        }));
        ASSERT_TRUE(opened);
    }
    // The pump timer goes first because its function uses the socket. The looper must still be
    // running for this step, so it is stopped last. Tests that give the socket away or delete it
    // set sock to null, which makes the delete here a no-op.
    void TearDown() override {
        looper.run([&] {
            looper.killTimer(kPumpTimer, nullptr);
            delete sock;
            sock = nullptr;
        });
        looper.stopLooper();
    }

    // Callers read locals set by fn as soon as this returns, so they rely on run finishing fn
    // first.
    bool onLoop(const std::function<void()>& fn) { return looper.run(fn); }

    // Connects to `port` on loopback; the caller plays the other side.
    void startConnect(uint16_t port) {
        // True means only that the attempt has begun; the outcome arrives later through
        // onConnected or onError.
        onLoop([&] { EXPECT_TRUE(sock->connect(udtpeer::loopback(), port)); });
    }

    // Connects to the scripted endpoint and answers CONNECT.
    void connectToPeer() {
        // The socket chooses the conversation id, so it is taken from its CONNECT and echoed in
        // the answer. The ASSERTs here leave only this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        startConnect(peer.port());
        Dgram c;
        ASSERT_TRUE(peer.recvType(udtpeer::CONNECT, &c, 5000));
        conv = c.conv;
        onLoop([&] { clientPort = sock->getLocalPort(); });
        Dgram ok;
        ok.type = udtpeer::CONNECT_OK;
        ok.conv = conv;
        peer.send(ok, clientPort);
        // Without this wait a following send could still find the socket unconnected and get -1.
        ASSERT_TRUE(eventually([&] { return rec.connected == 1; }));
    }

    // Returns what send accepted, which can be less than offered: 13910 of 20000 bytes into an
    // empty ring, 0 when the ring is full.
    int sendOnLoop(const std::string& data) {
        int n = 0;
        onLoop([&] { n = sock->send(data.data(), (int)data.size()); });
        return n;
    }

    // Builds a DATA datagram as the far end would send it: seq counts the peer's own packets,
    // while ack names the newest client packet the peer claims to have received.
    Dgram data(uint16_t seq, uint16_t ack, const std::string& payload) {
        Dgram d;
        d.type = udtpeer::DATA;
        d.conv = conv;
        d.seq = seq;
        d.ack = ack;
        d.payload = payload;
        return d;
    }
    Dgram ack(uint16_t value) {
        Dgram d;
        d.type = udtpeer::ACK;
        d.conv = conv;
        d.ack = value;
        return d;
    }

    // Makes sure the socket has handled everything the peer sent before:
    // a repeated DATA (sequence = its last delivered) is answered with an
    // ACK. Its own acknowledgement field names nothing the socket sent.
    void sync(uint16_t lastDelivered, uint16_t harmlessAck) {
        // The ACK shows that the datagrams sent earlier from this endpoint have been handled, so
        // queue counts read afterwards are settled. recvType passes over DATA resends that arrive
        // in between.
        peer.send(data(lastDelivered, harmlessAck, ""), clientPort);
        Dgram a;
        ASSERT_TRUE(peer.recvType(udtpeer::ACK, &a, 5000));
        EXPECT_EQ(lastDelivered, a.ack);
    }

    // Checks the ring's consistency in the same looper call that reads the count, so no datagram
    // can be handled between the two. A result of -1 would mean the call never ran.
    int queued() {
        int q = -1;
        onLoop([&] {
            EXPECT_TRUE(UDTSocketProbe::ringSound(sock));
            q = UDTSocketProbe::queued(sock);
        });
        return q;
    }

    static const int kPumpTimer = 77;

    TestLooper looper;
    UDTSocket* sock = nullptr;
    Recorder rec;
    bool opened = false;
    udtpeer::Endpoint peer;
    uint16_t conv = 0;
    uint16_t clientPort = 0;
};

TEST_F(UdtTest, ConnectSentFiveTimesThenOnError) {
    // The peer stays silent. With sends at about 0, 400, 800, 1200 and 1600 ms, a 1000 ms receive
    // timeout bridges the gaps and ends the loop only after the last one.
    auto start = std::chrono::steady_clock::now();
    startConnect(peer.port());
    std::vector<Dgram> connects;
    Dgram d;
    while (peer.recv(&d, 1000)) connects.push_back(d);
    ASSERT_TRUE(eventually([&] { return rec.errors == 1; }));
    // Includes the final 1000 ms of silence. Five CONNECTs sent in one burst would give about 1000
    // ms and fail the 1500 ms bound, while the expected spacing gives about 2600 ms.
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(5u, connects.size());
    for (const Dgram& c : connects) {
        EXPECT_EQ(udtpeer::CONNECT, c.type);
        EXPECT_EQ(connects[0].conv, c.conv);
        EXPECT_EQ(0, c.seq);
        EXPECT_EQ(0, c.ack);
        EXPECT_TRUE(c.payload.empty());
    }
    // Five expiries of 400 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
    int state = -1;
    onLoop([&] { state = sock->getState(); });
    EXPECT_EQ(UDT_CONNECT_FAILED, state);
    EXPECT_EQ(0, rec.connected);
}

TEST_F(UdtTest, ConnectOkOnlyFromPeerWithConversation) {
    startConnect(peer.port());
    Dgram c;
    ASSERT_TRUE(peer.recvType(udtpeer::CONNECT, &c, 5000));
    onLoop([&] { clientPort = sock->getLocalPort(); });
    Dgram ok;
    ok.type = udtpeer::CONNECT_OK;
    // One field is wrong at a time: first the conversation id from the right port, then the right
    // id from a wrong port. The cast keeps the id in 16 bits when c.conv is 65535.
    ok.conv = (uint16_t)(c.conv + 1);
    peer.send(ok, clientPort);  // another conversation
    udtpeer::Endpoint other;
    ok.conv = c.conv;
    other.send(ok, clientPort);  // another port of the peer's address
    // That nothing happened cannot be polled for, so the two wrong answers get time to be handled
    // before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0, rec.connected);
    int sent = 0;
    onLoop([&] { sent = sock->send("x", 1); });
    EXPECT_EQ(-1, sent);
    // The same datagram from the right port completes the connection, so the two rejected answers
    // left the attempt intact.
    peer.send(ok, clientPort);
    ASSERT_TRUE(eventually([&] { return rec.connected == 1; }));
}

TEST_F(UdtTest, SendCutsIntoNumberedPacketsSentAtOnce) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    std::string msg = pattern(3000, 7);
    ASSERT_EQ(3000, sendOnLoop(msg));
    std::vector<Dgram> got = peer.drain(200);
    ASSERT_EQ(3u, got.size());
    // A packet carries at most 1391 payload bytes: 3000 = 1391 + 1391 + 218. Numbering starts at
    // 1, and the ack field is 0 because nothing has been received yet.
    const size_t sizes[] = {1391, 1391, 218};
    size_t off = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(udtpeer::DATA, got[i].type);
        EXPECT_EQ(conv, got[i].conv);
        EXPECT_EQ(i + 1, got[i].seq);
        EXPECT_EQ(0, got[i].ack);
        EXPECT_EQ(msg.substr(off, sizes[i]), got[i].payload);
        off += sizes[i];
    }
}

// The sequence numbers among `got` (a slow run may add resends).
std::set<int> seqsOf(const std::vector<Dgram>& got) {
    // A set folds resent packets into one entry, so the window tests don't depend on how fast the
    // run is.
    std::set<int> s;
    for (const Dgram& d : got) s.insert(d.seq);
    return s;
}

TEST_F(UdtTest, QueuesTenPacketsKeepsFiveOnTheWire) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    std::string msg = pattern(20000, 8);
    // 20000 bytes would need 15 packets, but the ring holds 10, so send accepts 10 * 1391 = 13910
    // bytes and leaves the rest to the caller. Packets 6 to 10 wait in the ring until the window
    // of five moves.
    ASSERT_EQ(13910, sendOnLoop(msg));
    EXPECT_EQ(std::set<int>({1, 2, 3, 4, 5}), seqsOf(peer.drain(200)));
    EXPECT_EQ(0, sendOnLoop(msg));  // the ring is full
    peer.send(ack(5), clientPort);
    std::set<int> next = seqsOf(peer.drain(200));
    // Drops resends of 1 to 5 that may have left before the acknowledgement was handled.
    next.erase(next.begin(), next.lower_bound(6));
    EXPECT_EQ(std::set<int>({6, 7, 8, 9, 10}), next);
    EXPECT_EQ(5, queued());
    // The acknowledgement freed five slots, so exactly five more full packets fit, 6955 bytes.
    EXPECT_EQ(5 * 1391, sendOnLoop(msg));
}

// One case: the socket's next sequence, the bytes queued, then a series of
// acknowledgements, each with the count that must stay queued after it.
struct AckCase {
    const char* name;
    // Number that the first queued packet will carry.
    uint16_t nextSeq;
    // Bytes offered to send; 20000 fills the ring with ten packets, 3000 makes three and 1000
    // makes one.
    int bytes;
    std::vector<std::pair<uint16_t, int> > acks;  // ack value, queued after
};

// GoogleTest finds this by argument lookup and prints the case name in failure messages instead of
// the raw bytes of the struct.
void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }

class UdtAckTest : public UdtTest, public ::testing::WithParamInterface<AckCase> {};

TEST_P(UdtAckTest, AcksFreeOnlySentQueuedPackets) {
    const AckCase& c = GetParam();
    // Must come before the connection and the first send, because packets take their numbers when
    // they are queued.
    onLoop([&] { UDTSocketProbe::placeSequences(sock, c.nextSeq, 0); });
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    ASSERT_GT(sendOnLoop(pattern(c.bytes, 9)), 0);
    // The cast makes the subtraction wrap in 16 bits: nextSeq 1 gives 0, and 65534 gives 65533.
    uint16_t harmless = (uint16_t)(c.nextSeq - 1);  // names nothing queued
    for (const auto& step : c.acks) {
        peer.send(ack(step.first), clientPort);
        // The peer has sent no new data, so the socket's last delivered number is still 0 and a
        // DATA 0 counts as a repeat, which draws the ACK that sync waits for.
        ASSERT_NO_FATAL_FAILURE(sync(0, harmless));
        EXPECT_EQ(step.second, queued()) << "after ack " << step.first;
    }
}

// An acknowledgement is cumulative and counts only if it names a packet already sent and still
// queued. Ack 6 with ten queued changes nothing, because only 1 to 5 are on the wire; ack 5 then
// frees five. Across the wrap, 4000 bytes from 65534 become packets 65534, 65535 and 0: ack 65535
// frees two, ack 1 lies beyond the last packet and is ignored, and ack 0 frees the third.
INSTANTIATE_TEST_SUITE_P(
    Ring, UdtAckTest,
    ::testing::Values(
        AckCase{"AckOfFifthFreesFive", 1, 20000, {{5, 5}}},
        AckCase{"AckOfUnsentSixthIgnored", 1, 20000, {{6, 10}, {5, 5}}},
        AckCase{"FutureAckBeyondQueuedIgnored", 1, 3000, {{4, 3}, {5, 3}, {3, 0}}},
        AckCase{"DuplicateAckIgnored", 1, 3000, {{2, 1}, {2, 1}, {1, 1}, {3, 0}, {3, 0}}},
        AckCase{"StrayAckIgnored", 1, 3000, {{40000, 3}, {0, 3}, {65535, 3}, {1, 2}}},
        AckCase{"AckWithNothingQueuedIgnored", 1, 1000, {{1, 0}, {2, 0}, {1, 0}}},
        AckCase{"AcksAcrossSequenceWrap", 65534, 4000, {{65535, 1}, {1, 1}, {0, 0}}},
        AckCase{"FutureAckAcrossWrapIgnored", 65534, 3000, {{1, 3}, {2, 3}, {0, 0}}}),
    [](const ::testing::TestParamInfo<AckCase>& i) { return std::string(i.param.name); });

TEST_F(UdtTest, AckFieldOfDataFreesPackets) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    ASSERT_EQ(3000, sendOnLoop(pattern(3000, 10)));
    // Its ack field of 2 frees packets 1 and 2 of the three queued, just as a plain ACK would, and
    // the DATA itself is answered with ACK 1.
    peer.send(data(1, 2, "ab"), clientPort);
    Dgram a;
    ASSERT_TRUE(peer.recvType(udtpeer::ACK, &a, 5000));
    EXPECT_EQ(1, a.ack);
    EXPECT_EQ(1, queued());
    EXPECT_TRUE(eventually([&] { return rec.receivedSize() == 0; }));  // want read is off
}

TEST_F(UdtTest, OutOfOrderDataHeldUntilGapFills) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    onLoop([&] { sock->setWantRead(true); });
    peer.send(data(2, 0, "second"), clientPort);
    EXPECT_TRUE(peer.drain(150).empty());  // no ACK for a packet held out of order
    // Fills the gap, so both packets become deliverable together and a single ACK carrying 2
    // covers them.
    peer.send(data(1, 0, "first-"), clientPort);
    std::vector<Dgram> acks = peer.drain(150);
    ASSERT_EQ(1u, acks.size());
    EXPECT_EQ(udtpeer::ACK, acks[0].type);
    EXPECT_EQ(2, acks[0].ack);
    ASSERT_TRUE(eventually([&] { return rec.receivedSize() == 12; }));
    EXPECT_EQ("first-second", rec.received());
}

TEST_F(UdtTest, RepeatedAndFarDataAnsweredWithAck) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    onLoop([&] { sock->setWantRead(true); });
    peer.send(data(1, 0, "one"), clientPort);
    Dgram a;
    ASSERT_TRUE(peer.recvType(udtpeer::ACK, &a, 5000));
    EXPECT_EQ(1, a.ack);
    peer.send(data(1, 0, "one"), clientPort);  // repeat
    ASSERT_TRUE(peer.recvType(udtpeer::ACK, &a, 5000));
    EXPECT_EQ(1, a.ack);
    peer.send(data(12, 0, "far"), clientPort);  // k = 11: outside the 10 held
    ASSERT_TRUE(peer.recvType(udtpeer::ACK, &a, 5000));
    EXPECT_EQ(1, a.ack);
    peer.send(data(11, 0, "ten"), clientPort);  // k = 10: held, no answer
    EXPECT_TRUE(peer.drain(150).empty());
    // Packets 2 to 10 carry one letter each, 'a' + 2 = 'c' up to 'a' + 10 = 'k'. Once 10 arrives,
    // the held packet 11 follows, which makes 3 + 9 + 3 bytes.
    for (uint16_t s = 2; s <= 10; ++s) peer.send(data(s, 0, std::string(1, (char)('a' + s))), clientPort);
    ASSERT_TRUE(eventually([&] { return rec.receivedSize() == 3 + 9 + 3; }));
    EXPECT_EQ("onecdefghijkten", rec.received());
}

// Malformed and foreign datagrams change nothing: afterwards DATA 1 is
// still the next in order.
TEST_F(UdtTest, IgnoresMalformedAndForeignDatagrams) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    onLoop([&] { sock->setWantRead(true); });
    struct Bad {
        const char* name;
        std::string bytes;
    };
    Dgram wrongConv = data(1, 0, "x");
    wrongConv.conv = (uint16_t)(conv + 1);
    // Each entry carries sequence 1, the next in order. Had one been accepted, it would have
    // reached the reader and the later "good" would count as a repeat. The second argument of
    // encode overrides the length field, here 10 or 2 for a 3-byte payload.
    std::vector<Bad> bad = {
        {"other conversation", udtpeer::encode(wrongConv)},
        {"length field longer than datagram", udtpeer::encode(data(1, 0, "abc"), 10)},
        {"length field shorter than datagram", udtpeer::encode(data(1, 0, "abc"), 2)},
        {"eight bytes", udtpeer::encode(data(1, 0, "")).substr(0, 8)},
        {"payload of 1392", udtpeer::encode(data(1, 0, std::string(1392, 'z')))},
        {"unknown type", udtpeer::encode([&] { Dgram d = data(1, 0, "q"); d.type = 9; return d; }())},
    };
    for (const Bad& b : bad) peer.sendRaw(b.bytes, clientPort);
    udtpeer::Endpoint other;
    other.send(data(1, 0, "foreign"), clientPort);
    // Silence is part of the rule: a repeated DATA of this conversation draws an ACK, but these
    // datagrams get no answer.
    EXPECT_TRUE(peer.drain(150).empty());
    peer.send(data(1, 0, "good"), clientPort);
    Dgram a;
    ASSERT_TRUE(peer.recvType(udtpeer::ACK, &a, 5000));
    EXPECT_EQ(1, a.ack);
    ASSERT_TRUE(eventually([&] { return rec.receivedSize() == 4; }));
    EXPECT_EQ("good", rec.received());
}

TEST_F(UdtTest, LargestPayloadAccepted) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    onLoop([&] { sock->setWantRead(true); });
    // The upper limit itself; one byte more is refused in IgnoresMalformedAndForeignDatagrams.
    std::string big = pattern(1391, 11);
    peer.send(data(1, 0, big), clientPort);
    ASSERT_TRUE(eventually([&] { return rec.receivedSize() == 1391; }));
    EXPECT_EQ(big, rec.received());
}

// With reading off, ten packets fill the ring; more are dropped and come
// again once the reader has made room.
TEST_F(UdtTest, FullRingOfUnreadDataDropsUntilRead) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    std::string all;
    for (uint16_t s = 1; s <= 12; ++s) {
        // The sequence number is the seed, so packets differ and a swapped or repeated one would
        // show in the final comparison.
        std::string p = pattern(1391, s);
        all += p;
        peer.send(data(s, 0, p), clientPort);
    }
    std::vector<Dgram> acks = peer.drain(150);
    ASSERT_FALSE(acks.empty());
    // Packets 11 and 12 found no room, so the cumulative acknowledgement must stop at 10.
    // Acknowledging them would make the sender forget data the socket has dropped.
    EXPECT_EQ(10, acks.back().ack);
    int readable = 0;
    onLoop([&] { readable = sock->readableBytes(); });
    EXPECT_EQ(10 * 1391, readable);
    // Nothing new arrives at this point, so switching reading on must by itself deliver the data
    // already waiting.
    onLoop([&] { sock->setWantRead(true); });
    ASSERT_TRUE(eventually([&] { return rec.receivedSize() == 10 * 1391u; }));
    peer.send(data(12, 0, all.substr(11 * 1391)), clientPort);  // held: k = 2
    // Packet 11 is the next in order after 10 and releases the held 12; its payload starts at
    // offset 10 * 1391 = 13910.
    peer.send(data(11, 0, all.substr(10 * 1391, 1391)), clientPort);
    ASSERT_TRUE(eventually([&] { return rec.receivedSize() == all.size(); }));
    EXPECT_EQ(all, rec.received());
}

TEST_F(UdtTest, ResendsUntilAcknowledged) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    ASSERT_EQ(100, sendOnLoop(pattern(100, 12)));
    Dgram d;
    ASSERT_TRUE(peer.recvType(udtpeer::DATA, &d, 5000));
    EXPECT_EQ(1, d.seq);
    // Taken when the first copy is received, so the bound of 300 ms leaves slack for a late start
    // of the measurement.
    auto first = std::chrono::steady_clock::now();
    Dgram again;
    ASSERT_TRUE(peer.recvType(udtpeer::DATA, &again, 5000));
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::milliseconds(300));
    EXPECT_EQ(d.seq, again.seq);
    EXPECT_EQ(d.payload, again.payload);
    peer.send(ack(1), clientPort);
    ASSERT_NO_FATAL_FAILURE(sync(0, 0));
    EXPECT_EQ(0, queued());
    // The silence outlasts the resend delay, so a packet still scheduled after its acknowledgement
    // would appear here.
    EXPECT_TRUE(peer.drain(700).empty());
}

TEST_F(UdtTest, PeerDisconnectCallsOnClosed) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    Dgram bye;
    bye.type = udtpeer::DISCONNECT;
    bye.conv = conv;
    peer.send(bye, clientPort);
    ASSERT_TRUE(eventually([&] { return rec.closed == 1; }));
    // sent and got start at 0, so the -1 expected below can come only from the calls themselves.
    // After the peer's disconnect both directions refuse.
    int state = -1, sent = 0, got = 0;
    onLoop([&] {
        state = sock->getState();
        sent = sock->send("x", 1);
        char b[4];
        got = sock->recv(b, sizeof(b));
    });
    EXPECT_EQ(UDT_CLOSED_BY_PEER, state);
    EXPECT_EQ(-1, sent);
    EXPECT_EQ(-1, got);
}

TEST_F(UdtTest, DeletingConnectedSocketSaysDisconnectTwice) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    onLoop([&] {
        delete sock;
        // Keeps TearDown from deleting the socket a second time.
        sock = nullptr;
    });
    std::vector<Dgram> got = peer.drain(200);
    ASSERT_EQ(2u, got.size());
    for (const Dgram& d : got) {
        EXPECT_EQ(udtpeer::DISCONNECT, d.type);
        EXPECT_EQ(conv, d.conv);
    }
}

// A receiver that deletes the socket from its own callback: the socket
// touches nothing of itself afterwards (sanitizer build).
class DeletingRecorder : public Recorder {
public:
    bool onDataIn() override {
        // The data is read while the socket still exists; after the delete only the recorder's own
        // members are touched.
        Recorder::onDataIn();
        delete sock;
        sock = nullptr;
        deleted = true;
        return false;
    }
    std::atomic<bool> deleted{false};
};

TEST_F(UdtTest, ReceiverMayDeleteSocketInsideOnDataIn) {
    ASSERT_NO_FATAL_FAILURE(connectToPeer());
    DeletingRecorder del;
    onLoop([&] {
        // The recorder needs the pointer before reading is switched on, since onDataIn uses it to
        // read and then to delete.
        del.sock = sock;
        sock->setCallback(&del);
        sock->setWantRead(true);
        sock = nullptr;  // the recorder owns it now
    });
    peer.send(data(1, 0, "a"), clientPort);
    // If both datagrams are waiting in one read, the socket must stop after the first callback
    // instead of going on to the second.
    peer.send(data(2, 0, "b"), clientPort);  // may be handled in the same read
    ASSERT_TRUE(eventually([&] { return del.deleted.load(); }));
    Dgram d;
    EXPECT_TRUE(peer.recvType(udtpeer::DISCONNECT, &d, 5000));
}

// Whole transfers through the faulty path. Each case names where the
// sequence numbers stand when the transfer begins.
struct TransferCase {
    const char* name;
    // The client's first DATA takes this number, so the peer is told that the one before it was
    // its last delivered.
    uint16_t clientNextSeq;
    // The peer numbers its first packet one above this.
    uint16_t clientLastDelivered;
    size_t toClient;
    size_t fromClient;
};

void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class UdtTransferTest : public UdtTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(UdtTransferTest, ArrivesIntactThroughLossyPath) {
    const TransferCase& c = GetParam();
    udtpeer::PathFaults faults;
    faults.loss = 0.05;
    faults.duplicate = 0.03;
    faults.reorder = 0.05;
    // A fixed seed makes the random choices of the path repeatable.
    faults.seed = 20240611;
    std::string down = pattern(c.toClient, 1);
    std::string up = pattern(c.fromClient, 2);
    // Both ends must agree on where the numbering stands, and the casts wrap it. For
    // BothWaysAcrossWrap the peer starts sending at 65037 and takes 65505 as already received, so
    // it expects 65506 next.
    udtpeer::LossyPeer lossy(faults, down, (uint16_t)(c.clientLastDelivered + 1), up.size(),
                             (uint16_t)(c.clientNextSeq - 1));
    lossy.start();

    size_t offered = 0;
    // The pump timer uses this test's locals: it ends before they do.
    struct PumpStop {
        TestLooper& l;
        // Runs on leaving the test, also when an ASSERT returns early. It works on the looper, so
        // it cannot overlap a running timer call, and it comes before offered and up are destroyed
        // because they were declared earlier.
        ~PumpStop() {
            l.run([&] {
                l.killTimer(kPumpTimer, nullptr);
                l.timerFn = nullptr;
            });
        }
    } pumpStop{looper};
    // Runs on the looper, which is why it may call the socket directly. Each tick offers the whole
    // remainder and advances by what send accepted; with a full ring send gives 0 and the next
    // tick tries again.
    looper.timerFn = [&](int id, ServiceInterface*) {
        if (id != kPumpTimer || sock == nullptr || sock->getState() != UDT_CONNECTED) return;
        if (offered < up.size()) {
            int n = sock->send(up.data() + offered, (int)(up.size() - offered));
            if (n > 0) offered += n;
        }
    };
    onLoop([&] {
        // Sequences are placed and reading enabled before connect, so the first datagrams already
        // meet the right state. The pump starts last and does nothing until the state is
        // UDT_CONNECTED.
        UDTSocketProbe::placeSequences(sock, c.clientNextSeq, c.clientLastDelivered);
        sock->setWantRead(true);
        sock->connect(udtpeer::loopback(), lossy.port());
        looper.setTimer(kPumpTimer, 10, nullptr);
    });
    ASSERT_TRUE(eventually([&] { return rec.connected == 1; }));
    auto done = [&] { return lossy.complete() && rec.receivedSize() >= down.size(); };
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(done()) << "received " << rec.receivedSize() << " of " << down.size();
    // Our last acknowledgement may have been lost: the peer answers the
    // resend, and the ring drains.
    EXPECT_TRUE(eventually([&] { return queued() == 0; }));
    // The peer has to stay up until the ring is empty, because it must still answer the client's
    // resends.
    lossy.stop();

    // The wait accepted any size from down.size() upwards, so this exact comparison is what
    // catches duplicates delivered to the reader.
    EXPECT_EQ(down.size(), rec.receivedSize());
    EXPECT_TRUE(sha256(down) == sha256(rec.received()));
    std::string in = lossy.incoming();
    EXPECT_EQ(up.size(), in.size());
    EXPECT_TRUE(sha256(up) == sha256(in));
    // A run without losses, duplicates or reordering would say nothing about recovery, so each
    // kind must have occurred at least once.
    EXPECT_GT(lossy.dropped(), 0);
    EXPECT_GT(lossy.duplicated(), 0);
    EXPECT_GT(lossy.reordered(), 0);
}

// The start numbers put the wrap inside the transfer. In FromClientAcrossWrap 163840 bytes need at
// least 118 packets, and numbering starts at 65476, so 60 packets go out before the number returns
// to 0. In TwoMiBToClientAcrossWrap the peer starts at 64837 and wraps after 699 of at least 1508
// packets.
INSTANTIATE_TEST_SUITE_P(
    Lossy, UdtTransferTest,
    ::testing::Values(TransferCase{"TwoMiBToClientFromStart", 1, 0, 2 * 1024 * 1024, 0},
                      TransferCase{"TwoMiBToClientAcrossWrap", 1, (uint16_t)(65536 - 700), 2 * 1024 * 1024, 0},
                      TransferCase{"FromClientAcrossWrap", (uint16_t)(65536 - 60), 0, 0, 160 * 1024},
                      TransferCase{"BothWaysAcrossWrap", (uint16_t)(65536 - 30), (uint16_t)(65536 - 500),
                                   512 * 1024, 64 * 1024}),
    [](const ::testing::TestParamInfo<TransferCase>& i) { return std::string(i.param.name); });

// Server mode: one UDP socket, one UDTSocket per peer address.
class RecordingServer : public UDTServer {
public:
    explicit RecordingServer(EventLooper* l) : UDTServer(l) {}
    // The callback is attached and reading switched on before returning, so the peer's first data
    // finds a recorder. Moving the unique_ptr into the vector leaves the Recorder where it is, so
    // the raw pointer given to the socket stays valid.
    void onAccept(UDTSocket* s) override {
        auto r = std::unique_ptr<Recorder>(new Recorder);
        r->sock = s;
        s->setCallback(r.get());
        s->setWantRead(true);
        std::lock_guard<std::mutex> g(mu);
        accepted.push_back(s);
        recorders.push_back(std::move(r));
    }
    size_t acceptedCount() {
        std::lock_guard<std::mutex> g(mu);
        return accepted.size();
    }
    // The pointer stays good when later accepts grow the vector, since the recorders live on the
    // heap; they are destroyed with the server.
    Recorder* recorder(size_t i) {
        std::lock_guard<std::mutex> g(mu);
        return recorders[i].get();
    }
    std::mutex mu;
    std::vector<UDTSocket*> accepted;  // owned by the test
    std::vector<std::unique_ptr<Recorder> > recorders;
};

class UdtServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(looper.startLooper());
        bool ok = false;
        looper.run([&] {
            server = new RecordingServer(&looper);
            ok = server->open("127.0.0.1", 0);
            port = server->getLocalPort();
        });
        ASSERT_TRUE(ok);
    }
    // Accepted sockets are deleted before the server because it owns the recorders they call back
    // into. Sockets moved to orphans are no longer in accepted, so none is deleted twice.
    void TearDown() override {
        looper.run([&] {
            looper.killTimer(77, nullptr);
            if (server != nullptr) {
                for (UDTSocket* s : server->accepted) delete s;
                server->accepted.clear();
            }
            delete server;
            server = nullptr;
            for (UDTSocket* s : orphans) delete s;
        });
        looper.stopLooper();
    }

    Dgram connectDgram(uint16_t conv) {
        Dgram d;
        d.type = udtpeer::CONNECT;
        d.conv = conv;
        return d;
    }
    Dgram dataDgram(uint16_t conv, uint16_t seq, uint16_t ack, const std::string& payload) {
        Dgram d;
        d.type = udtpeer::DATA;
        d.conv = conv;
        d.seq = seq;
        d.ack = ack;
        d.payload = payload;
        return d;
    }

    TestLooper looper;
    RecordingServer* server = nullptr;
    uint16_t port = 0;
    std::vector<UDTSocket*> orphans;
};

TEST_F(UdtServerTest, AcceptsPeerAndExchangesData) {
    udtpeer::Endpoint peer;
    peer.send(connectDgram(0x1234), port);
    Dgram ok;
    uint16_t from = 0;
    // Also fetches the sender's port: the answer must come from the port the peer addressed, since
    // one UDP socket serves the peers.
    ASSERT_TRUE(peer.recv(&ok, 5000, &from));
    EXPECT_EQ(udtpeer::CONNECT_OK, ok.type);
    EXPECT_EQ(0x1234, ok.conv);
    EXPECT_EQ(port, from);
    ASSERT_TRUE(eventually([&] { return server->acceptedCount() == 1; }));

    peer.send(dataDgram(0x1234, 1, 0, "hello"), port);
    Dgram a;
    ASSERT_TRUE(peer.recvType(udtpeer::ACK, &a, 5000));
    EXPECT_EQ(1, a.ack);
    Recorder* rec = server->recorder(0);
    ASSERT_TRUE(eventually([&] { return rec->receivedSize() == 5; }));
    EXPECT_EQ("hello", rec->received());

    int sent = 0;
    looper.run([&] { sent = server->accepted[0]->send("world", 5); });
    EXPECT_EQ(5, sent);
    Dgram d;
    ASSERT_TRUE(peer.recvType(udtpeer::DATA, &d, 5000));
    // The server side numbers its own packets from 1, and the ack field of 1 confirms "hello"
    // along with the data.
    EXPECT_EQ(1, d.seq);
    EXPECT_EQ(1, d.ack);
    EXPECT_EQ("world", d.payload);
    ASSERT_TRUE(peer.recvType(udtpeer::DATA, &d, 5000));  // the server's step resends it
    EXPECT_EQ(1, d.seq);
    Dgram ackOne;
    ackOne.type = udtpeer::ACK;
    ackOne.conv = 0x1234;
    ackOne.ack = 1;
    peer.send(ackOne, port);
    // Clears a resend that may have crossed the acknowledgement, so the longer silence checked
    // next counts only what is sent afterwards.
    peer.drain(100);
    EXPECT_TRUE(peer.drain(700).empty());

    Dgram bye;
    bye.type = udtpeer::DISCONNECT;
    bye.conv = 0x1234;
    peer.send(bye, port);
    ASSERT_TRUE(eventually([&] { return rec->closed == 1; }));
}

TEST_F(UdtServerTest, RepeatedConnectAnsweredAgainAcceptedOnce) {
    udtpeer::Endpoint peer;
    peer.send(connectDgram(7), port);
    peer.send(connectDgram(7), port);
    Dgram ok;
    ASSERT_TRUE(peer.recvType(udtpeer::CONNECT_OK, &ok, 5000));
    // The second CONNECT is answered like the first, which helps a client whose first CONNECT_OK
    // was lost, yet onAccept must run only once.
    ASSERT_TRUE(peer.recvType(udtpeer::CONNECT_OK, &ok, 5000));
    EXPECT_TRUE(peer.drain(100).empty());
    EXPECT_EQ(1u, server->acceptedCount());
}

TEST_F(UdtServerTest, IgnoresDatagramsOfUnknownPeers) {
    udtpeer::Endpoint peer;
    peer.send(dataDgram(7, 1, 0, "x"), port);
    // A CONNECT with one extra byte is not accepted as a CONNECT, so it creates no socket and gets
    // no answer.
    std::string longConnect = udtpeer::encode(connectDgram(7)) + "z";
    peer.sendRaw(longConnect, port);
    EXPECT_TRUE(peer.drain(150).empty());
    EXPECT_EQ(0u, server->acceptedCount());
}

// Two peers on one address with the same conversation id: told apart by
// their ports.
TEST_F(UdtServerTest, PeersKeyedByAddressAndPort) {
    udtpeer::Endpoint a, b;
    a.send(connectDgram(99), port);
    Dgram ok;
    // Waiting for the first answer before b connects fixes the order, so index 0 belongs to a and
    // index 1 to b.
    ASSERT_TRUE(a.recvType(udtpeer::CONNECT_OK, &ok, 5000));
    b.send(connectDgram(99), port);
    ASSERT_TRUE(b.recvType(udtpeer::CONNECT_OK, &ok, 5000));
    ASSERT_TRUE(eventually([&] { return server->acceptedCount() == 2; }));
    a.send(dataDgram(99, 1, 0, "from-a"), port);
    b.send(dataDgram(99, 1, 0, "from-b"), port);
    ASSERT_TRUE(eventually(
        [&] { return server->recorder(0)->receivedSize() == 6 && server->recorder(1)->receivedSize() == 6; }));
    EXPECT_EQ("from-a", server->recorder(0)->received());
    EXPECT_EQ("from-b", server->recorder(1)->received());
    int count = 0;
    looper.run([&] {
        // Deleting the socket must also take it out of the server's table, which socketCount
        // confirms. From here accepted[0] is b's socket, while recorder(0) is still a's.
        delete server->accepted[0];
        server->accepted.erase(server->accepted.begin());
        count = server->socketCount();
    });
    EXPECT_EQ(1, count);
    Dgram bye;
    ASSERT_TRUE(a.recvType(udtpeer::DISCONNECT, &bye, 5000));
    // An ACK for b's data may still be waiting here, so the type is checked rather than silence.
    for (const Dgram& d : b.drain(100)) EXPECT_NE(udtpeer::DISCONNECT, d.type);
}

// Our own client against our own server, both ways, and the close.
TEST_F(UdtServerTest, ClientAndServerTransferBothWays) {
    Recorder clientRec;
    UDTSocket* client = nullptr;
    // Each direction needs at least 74 packets, far more than the ring's ten, so the timer has to
    // keep feeding both. Different seeds make mixed-up directions visible.
    std::string up = pattern(100 * 1024, 3), down = pattern(100 * 1024, 4);
    size_t upOffered = 0, downOffered = 0;
    looper.timerFn = [&](int id, ServiceInterface*) {
        if (id != 77) return;
        if (client != nullptr && client->getState() == UDT_CONNECTED && upOffered < up.size()) {
            int n = client->send(up.data() + upOffered, (int)(up.size() - upOffered));
            if (n > 0) upOffered += n;
        }
        // Safe to read without the mutex because accepted changes on this same looper.
        if (!server->accepted.empty() && downOffered < down.size()) {
            int n = server->accepted[0]->send(down.data() + downOffered, (int)(down.size() - downOffered));
            if (n > 0) downOffered += n;
        }
    };
    looper.run([&] {
        client = new UDTSocket(&looper);
        clientRec.sock = client;
        client->setCallback(&clientRec);
        client->open("127.0.0.1", 0);
        client->setWantRead(true);
        client->connect(udtpeer::loopback(), port);
        looper.setTimer(77, 10, nullptr);
    });
    ASSERT_TRUE(eventually([&] { return clientRec.connected == 1 && server->acceptedCount() == 1; }));
    Recorder* serverRec = server->recorder(0);
    ASSERT_TRUE(eventually([&] { return clientRec.receivedSize() == down.size() && serverRec->receivedSize() == up.size(); }));
    EXPECT_TRUE(clientRec.received() == down);
    EXPECT_TRUE(serverRec->received() == up);
    looper.run([&] {
        // The timer function refers to locals of this test, client among them, so it is stopped
        // before the client is deleted.
        looper.killTimer(77, nullptr);
        looper.timerFn = nullptr;
        delete client;
    });
    // Deleting the client sends DISCONNECT, and the server's socket reports that as onClosed.
    ASSERT_TRUE(eventually([&] { return serverRec->closed == 1; }));
}

// Sockets that outlive their server are cut off; deleting them is safe.
TEST_F(UdtServerTest, SocketsOutliveServer) {
    udtpeer::Endpoint peer;
    peer.send(connectDgram(5), port);
    ASSERT_TRUE(eventually([&] { return server->acceptedCount() == 1; }));
    looper.run([&] {
        // Leaves a packet the peer never acknowledges, so a resend falls due after the server is
        // gone.
        server->accepted[0]->send("abc", 3);
        // Ownership passes to orphans, which TearDown deletes; clearing accepted leaves a single
        // owner.
        orphans = server->accepted;
        server->accepted.clear();
        delete server;
        server = nullptr;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(600));  // past a resend
    int sent = 0;
    looper.run([&] { sent = orphans[0]->send("x", 1); });
    // Without its server the socket still takes the byte into its ring, as a connected one would,
    // although nothing can carry it any more.
    EXPECT_EQ(1, sent);
}

}  // namespace
