// The chunk window: placement from the tracker's records, moves (by 64 up
// to a whole window), the ring cache, the request tables, the block choice
// and what is advertised. Times are passed in, so the clock is the test's.
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "byteorder.h"
#include "chunkwindow.h"
#include "p2ppacket.h"
#include "requesttables.h"

namespace {

WindowRecord rec(int64_t realStart, int64_t end, int64_t start, int64_t key) {
    WindowRecord r;
    r.realStartIdx = realStart;
    r.endIdx = end;
    r.startIdx = start;
    r.keyIdx = key;
    r.startPts = 1000;
    r.endPts = 2000;
    return r;
}

std::vector<uint8_t> chunkBytes(int64_t chunk) {
    std::vector<uint8_t> d(ChunkWindow::kChunkSize);
    for (size_t i = 0; i < d.size(); ++i) d[i] = (uint8_t)(chunk * 7 + i);
    return d;
}

class ChunkWindowTest : public ::testing::Test {
protected:
    void SetUp() override { w.reset(new ChunkWindow()); }

    // Stores every chunk from `from` to `to` (exclusive).
    void fill(int64_t from, int64_t to) {
        bool advanced;
        for (int64_t c = from; c < to; ++c) ASSERT_TRUE(w->dealChunkData(c, chunkBytes(c).data(), &advanced));
    }
    void finishBlocks(int64_t from, int64_t to) {
        for (int64_t b = from; b < to; ++b) {
            fill(b * 8, b * 8 + 8);
            w->dealBlockFinish(b);
        }
    }
    bool chunkIs(int64_t chunk) {
        const uint8_t* p = w->chunkData(chunk);
        return p != nullptr && memcmp(p, chunkBytes(chunk).data(), ChunkWindow::kChunkSize) == 0;
    }

    std::unique_ptr<ChunkWindow> w;
};

// The whole blocks before the play start are marked; the block holding it
// (812: chunks 6496 to 6503) is left to fetch whole.
TEST_F(ChunkWindowTest, FirstRecordPlacesWindowAndMarksTheBlocksBeforePlayStart) {
    ASSERT_EQ(ChunkWindow::RECORD_PLACED, w->dealRecord(rec(0, 32000, 6400, 6500), 5000, -1));
    EXPECT_EQ(6400, w->startChunk());
    EXPECT_EQ(26880, w->endChunk());
    EXPECT_EQ(6500, w->finishedChunk());
    EXPECT_EQ(6500, w->span().playStart);
    EXPECT_EQ(6500, w->keyChunk());
    EXPECT_EQ(5000, w->span().lastMoveTime);
    EXPECT_TRUE(w->hasChunk(6400));
    EXPECT_TRUE(w->hasChunk(6495));
    EXPECT_FALSE(w->hasChunk(6496));
    EXPECT_FALSE(w->hasChunk(6500));
    for (int64_t b = 800; b <= 811; ++b) EXPECT_TRUE(w->isBlockHeld(b)) << b;
    EXPECT_FALSE(w->isBlockHeld(812));
}

TEST_F(ChunkWindowTest, RefusesRecordsThatDoNotDescribeAWindow) {
    struct Case {
        const char* name;
        WindowRecord r;
    } cases[] = {
        {"start not a multiple of 64", rec(0, 32000, 6401, 6500)},
        {"end not a multiple of 64", rec(0, 32001, 6400, 6500)},
        {"end before start", rec(0, 6336, 6400, 6400)},
        {"empty range", rec(0, 6400, 6400, 6400)},
        {"key before start", rec(0, 32000, 6400, 6399)},
        {"key at the end", rec(0, 8000, 6400, 8000)},
        {"key past what the cache holds", rec(0, 64000, 6400, 6400 + 20480)},
        {"key far beyond", rec(0, 64000, 6400, (int64_t)1 << 39)},
        {"window starting before what the sources hold", rec(6464, 32000, 6400, 6500)},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(ChunkWindow::RECORD_IGNORED, w->dealRecord(c.r, 1000, -1)) << c.name;
        EXPECT_FALSE(w->span().isPlaced()) << c.name;
    }
}

TEST_F(ChunkWindowTest, UnalignedRealStartIgnoredOnceWindowExists) {
    w->dealRecord(rec(0, 32000, 6400, 6400), 0, -1);
    EXPECT_EQ(ChunkWindow::RECORD_IGNORED, w->dealRecord(rec(65, 32000, 6400, 6400), 20000, -1));
    EXPECT_EQ(6400, w->startChunk());
}

TEST_F(ChunkWindowTest, MovesAtMostEveryTenSecondsAndNeverBackwards) {
    w->dealRecord(rec(0, 32000, 6400, 6400), 1000, -1);
    fill(6400, 7000);
    EXPECT_EQ(7000, w->finishedChunk());
    // The sources still hold our start: the window may move.
    EXPECT_EQ(ChunkWindow::RECORD_TOO_SOON, w->dealRecord(rec(64, 40000, 8000, 8000), 10000, -1));
    EXPECT_EQ(6400, w->startChunk());
    EXPECT_EQ(ChunkWindow::RECORD_MOVED, w->dealRecord(rec(64, 40000, 8000, 8000), 11000, -1));
    // min(start 8000, first missing 7000) rounded down to 64.
    EXPECT_EQ(6976, w->startChunk());
    EXPECT_EQ(6976 + 20480, w->endChunk());
    EXPECT_EQ(11000, w->span().lastMoveTime);
    EXPECT_EQ(8000, w->keyChunk());
    EXPECT_TRUE(chunkIs(6999));
    // A slower reader holds it back; a record behind us does not pull it back.
    EXPECT_EQ(ChunkWindow::RECORD_MOVED, w->dealRecord(rec(64, 40000, 6400, 6400), 30000, 6990));
    EXPECT_EQ(6976, w->startChunk());
    EXPECT_EQ(8000, w->keyChunk()) << "a key chunk behind the window is not taken";
}

TEST_F(ChunkWindowTest, MoveByExactlyAWindowEmptiesEveryBitmapAndKeepsTheRingHead) {
    w->dealRecord(rec(0, 64000, 6400, 6400), 0, -1);
    finishBlocks(800, 800 + 2560);
    ASSERT_EQ(6400 + 20480, w->finishedChunk());
    int64_t b;
    uint8_t mask;
    EXPECT_FALSE(w->getReqBlock(true, 0, 0, nullptr, &b, &mask));
    const uint8_t* slotOfStart = w->chunkData(6400);
    ASSERT_EQ(ChunkWindow::RECORD_MOVED, w->dealRecord(rec(64, 64000, 6400 + 20480, 6400 + 20480), 20000, -1));
    EXPECT_EQ(6400 + 20480, w->startChunk());
    EXPECT_EQ(w->cacheMemory(), w->chunkData(w->startChunk())) << "the start keeps the first slot";
    EXPECT_EQ(slotOfStart, w->chunkData(6400 + 20480));
    EXPECT_EQ(6400 + 20480, w->finishedChunk());
    for (int64_t c = w->startChunk(); c < w->endChunk(); c += 997) EXPECT_FALSE(w->hasChunk(c)) << c;
    for (int64_t bl = w->startChunk() / 8; bl < w->endChunk() / 8; bl += 97) {
        EXPECT_FALSE(w->isBlockHeld(bl));
        EXPECT_FALSE(w->isRequested(bl));
    }
    ASSERT_TRUE(w->getReqBlock(true, 0, 0, nullptr, &b, &mask));
    EXPECT_EQ((6400 + 20480) / 8, b);
    EXPECT_EQ(0, mask);
}

TEST_F(ChunkWindowTest, RingWrapsAndKeepsChunksAcrossMoves) {
    w->dealRecord(rec(0, 64000, 6400, 6400), 0, -1);
    fill(6400, 7040);
    ASSERT_EQ(ChunkWindow::RECORD_MOVED, w->dealRecord(rec(64, 64000, 7040, 7040), 10000, -1));
    EXPECT_EQ(7040, w->startChunk());
    EXPECT_EQ(w->cacheMemory() + 640 * ChunkWindow::kChunkSize, w->chunkData(7040)) << "the start moves to slot 640";
    // The chunk 20,480 past the old start reuses the old start's slot.
    fill(7040, 7040 + 20480);
    const uint8_t* cache = w->cacheMemory();
    EXPECT_EQ(cache, w->chunkData(6400 + 20480));
    EXPECT_EQ(cache + (size_t)639 * ChunkWindow::kChunkSize, w->chunkData(7040 + 20479));
    EXPECT_EQ(cache + (size_t)640 * ChunkWindow::kChunkSize, w->chunkData(7040));
    EXPECT_TRUE(chunkIs(7040));
    EXPECT_TRUE(chunkIs(7040 + 20479));
    EXPECT_EQ(nullptr, w->chunkData(7040 + 20480));
    EXPECT_EQ(nullptr, w->chunkData(7039));
}

TEST_F(ChunkWindowTest, RecordOutsideOurStartResetsTheWindow) {
    w->dealRecord(rec(0, 32000, 6400, 6500), 0, -1);
    fill(6500, 6600);
    ASSERT_EQ(ChunkWindow::RECORD_RESET, w->dealRecord(rec(6400, 49984, 40000, 40100), 3000, -1));
    EXPECT_EQ(40000, w->startChunk());
    EXPECT_EQ(40000, w->finishedChunk());
    EXPECT_EQ(40000, w->span().playStart);
    EXPECT_EQ(40000, w->keyChunk());
    EXPECT_EQ(49984, w->endChunk());
    EXPECT_EQ(3000, w->span().lastMoveTime);
    EXPECT_FALSE(w->hasChunk(40000));
}

// A record damaged on the way (one byte of its first field changed) would
// look like sources that moved on past the window, and reset it.
TEST_F(ChunkWindowTest, RecordWhoseSourcesStartPastItsOwnStartLeavesThePlacedWindow) {
    w->dealRecord(rec(0, 32000, 6400, 6500), 0, -1);
    fill(6500, 6600);
    EXPECT_EQ(ChunkWindow::RECORD_IGNORED, w->dealRecord(rec((int64_t)1 << 32, 32000, 6400, 6500), 30000, -1));
    EXPECT_EQ(6400, w->startChunk());
    EXPECT_TRUE(w->hasChunk(6500));
}

// Readers held the start back until the sources' first chunk passed it.
// When every reader and the chunks received reach what the sources still
// hold, the window moves up at once; otherwise it can only be reset.
TEST_F(ChunkWindowTest, SourcesPassingAHeldStartMoveTheWindowOnlyWhenNothingIsMissing) {
    struct Case {
        const char* what;
        int64_t filledTo;   // chunks 6500 up to here are held
        int64_t readerMin;  // smallest reader position (-1: none)
        ChunkWindow::RecordResult result;
        int64_t start;  // window start afterwards
    } cases[] = {
        {"readers and chunks reach the sources' start", 8000, 7600, ChunkWindow::RECORD_MOVED, 7552},
        {"readers far ahead, the move goes to the suggested start", 9000, 8900, ChunkWindow::RECORD_MOVED, 7680},
        {"a reader behind the sources' start", 8000, 6900, ChunkWindow::RECORD_RESET, 7680},
        {"chunks missing before the sources' start", 6900, 6900, ChunkWindow::RECORD_RESET, 7680},
        {"no reader held the start", 8000, -1, ChunkWindow::RECORD_RESET, 7680},
    };
    for (const Case& c : cases) {
        w.reset(new ChunkWindow());
        w->dealRecord(rec(0, 32000, 6400, 6500), 0, -1);
        fill(6500, c.filledTo);
        // Within 10 s of the last move: a catch-up does not wait.
        EXPECT_EQ(c.result, w->dealRecord(rec(7040, 32000, 7680, 7700), 5000, c.readerMin)) << c.what;
        EXPECT_EQ(c.start, w->startChunk()) << c.what;
        if (c.result == ChunkWindow::RECORD_MOVED) {
            EXPECT_TRUE(chunkIs(c.start)) << c.what;
        }
    }
}

// A record whose end lies below the chunks already taken in must not cut
// them off from the readers (the window would end before its first
// missing chunk): the end stays where it was.
TEST_F(ChunkWindowTest, RecordEndBelowChunksTakenInKeepsTheEnd) {
    struct Case {
        const char* what;
        WindowRecord record;
        int64_t readerMin;
        int64_t start;  // afterwards
    } cases[] = {
        {"sources behind our start", rec(5952, 7680, 6400, 6400), -1, 6400},
        {"catching up to the sources' start", rec(6400, 7680, 6400, 6400), 7000, 6400},
    };
    for (const Case& c : cases) {
        w.reset(new ChunkWindow());
        w->dealRecord(rec(0, 32000, 6400, 6500), 0, -1);
        fill(6500, 8000);
        EXPECT_EQ(ChunkWindow::RECORD_MOVED, w->dealRecord(c.record, 20000, c.readerMin)) << c.what;
        EXPECT_EQ(c.start, w->startChunk()) << c.what;
        EXPECT_EQ(8000, w->finishedChunk()) << c.what;
        EXPECT_EQ(6400 + 20480, w->endChunk()) << c.what;
        EXPECT_TRUE(chunkIs(7999)) << c.what;
    }
}

TEST_F(ChunkWindowTest, RequestTablesFollowTheFillDecile) {
    EXPECT_EQ(4, RequestTables::sourceMaxRequests(w->span().fillDecile())) << "empty window";
    EXPECT_EQ(200, RequestTables::firstRetryGap(w->span().fillDecile()));
    EXPECT_EQ(400, RequestTables::retryGap(w->span().fillDecile()));
    w->dealRecord(rec(0, 6400 + 20480, 6400, 6400), 0, -1);
    struct Case {
        int64_t filled;
        int req, first, gap;
    } cases[] = {
        {0, 24, 200, 400},    {2048, 20, 220, 450}, {4096, 18, 240, 500},  {10240, 8, 300, 650},
        {18432, 4, 350, 800}, {20479, 4, 350, 800}, {20480, 4, 350, 800},
    };
    int64_t done = 0;
    for (const Case& c : cases) {
        fill(6400 + done, 6400 + c.filled);
        done = c.filled;
        EXPECT_EQ(c.req, RequestTables::sourceMaxRequests(w->span().fillDecile())) << c.filled;
        EXPECT_EQ(c.first, RequestTables::firstRetryGap(w->span().fillDecile())) << c.filled;
        EXPECT_EQ(c.gap, RequestTables::retryGap(w->span().fillDecile())) << c.filled;
    }
}

TEST_F(ChunkWindowTest, SourceGetsLowestFreeBlockFromTheFinishedGroup) {
    w->dealRecord(rec(0, 32000, 6400, 6500), 0, -1);
    int64_t b;
    uint8_t mask;
    ASSERT_TRUE(w->getReqBlock(true, 0, 0, nullptr, &b, &mask));
    EXPECT_EQ(812, b);
    EXPECT_EQ(0, mask) << "the block holding the play start is asked whole";
    EXPECT_TRUE(w->isRequested(812));
    ASSERT_TRUE(w->getReqBlock(true, 0, 0, nullptr, &b, &mask));
    EXPECT_EQ(813, b);
    w->cancelBlockReq(812);
    ASSERT_TRUE(w->getReqBlock(true, 0, 0, nullptr, &b, &mask));
    EXPECT_EQ(812, b);
    // Every block to the window end taken: nothing more.
    while (w->getReqBlock(true, 0, 0, nullptr, &b, &mask)) {
    }
    EXPECT_TRUE(w->isRequested(26880 / 8 - 1));
    EXPECT_FALSE(w->getReqBlock(true, 0, 0, nullptr, &b, &mask));
    w->cancelBlockReq(1);       // outside the window: no effect
    w->cancelBlockReq(1 << 30);
    EXPECT_FALSE(w->getReqBlock(true, 0, 0, nullptr, &b, &mask));
}

TEST_F(ChunkWindowTest, OrdinaryPeerOnlyForBlocksOfItsMap) {
    w->dealRecord(rec(0, 32000, 6400, 6400), 0, -1);
    uint8_t map[320] = {};
    int64_t b;
    uint8_t mask;
    // Its map holds only blocks we already have or have asked for.
    finishBlocks(800, 804);
    map[0] = 0x0f;  // blocks 800 to 803
    EXPECT_FALSE(w->getReqBlock(false, 800, 2560, map, &b, &mask));
    map[1] = 0x04;  // block 810
    ASSERT_TRUE(w->getReqBlock(false, 800, 2560, map, &b, &mask));
    EXPECT_EQ(810, b);
    EXPECT_FALSE(w->getReqBlock(false, 800, 2560, map, &b, &mask)) << "810 is requested now";
    // A map that does not start on a group boundary.
    uint8_t odd[320] = {};
    odd[0] = 0x01;  // block 803 + 0 = 803 (held), then 803 + 9 = 812
    odd[1] = 0x02;
    EXPECT_TRUE(w->getReqBlock(false, 803, 16, odd, &b, &mask));
    EXPECT_EQ(812, b);
    // An empty map, a map far off, and a map of absurd size give nothing.
    EXPECT_FALSE(w->getReqBlock(false, 800, 0, map, &b, &mask));
    EXPECT_FALSE(w->getReqBlock(false, (uint64_t)1 << 62, 2560, map, &b, &mask));
    uint8_t full[320];
    memset(full, 0xff, sizeof(full));
    ASSERT_TRUE(w->getReqBlock(false, 800, 60000, full, &b, &mask));
    EXPECT_EQ(804, b);
}

TEST_F(ChunkWindowTest, ChunkOutsideWindowDroppedAndFinishedPointJumpsOverHeldChunks) {
    w->dealRecord(rec(0, 32000, 6400, 6400), 0, -1);
    bool advanced = true;
    EXPECT_FALSE(w->dealChunkData(6399, chunkBytes(6399).data(), &advanced));
    EXPECT_FALSE(w->dealChunkData(26880, chunkBytes(26880).data(), &advanced));
    EXPECT_FALSE(advanced);
    fill(6401, 6501);
    EXPECT_EQ(6400, w->finishedChunk());
    ASSERT_TRUE(w->dealChunkData(6400, chunkBytes(6400).data(), &advanced));
    EXPECT_TRUE(advanced);
    EXPECT_EQ(6501, w->finishedChunk());
    EXPECT_TRUE(chunkIs(6450));
}

// Blocks marked before the play start were never received: none is
// advertised or served. The block holding the play start is, once it is
// whole (chunks before the play start included), so peers that joined at
// the same key chunk can take it from each other.
TEST_F(ChunkWindowTest, AdvertisesAndServesOnlyReceivedChunks) {
    w->dealRecord(rec(0, 32000, 6400, 6500), 0, -1);
    for (int64_t b = 800; b <= 811; ++b) EXPECT_FALSE(w->hasBlock(b)) << b;
    fill(6500, 6504);
    EXPECT_EQ(6504, w->finishedChunk());
    EXPECT_FALSE(w->hasBlock(812)) << "chunks 6496 to 6499 are still missing";
    fill(6496, 6500);
    w->dealBlockFinish(812);
    finishBlocks(813, 815);
    for (int64_t b = 812; b <= 814; ++b) EXPECT_TRUE(w->hasBlock(b)) << b;

    P2PPacket p;
    p.beginWrite();
    ASSERT_TRUE(w->writeBlockMap(&p));
    P2PPacket in;
    memcpy(in.data(), p.data(), p.size());
    ASSERT_TRUE(in.setDataLen(p.size()) && in.isValid());
    P2PBlockMapItem* m = in.getBlockMap();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(800u, m->firstBlock);
    EXPECT_EQ(2560, m->bitCount);
    EXPECT_EQ(0, m->bitmap()[0]) << "blocks 800 to 807";
    EXPECT_EQ(0x70, m->bitmap()[1]) << "812 to 814 of 808 to 815";

    P2PPacket have;
    have.beginWrite();
    EXPECT_EQ(3, w->writeHaveBlocks(&have));
    EXPECT_EQ(15 + 24, have.size());
    EXPECT_EQ(812u, getLe64(have.data() + 15));
}

TEST_F(ChunkWindowTest, HaveListHoldsTenAndDropsBlocksThatLeftTheWindow) {
    w->dealRecord(rec(0, 64000, 6400, 6400), 0, -1);
    finishBlocks(800, 900);
    EXPECT_EQ(10, w->haveList().count());
    EXPECT_FALSE(w->dealBlockFinish(799));
    EXPECT_FALSE(w->dealBlockFinish(6400 / 8 + 2560));
    w->dealRecord(rec(64, 64000, 6400 + 64, 6400 + 64), 10000, -1);  // blocks 800 to 807 leave
    P2PPacket have;
    have.beginWrite();
    EXPECT_EQ(2, w->writeHaveBlocks(&have));
    EXPECT_EQ(808u, getLe64(have.data() + 15));
}

TEST_F(ChunkWindowTest, WindowItemsOnTheWire) {
    w->dealRecord(rec(0, 6400 + 640, 6400, 6400), 0, -1);
    P2PPacket p;
    p.beginWrite();
    ASSERT_TRUE(w->writeBlockRange(&p));
    ASSERT_EQ(25, p.size());
    EXPECT_EQ(800u, getLe64(p.data() + 15));
    EXPECT_EQ(80, getLe16(p.data() + 23));
}

TEST_F(ChunkWindowTest, TimeShiftWindowMovesEveryFifteenSeconds) {
    ASSERT_FALSE(w->placeTimeShift(-5, 0));
    // A source's u64 that the window's end would overflow.
    ASSERT_FALSE(w->placeTimeShift(INT64_MAX - 10, 0));
    ASSERT_FALSE(w->placeTimeShift(ChunkWindow::kMaxChunk, 0));
    EXPECT_TRUE(w->span().isEmpty());
    ASSERT_TRUE(w->placeTimeShift(100000, 1000));
    EXPECT_EQ(99968, w->startChunk());
    EXPECT_EQ(99968 + 20480, w->endChunk());
    EXPECT_EQ(100000, w->finishedChunk());
    EXPECT_TRUE(w->hasChunk(99999));
    fill(100000, 100500);
    EXPECT_FALSE(w->timeShiftMove(15999, -1));
    EXPECT_TRUE(w->timeShiftMove(16000, -1));
    EXPECT_EQ(100480, w->startChunk());
    EXPECT_EQ(100480 + 20480, w->endChunk());
    EXPECT_FALSE(w->timeShiftMove(20000, -1));
}

// A reader position past every chunk number must not carry the start (and
// the end 20,480 chunks after it) past the largest integer.
TEST_F(ChunkWindowTest, TimeShiftMoveIgnoresReaderPastLastChunk) {
    const int64_t positions[] = {ChunkWindow::kMaxChunk, INT64_MAX - 255, INT64_MAX};
    for (int64_t readerMin : positions) {
        w.reset(new ChunkWindow());
        ASSERT_TRUE(w->placeTimeShift(100000, 1000));
        fill(100000, 100500);
        EXPECT_TRUE(w->timeShiftMove(16000, readerMin)) << readerMin;
        EXPECT_EQ(100480, w->startChunk()) << readerMin;
        EXPECT_EQ(100480 + 20480, w->endChunk()) << readerMin;
    }
}

}  // namespace

// ---- the swarm rules' choice of what to ask of a source ----

class SwarmChoiceTest : public ChunkWindowTest {
protected:
    void SetUp() override {
        ChunkWindowTest::SetUp();
        rules.swarm = true;
        rules.sourceCopies = 1;
        rules.sourceFreshBlocks = 32;
        rules.sourceRampBlocks = 64;
        rules.sourceLookaheadBlocks = 16;
        w->setRules(rules);
        w->setShareSeed(1234);
        // Window from block 800; the play start (and first missing chunk)
        // at block 800 too.
        w->dealRecord(rec(0, 32000, 6400, 6400), 0, -1);
    }
    // A source map from block 800 with blocks up to `newest` produced.
    void produced(int64_t newest) {
        memset(srcMap, 0, sizeof(srcMap));
        for (int64_t b = 800; b <= newest; ++b) srcMap[(b - 800) / 8] |= (uint8_t)(1 << ((b - 800) % 8));
    }
    bool next(uint32_t pick, int64_t* b) {
        uint8_t mask;
        return w->getSourceBlock(800, 2560, srcMap, pick, b, &mask);
    }

    ScheduleRules rules;
    uint8_t srcMap[320] = {};
};

TEST_F(SwarmChoiceTest, ShareRisesFromOneCopyPerNeighbourhoodToAllBlocksOverTheRamp) {
    struct Case {
        int peers;
        int64_t lag;
        int share;
    } cases[] = {
        {0, 0, 1024},    // alone: every block
        {3, 0, 256},     // fresh: one copy among four engines
        {3, 31, 256},    //
        {3, 32, 256},    // the ramp starts
        {3, 64, 640},    // half way: 256 + 768 / 2
        {3, 96, 1024},   // late: every engine that lacks it
        {3, 500, 1024},  //
        {1023, 0, 1},    // large neighbourhoods still ask for some
        {3, -10, 256},   // past the newest (held at the source)
    };
    for (const Case& c : cases) {
        w->picker().setPeerCount(c.peers);
        EXPECT_EQ(c.share, w->picker().share(c.lag, w->rules())) << c.peers << " peers, lag " << c.lag;
    }
}

TEST_F(SwarmChoiceTest, LateBlocksFirstAtRandomAmongTheLowestThenAnnouncedOnesLeftToPeers) {
    produced(1199);  // blocks up to 1103 are 96 or more behind: late
    // A peer announces blocks 800-807; blocks 808 and 810 are held here.
    uint8_t peerMap[320] = {};
    peerMap[0] = 0xff;
    w->addAnnounced(800, 8, peerMap);
    finishBlocks(808, 809);
    finishBlocks(810, 811);
    EXPECT_TRUE(w->isAnnounced(805));
    EXPECT_FALSE(w->isAnnounced(809));
    // The free late blocks from the lowest: 809, 811, 812, ..., 817, ...
    // The choice is among as many of them as the engine and its peers
    // number (at most 8): alone, always the lowest, the one the output
    // needs first.
    struct Case {
        int peers;
        uint32_t pick;
        int64_t expected;
    } cases[] = {
        {0, 0, 809},  {0, 5, 809},  {3, 1, 811},  {3, 3, 813},   {3, 4, 809},   {7, 7, 817},  {7, 8, 809},
        {15, 0, 809}, {15, 3, 813}, {15, 7, 817}, {15, 8, 809}, {40, 7, 817}, {40, 8, 809},
    };
    for (const Case& c : cases) {
        w->picker().setPeerCount(c.peers);
        int64_t b = -1;
        ASSERT_TRUE(next(c.pick, &b));
        EXPECT_EQ(c.expected, b) << c.peers << " peers, pick " << c.pick;
        w->cancelBlockReq(b);
    }
    // A HAVE marks one more block as announced.
    w->picker().setPeerCount(15);
    w->markAnnounced(809);
    int64_t b = -1;
    ASSERT_TRUE(next(0, &b));
    EXPECT_EQ(811, b);
}

TEST_F(SwarmChoiceTest, FreshBlocksOnlyFromTheOwnShareAndNeverFarPastTheNewest) {
    // Nothing late: the newest block is 880, so every block from 800 is
    // less than 96 behind.
    produced(880);
    // Alone, every block is ours to ask, up to 16 past the newest.
    w->picker().setPeerCount(0);
    int64_t b = -1, last = -1;
    int taken = 0;
    while (next(0, &b)) {
        EXPECT_EQ(last < 0 ? 800 : last + 1, b) << "lowest first";
        last = b;
        taken++;
    }
    EXPECT_EQ(880 + 16, last);
    EXPECT_EQ(97, taken);
    // Among 10 engines, each asks for about a tenth of the fresh blocks,
    // and engines with other seeds ask for other blocks.
    std::vector<std::vector<int64_t> > chosen;
    for (uint32_t seed : {1u, 2u, 3u}) {
        w.reset(new ChunkWindow());
        w->setRules(rules);
        w->setShareSeed(seed);
        w->dealRecord(rec(0, 32000, 6400, 6400), 0, -1);
        w->picker().setPeerCount(9);
        produced(3000);
        // A fresh stretch: blocks 2970 to 3016 (lag 30 down to -16).
        finishBlocks(800, 2970);
        std::vector<int64_t> mine;
        while (next(0, &b)) mine.push_back(b);
        chosen.push_back(mine);
    }
    size_t all = 0;
    for (const auto& mine : chosen) {
        for (int64_t x : mine) {
            EXPECT_GE(x, 2970);
            EXPECT_LE(x, 3016);
        }
        all += mine.size();
    }
    EXPECT_GE(all, 3u) << "three engines ask for some of the 47 blocks";
    EXPECT_LE(all, 30u) << "a tenth each, not all";
    EXPECT_NE(chosen[0], chosen[1]);
    EXPECT_NE(chosen[1], chosen[2]);
}

// The block the output needs next (the first missing one) goes to a source
// before anything else once the output has waited sourceUrgentMs on it,
// in this engine's share or not, unless a peer announces it.
TEST_F(SwarmChoiceTest, BlockTheOutputWaitsOnIsAskedFirst) {
    struct Case {
        const char* name;
        int64_t waitedMs;
        bool announced;
        bool first;  // block 800 is the first asked
    } cases[] = {
        {"not waited long enough", 199, false, false},
        {"waited 200 ms", 200, false, true},
        {"waited, but a peer has it", 500, true, false},
    };
    for (const Case& c : cases) {
        w.reset(new ChunkWindow());
        ScheduleRules r = rules;
        r.sourceUrgentMs = 200;
        w->setRules(r);
        w->dealRecord(rec(0, 32000, 6400, 6400), 0, -1);
        // Fresh blocks among ten engines, with a seed that leaves block
        // 800 out of this engine's share.
        produced(880);
        w->picker().setPeerCount(9);
        for (uint32_t seed = 1; w->picker().inShare(800, w->picker().share(80, w->rules())); ++seed) w->setShareSeed(seed);
        if (c.announced) w->markAnnounced(800);
        w->noteHead(1000);
        w->noteHead(1000 + c.waitedMs);
        int64_t b = -1;
        ASSERT_TRUE(next(0, &b)) << c.name;
        EXPECT_EQ(c.first, b == 800) << c.name << ": first asked " << b;
    }
    // Once the first missing chunk moves on, the wait starts again.
    bool advanced;
    w->cancelBlockReq(800);
    w->dealChunkData(6400, chunkBytes(6400).data(), &advanced);
    w->noteHead(1600);
    EXPECT_FALSE(w->picker().headUrgent());
}

// The stream's rate from what the sources' maps show produced over time,
// and what the stream needs from the sources: that rate times the share
// of fresh blocks asked of them, with a quarter more for chunks asked
// again.
TEST_F(SwarmChoiceTest, StreamRateFromTheSourcesMapsAndTheNeedFromThem) {
    struct Note {
        int64_t block, ms;
    };
    struct Case {
        const char* name;
        std::vector<Note> notes;
        double rate;  // blocks per second
    } cases[] = {
        {"nothing seen", {}, 0},
        {"less than 2 s seen", {{1000, 0}, {1030, 1900}}, 0},
        {"16 blocks a second over 4 s", {{1000, 0}, {1032, 2000}, {1064, 4000}}, 16},
        {"an older map changes nothing", {{1000, 0}, {1032, 2000}, {1010, 3000}}, 16},
        {"a map from before the first starts the count over",
         {{1000, 0}, {1032, 2000}, {900, 3000}, {920, 4000}},
         16},
        {"the new count once it spans 2 s", {{1000, 0}, {1032, 2000}, {900, 3000}, {940, 5000}}, 20},
    };
    for (const Case& c : cases) {
        w.reset(new ChunkWindow());
        w->setRules(rules);
        for (const Note& n : c.notes) w->liveEdge().noteProduced(n.block, n.ms);
        EXPECT_DOUBLE_EQ(c.rate, w->liveEdge().blockRate()) << c.name;
    }
    // Alone the engine needs the whole stream from the sources; among
    // three it asks for a third of the fresh blocks.
    w->liveEdge().noteProduced(1000, 0);
    w->liveEdge().noteProduced(1064, 4000);
    w->picker().setPeerCount(0);
    EXPECT_DOUBLE_EQ(16 * 8 * 1.25, w->sourceNeed());
    w->picker().setPeerCount(2);
    EXPECT_NEAR(16 * 8 * 1.25 * 341 / 1024, w->sourceNeed(), 1e-9);
}
