// The worker's address records and sessions: candidates from the tracker's
// list, connecting within the limits, releases with the fail-count delay,
// incoming admissions (CONNECT, relayed punch, UPnP), and the source/peer
// line that no type byte from the wire may move a record across.
#include <arpa/inet.h>

#include <vector>

#include <gtest/gtest.h>

#include "fakepeerhost.h"
#include "livemessages.h"
#include "peernode.h"
#include "schedulerules.h"

namespace {

const uint16_t kStream = 101;

// Holds only a pointer to the address text, so the text must outlive the entry; string literals
// do, and a test that formats its own addresses needs storage that stays put.
struct Entry {
    const char* ip;
    uint16_t port;
    uint8_t type;
};

// Packs each entry into seven bytes: the four address bytes as inet_addr gives them (network
// order), the port low byte first, then the type. Port 30000 is 0x7530, so it goes out as 30 75 in
// hex.
std::vector<uint8_t> peerList(const std::vector<Entry>& entries) {
    std::vector<uint8_t> out;
    for (const Entry& e : entries) {
        uint32_t ip = inet_addr(e.ip);
        uint8_t b[7];
        memcpy(b, &ip, 4);
        putLe16(b + 4, e.port);
        b[6] = e.type;
        out.insert(out.end(), b, b + 7);
    }
    return out;
}

class PeerTableTest : public ::testing::Test {
protected:
    // The table takes the host's address and the host then gets the table's, because putBackPeer
    // and session timeouts are called on one side and seen on the other.
    PeerTableTest() : table(&host) { host.table = &table; }
    // Gives the window a start before any session opens. Chunk 6400 is block 800 at eight chunks a
    // block, which is why the block maps in these tests begin at 800.
    void SetUp() override {
        WindowRecord r = {0, 64000, 6400, 6400, 0, 0};
        host.window->dealRecord(r, host.now, -1);
    }

    // Feeds a list that must be accepted. A failed ASSERT here returns from this helper only, so
    // the calling test still runs its remaining lines.
    void list(const std::vector<Entry>& entries) {
        std::vector<uint8_t> b = peerList(entries);
        ASSERT_TRUE(table.dealTrackerRsp(b.data(), (int)b.size()));
    }
    // Looks a session up by exact address and port and gives null when there is none, so the tests
    // use it both for admission and for refusal.
    Peer* connected(const char* ip, uint16_t port) { return table.findConnected(inet_addr(ip), port); }
    bool load(const DatagramBuilder& b, P2PPacket* p) { return b.load(p); }
    // An incoming CONNECT from another engine.
    void incomingConnect(const char* ip, uint16_t port, uint8_t type, uint64_t session, uint16_t bits = 2560) {
        P2PPacket p;
        // The payload is the version, the sender's type and its block map; flag 0x0002 goes with
        // the map. The map's byte count follows from its bits: 2560 bits make 320 bytes.
        ASSERT_TRUE(DatagramBuilder(MSG_CONNECT, 0x0002, kStream, session)
                        .u16(0x0100)
                        .u8(type)
                        .map(800, bits, bits / 8, 0xff)
                        .load(&p));
        table.dealPeerConnect(&p, inet_addr(ip), port);
    }

    // Must stay declared before the table: members are built in this order and destroyed in
    // reverse, so the host exists for the whole life of the table that points to it.
    FakePeerHost host;
    PeerTable table;
};

TEST_F(PeerTableTest, TrackerListMustBeWholeEntries) {
    list({{"127.0.0.2", 30000, 10}, {"127.0.0.3", 30001, 0}});
    EXPECT_EQ(2, table.candidateCount());
    EXPECT_EQ(1, table.candidateSourceCount());
    // Two entries and one stray byte make 15 bytes, not a multiple of seven. The whole list is
    // refused, including the two entries that are complete.
    std::vector<uint8_t> odd = peerList({{"127.0.0.4", 1, 10}, {"127.0.0.5", 2, 10}});
    odd.push_back(0);
    EXPECT_FALSE(table.dealTrackerRsp(odd.data(), (int)odd.size()));
    EXPECT_FALSE(table.dealTrackerRsp(odd.data(), 0));
    EXPECT_NE(nullptr, table.findCandidate(inet_addr("127.0.0.2"), 30000)) << "old candidates stay";
    list({{"127.0.0.4", 1, 10}, {"127.0.0.4", 1, 10}});
    EXPECT_EQ(1, table.candidateCount()) << "a new list replaces them; repeats count once";
}

TEST_F(PeerTableTest, ConnectsFiveSourcesAndUpToMaxPeers) {
    std::vector<Entry> entries;
    // Static, since the entries keep pointers into these buffers rather than copies of the text.
    static char ips[50][24];
    for (int i = 0; i < 42; ++i) {
        snprintf(ips[i], sizeof(ips[i]), "127.0.1.%d", i + 1);
        // The first seven addresses are sources (type 0) and the other 35 ordinary peers, so both
        // limits are exceeded: 5 of 7 and 30 of 35 connect, leaving 2 and 5 as candidates.
        entries.push_back({ips[i], 30000, (uint8_t)(i < 7 ? 0 : 10)});
    }
    list(entries);
    table.connectNewPeer(host.now);
    EXPECT_EQ(5, table.sourceList().size());
    EXPECT_EQ(30, table.peerList().size());
    EXPECT_EQ(30, table.activePeers().size()) << "sources are not in the upload order";
    EXPECT_EQ(2, table.candidateSourceCount());
    EXPECT_EQ(5, table.candidatePeerCount());
    EXPECT_EQ(35u, host.sentOfType(MSG_CONNECT).size());
}

TEST_F(PeerTableTest, ReleasedAddressWaitsFailCountSecondsAndIsForgottenAtTheFourth) {
    list({{"127.0.0.2", 30000, 10}});
    // Each pass connects, releases and checks both sides of the delay. After the second release
    // the address is still refused at 1999 ms, and the extra millisecond at the end of the pass
    // lets the next one connect at 2000.
    for (int release = 1; release <= 3; ++release) {
        table.connectNewPeer(host.now);
        Peer* p = connected("127.0.0.2", 30000);
        ASSERT_NE(nullptr, p) << release;
        host.putBackPeer(p, false);
        // A released record returns to the candidates with its fail count kept; that count sets
        // the length of the next wait.
        PeerNode* n = table.findCandidate(inet_addr("127.0.0.2"), 30000);
        ASSERT_NE(nullptr, n);
        EXPECT_EQ(release, n->failCount);
        host.now += release * 1000 - 1;
        table.connectNewPeer(host.now);
        EXPECT_EQ(nullptr, connected("127.0.0.2", 30000)) << "waits " << release << " s";
        host.now += 1;
    }
    table.connectNewPeer(host.now);
    Peer* p = connected("127.0.0.2", 30000);
    ASSERT_NE(nullptr, p);
    host.putBackPeer(p, false);
    EXPECT_EQ(0, table.candidateCount()) << "the fourth release forgets the address";
    EXPECT_EQ(0, table.connectedCount());
}

TEST_F(PeerTableTest, TypeFromTheWireNeverMovesARecordAcrossTheSourceLine) {
    // One record on each side of the line: type 10 is an ordinary peer, type 0 a source. Both are
    // connected first, so the later lists meet records already in use.
    list({{"127.0.0.2", 30000, 10}, {"127.0.0.3", 30000, 0}});
    table.connectNewPeer(host.now);
    Peer* peer = connected("127.0.0.2", 30000);
    Peer* source = connected("127.0.0.3", 30000);
    ASSERT_TRUE(peer != nullptr && source != nullptr);
    // The tracker now lists the peer as a source and the source as a peer.
    list({{"127.0.0.2", 30000, 1}, {"127.0.0.3", 30000, 11}});
    EXPECT_EQ(10, peer->getNode()->peerType);
    EXPECT_EQ(0, source->getNode()->peerType);
    list({{"127.0.0.2", 30000, 12}});
    EXPECT_EQ(12, peer->getNode()->peerType) << "ordinary types may change";
    // Release has to take each record out of the list it was put in. Had the type changed sides
    // meanwhile, the record would be looked for in the wrong list, and the counts below would not
    // come out as one candidate on each side.
    host.putBackPeer(peer, false);
    host.putBackPeer(source, false);
    EXPECT_EQ(0, table.sourceList().size());
    EXPECT_EQ(0, table.peerList().size());
    EXPECT_EQ(0, table.activePeers().size());
    EXPECT_EQ(1, table.candidateSourceCount());
    EXPECT_EQ(1, table.candidatePeerCount());
}

TEST_F(PeerTableTest, IncomingSessionsNeverTakeASourceType) {
    // Types 0, 1 and 2 are tried through all three ways in, each with otherwise well-formed
    // fields, so the type alone is the reason for the refusal.
    for (uint8_t type : {0, 1, 2}) {
        incomingConnect("127.0.0.9", 30000, type, 77);
        EXPECT_EQ(nullptr, connected("127.0.0.9", 30000)) << "CONNECT of type " << (int)type;
        P2PPacket punch;
        uint8_t addr[4] = {127, 0, 0, 9};
        ASSERT_TRUE(DatagramBuilder(MSG_PUNCH, 0, kStream, 77).u16(0x0100).raw(addr, 4).u16(30000).u8(type).load(&punch));
        table.dealPunchReq(&punch);
        EXPECT_EQ(nullptr, connected("127.0.0.9", 30000)) << "punch of type " << (int)type;
        P2PPacket upnp;
        ASSERT_TRUE(DatagramBuilder(MSG_UPNP_CONNECT, 0, kStream, 77).u16(0x0100).u8(type).map(800, 2560, 320, 0).load(&upnp));
        table.dealUpnpConnection(&upnp, inet_addr("127.0.0.9"), 30000);
        EXPECT_EQ(nullptr, connected("127.0.0.9", 30000)) << "UPnP CONNECT of type " << (int)type;
    }
    EXPECT_EQ(0, table.connectedCount());
    // A refusal is silent: no answer of any kind goes back to the sender.
    EXPECT_TRUE(host.sent.empty());
}

TEST_F(PeerTableTest, IncomingConnectAdmittedAndAnswered) {
    incomingConnect("127.0.0.9", 30000, 13, 0xabcdef);
    Peer* p = connected("127.0.0.9", 30000);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(Peer::CONNECTED, p->getState());
    EXPECT_EQ(0xabcdefu, p->getSessionId());
    EXPECT_EQ(13, p->getNode()->peerType);
    EXPECT_EQ(1, table.activePeers().size());
    std::vector<SentDatagram> ok = host.sentOfType(MSG_CONNECT_RSP);
    ASSERT_EQ(1u, ok.size());
    EXPECT_EQ(0xabcdefu, ok[0].session());
    // The answer carries the flag that goes with a block map, so the requester learns at once
    // which blocks this engine has.
    EXPECT_EQ(0x0002, ok[0].flags());
    EXPECT_EQ(30000, ok[0].port);
    // The same session again is answered again; another session is refused.
    incomingConnect("127.0.0.9", 30000, 13, 0xabcdef);
    incomingConnect("127.0.0.9", 30000, 13, 0x999);
    // Two answers for three CONNECTs: the first and its repeat. A repeat must be answered because
    // the first answer may have been lost, while session 0x999 must not displace the one in
    // progress.
    EXPECT_EQ(2u, host.sentOfType(MSG_CONNECT_RSP).size());
    EXPECT_EQ(0xabcdefu, connected("127.0.0.9", 30000)->getSessionId());
}

TEST_F(PeerTableTest, IncomingConnectRefusedFromSourceCandidateAndWhenFull) {
    list({{"127.0.0.3", 30000, 0}});
    // The sender claims type 10, but its address is already listed as a source candidate, and the
    // record on file decides.
    incomingConnect("127.0.0.3", 30000, 10, 5);
    EXPECT_EQ(nullptr, connected("127.0.0.3", 30000));
    table.setMaxPeers(1);
    incomingConnect("127.0.0.4", 30000, 10, 5);
    incomingConnect("127.0.0.5", 30000, 10, 6);
    EXPECT_NE(nullptr, connected("127.0.0.4", 30000));
    EXPECT_EQ(nullptr, connected("127.0.0.5", 30000));
    // An oversized block map refuses the session (the map is copied).
    table.setMaxPeers(30);
    // 2568 bits take 321 bytes, one more than the 320 of an accepted map. The limit was raised to
    // 30 just before, so a full table cannot be what refuses this session.
    incomingConnect("127.0.0.6", 30000, 10, 7, 2568);
    EXPECT_EQ(nullptr, connected("127.0.0.6", 30000));
}

TEST_F(PeerTableTest, RelayedPunchWaitsForTheRequestersConnect) {
    P2PPacket punch;
    uint8_t addr[4] = {127, 0, 0, 7};
    ASSERT_TRUE(DatagramBuilder(MSG_PUNCH, 0, kStream, 4242).u16(0x0100).raw(addr, 4).u16(31000).u8(11).load(&punch));
    table.dealPunchReq(&punch);
    Peer* p = connected("127.0.0.7", 31000);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(Peer::WAITING, p->getState());
    std::vector<SentDatagram> ok = host.sentOfType(MSG_CONNECT_RSP);
    ASSERT_EQ(1u, ok.size()) << "the hole is punched towards the requester";
    EXPECT_EQ(31000, ok[0].port);
    // The CONNECT matches the waiting session by address and session id 4242, so the same Peer
    // object moves on to CONNECTED and no second one is opened.
    incomingConnect("127.0.0.7", 31000, 11, 4242);
    EXPECT_EQ(Peer::CONNECTED, p->getState());
    // A second punch for a waiting session that is never answered times out.
    uint8_t other[4] = {127, 0, 0, 8};
    ASSERT_TRUE(DatagramBuilder(MSG_PUNCH, 0, kStream, 99).u16(0x0100).raw(other, 4).u16(31000).u8(12).load(&punch));
    table.dealPunchReq(&punch);
    Peer* w = connected("127.0.0.8", 31000);
    ASSERT_NE(nullptr, w);
    host.now += 12001;
    // The timeout ends the session inside this call and takes it out of the table, so the pointer
    // is not used afterwards.
    w->onJiffies(host.now);
    EXPECT_EQ(nullptr, connected("127.0.0.8", 31000));
    EXPECT_EQ(1, table.candidatePeerCount());
}

// The tracker relays one address after the version; a relay that is not
// exactly that (a damaged datagram from the tracker's address) opens no
// session and sends nothing.
TEST_F(PeerTableTest, PunchRelayThatIsNotExactlyOneAddressIsDropped) {
    uint8_t addr[4] = {127, 0, 0, 7};
    // A valid relay has exactly nine payload bytes: 2 of version, 4 of address, 2 of port and 1 of
    // type. The cases have nine with a wrong version, then 10, 16 and 8.
    struct Case {
        const char* name;
        DatagramBuilder datagram;
    } cases[] = {
        {"another version", DatagramBuilder(MSG_PUNCH, 0, kStream, 1).u16(0x0200).raw(addr, 4).u16(31000).u8(11)},
        {"a byte past the address",
         DatagramBuilder(MSG_PUNCH, 0, kStream, 1).u16(0x0100).raw(addr, 4).u16(31000).u8(11).u8(0)},
        {"a second address",
         DatagramBuilder(MSG_PUNCH, 0, kStream, 1).u16(0x0100).raw(addr, 4).u16(31000).u8(11).raw(addr, 4).u16(1).u8(11)},
        {"the type missing", DatagramBuilder(MSG_PUNCH, 0, kStream, 1).u16(0x0100).raw(addr, 4).u16(31000)},
    };
    for (const Case& c : cases) {
        P2PPacket punch;
        // Loading must succeed, since the datagram itself is well formed; the refusal being tested
        // belongs to dealPunchReq.
        ASSERT_TRUE(c.datagram.load(&punch)) << c.name;
        table.dealPunchReq(&punch);
        EXPECT_EQ(0, table.connectedCount()) << c.name;
        EXPECT_TRUE(host.sent.empty()) << c.name;
    }
}

TEST_F(PeerTableTest, UpnpPeerAnswersFromAnotherPortAndGetsItsPortBackOnRelease) {
    list({{"127.0.0.2", 40000, 14}});
    table.connectNewPeer(host.now);
    Peer* p = connected("127.0.0.2", 40000);
    ASSERT_NE(nullptr, p);
    // Type 14 is contacted with the UPnP form of CONNECT, sent to the listed port 40000.
    std::vector<SentDatagram> c = host.sentOfType(MSG_UPNP_CONNECT);
    ASSERT_EQ(1u, c.size());
    EXPECT_EQ(40000, c[0].port);
    P2PPacket rsp;
    // The answer comes from port 30001, which no record has, so the session id is what ties it to
    // the waiting session.
    ASSERT_TRUE(DatagramBuilder(MSG_UPNP_CONNECT_RSP, 0x0002, kStream, p->getSessionId())
                    .map(800, 2560, 320, 0xff)
                    .load(&rsp));
    table.dealUpnpConnectionRsp(&rsp, inet_addr("127.0.0.2"), 30001);
    EXPECT_EQ(Peer::CONNECTED, p->getState());
    // The record is now found under the port the peer really sends from, so its later datagrams
    // reach this session; the old key no longer finds it.
    EXPECT_EQ(p, connected("127.0.0.2", 30001));
    EXPECT_EQ(nullptr, connected("127.0.0.2", 40000));
    EXPECT_EQ(40000, p->channel().targetPort()) << "it keeps sending to the mapped port";
    host.putBackPeer(p, false);
    // Release puts the listed port back. A candidate left under 30001 would be contacted on a port
    // that is not the mapped one, and would not match the tracker's next list.
    EXPECT_NE(nullptr, table.findCandidate(inet_addr("127.0.0.2"), 40000));
}

TEST_F(PeerTableTest, IncomingUpnpConnectAnsweredOnTheSendersMappedPort) {
    P2PPacket p;
    // Flag 0x0001 says that the sender's mapped port, here 45000, stands between the type and the
    // block map; without the flag the map follows the type directly.
    ASSERT_TRUE(DatagramBuilder(MSG_UPNP_CONNECT, 0x0001, kStream, 31)
                    .u16(0x0100)
                    .u8(12)
                    .u16(45000)
                    .map(800, 2560, 320, 0)
                    .load(&p));
    table.dealUpnpConnection(&p, inet_addr("127.0.0.2"), 30000);
    Peer* peer = connected("127.0.0.2", 30000);
    ASSERT_NE(nullptr, peer);
    std::vector<SentDatagram> ok = host.sentOfType(MSG_UPNP_CONNECT_RSP);
    ASSERT_EQ(1u, ok.size());
    // The answer goes to the mapped port from the payload, while the session stays filed under
    // port 30000, where the datagram came from.
    EXPECT_EQ(45000, ok[0].port);
}

TEST_F(PeerTableTest, LeaveIsAnsweredAndTheAddressForgotten) {
    incomingConnect("127.0.0.9", 30000, 10, 5);
    Peer* p = connected("127.0.0.9", 30000);
    ASSERT_NE(nullptr, p);
    // Drops the answer to the CONNECT, leaving only what the LEAVE causes.
    host.clearSent();
    P2PPacket leave;
    ASSERT_TRUE(DatagramBuilder(MSG_LEAVE, 0, kStream, 5).load(&leave));
    // Ends the session from inside its own packet handler, so the pointer must not be used after
    // this call.
    p->onPacket(&leave);
    EXPECT_EQ(1u, host.sentOfType(MSG_LEAVE).size());
    EXPECT_EQ(0, table.connectedCount());
    // Not even a candidate remains: a peer that said it is leaving is not tried again, where an
    // ordinary release would keep its address.
    EXPECT_EQ(0, table.candidateCount());
    EXPECT_EQ(0, table.activePeers().size());
}

TEST_F(PeerTableTest, HaveGoesToEveryConnectedPeerAfterTenFinishedBlocks) {
    // The connected source is there to show that it gets no HAVE.
    list({{"127.0.0.3", 30000, 0}});
    table.connectNewPeer(host.now);
    incomingConnect("127.0.0.8", 30000, 10, 8);
    incomingConnect("127.0.0.9", 30000, 10, 9);
    std::vector<uint8_t> data(1316, 1);
    bool adv;
    for (int64_t b = 800; b < 810; ++b) {
        // A block is eight chunks, so block 800 is chunks 6400 to 6407; all must be in before the
        // block is reported finished.
        for (int64_t c = b * 8; c < b * 8 + 8; ++c) host.window->dealChunkData(c, data.data(), &adv);
        host.window->dealBlockFinish(b);
        // Cleared on each pass, so what remains after the loop was sent by the tenth call alone.
        host.clearSent();
        bool done = table.sendHaveToPeers(*host.window, kStream);
        EXPECT_EQ(b == 809, done) << "nine finished blocks send nothing";
    }
    std::vector<SentDatagram> haves = host.sentOfType(MSG_HAVE);
    ASSERT_EQ(2u, haves.size()) << "ordinary peers only";
    for (const SentDatagram& h : haves) {
        EXPECT_EQ(0x000c, h.flags());
        // The last 80 bytes are ten block numbers of eight bytes each. They start at offset 14, so
        // the tenth, block 809, is at 14 + 72.
        EXPECT_EQ(4u + 10u + 80u, h.payloadSize());
        EXPECT_EQ(800u, getLe64(h.payload() + 4));
        EXPECT_EQ(809u, getLe64(h.payload() + 14 + 72));
    }
    EXPECT_EQ(8u, haves[0].session());
    EXPECT_EQ(9u, haves[1].session());
    // Sending empties the list of blocks to announce, so the next HAVE starts counting from
    // nothing.
    EXPECT_EQ(0, host.window->haveList().count());
}

// Under the swarm rules a finished late block (96 or more behind the newest
// block known) goes out in a HAVE of its own at once: engines that joined
// together all lack it. Fresh blocks wait for the tick's HAVE, and under
// the classic rules every block waits for ten.
TEST_F(PeerTableTest, FinishedLateBlockAnnouncedAtOnceUnderTheSwarmRules) {
    incomingConnect("127.0.0.8", 30000, 10, 8);
    incomingConnect("127.0.0.9", 30000, 10, 9);
    // Sets the newest known block to 1000, which the distances in the cases are counted from: 1000
    // - 904 is 96 and just late enough, 1000 - 905 is 95 and not.
    host.window->liveEdge().noteReceived(1000);
    struct Case {
        const char* name;
        bool swarm;
        int64_t block;
        size_t haves;  // one per connected peer, or none
    } cases[] = {
        {"swarm rules, 200 behind", true, 800, 2},
        {"swarm rules, 96 behind", true, 904, 2},
        {"swarm rules, 95 behind", true, 905, 0},
        {"classic rules, 199 behind", false, 801, 0},
    };
    std::vector<uint8_t> data(1316, 1);
    for (const Case& c : cases) {
        host.window->setRules(c.swarm ? ScheduleRules::fromSettings() : ScheduleRules::classic());
        // Blocks left from an earlier case would otherwise count towards the ten that release an
        // ordinary HAVE.
        host.window->haveList().clear();
        bool adv;
        for (int64_t k = c.block * 8; k < c.block * 8 + 8; ++k) host.window->dealChunkData(k, data.data(), &adv);
        host.window->dealBlockFinish(c.block);
        host.clearSent();
        EXPECT_EQ(c.haves > 0, table.blockFinished(*host.window, kStream, c.block)) << c.name;
        std::vector<SentDatagram> haves = host.sentOfType(MSG_HAVE);
        ASSERT_EQ(c.haves, haves.size()) << c.name;
        // The finished block must be the last number in the payload, read from the end so that the
        // check does not depend on what precedes it.
        for (const SentDatagram& h : haves)
            EXPECT_EQ((uint64_t)c.block, getLe64(h.payload() + h.payloadSize() - 8)) << c.name;
    }
}

TEST_F(PeerTableTest, TickWalksEverySessionAndSurvivesOneEnding) {
    incomingConnect("127.0.0.8", 30000, 10, 8);
    incomingConnect("127.0.0.9", 30000, 10, 9);
    uint32_t sent = 0, acked = 0;
    host.now += 12001;  // both time out in the same walk
    // Each timeout removes a session from the lists being walked, so the walk must still reach the
    // second session after the first has gone.
    table.tickPeers(host.now, 1000, true, &sent, &acked, false);
    EXPECT_EQ(0, table.connectedCount());
    EXPECT_EQ(2, table.candidatePeerCount());
}

// Admission datagrams cut short at every length, and with hostile fields:
// nothing is admitted and nothing is read outside the datagram.
TEST_F(PeerTableTest, MalformedAdmissionsDroppedWithoutHarm) {
    uint8_t addr[4] = {127, 0, 0, 9};
    struct Case {
        const char* name;
        std::vector<uint8_t> whole;
    } cases[] = {
        {"CONNECT", DatagramBuilder(MSG_CONNECT, 0x0002, kStream, 1).u16(0x0100).u8(10).map(800, 2560, 320, 0).bytes()},
        {"punch", DatagramBuilder(MSG_PUNCH, 0, kStream, 1).u16(0x0100).raw(addr, 4).u16(30000).u8(10).bytes()},
        {"UPnP CONNECT", DatagramBuilder(MSG_UPNP_CONNECT, 0x0001, kStream, 1).u16(0x0100).u8(10).u16(4).map(800, 2560, 320, 0).bytes()},
    };
    for (const Case& c : cases) {
        // Starts at the 15-byte header with an empty payload and stops one byte short of the whole
        // datagram, so each cut lacks something.
        for (size_t len = 15; len < c.whole.size(); ++len) {
            std::vector<uint8_t> cut(c.whole.begin(), c.whole.begin() + len);
            // Rewrites the payload length in the header to match the cut. The datagram then loads
            // as a consistent one, and the table's own parsing has to notice the missing fields.
            putLe16(&cut[3], (uint16_t)(len - 15));
            P2PPacket p;
            ASSERT_TRUE(DatagramBuilder::loadBytes(cut, &p));
            // The first byte is the message type, which picks the entry point for the datagram.
            switch (cut[0]) {
                case MSG_CONNECT: table.dealPeerConnect(&p, inet_addr("127.0.0.9"), 30000); break;
                case MSG_PUNCH: table.dealPunchReq(&p); break;
                default: table.dealUpnpConnection(&p, inet_addr("127.0.0.9"), 30000); break;
            }
            ASSERT_EQ(0, table.connectedCount()) << c.name << " cut at " << len;
        }
    }
    // Complete in its fields but without flag 0x0002, so the map is not announced and the CONNECT
    // is refused.
    std::vector<uint8_t> noFlag =
        DatagramBuilder(MSG_CONNECT, 0, kStream, 1).u16(0x0100).u8(10).map(800, 2560, 320, 0).bytes();
    // Claims 65535 bits, which would need 8192 bytes, but brings 100; the claimed size must not
    // decide how much is read or copied.
    std::vector<uint8_t> hugeMap =
        DatagramBuilder(MSG_UPNP_CONNECT, 0, kStream, 1).u16(0x0100).u8(10).map(800, 65535, 100, 0).bytes();
    P2PPacket p;
    ASSERT_TRUE(DatagramBuilder::loadBytes(noFlag, &p));
    table.dealPeerConnect(&p, inet_addr("127.0.0.9"), 30000);
    ASSERT_TRUE(DatagramBuilder::loadBytes(hugeMap, &p));
    table.dealUpnpConnection(&p, inet_addr("127.0.0.9"), 30000);
    // 2560 bits with only 3 bytes of map, for a session that was not opened here.
    ASSERT_TRUE(DatagramBuilder(MSG_UPNP_CONNECT_RSP, 0x0002, kStream, 1).map(800, 2560, 3, 0).load(&p));
    table.dealUpnpConnectionRsp(&p, inet_addr("127.0.0.9"), 30000);
    EXPECT_EQ(0, table.connectedCount());
    EXPECT_TRUE(host.sent.empty());
}

}  // namespace
