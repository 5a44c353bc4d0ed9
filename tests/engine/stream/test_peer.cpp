// Peer sessions against a fake host with a test clock: the pair rules and
// connect resends, block requests with their retry gaps and expiry, the
// chunks that are accepted, maps and HAVE, time-outs and keepalives, and a
// table of malformed datagrams that must be dropped without harm.
#include <arpa/inet.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "fakepeerhost.h"
#include "livemessages.h"
#include "peernode.h"

namespace {

// Drives a single Peer by hand, with a fake host in place of the network and the clock. Packets go
// in through deliver and onPacket, timers run when a test moves host.now and calls onJiffies, and
// what the peer sends is read back from the host's list of sent datagrams. A test first starts a
// connect and feeds in the answer, which makes the peer CONNECTED and sends its first block
// requests; only then do the request, map and time-out rules apply. Peer, node, host and chunk
// window share state, so a table that runs several cases in one test must renew the parts it
// depends on.
const uint16_t kStream = 101;
const uint64_t kPeerSession = 0x0102030405060708ull;

// The arguments follow the record's field order: real start, end, start, key. The last two fields
// stay 0.
WindowRecord rec(int64_t realStart, int64_t end, int64_t start, int64_t key) {
    WindowRecord r = {realStart, end, start, key, 0, 0};
    return r;
}

class PeerTest : public ::testing::Test {
protected:
    // Some tables call this again between cases, so it resets the peer and binds it anew. It
    // leaves the host's clock, sent list and window object as they are, and a case that needs
    // those fresh must see to it itself.
    void SetUp() override {
        node.addr.ip = inet_addr("127.0.0.2");
        node.addr.port = 30000;
        peer.reset();
        peer.bind(&host, &node);
        node.peer = &peer;
        // A block is 8 chunks, so a window starting at chunk 6400 starts at block 6400 / 8 = 800,
        // which is why the maps and requests below begin at 800. The end, 64000, leaves far more
        // blocks than a request table can hold.
        host.window->dealRecord(rec(0, 64000, 6400, 6400), host.now, -1);
    }

    // The ASSERT leaves only this helper, not the calling test, so after a failed load the test
    // goes on without the packet having been handed over.
    void deliver(const DatagramBuilder& b) {
        P2PPacket p;
        ASSERT_TRUE(b.load(&p));
        peer.onPacket(&p);
    }
    // The session id is read when the datagram is built, not when it is delivered, so build it
    // after startConnect if it is to match the running session.
    DatagramBuilder msg(uint8_t type, uint16_t flags) { return DatagramBuilder(type, flags, kStream, peer.getSessionId()); }

    // Connects to a source (type 0), which answers CONNECT OK.
    void connectSource() {
        node.peerType = PEER_SOURCE_0;
        ASSERT_TRUE(peer.startConnect());
        // The map item gives the first block, the number of bits and the number of bytes: 2560
        // bits are 320 bytes, here all 0xff, so the source announces blocks 800 to 3359.
        deliver(msg(MSG_CONNECT_RSP, 0x0002).map(800, 2560, 320, 0xff));
        ASSERT_EQ(Peer::CONNECTED, peer.getState());
    }
    // Connects to an open ordinary peer whose map holds every block.
    void connectPeer(uint8_t mapByte = 0xff) {
        // With mapByte 0x00 the peer connects but announces nothing, so a test can see exactly
        // which bits a later message sets.
        node.peerType = PEER_FULL_CONE;
        ASSERT_TRUE(peer.startConnect());
        deliver(msg(MSG_CONNECT_RSP, 0x0002).map(800, 2560, 320, mapByte));
        ASSERT_EQ(Peer::CONNECTED, peer.getState());
    }
    // The payload is the chunk number, the length and then that many bytes. The filler is the low
    // byte of the number, and a length other than 1316 makes a chunk the peer must refuse.
    DatagramBuilder chunk(uint64_t number, uint16_t len) {
        return msg(MSG_CHUNK_DATA, 0).u64(number).u16(len).fill(len, (uint8_t)number);
    }

    FakePeerHost host;
    PeerNode node;
    Peer peer;
};

// The own and the remote NAT type together decide whether a connect is tried, and whether the
// first datagram goes straight to the peer or through the tracker as a punch request.
TEST_F(PeerTest, PairRulesDecideTheFirstDatagram) {
    struct Case {
        const char* name;
        uint8_t own, remote;
        uint16_t ownUpnp;
        bool accepted;
        int type;          // first datagram's type, -1 none
        bool toTracker;
        uint16_t flags;    // expected flags of it
    } cases[] = {
        {"symmetric to port-restricted", 13, 12, 0, false, -1, false, 0},
        {"anyone to symmetric", 10, 13, 0, false, -1, false, 0},
        {"symmetric to open", 13, 10, 0, true, MSG_CONNECT, false, 0x0002},
        {"symmetric to restricted punches", 13, 11, 0, true, MSG_PUNCH, true, 0},
        {"port-restricted to restricted punches", 12, 11, 0, true, MSG_PUNCH, true, 0},
        {"open to UPnP without own mapping", 10, 14, 0, true, MSG_UPNP_CONNECT, false, 0},
        {"port-restricted to UPnP needs a mapping", 12, 14, 0, false, -1, false, 0},
        {"port-restricted to UPnP with a mapping", 12, 14, 21000, true, MSG_UPNP_CONNECT, false, 0x0001},
        {"symmetric to a source", 13, 0, 0, true, MSG_CONNECT, false, 0x0040},
    };
    for (const Case& c : cases) {
        // The last case left the peer in the middle of a connect and its datagram in the host's
        // list. Without both resets the count of one datagram below would not hold.
        SetUp();
        host.clearSent();
        host.ownType = c.own;
        host.upnpPort = c.ownUpnp;
        node.peerType = c.remote;
        EXPECT_EQ(c.accepted, peer.startConnect()) << c.name;
        // A refused pair must stay silent as well as return false.
        if (c.type < 0) {
            EXPECT_TRUE(host.sent.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(1u, host.sent.size()) << c.name;
        EXPECT_EQ(c.type, host.sent[0].type()) << c.name;
        EXPECT_EQ(c.toTracker, host.sent[0].toTracker) << c.name;
        EXPECT_EQ(c.flags, host.sent[0].flags()) << c.name;
    }
}

// When neither side can be reached directly, the tracker is first asked to have the other side
// punch, and the CONNECT itself follows on a later tick, sent directly to the peer.
TEST_F(PeerTest, PunchRequestThenConnectOnTheNextTick) {
    host.ownType = 12;
    node.peerType = 11;
    ASSERT_TRUE(peer.startConnect());
    ASSERT_EQ(1u, host.sent.size());
    // This refers into host.sent, so it is read only before the tick below adds another datagram.
    const SentDatagram& punch = host.sent[0];
    // Two leading bytes, then a 7-byte entry: 4 bytes of address, 2 of port (low byte first) and 1
    // of NAT type.
    ASSERT_EQ(2u + 7u, punch.payloadSize());
    EXPECT_EQ(0x00, punch.payload()[0]);
    EXPECT_EQ(0x01, punch.payload()[1]);
    EXPECT_EQ(0, memcmp(punch.payload() + 2, &node.addr.ip, 4));
    EXPECT_EQ(30000, getLe16(punch.payload() + 6));
    // The address is the remote peer's, but the type is our own: 12, not the node's 11.
    EXPECT_EQ(12, punch.payload()[8]);
    EXPECT_EQ(Peer::PUNCH_REQUESTED, peer.getState());
    host.now += 50;
    peer.onJiffies(host.now);
    ASSERT_EQ(2u, host.sent.size());
    EXPECT_EQ(MSG_CONNECT, host.sent[1].type());
    EXPECT_FALSE(host.sent[1].toTracker);
    EXPECT_EQ(Peer::CONNECTING, peer.getState());
}

// A source is addressed with the tracker's session id rather than one of the peer's own.
TEST_F(PeerTest, SourceConnectCarriesIdentityTokenAndTrackerSession) {
    node.peerType = PEER_SOURCE_2;
    host.timeShift = true;
    host.shiftPts = 777;
    ASSERT_TRUE(peer.startConnect());
    ASSERT_EQ(1u, host.sent.size());
    const SentDatagram& c = host.sent[0];
    EXPECT_EQ(host.trackerSession, c.session());
    // 0x0040 goes with a source's CONNECT, as in the pair table above, and time shift adds 0x0010.
    EXPECT_EQ(0x0050, c.flags());
    // After 2 bytes come a 2-byte length with its 80 bytes, then 16 bytes, then the 4-byte
    // time-shift position, which therefore starts at 2 + 82 + 16 = 100.
    ASSERT_EQ(2u + 82u + 16u + 4u, c.payloadSize());
    EXPECT_EQ(80, getLe16(c.payload() + 2));
    EXPECT_EQ(777u, getLe32(c.payload() + 100));
    EXPECT_EQ(node.addr.ip, c.ip);
    EXPECT_EQ(30000, c.port);
}

// Ten CONNECTs go out in all, the first and nine resends 290 ms apart, so the attempt fails 10 *
// 290 = 2900 ms after it began.
TEST_F(PeerTest, ConnectResendsNineTimesThenFails) {
    node.peerType = PEER_FULL_CONE;
    ASSERT_TRUE(peer.startConnect());
    for (int i = 0; i < 9; ++i) {
        host.now += 289;
        peer.onJiffies(host.now);
        // In round i the first datagram and i resends have gone out. One millisecond short of the
        // gap must add nothing.
        EXPECT_EQ(1u + i, host.sentOfType(MSG_CONNECT).size()) << "not before 290 ms";
        host.now += 1;
        peer.onJiffies(host.now);
        EXPECT_EQ(2u + i, host.sentOfType(MSG_CONNECT).size());
    }
    EXPECT_TRUE(host.putBacks.empty());
    host.now += 290;
    // The tenth gap runs out with no resend left: the peer fails and is put back once, with its
    // address kept for a later try.
    peer.onJiffies(host.now);
    EXPECT_EQ(Peer::FAILED, peer.getState());
    ASSERT_EQ(1u, host.putBacks.size());
    EXPECT_FALSE(host.putBacks[0]) << "the address is kept";
    EXPECT_EQ(10u, host.sentOfType(MSG_CONNECT).size());
}

TEST_F(PeerTest, ConnectOkWithOversizedMapDropped) {
    node.peerType = PEER_FULL_CONE;
    ASSERT_TRUE(peer.startConnect());
    // One bit more than 2560 drops the whole answer, not just its map. The peer stays CONNECTING,
    // so the correct answer that follows can still complete the connect.
    deliver(msg(MSG_CONNECT_RSP, 0x0002).map(800, 2561, 320, 0xff));
    EXPECT_EQ(Peer::CONNECTING, peer.getState());
    deliver(msg(MSG_CONNECT_RSP, 0x0002).map(800, 2560, 320, 0xff));
    EXPECT_EQ(Peer::CONNECTED, peer.getState());
    EXPECT_EQ(800u, peer.remoteMap().first());
    EXPECT_EQ(2560, peer.remoteMap().bits());
}

TEST_F(PeerTest, ConnectOkFromAnotherSessionIgnored) {
    node.peerType = PEER_FULL_CONE;
    ASSERT_TRUE(peer.startConnect());
    // Everything but the session id is right, so the id alone must be what keeps the peer from
    // connecting.
    deliver(DatagramBuilder(MSG_CONNECT_RSP, 0x0002, kStream, peer.getSessionId() + 1).map(800, 2560, 320, 0xff));
    EXPECT_EQ(Peer::CONNECTING, peer.getState());
}

// A source gets its requests in one datagram of 9-byte entries, each an 8-byte block number and a
// mask byte. The 24 blocks are 800 to 823, and the last entry starts at 23 * 9 = 207.
TEST_F(PeerTest, SourceGetsRequestTableWorthOfBlocks) {
    connectSource();
    EXPECT_EQ(24, peer.requests().size()) << "an empty window start fills 24 slots";
    std::vector<SentDatagram> reqs = host.sentOfType(MSG_BLOCK_REQ);
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ(0, reqs[0].flags()) << "no count or window item to a source";
    ASSERT_EQ(24u * 9u, reqs[0].payloadSize());
    EXPECT_EQ(800u, getLe64(reqs[0].payload()));
    EXPECT_EQ(823u, getLe64(reqs[0].payload() + 23 * 9));
}

TEST_F(PeerTest, OrdinaryPeerGetsTwoRequestsWithCountAndWindow) {
    connectPeer();
    EXPECT_EQ(2, peer.requests().size());
    std::vector<SentDatagram> reqs = host.sentOfType(MSG_BLOCK_REQ);
    ASSERT_EQ(1u, reqs.size());
    // The CONNECT went out just now, so no window item.
    EXPECT_EQ(0x0008, reqs[0].flags());
    // A 4-byte count, announced by flag 0x0008, and two 9-byte entries.
    EXPECT_EQ(4u + 18u, reqs[0].payloadSize());
    host.clearSent();
    // The two requests are still unanswered and not yet given up after 4000 ms, so this tick sends
    // them again.
    host.now += 4000;
    peer.onJiffies(host.now);
    reqs = host.sentOfType(MSG_BLOCK_REQ);
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ(0x000c, reqs[0].flags()) << "idle 4000 ms: window item too";
}

// The resend gap is counted per request from its last sending, and is longer for a request that
// has had data since. At 200 ms the 23 quiet requests go out again; at 400 ms they are due once
// more, and block 800 has now reached its own longer gap.
TEST_F(PeerTest, RequestsResentOnTheRetryGapsAndGivenUpAfterEightSeconds) {
    connectSource();
    int64_t t0 = host.now;
    // Chunk 6400 of block 800 arrives: that request has new data.
    deliver(chunk(6400, 1316));
    host.clearSent();
    host.now = t0 + 199;
    peer.onJiffies(host.now);
    EXPECT_TRUE(host.sentOfType(MSG_BLOCK_REQ).empty());
    host.now = t0 + 200;  // first retry gap of decile 0
    peer.onJiffies(host.now);
    std::vector<SentDatagram> reqs = host.sentOfType(MSG_BLOCK_REQ);
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ(23u * 9u, reqs[0].payloadSize()) << "block 800 got data and waits for the full gap";
    host.clearSent();
    host.now = t0 + 400;  // 200 since the resend: first gap again; 400 for block 800
    peer.onJiffies(host.now);
    reqs = host.sentOfType(MSG_BLOCK_REQ);
    ASSERT_EQ(1u, reqs.size());
    EXPECT_EQ(24u * 9u, reqs[0].payloadSize());
    // A set mask bit marks a chunk already held, so a source need not send it again.
    EXPECT_EQ(0x01, reqs[0].payload()[8]) << "mask of block 800 shows chunk 0";
    EXPECT_TRUE(host.window->isRequested(801));
    // Eight seconds after the request but short of the twelve-second session time-out, so the
    // requests end while the session lives on.
    host.now = t0 + 8000;
    peer.onJiffies(host.now);
    EXPECT_EQ(0, peer.requests().size());
    EXPECT_FALSE(host.window->isRequested(801)) << "given up: another peer may be asked";
}

// A chunk is stored only if it is 1316 bytes long and belongs to a block this session has asked
// for. Block 900 lies inside the window and is refused just for want of a request; 2^63 would be
// negative as a signed number.
TEST_F(PeerTest, AcceptsOnlyChunksOfItsRequests) {
    connectSource();
    struct Case {
        const char* name;
        uint64_t chunk;
        uint16_t len;
        bool stored;
    } cases[] = {
        {"short chunk", 6401, 1315, false},
        {"long chunk", 6402, 1317, false},
        {"block not asked of this peer", 8 * 900, 1316, false},
        {"chunk beyond any window", (uint64_t)1 << 63, 1316, false},
        {"chunk of a request", 6403, 1316, true},
    };
    for (const Case& c : cases) {
        int before = host.chunksIn;
        deliver(chunk(c.chunk, c.len));
        // The count must rise by one for a stored chunk. For a refused one it must not, even if
        // the chunk lies in a requested block, as 6401 does.
        EXPECT_EQ(c.stored, host.chunksIn == before + 1) << c.name;
    }
    EXPECT_TRUE(host.window->hasChunk(6403));
    EXPECT_FALSE(host.window->hasChunk(6401));
}

TEST_F(PeerTest, FinishedBlockFreesItsSlotAndRefills) {
    connectSource();
    host.clearSent();
    // Chunks 6400 to 6407 make up block 800. Its last chunk finishes it, and the free slot goes to
    // the next block not yet asked for, 800 + 24 = 824.
    for (uint64_t c = 6400; c < 6408; ++c) deliver(chunk(c, 1316));
    ASSERT_EQ(1u, host.finished.size());
    EXPECT_EQ(800, host.finished[0]);
    EXPECT_EQ(24, peer.requests().size());
    EXPECT_EQ(nullptr, peer.requests().find(800));
    ASSERT_NE(nullptr, peer.requests().find(824));
    // One datagram for the eight chunks: the refill comes when the block is done, not with each
    // chunk.
    EXPECT_EQ(1u, host.sentOfType(MSG_BLOCK_REQ).size());
    EXPECT_EQ(8u, peer.recvCount());
}

// The mark in the window goes together with the slot, so another session may ask for the block.
// The slot itself is not refilled by this packet, hence 23.
TEST_F(PeerTest, NoSuchBlockReleasesTheRequest) {
    connectSource();
    deliver(msg(MSG_NO_BLOCK, 0).u64(805));
    EXPECT_EQ(nullptr, peer.requests().find(805));
    EXPECT_FALSE(host.window->isRequested(805));
    EXPECT_EQ(23, peer.requests().size());
}

TEST_F(PeerTest, HaveShiftsTheStoredMapWithTheWindow) {
    connectPeer(0x00);
    // Flag 0x0008 brings the count (5) and 0x0004 the window (first block, bits); the block
    // numbers follow. Block 801 is bit 1 of byte 0, which is 0x02. Block 900 is bit 100, so byte
    // 12, bit 4, which is 0x10.
    deliver(msg(MSG_HAVE, 0x000c).u32(5).u64(800).u16(2560).u64(801).u64(900));
    EXPECT_EQ(5u, peer.counters().ackedCount());
    EXPECT_EQ(0x02, peer.remoteMap().bytes()[0]);
    EXPECT_EQ(0x10, peer.remoteMap().bytes()[12]);
    // The window moved forward by 16 blocks: the map shifts by 2 bytes.
    deliver(msg(MSG_HAVE, 0x0004).u64(816).u16(2560).u64(816 + 2560).u64(817));
    EXPECT_EQ(816u, peer.remoteMap().first());
    // Block 900 is now bit 900 - 816 = 84, which is byte 10, bit 4. Block 801 lies before the new
    // start and has dropped out.
    EXPECT_EQ(0x10, peer.remoteMap().bytes()[10]);
    EXPECT_EQ(0x02, peer.remoteMap().bytes()[0]) << "817 set, 816 + 2560 out of the map";
    for (int i = 1; i < 320; ++i) {
        if (i != 10) {
            EXPECT_EQ(0, peer.remoteMap().bytes()[i]) << i;
        }
    }
}

TEST_F(PeerTest, KeepaliveMapReplacedOnlyWhenItFits) {
    connectPeer(0x00);
    // Only the map is refused here. The session goes on with the old one, whose first byte is
    // still 0.
    deliver(msg(MSG_KEEPALIVE, 0x0002).map(800, 2568, 321, 0xff));
    EXPECT_EQ(0, peer.remoteMap().bytes()[0]) << "2568 bits keep the old map";
    deliver(msg(MSG_KEEPALIVE, 0x0002).map(808, 2560, 320, 0xff));
    EXPECT_EQ(808u, peer.remoteMap().first());
    EXPECT_EQ(0xff, peer.remoteMap().bytes()[319]);
}

TEST_F(PeerTest, BlockRequestAnsweredForItsFirstEntryOnly) {
    connectPeer();
    // The block can be served only once its eight chunks are stored and it has been marked
    // finished.
    for (uint64_t c = 6400; c < 6408; ++c) {
        bool adv;
        host.window->dealChunkData((int64_t)c, std::vector<uint8_t>(1316, 3).data(), &adv);
    }
    host.window->dealBlockFinish(800);
    host.clearSent();
    // Mask 0xfc says that chunks 2 to 7 are already held, so chunks 0 and 1 are wanted. The second
    // entry gets no answer at all, not even a "no such block".
    deliver(msg(MSG_BLOCK_REQ, 0).u64(800).u8(0xfc).u64(801).u8(0));
    EXPECT_EQ(1, host.uploadCalls);
    std::vector<SentDatagram> data = host.sentOfType(MSG_CHUNK_DATA);
    ASSERT_EQ(2u, data.size()) << "chunks 0 and 1 of block 800";
    // A 4-byte count precedes the chunk number, and the length follows at 4 + 8 = 12.
    EXPECT_EQ(6400u, getLe64(data[0].payload() + 4));
    EXPECT_EQ(1316, getLe16(data[0].payload() + 12));
    EXPECT_TRUE(host.sentOfType(MSG_NO_BLOCK).empty());
    // A block we do not hold: no such block, with our window.
    deliver(msg(MSG_BLOCK_REQ, 0).u64(801).u8(0));
    std::vector<SentDatagram> none = host.sentOfType(MSG_NO_BLOCK);
    ASSERT_EQ(1u, none.size());
    EXPECT_EQ(0x000c, none[0].flags());
    // The count (4 bytes) and our window (10 bytes) come first, so the block number is at 14.
    EXPECT_EQ(801u, getLe64(none[0].payload() + 14));
}

// ---- the swarm rules ----

class SwarmPeerTest : public PeerTest {
protected:
    // The rules go into the window before a connect is made, because the first requests are sent
    // as soon as the peer connects. The asserts pin the settings the cases' numbers are worked out
    // from.
    void SetUp() override {
        PeerTest::SetUp();
        // The default settings' swarm rules (test_sourcepacing drives the
        // pacing toward a source).
        ScheduleRules r = ScheduleRules::fromSettings();
        ASSERT_TRUE(r.swarm);
        ASSERT_EQ(4, r.peerMaxRequests);
        ASSERT_EQ(1000, r.requestGiveUpMs);
        host.window->setRules(r);
    }
    // The blocks of the BLOCK_REQ datagrams sent since the last clearSent,
    // one list per datagram.
    std::vector<std::vector<uint64_t> > requests() {
        std::vector<std::vector<uint64_t> > out;
        for (const SentDatagram& d : host.sentOfType(MSG_BLOCK_REQ)) {
            // The entries start after the optional items: 4 bytes of count and 10 of window, so at
            // 14 when both flags are set. The mask byte of each entry is skipped.
            size_t at = (d.flags() & 0x0008) ? 4 : 0;
            if (d.flags() & 0x0004) at += 10;
            std::vector<uint64_t> blocks;
            for (; at + 9 <= d.payloadSize(); at += 9) blocks.push_back(getLe64(d.payload() + at));
            out.push_back(blocks);
        }
        return out;
    }
};

TEST_F(SwarmPeerTest, PeerAskedForFourBlocksEachInADatagramOfItsOwn) {
    connectPeer();
    EXPECT_EQ(4, peer.requests().size());
    std::vector<std::vector<uint64_t> > reqs = requests();
    ASSERT_EQ(4u, reqs.size()) << "a peer serves the first entry of a request only";
    for (size_t i = 0; i < reqs.size(); ++i) {
        ASSERT_EQ(1u, reqs[i].size());
        EXPECT_EQ(800u + i, reqs[i][0]) << "lowest blocks it announces first";
    }
}

// A request that brings nothing for the give-up time is released for
// another session; one that is still bringing chunks is kept. A source
// that is the only session is asked for the block again at once, in a new
// request. (A peer's first block is the one the output waits on, which is
// given up sooner: the peer cases watch the next one.)
TEST_F(SwarmPeerTest, QuietRequestGivenUpAfterOneSecond) {
    struct Case {
        const char* name;
        bool source;
        int64_t dataAt;  // ms after the request when a chunk of block 800 came; -1: none
        int64_t at;      // ms after the request when the tick runs
        bool kept;       // the first request still stands
        bool renewed;    // the block is asked again in a new request
    } cases[] = {
        {"peer, nothing for 999 ms", false, -1, 999, true, false},
        {"peer, nothing for 1000 ms", false, -1, 1000, false, false},
        {"peer, a chunk 800 ms in", false, 800, 1700, true, false},
        {"peer, quiet 1000 ms after its chunk", false, 800, 1800, false, false},
        {"source, nothing for 999 ms", true, -1, 999, true, false},
        {"source, nothing for 1000 ms", true, -1, 1000, false, true},
    };
    for (const Case& c : cases) {
        // The old window would still hold the request marks and chunks of the last case. It must
        // be replaced before SetUp, which puts the record and the rules into it.
        host.window.reset(new ChunkWindow());
        SetUp();
        if (c.source)
            connectSource();
        else
            connectPeer();
        // The host's clock runs on from case to case, so times are counted from this connect.
        int64_t t0 = host.now;
        ASSERT_GT(peer.requests().size(), 1) << c.name;
        EXPECT_EQ(800u, peer.requests().at(0)->block) << c.name << ": the lowest block first";
        uint64_t b = c.source ? 800 : 801;
        ASSERT_NE(nullptr, peer.requests().find(b)) << c.name;
        if (c.dataAt >= 0) {
            host.now = t0 + c.dataAt;
            // A chunk restarts the quiet time. With one at 800 ms, the tick at 1700 sees 900 quiet
            // ms and keeps the request, while the tick at 1800 sees 1000 and releases it.
            deliver(chunk(b * 8, 1316));
        }
        host.now = t0 + c.at;
        peer.onJiffies(host.now);
        const BlockReqNode* r = peer.requests().find(b);
        // The request time tells the first request from a new one for the same block: a kept
        // request still has t0, a renewed one the time of the tick.
        EXPECT_EQ(c.kept, r != nullptr && r->reqTime == t0) << c.name;
        EXPECT_EQ(c.renewed, r != nullptr && r->reqTime == host.now) << c.name;
        EXPECT_EQ(c.kept || c.renewed, host.window->isRequested((int64_t)b)) << c.name;
    }
}

// The block the output waits on is given up by a peer that sent nothing of
// it for peer_retry_ms (100 ms), so that another peer that announces it
// may be asked; other blocks, and a head block whose chunks are coming,
// wait for the give-up time.
TEST_F(SwarmPeerTest, HeadBlockGivenUpSoonerByAQuietPeer) {
    struct Case {
        const char* name;
        int64_t block;   // 800: the head block
        int64_t dataAt;  // ms after the request when a chunk of the block came; -1: none
        int64_t at;      // ms after the request when the tick runs
        bool kept;
    } cases[] = {
        {"head, nothing for 99 ms", 800, -1, 99, true},
        {"head, nothing for 100 ms", 800, -1, 100, false},
        {"head, a chunk 60 ms in, quiet 90 ms", 800, 60, 150, true},
        {"next block, nothing for 100 ms", 801, -1, 100, true},
    };
    for (const Case& c : cases) {
        host.window.reset(new ChunkWindow());
        SetUp();
        // The cases sit right at this limit: 99 ms keeps the head block and 100 ms gives it up.
        ASSERT_EQ(100, host.window->rules().peerRetryMs);
        int64_t t0 = host.now;
        connectPeer();
        ASSERT_NE(nullptr, peer.requests().find((uint64_t)c.block)) << c.name;
        if (c.dataAt >= 0) {
            host.now = t0 + c.dataAt;
            deliver(chunk(c.block * 8 + 1, 1316));
        }
        // In the third case 150 ms have passed since the request but only 90 since its chunk, so
        // the request stays.
        host.now = t0 + c.at;
        peer.onJiffies(host.now);
        const BlockReqNode* r = peer.requests().find((uint64_t)c.block);
        EXPECT_EQ(c.kept, r != nullptr && r->reqTime == t0) << c.name;
        // The window's mark must follow the request. A mark left behind would keep other peers
        // from being asked for the block.
        EXPECT_EQ(c.kept, host.window->isRequested(c.block)) << c.name;
    }
}

TEST_F(PeerTest, TimesOutAfterTwelveSecondsWithTwoLeaves) {
    connectPeer();
    host.clearSent();
    // Exactly 12000 ms of silence is still allowed, and the tick sends a single keepalive although
    // several intervals have gone by. One millisecond more ends the session.
    host.now += 12000;
    peer.onJiffies(host.now);
    EXPECT_TRUE(host.putBacks.empty());
    EXPECT_EQ(1u, host.sentOfType(MSG_KEEPALIVE).size()) << "3900 ms passed";
    host.now += 1;
    peer.onJiffies(host.now);
    ASSERT_EQ(1u, host.putBacks.size());
    EXPECT_FALSE(host.putBacks[0]);
    EXPECT_EQ(1u, host.sentOfType(MSG_LEAVE).size()) << "the fake put-back sends none of its own";
}

TEST_F(PeerTest, LeaveForgetsTheAddress) {
    connectPeer();
    deliver(msg(MSG_LEAVE, 0));
    ASSERT_EQ(1u, host.putBacks.size());
    // True means the address is dropped too, unlike after a time-out or a failed connect, where it
    // is kept.
    EXPECT_TRUE(host.putBacks[0]);
}

// A LEAVE is a bare header: a datagram of another type whose type byte was
// damaged into LEAVE's keeps its flags or payload, and ends nothing. A
// source's session matters most (it uses the tracker's session id).
TEST_F(PeerTest, OnlyABareLeaveEndsTheSession) {
    connectSource();
    // The datagrams are built after the connect, so they carry the right session id. The bare
    // LEAVE has to come last, since it ends the session the other cases need.
    struct Case {
        const char* name;
        DatagramBuilder datagram;
        bool ends;
    } cases[] = {
        {"with a flag", msg(MSG_LEAVE, 0x0008), false},
        {"with a payload", msg(MSG_LEAVE, 0).u32(7), false},
        {"a chunk's flags and item", msg(MSG_LEAVE, 0x0008).u32(1).u64(6400).u16(1316).fill(1316, 1), false},
        {"bare", msg(MSG_LEAVE, 0), true},
    };
    for (const Case& c : cases) {
        deliver(c.datagram);
        EXPECT_EQ(c.ends ? 1u : 0u, host.putBacks.size()) << c.name;
        EXPECT_TRUE(c.ends || peer.getState() == Peer::CONNECTED) << c.name;
    }
}

// Time shift is set before the connect and nothing resets the key request count, so the 1 at the
// end also shows that connecting alone asked for no keys.
TEST_F(PeerTest, KeepaliveToSourceCarriesTokenAndKeyRequestWhenTimeShifted) {
    host.timeShift = true;
    connectSource();
    host.clearSent();
    host.now += 3901;
    peer.onJiffies(host.now);
    std::vector<SentDatagram> ka = host.sentOfType(MSG_KEEPALIVE);
    ASSERT_EQ(1u, ka.size());
    EXPECT_EQ(0x0040, ka[0].flags());
    EXPECT_EQ(1, host.keyReqs);
}

TEST_F(PeerTest, RelayedKeysTakenOnlyFromTypeTwoSources) {
    node.peerType = PEER_SOURCE_1;
    ASSERT_TRUE(peer.startConnect());
    // Flag 0x0002 brings the map and 0x0020 a key list with a 2-byte length in front. The list is
    // ignored, but the rest of the answer still counts and the peer connects.
    deliver(msg(MSG_CONNECT_RSP, 0x0022).map(800, 2560, 320, 0).u16(3).fill(3, 9));
    EXPECT_EQ(Peer::CONNECTED, peer.getState());
    EXPECT_TRUE(host.cryptoLists.empty());
    deliver(msg(MSG_KEEPALIVE, 0x0020).u16(3).fill(3, 9));
    EXPECT_TRUE(host.cryptoLists.empty());
    // The type is changed in the middle of the session, so the same datagram is judged by the
    // node's type at the time it arrives.
    node.peerType = PEER_SOURCE_2;
    deliver(msg(MSG_KEEPALIVE, 0x0020).u16(3).fill(3, 9));
    ASSERT_EQ(1u, host.cryptoLists.size());
    EXPECT_EQ(3u, host.cryptoLists[0].size());
}

// The time-shift start point is asked of a type-2 source only; an answer
// with a start record from anyone else must not place the window.
TEST_F(PeerTest, TimeShiftStartTakenOnlyFromTypeTwoSources) {
    struct Case {
        const char* name;
        uint8_t type;
        bool taken;
    } cases[] = {
        {"type-2 source", PEER_SOURCE_2, true},
        {"type-0 source", PEER_SOURCE_0, false},
        {"open ordinary peer", PEER_FULL_CONE, false},
    };
    host.timeShift = true;
    host.shiftPts = 90000;
    for (const Case& c : cases) {
        peer.reset();
        peer.bind(&host, &node);
        node.peerType = c.type;
        host.timeShiftRecords.clear();
        ASSERT_TRUE(peer.startConnect()) << c.name;
        // The start record behind flag 0x0010 is 12 + 8 + 8 = 28 bytes. From the other types only
        // the record is passed over, and the answer still connects.
        deliver(msg(MSG_CONNECT_RSP, 0x0012).map(800, 2560, 320, 0).fill(12, 0).u64(123456).fill(8, 0));
        EXPECT_EQ(Peer::CONNECTED, peer.getState()) << c.name;
        EXPECT_EQ(c.taken ? 1u : 0u, host.timeShiftRecords.size()) << c.name;
    }
}

TEST_F(PeerTest, SpeedFiguresDoNotWrapAtLoopbackRates) {
    connectSource();
    // Closes the measuring period, so that only the chunks below count in the next one.
    peer.counters().tallySpeed(1000);
    // 5000 chunks in a second is 6,580,000 bytes/s; times 1,316,000 the
    // count passes 32 bits.
    for (int i = 0; i < 5000; ++i) deliver(chunk(6401, 1316));
    peer.counters().tallySpeed(1000);
    EXPECT_EQ(6580000u, peer.downSpeed());
    peer.counters().tallySpeed(1);
    // The tally before this started a new period, so one without data reads 0 even at 1 ms.
    EXPECT_EQ(0u, peer.downSpeed());
}

// Malformed datagrams: every type, cut short at every length, and with
// hostile fields. None may crash, read outside the datagram or change the
// session's state; the sanitizer build runs the same table.
TEST_F(PeerTest, MalformedDatagramsDroppedWithoutHarm) {
    connectPeer();
    std::vector<std::vector<uint8_t> > whole = {
        msg(MSG_HAVE, 0x000c).u32(1).u64(800).u16(2560).u64(801).bytes(),
        msg(MSG_BLOCK_REQ, 0x000c).u32(1).u64(800).u16(2560).u64(800).u8(0).bytes(),
        msg(MSG_CHUNK_DATA, 0x000c).u32(1).u64(800).u16(2560).u64(6400).u16(1316).fill(1316, 1).bytes(),
        msg(MSG_NO_BLOCK, 0x000c).u32(1).u64(800).u16(2560).u64(800).bytes(),
        msg(MSG_KEEPALIVE, 0x000a).u32(1).map(800, 2560, 320, 0xff).bytes(),
        msg(MSG_CONNECT_RSP, 0x0032).map(800, 2560, 320, 0xff).fill(28, 0).u16(4).fill(4, 0).bytes(),
    };
    for (const std::vector<uint8_t>& w : whole) {
        // From the bare 15-byte header up to one byte short of the whole message, so the cut falls
        // inside each item in turn.
        for (size_t len = 15; len < w.size(); ++len) {
            std::vector<uint8_t> cut(w.begin(), w.begin() + len);
            // The length field is set to fit the cut, so the datagram still loads and it is the
            // peer's own reading of the items that meets the missing bytes.
            putLe16(&cut[3], (uint16_t)(len - 15));
            P2PPacket p;
            ASSERT_TRUE(DatagramBuilder::loadBytes(cut, &p));
            peer.onPacket(&p);
            ASSERT_EQ(Peer::CONNECTED, peer.getState()) << "type " << (int)w[0] << " cut at " << len;
        }
    }
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } hostile[] = {
        {"window count not whole bytes", msg(MSG_HAVE, 0x0004).u64(800).u16(2559).u64(801).bytes()},
        {"window count 2568", msg(MSG_HAVE, 0x0004).u64(800).u16(2568).u64(801).bytes()},
        {"window first far away", msg(MSG_HAVE, 0x0004).u64(~0ull - 5).u16(2560).u64(~0ull).bytes()},
        {"map of 65535 bits", msg(MSG_KEEPALIVE, 0x0002).map(800, 65535, 320, 0xff).bytes()},
        {"chunk length 65535", msg(MSG_CHUNK_DATA, 0).u64(6400).u16(65535).fill(100, 0).bytes()},
        {"request for block 2^63", msg(MSG_BLOCK_REQ, 0).u64(1ull << 63).u8(0).bytes()},
        {"request for block -1", msg(MSG_BLOCK_REQ, 0).u64(~0ull).u8(0).bytes()},
        {"no such block 2^64-1", msg(MSG_NO_BLOCK, 0).u64(~0ull).bytes()},
        {"unknown type", msg(99, 0xffff).fill(40, 0xee).bytes()},
        {"relayed key list longer than sent", msg(MSG_KEEPALIVE, 0x0020).u16(60000).fill(10, 1).bytes()},
    };
    // These datagrams are complete and only their values are wrong, such as a first block so high
    // that adding 2560 passes 2^64, or a length far beyond the bytes sent. The stored map must
    // never grow past 2560 bits.
    for (const Case& c : hostile) {
        P2PPacket p;
        ASSERT_TRUE(DatagramBuilder::loadBytes(c.bytes, &p)) << c.name;
        peer.onPacket(&p);
        EXPECT_EQ(Peer::CONNECTED, peer.getState()) << c.name;
        EXPECT_LE(peer.remoteMap().bits(), 2560) << c.name;
    }
    // Checked once for both tables: no cut or hostile datagram has ended the session.
    EXPECT_TRUE(host.putBacks.empty());
}

}  // namespace
