// The upload budget: 102,400 counted bytes per tick at 1355 per chunk,
// shared round robin over the active peers; a peer served to completion
// moves to the back, one cut off by the budget is served first next tick;
// requests that find the budget spent wait (swarm rules) or the last one
// does (classic rules).
#include <arpa/inet.h>

#include <vector>

#include <gtest/gtest.h>

#include "fakepeerhost.h"
#include "livemessages.h"
#include "peernode.h"

namespace {

class UploaderTest : public ::testing::Test {
protected:
    static const int kPeers = 12;

    void SetUp() override {
        WindowRecord r = {0, 64000, 6400, 6400, 0, 0};
        host.window->dealRecord(r, host.now, -1);
        std::vector<uint8_t> data(1316, 5);
        bool adv;
        for (int64_t c = 6400; c < 6400 + 8 * 20; ++c) host.window->dealChunkData(c, data.data(), &adv);
        for (int64_t b = 800; b < 820; ++b) host.window->dealBlockFinish(b);
        for (int i = 0; i < kPeers; ++i) {
            nodes[i].addr.ip = htonl(0x7f000100u + (uint32_t)i);  // 127.0.1.i
            nodes[i].addr.port = 30000;
            nodes[i].peerType = 10;
            peers[i].reset();
            peers[i].bind(&host, &nodes[i]);
            peers[i].setState(Peer::CONNECTED);
            active.addTail(&peers[i].activeNode);
        }
    }
    void TearDown() override { active.removeAll(); }

    std::vector<int> order() {
        std::vector<int> o;
        for (LinkNode<Peer>* n = active.readHead(); n != nullptr; n = n->next) o.push_back((int)(n->owner - peers));
        return o;
    }
    int chunksTo(int i) {
        int n = 0;
        for (const SentDatagram& d : host.sentOfType(MSG_CHUNK_DATA))
            if (d.ip == nodes[i].addr.ip) n++;
        return n;
    }

    FakePeerHost host;
    Uploader up;
    PeerNode nodes[kPeers];
    Peer peers[kPeers];
    LinkList<LinkNode<Peer> > active;
};

TEST_F(UploaderTest, BudgetSharedRoundRobinAcrossTicks) {
    for (int i = 0; i < kPeers; ++i) peers[i].uploads().setFirst(800 + i, 0);
    up.startTick();
    up.round(active, *host.window);
    // 76 chunks fit (75 x 1355 < 102,400): nine whole blocks and four chunks.
    EXPECT_EQ(76u, host.sentOfType(MSG_CHUNK_DATA).size());
    EXPECT_EQ(76u * 1355u, up.sentThisTick());
    EXPECT_EQ(4, chunksTo(9));
    EXPECT_EQ(0x0f, peers[9].uploads().firstMask());
    std::vector<int> expect = {9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(expect, order()) << "served peers go to the back; the cut-off one leads";
    EXPECT_EQ(76, up.takeChunksOut());

    host.clearSent();
    up.startTick();
    up.round(active, *host.window);
    EXPECT_EQ(4, chunksTo(9)) << "the rest of its block first";
    EXPECT_EQ(8, chunksTo(10));
    EXPECT_EQ(8, chunksTo(11));
    EXPECT_EQ(20u, host.sentOfType(MSG_CHUNK_DATA).size()) << "nothing else pending";
    for (int i = 0; i < kPeers; ++i) EXPECT_EQ(-1, peers[i].uploads().firstBlock()) << i;
}

TEST_F(UploaderTest, SendsOnlyChunksTheOtherSideLacks) {
    peers[0].uploads().setFirst(800, 0xb7);  // lacks chunks 3 and 6
    up.startTick();
    up.round(active, *host.window);
    std::vector<SentDatagram> sent = host.sentOfType(MSG_CHUNK_DATA);
    ASSERT_EQ(2u, sent.size());
    EXPECT_EQ(6403u, getLe64(sent[0].payload() + 4));
    EXPECT_EQ(6406u, getLe64(sent[1].payload() + 4));
    EXPECT_EQ(2u, peers[0].sentCount());
}

TEST_F(UploaderTest, BlockWeCannotServeGetsNoSuchBlock) {
    peers[0].uploads().setFirst(900, 0);
    peers[1].uploads().setFirst(800, 0);
    up.startTick();
    up.round(active, *host.window);
    std::vector<SentDatagram> none = host.sentOfType(MSG_NO_BLOCK);
    ASSERT_EQ(1u, none.size());
    EXPECT_EQ(nodes[0].addr.ip, none[0].ip);
    EXPECT_EQ(-1, peers[0].uploads().firstBlock());
    EXPECT_EQ(8, chunksTo(1));
}

TEST_F(UploaderTest, NothingPendingSendsNothingAndKeepsTheOrder) {
    up.startTick();
    up.round(active, *host.window);
    EXPECT_TRUE(host.sent.empty());
    EXPECT_EQ(0u, up.sentThisTick());
    std::vector<int> expect = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    EXPECT_EQ(expect, order());
}

// Requests that arrive while the tick's upload is spent: under the swarm
// rules a peer asks for up to four blocks at once, each in a datagram of
// its own, and every one waits for the next tick; the classic rules keep
// only the last.
TEST_F(UploaderTest, RequestsThatFindTheBudgetSpentWaitForTheNextTick) {
    struct Case {
        bool swarm;
        std::vector<uint64_t> served;
    } cases[] = {{true, {800, 801, 802}}, {false, {802}}};
    for (const Case& c : cases) {
        TearDown();
        host.window.reset(new ChunkWindow());
        host.window->setRules(c.swarm ? ScheduleRules::fromSettings() : ScheduleRules::classic());
        SetUp();
        host.clearSent();
        host.uploader.startTick();
        host.uploader.setBudget(0);
        for (uint64_t b : {800, 801, 802}) {
            DatagramBuilder req(MSG_BLOCK_REQ, 0, 101, peers[0].getSessionId());
            req.u64(b).u8(0);
            P2PPacket p;
            ASSERT_TRUE(req.load(&p));
            peers[0].onPacket(&p);
        }
        EXPECT_TRUE(host.sentOfType(MSG_CHUNK_DATA).empty());
        host.uploader.setBudget(Uploader::kBudget);
        host.uploader.startTick();
        host.uploader.round(active, *host.window);
        std::vector<uint64_t> blocks;
        for (const SentDatagram& d : host.sentOfType(MSG_CHUNK_DATA)) {
            uint64_t b = getLe64(d.payload() + 4) / 8;
            if (blocks.empty() || blocks.back() != b) blocks.push_back(b);
        }
        EXPECT_EQ(c.served, blocks) << (c.swarm ? "swarm" : "classic");
        EXPECT_EQ(8 * c.served.size(), host.sentOfType(MSG_CHUNK_DATA).size());
        EXPECT_EQ(-1, peers[0].uploads().firstBlock());
    }
}

}  // namespace
