// An engine at the live edge against the simulator's source, as a fixed
// sequence on a test clock: the session (a Peer on a fake host with a real
// chunk window) is fed the source's window record and block map exactly as
// the source would send them at each moment, for every position of the
// live edge within a 64-chunk group.
//
// An engine that has caught up asks the source for blocks that are not
// produced yet; the source holds those requests and serves them as the
// chunks appear. A keepalive answer drops every request outside the map it
// carries, and nothing asks again until the next block arrives or the
// 3-second request timer: a map that ended at the last produced block left
// the engine without input for up to 3 s whenever all its requests lay
// past it.
#include <gtest/gtest.h>

#include <vector>

#include "enginetestutil.h"
#include "fakepeerhost.h"
#include "livemessages.h"
#include "peernode.h"
#include "simstream.h"

namespace {

const uint16_t kStream = 101;

class LiveSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        SimStreamConfig config;
        config.streamId = kStream;
        std::string error;
        ASSERT_TRUE(stream_.load(testChannelPath(), config, 0, &error)) << error;
    }

    // The first moment (ms from the stream's start) at which the live edge
    // is `k` chunks past its position at 0.
    int64_t momentOfEdge(uint64_t k) const {
        uint64_t target = stream_.edge(0) + k;
        int64_t t = (int64_t)((double)k * 1000 / stream_.chunksPerSecond());
        while (t > 0 && stream_.edge(t - 1) >= target) t--;
        while (stream_.edge(t) < target) t++;
        return t;
    }

    DatagramBuilder withMap(uint8_t type, uint16_t flags, uint64_t session, int64_t nowMs) const {
        SimBlockMap m = stream_.sourceMap(nowMs);
        DatagramBuilder b(type, flags, kStream, session);
        if (flags & 0x0008) b.u32(0);
        return b.u64(m.first).u16((uint16_t)m.bits).raw(m.map.data(), m.map.size());
    }

    SimStream stream_;
};

// The engine holds everything up to the edge at `t`, connects to the source
// and asks for what follows; the source's keepalive answers at `t` and a
// little later leave those requests in place.
TEST_F(LiveSourceTest, RequestsPastTheEdgeSurviveTheSourcesKeepaliveAnswers) {
    FakePeerHost host;  // one window, emptied for each case
    for (uint64_t k = 0; k < 64; ++k) {
        const int64_t t = momentOfEdge(k);
        host.window->resetCache();
        host.clearSent();
        host.now = 100000 + t;
        uint8_t record[28];
        stream_.writeWindow(t, record);
        ASSERT_EQ(ChunkWindow::RECORD_PLACED, host.window->dealRecord(WindowRecord::read(record), host.now, -1));
        ChunkWindow& w = *host.window;
        const int64_t edge = (int64_t)stream_.edge(t);
        uint8_t data[ChunkWindow::kChunkSize] = {0};
        bool advanced = false;
        for (int64_t c = w.finishedChunk(); c < edge; ++c) ASSERT_TRUE(w.dealChunkData(c, data, &advanced));
        for (int64_t b = w.finishedChunk() / 8 - 8; b < edge / 8; ++b)
            if (b >= w.startChunk() / 8 && !w.isBlockHeld(b)) w.dealBlockFinish(b);
        ASSERT_EQ(edge, w.finishedChunk());

        PeerNode node;
        node.peerType = PEER_SOURCE_0;
        Peer peer;
        peer.reset();
        peer.bind(&host, &node);
        node.peer = &peer;
        ASSERT_TRUE(peer.startConnect());
        P2PPacket p;
        ASSERT_TRUE(withMap(MSG_CONNECT_RSP, 0x0002, peer.getSessionId(), t).load(&p));
        peer.onPacket(&p);
        ASSERT_EQ(Peer::CONNECTED, peer.getState());
        const int asked = peer.requests().size();
        ASSERT_GT(asked, 0);

        for (int64_t later : {t, t + 500}) {
            ASSERT_TRUE(withMap(MSG_KEEPALIVE, 0x000a, peer.getSessionId(), later).load(&p));
            peer.onPacket(&p);
            EXPECT_EQ(asked, peer.requests().size())
                << "edge " << (edge % 64) << " chunks into its group, answer " << (later - t) << " ms later";
        }
    }
}

// The map covers the range the window record announces (or its last 2560
// blocks) and marks exactly the blocks wholly produced.
TEST_F(LiveSourceTest, SourceMapCoversTheAnnouncedRange) {
    for (int64_t t : {0, 777, 12345, 60000}) {
        SimWindow w = stream_.window(t);
        SimBlockMap m = stream_.sourceMap(t);
        EXPECT_EQ(w.end / 8, m.first + m.bits) << t;
        EXPECT_LE(m.bits, SimBlockMap::kMaxBits);
        EXPECT_EQ(0u, m.bits % 8);
        EXPECT_EQ(m.bits / 8, m.map.size());
        uint64_t done = stream_.edge(t) / 8;
        for (uint64_t b = m.first; b < m.first + m.bits; ++b) {
            bool set = (m.map[(b - m.first) / 8] >> ((b - m.first) % 8)) & 1;
            ASSERT_EQ(b < done, set) << "block " << b << " at " << t;
        }
    }
}

}  // namespace
