// The control API on a real HTTP server on loopback, driven by raw HTTP/1.0
// clients and curl, over a fake engine that holds a real chunk window and
// key table. Chunks are encrypted here through OpenSSL directly; expected
// answers are written out byte for byte.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../runtime/looperhelpers.h"
#include "controlapitestutil.h"
#include "controlhttpaction.h"
#include "enginesettings.h"
#include "eventlooper.h"
#include "httpserver.h"

namespace {

// Every expected answer below is built from this prefix, so it must stay defined first:
// namespace-scope strings in one source file are initialised in the order they are written, and
// the next two lines read it.
const std::string kHead = "HTTP/1.0 200 OK\r\nServer: livestreamer\r\n";
// A stream answer carries no Content-Length, because its end is not known when it starts; the
// client learns the end from the connection closing.
const std::string kVideoHead = kHead + "Content-Type: video\r\n\r\n";
const std::string kEmpty200 = kHead + "Content-Type: text/html\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
const std::string kEmpty400 =
    "HTTP/1.0 400 Bad Request\r\nServer: livestreamer\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
    "0\r\n\r\n";
const std::string kEmpty404 =
    "HTTP/1.0 404 Not Found\r\nServer: livestreamer\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
    "0\r\n\r\n";
// Unlike the empty 400 above, this one ends right after the Server line. The tables below pin
// which commands use which: play, playlist and segment refusals carry the full header block, while
// key, file and unknown commands get the bare one.
const std::string kBare400 = "HTTP/1.0 400 Bad Request\r\nServer: livestreamer\r\n\r\n";
const std::string kEmpty403 =
    "HTTP/1.0 403 Forbidden\r\nServer: livestreamer\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
    "0\r\n\r\n";

// The whole answer to one request.
std::string fetch(int port, const std::string& target) {
    // Blocks until the server closes the connection, so it suits requests that get one finished
    // answer; a live reader would hold it. It must not be called inside onLoop, since the loop
    // that has to answer would then be the one waiting.
    RawClient c(port, target);
    c.readToClose();
    return c.raw();
}

// The test thread plays the clients and blocks on their sockets, while the loop runs the server,
// the action and the fake engine. State of those three is read and changed through onLoop, which
// keeps it on the loop's side, and results come back in captured locals. A typical test starts a
// stream, attaches readers, adds chunks and then compares each reader's bytes with the clear
// chunks it should have got.
class ControlApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(looper.startLooper());
        bool ok = false;
        onLoop([&] {
            server.reset(new HttpServer(&looper));
            // Port 0 lets the system pick a free port, so parallel runs do not collide; the number
            // chosen is read back once the server has started.
            ok = server->start("127.0.0.1", 0);
            action.reset(new ControlHttpAction(&host));
            action->setPath("/ctrl");
            server->addAction(action.get());
            // The same action is both the /ctrl handler and the default one, which is how paths
            // outside /ctrl, such as / and /m3u8, reach it in the tests below.
            server->setDefaultAction(action.get());
            port = server->getLocalPort();
        });
        ASSERT_TRUE(ok);
    }
    void TearDown() override {
        // The server unlinks its actions as it goes: it goes first.
        onLoop([&] {
            server.reset();
            action.reset();
        });
        looper.stopLooper();
    }

    // Callers read locals that fn has set as soon as this returns, so it relies on run finishing
    // fn first. A fatal assertion inside fn leaves only the lambda, not the test, which is why the
    // helpers carry a flag out and assert on it again.
    void onLoop(const std::function<void()>& fn) { ASSERT_TRUE(looper.run(fn)); }

    // Stream 7 on live: PAT and PMT, keys for 6400 to 27200 (ids 1 to 4 per
    // 200 chunks, then id 5), window 6400 to 26880 with play start and key
    // chunk 6500.
    void startLive(int64_t key = 6500) {
        // The play request goes first, so that the action and the fake engine agree that stream 7
        // is running before a window and keys exist for it.
        ASSERT_EQ(kEmpty200, fetch(port, "/ctrl/play?streamid=7"));
        bool ok = false;
        onLoop([&] {
            // Each entry is first chunk, count and key id, and the ranges join without gaps: 6400
            // + 200 = 6600 begins the second, and 7200 + 20000 = 27200 ends the last. Tests that
            // cross 6600 therefore also cross a key change.
            host.patPmt = testPatPmt(0);
            ok = host.setKeys({{6400, 200, 1}, {6600, 200, 2}, {6800, 200, 3}, {7000, 200, 4}, {7200, 20000, 5}}) &&
                 host.record(0, 32000, 6400, key, 1000, -1) == ChunkWindow::RECORD_PLACED;
        });
        ASSERT_TRUE(ok);
    }
    // New chunks, then the readers write them, as the worker does.
    void addChunks(int64_t from, int64_t to) {
        bool ok = false;
        onLoop([&] {
            // Adding chunks and pushing them to the readers happen in one loop task, so no other
            // loop work sees the chunks before the push.
            ok = host.addChunks(from, to);
            action->sendDataAll();
        });
        ASSERT_TRUE(ok);
    }
    void sendAll() {
        onLoop([&] { action->sendDataAll(); });
    }
    int requests() {
        // The starting value of -1 matches no real count, so a loop task that did not run cannot
        // pass for zero requests.
        int n = -1;
        onLoop([&] { n = action->requestCount(); });
        return n;
    }
    // Waits until the engine side holds `n` kept requests.
    bool requestsBecome(int n) {
        // Polling is needed because the loop learns of a new or closed connection some time after
        // the client has acted; a single look could come too early.
        return eventually([&] { return requests() == n; });
    }

    // The action is given a pointer to the host and the server a pointer to the looper. Members
    // are destroyed in reverse order, so these two come first in order to outlive their users.
    FakeControlHost host;
    TestLooper looper;
    std::unique_ptr<HttpServer> server;
    std::unique_ptr<ControlHttpAction> action;
    int port = 0;
};

// The body of a reader cut by a reset or switch: PAT and PMT, then `old`
// up to a cut, zeros to the end of that TS packet, then `tail`. Returns
// the cut's offset in its packet, or -1 (with a failure) when the body
// has another shape.
int checkCutThenTail(const std::string& body, const std::string& patPmt, const std::string& old,
                     const std::string& tail) {
    // This check does not stop the function, so the more telling ones below still run and report
    // on a body of the wrong length.
    EXPECT_EQ(0u, body.size() % kTestPacket) << "body of " << body.size() << " bytes is not whole TS packets";
    // The size test also guards the subtractions below: with a body shorter than PAT, PMT and tail
    // together, the unsigned cut length would wrap to a huge number.
    if (body.size() < patPmt.size() + tail.size() || body.compare(0, patPmt.size(), patPmt) != 0) {
        ADD_FAILURE() << "no PAT and PMT first";
        return -1;
    }
    if (body.compare(body.size() - tail.size(), tail.size(), tail) != 0) {
        // Counts the matching bytes from the end backwards, so the failure message shows how much
        // of the new stream did arrive in place.
        size_t same = 0;
        while (same < tail.size() && body[body.size() - 1 - same] == tail[tail.size() - 1 - same]) same++;
        ADD_FAILURE() << "the stream after the cut is not what it should be: body " << body.size() << " bytes, tail "
                      << tail.size() << ", the last " << same << " match";
        return -1;
    }
    // For example, with 1500 bytes of old data the cut falls 184 bytes into its packet (1500 = 7 *
    // 188 + 184), so 4 zeros must follow and this length is 1504, eight whole packets.
    size_t cutLen = body.size() - tail.size() - patPmt.size();  // old data + zeros
    // The longest common prefix with the old stream marks the cut. Old bytes that are themselves
    // zero right at the cut count as old data, so the offset returned can lie a little past the
    // real one.
    size_t match = 0;
    while (match < cutLen && match < old.size() && body[patPmt.size() + match] == old[match]) match++;
    for (size_t i = match; i < cutLen; ++i) {
        if (body[patPmt.size() + i] != 0) {
            ADD_FAILURE() << "byte " << i << " after the old data is neither old data nor zero fill";
            return -1;
        }
    }
    // Fewer zeros than one packet are allowed; a full packet or more would mean that padding was
    // sent where the cut packet needed none.
    EXPECT_LT(cutLen - match, (size_t)kTestPacket) << "more zeros than one cut packet needs";
    return (int)(match % kTestPacket);
}

// ------------------------------------------------------------ answers

struct AnswerCase {
    const char* name;
    // Null where the target has to be built from a long string; the loop then picks the text by
    // the case's name, so renaming such a case changes what it sends.
    const char* target;
    std::string answer;
    int starts;  // stream starts the request makes
};

// Each case checks two things: the exact bytes of the answer, and how many streams the fake engine
// was told to start. The second catches a request that is refused on the wire but has already
// changed what plays.
TEST_F(ControlApiTest, AnswersAndRefusesParametersExactly) {
    // Both strings are one step over what is accepted: a tracker host of 32 characters and a key
    // of 64 are refused.
    const std::string long32(32, 'h');
    const std::string key64(64, 'k');
    const AnswerCase cases[] = {
        {"play", "/ctrl/play?streamid=12", kEmpty200, 1},
        {"play by the root path", "/?streamid=12", kEmpty200, 1},
        {"percent-encoded digits", "/ctrl/play?streamid=%31%32", kEmpty200, 1},
        {"leading zeros", "/ctrl/play?streamid=0012", kEmpty200, 1},
        {"largest id", "/ctrl/play?streamid=65534", kEmpty200, 1},
        {"tracker with port", "/ctrl/play?streamid=5&tracker=127.0.0.1:9999", kEmpty200, 1},
        {"letters after digits", "/ctrl/play?streamid=12a", kEmpty400, 0},
        {"minus sign", "/ctrl/play?streamid=-1", kEmpty400, 0},
        {"plus sign", "/ctrl/play?streamid=+5", kEmpty400, 0},
        {"hex", "/ctrl/play?streamid=0x10", kEmpty400, 0},
        {"empty value", "/ctrl/play?streamid=", kEmpty400, 0},
        {"space", "/ctrl/play?streamid=%205", kEmpty400, 0},
        {"id beyond 16 bits", "/ctrl/play?streamid=65536", kEmpty400, 0},
        // The engine's own id while nothing plays: 0xFFFF before the first
        // stream, 0 once one stopped.
        {"id 65535", "/ctrl/play?streamid=65535", kEmpty400, 0},
        {"id 65535 asking for data", "/ctrl/play?streamid=65535&getdata=1", kEmpty400, 0},
        {"id 0", "/ctrl/play?streamid=0", kEmpty400, 0},
        {"id 0 by the root path", "/?streamid=00", kEmpty400, 0},
        {"huge id", "/ctrl/play?streamid=99999999999999999999999", kEmpty400, 0},
        {"shiftpts not decimal", "/ctrl/play?streamid=5&shiftpts=1e3", kEmpty400, 0},
        {"shiftpts beyond 32 bits", "/ctrl/play?streamid=5&shiftpts=4294967296", kEmpty400, 0},
        {"cntid not decimal", "/ctrl/play?streamid=5&cntid=abc", kEmpty400, 0},
        {"tracker port not decimal", "/ctrl/play?streamid=5&tracker=host:abc", kEmpty400, 0},
        {"tracker port zero", "/ctrl/play?streamid=5&tracker=host:0", kEmpty400, 0},
        {"tracker port too big", "/ctrl/play?streamid=5&tracker=host:65536", kEmpty400, 0},
        {"tracker host too long", nullptr, kEmpty400, 0},
        {"tracker the engine does not use", "/ctrl/play?streamid=5&tracker=attacker.example:9999", kEmpty403, 0},
        {"engine's tracker host, another port", "/ctrl/play?streamid=5&tracker=127.0.0.1:9998", kEmpty403, 0},
        {"engine's tracker host, default port", "/ctrl/play?streamid=5&tracker=127.0.0.1", kEmpty403, 0},
        {"trailing lone percent", "/ctrl/play?streamid=101%", kEmpty400, 0},
        {"percent with one digit", "/ctrl/play?streamid=10%3", kEmpty400, 0},
        {"percent with no hex digits", "/ctrl/play?streamid=1%zz", kEmpty400, 0},
        {"shiftpts with a lone percent", "/ctrl/play?streamid=5&shiftpts=1%", kEmpty400, 0},
        {"key of a lone percent", "/ctrl/key?key=%", kBare400, 0},
        {"empty key", "/ctrl/key?key=", kBare400, 0},
        {"key cut by a stray percent", "/ctrl/key?key=abc%4", kBare400, 0},
        {"key with a control character", "/ctrl/key?key=ab%0Acd", kBare400, 0},
        {"key with a NUL", "/ctrl/key?key=ab%00cd", kBare400, 0},
        {"no stream and nothing live", "/", kEmpty400, 0},
        {"segment with letters", "/ctrl/m3u8ts?streamid=5&startchunk=1&endchunk=x", kEmpty400, 0},
        {"segment without end", "/ctrl/m3u8ts?streamid=5&startchunk=1", kEmpty400, 0},
        {"segment of another stream", "/ctrl/m3u8ts?streamid=5&startchunk=1&endchunk=9", kEmpty400, 0},
        {"playlist while nothing plays", "/ctrl/m3u8", kEmpty400, 0},
        {"key without key", "/ctrl/key", kBare400, 0},
        {"key longer than 63", nullptr, kBare400, 0},
        {"unknown command", "/ctrl/nosuch", kBare400, 0},
        {"one-segment unknown command", "/index.html", kBare400, 0},
        {"file without id", "/ctrl/file", kBare400, 0},
        {"file id of 31 digits", "/ctrl/file?fileid=0123456789abcdef0123456789abcde", kBare400, 0},
        {"file id not hex", "/ctrl/file?fileid=0123456789abcdef0123456789abcdeg", kBare400, 0},
        {"file without a vod worker", "/ctrl/file?fileid=0123456789abcdef0123456789ABCDEF", kBare400, 0},
        {"stop", "/ctrl/stop", kEmpty200, 0},
    };
    for (const AnswerCase& c : cases) {
        std::string target;
        if (c.target != nullptr) target = c.target;
        else if (std::string(c.name) == "tracker host too long") target = "/ctrl/play?streamid=5&tracker=" + long32;
        else target = "/ctrl/key?key=" + key64;
        size_t before = 0;
        onLoop([&] {
            // Stopping before each case makes them independent. Several use stream 12, and a play
            // of the stream already running starts nothing, so without this the second of them
            // would count 0 starts instead of 1.
            host.stopStream();
            before = host.starts.size();
        });
        EXPECT_EQ(c.answer, fetch(port, target)) << c.name;
        size_t after = 0;
        onLoop([&] { after = host.starts.size(); });
        // The list of starts keeps growing over the whole table, so the difference is compared,
        // not the total.
        EXPECT_EQ((size_t)c.starts, after - before) << c.name;
    }
    onLoop([&] {
        ASSERT_FALSE(host.starts.empty());
        EXPECT_EQ(12, host.starts[0].streamId);
        EXPECT_TRUE(host.keysSet.empty()) << "a refused key was set";
    });
}

TEST_F(ControlApiTest, PlayPassesTrackerAndTimeShiftToTheStart) {
    // All optional parameters are given at once. The answer is the same empty 200 as for a plain
    // play, so what they did can be seen only in the start the fake engine recorded.
    ASSERT_EQ(kEmpty200, fetch(port, "/ctrl/play?streamid=9&tracker=127.0.0.2:4321&shiftpts=90000&cntid=3"));
    onLoop([&] {
        ASSERT_EQ(1u, host.starts.size());
        EXPECT_EQ(9, host.starts[0].streamId);
        EXPECT_EQ("127.0.0.2", host.starts[0].trackerHost);
        EXPECT_EQ(4321, host.starts[0].trackerPort);
        EXPECT_TRUE(host.starts[0].timeShift);
        EXPECT_EQ(90000, host.starts[0].shiftPts);
    });
    ASSERT_EQ(kEmpty200, fetch(port, "/ctrl/play?streamid=10&tracker=127.0.0.3"));
    onLoop([&] {
        ASSERT_EQ(2u, host.starts.size());
        // The second play names another stream, so stream 9 is stopped once before stream 10
        // starts.
        EXPECT_EQ(1, host.stops);
        EXPECT_EQ("127.0.0.3", host.starts[1].trackerHost);
        // Without a port in the tracker parameter the start gets 21212. The time shift of the
        // first request must not carry over to this one either.
        EXPECT_EQ(21212, host.starts[1].trackerPort);
        EXPECT_FALSE(host.starts[1].timeShift);
    });
}

TEST_F(ControlApiTest, PlayOfTheRunningStreamLeavesItAndItsReadersAlone) {
    startLive();
    RawClient reader(port, "/");
    // The reader is in mid-stream when the repeated play arrives, so a restart or a rewind would
    // show up in its bytes.
    addChunks(6500, 6510);
    ASSERT_TRUE(reader.readBody(376 + 10 * kTestChunk));
    EXPECT_EQ(kEmpty200, fetch(port, "/ctrl/play?streamid=7"));
    onLoop([&] {
        EXPECT_EQ(1u, host.starts.size());
        EXPECT_EQ(0, host.stops);
    });
    addChunks(6510, 6520);
    ASSERT_TRUE(reader.readBody(376 + 20 * kTestChunk));
    // Comparing the whole body shows more than the length does: a second PAT and PMT or a repeated
    // chunk between 6510 and 6520 would fail here.
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6500, 6520), reader.body());

    // With a time shift the same stream starts again.
    EXPECT_EQ(kEmpty200, fetch(port, "/ctrl/play?streamid=7&shiftpts=1"));
    onLoop([&] {
        ASSERT_EQ(2u, host.starts.size());
        EXPECT_TRUE(host.starts[1].timeShift);
    });
}

// Stream id 0 is the engine's id after a stop and 65535 the one before the
// first stream: neither names a stream, in either state, and a real id
// plays after them.
TEST_F(ControlApiTest, PlayOfIdZeroOrFfffIsRefusedBeforeTheFirstStreamAndAfterAStop) {
    // The stop at the end of the first pass sets up the second. The number of starts seen before
    // the real play is thus equal to the pass number: 0, then 1.
    for (int stopped = 0; stopped < 2; ++stopped) {
        SCOPED_TRACE(stopped ? "after a stop" : "before the first stream");
        onLoop([&] { EXPECT_EQ(stopped ? 0 : 0xFFFF, host.currentStreamId()); });
        for (const char* id : {"65535", "0"})
            EXPECT_EQ(kEmpty400, fetch(port, std::string("/ctrl/play?streamid=") + id)) << id;
        onLoop([&] { EXPECT_EQ((size_t)stopped, host.starts.size()) << "a refused id started play"; });
        EXPECT_EQ(kEmpty200, fetch(port, "/ctrl/play?streamid=7"));
        onLoop([&] {
            ASSERT_EQ((size_t)stopped + 1, host.starts.size());
            EXPECT_EQ(7, host.starts.back().streamId);
            EXPECT_TRUE(host.streaming);
            host.stopStream();
        });
    }
}

// ------------------------------------------------------------ TS output

TEST_F(ControlApiTest, ReaderGetsPatPmtThenDecryptedChunksAsTheyArrive) {
    startLive();
    RawClient reader(port, "/");
    // PAT and PMT at once; nothing is held yet past the play start.
    ASSERT_TRUE(reader.readBody(376));
    EXPECT_EQ(kVideoHead, reader.header());
    EXPECT_TRUE(reader.quietFor(200));
    addChunks(6500, 6520);
    ASSERT_TRUE(reader.readBody(376 + 20 * kTestChunk));
    EXPECT_TRUE(reader.quietFor(200));
    // Chunks 6520 to 6599 use key id 1 and those from 6600 on use id 2, so the reader has to
    // change keys inside a single push.
    addChunks(6520, 6700);  // crosses into the next key
    ASSERT_TRUE(reader.readBody(376 + 200 * kTestChunk));
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6500, 6700), reader.body());
    int64_t max = 0;
    onLoop([&] { max = action->getMaxChunk(); });
    // The position is that of the next chunk to write: after the last one, 6699, it is 6700.
    EXPECT_EQ(6700, max);
}

TEST_F(ControlApiTest, ReaderStartsAtTheLatestOfPlayStartWindowStartAndKeyChunk) {
    // The window still begins at 6400, so a reader that took the window's start would wait for
    // chunks that are never added. Play has to begin at 6600.
    startLive(6600);
    addChunks(6600, 6610);
    // With getdata=1 a play request for the running stream becomes a reader itself, where the same
    // request without it gets an empty 200.
    RawClient reader(port, "/ctrl/play?streamid=7&getdata=1");
    ASSERT_TRUE(reader.readBody(376 + 10 * kTestChunk));
    EXPECT_EQ(kVideoHead, reader.header());
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6600, 6610), reader.body());
}

TEST_F(ControlApiTest, SlowReaderGetsEveryByteThroughWriteEvents) {
    startLive();
    RawClient reader(port, "/", 4096);
    // Asks for no body bytes; the point is that the answer has begun, and so the reader is
    // attached, before the chunks arrive.
    ASSERT_TRUE(reader.readBody(0));
    addChunks(6500, 7200);  // about 900 kB, far more than the socket holds
    // 700 chunks of 1316 bytes make 921200 bytes. One push cannot place them all, and no other
    // push follows, so the rest has to go out as the socket drains; hence the longer time limit
    // too.
    ASSERT_TRUE(reader.readBody(376 + 700 * kTestChunk, 60000));
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6500, 7200), reader.body());
}

TEST_F(ControlApiTest, ReaderWithoutKeyWaitsInsteadOfWritingGarbage) {
    ASSERT_EQ(kEmpty200, fetch(port, "/ctrl/play?streamid=7"));
    onLoop([&] {
        host.patPmt = testPatPmt(0);
        ASSERT_TRUE(host.setKeys({{6500, 100, 2}}));
        // The chunks from 6600 on are encrypted with key id 3, while the reader's table ends at
        // 6600. This is the state in which chunks arrive ahead of their key.
        host.keyIds[6600] = {6600, 100, 3};  // the sources use it; the table lacks it
        host.record(0, 32000, 6400, 6500, 1000, -1);
    });
    RawClient reader(port, "/");
    addChunks(6500, 6700);
    ASSERT_TRUE(reader.readBody(376 + 100 * kTestChunk));
    // Silence is the only sign of waiting: the reader must stop exactly after chunk 6599 and keep
    // its connection and its place.
    EXPECT_TRUE(reader.quietFor(300)) << "chunks without a key were written";
    onLoop([&] {
        ASSERT_TRUE(host.setKeys({{6500, 100, 2}, {6600, 100, 3}}));
        // The key on its own brings no new chunk, so the push is made by hand; the reader then
        // goes on from 6600 without losing any.
        action->sendDataAll();
    });
    ASSERT_TRUE(reader.readBody(376 + 200 * kTestChunk));
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6500, 6700), reader.body());
}

// A reader that jumps (here: to the newest chunk after a pause) lands in
// another key's range without passing its end exactly.
TEST_F(ControlApiTest, ReaderThatJumpsLooksUpTheKeyOfItsNewPosition) {
    startLive();
    RawClient reader(port, "/");
    addChunks(6500, 6510);
    ASSERT_TRUE(reader.readBody(376 + 10 * kTestChunk));
    onLoop([&] {
        host.paused = true;
        // Adds to the host directly, because the fixture's helper would also push to the readers.
        ASSERT_TRUE(host.addChunks(6510, 6650));  // the worker pushes nothing while paused
        action->sendDataAll();                    // no clip: the reader moves to 6650 and waits
        host.paused = false;
        action->sendDataAll();
    });
    EXPECT_TRUE(reader.quietFor(200));
    addChunks(6650, 6660);
    // Ten chunks from before the jump and ten from after it. The 140 between 6510 and 6650 are
    // skipped for good, and the jump goes from key id 1 into the range of id 2, so a key kept from
    // before would give wrong bytes.
    ASSERT_TRUE(reader.readBody(376 + 20 * kTestChunk));
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6500, 6510) + clearChunks(6650, 6660), reader.body());
}

TEST_F(ControlApiTest, PausedReaderGetsTheWholeClipEachReplayThenTheNewestChunks) {
    startLive();
    RawClient reader(port, "/");
    addChunks(6500, 6510);
    ASSERT_TRUE(reader.readBody(376 + 10 * kTestChunk));
    std::string clip;
    onLoop([&] {
        host.clip = testPatPmt(5);
        // 3 * 188 + 50 = 614 bytes are held, of which 564 make whole packets. Writing the other 50
        // would leave the client out of step with the packet boundaries of whatever follows.
        host.clip.resize(3 * kTestPacket + 50, 0x47);  // a torn last packet is never written
        clip = bytesOf(host.clip).substr(0, 3 * kTestPacket);
        host.paused = true;
        action->sendDataAll();
    });
    size_t base = 376 + 10 * kTestChunk;
    ASSERT_TRUE(reader.readBody(base + clip.size()));
    // One push plays the clip once; it must not repeat until the replay tick rewinds it.
    EXPECT_TRUE(reader.quietFor(200));
    // The replay tick: the clip again.
    onLoop([&] {
        // These twenty chunks come in during the pause and must not appear in the body: on resume
        // the reader continues from the newest position, 6530.
        ASSERT_TRUE(host.addChunks(6510, 6530));
        action->resetAuthFrame((int)clip.size());
        action->sendDataAll();
    });
    ASSERT_TRUE(reader.readBody(base + 2 * clip.size()));
    // Resume: the clip goes, the reader goes on from the newest chunk.
    onLoop([&] {
        host.paused = false;
        // The pause flag and the clip are both cleared before the push, so the reader finds the
        // live state complete and takes its new position before chunk 6530 arrives.
        host.clip.clear();
        action->sendDataAll();
    });
    addChunks(6530, 6540);
    ASSERT_TRUE(reader.readBody(base + 2 * clip.size() + 10 * kTestChunk));
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6500, 6510) + clip + clip + clearChunks(6530, 6540),
              reader.body());
}

TEST_F(ControlApiTest, PausedReaderWithoutClipWaitsAndResumes) {
    startLive();
    RawClient reader(port, "/");
    addChunks(6500, 6505);
    ASSERT_TRUE(reader.readBody(376 + 5 * kTestChunk));
    onLoop([&] {
        // The reader has already caught up at 6505, which is also the newest position. Moving to
        // the newest chunk therefore skips nothing, and the body below has no gap.
        host.paused = true;
        action->sendDataAll();
    });
    EXPECT_TRUE(reader.quietFor(200));
    onLoop([&] {
        host.paused = false;
        action->sendDataAll();
    });
    addChunks(6505, 6510);
    ASSERT_TRUE(reader.readBody(376 + 10 * kTestChunk));
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6500, 6510), reader.body());
}

// The worker's window reset cuts a blocked reader inside a chunk: the cut
// packet is completed with zeros first, then PAT and PMT, then the new
// window, so every TS packet stays whole.
TEST_F(ControlApiTest, WindowResetCompletesTheCutPacketBeforePatPmt) {
    startLive();
    RawClient reader(port, "/", 4096);
    ASSERT_TRUE(reader.readBody(0));
    addChunks(6500, 9500);  // about 4 MB: more than the sockets hold
    // The whole change is one loop task, so no write event can run halfway through it and mix the
    // old window with the new keys or chunks.
    onLoop([&] {
        // Far from done: the reader is blocked somewhere inside the stream.
        EXPECT_LT(action->getMaxChunk(), 9500);
        // The worker's order is kept: the window is reset, the writers are told, then keys and
        // chunks of the new window come in, and the push is last, when all of it is in place.
        ASSERT_EQ(ChunkWindow::RECORD_RESET, host.record(12800, 40000, 12800, 12800, 30000, -1));
        action->resetWriters();
        ASSERT_TRUE(host.setKeys({{12800, 300, 8}}));
        ASSERT_TRUE(host.addChunks(12800, 12810));
        action->sendDataAll();
    });
    std::string tail = bytesOf(testPatPmt(0)) + clearChunks(12800, 12810);
    // Reads until the stream falls silent for half a second. The length cannot be known ahead, as
    // it depends on how much the sockets had taken when the reset came.
    while (!reader.quietFor(500) && !reader.closed()) {
    }
    int cut = checkCutThenTail(reader.body(), bytesOf(testPatPmt(0)), clearChunks(6500, 9500), tail);
    // The offset differs from run to run, so it is recorded in the test report and not checked.
    RecordProperty("cut_offset_in_packet", cut);
}

TEST_F(ControlApiTest, StreamSwitchCompletesTheCutPacketThenPlaysTheNewStream) {
    startLive();
    RawClient reader(port, "/", 4096);
    ASSERT_TRUE(reader.readBody(0));
    addChunks(6500, 9500);
    // The play request comes from another client, yet it changes what the open reader gets: its
    // connection stays and carries stream 8 after the cut. No resetWriters call is needed here, as
    // the switch goes through the action itself.
    ASSERT_EQ(kEmpty200, fetch(port, "/ctrl/play?streamid=8"));
    onLoop([&] {
        ASSERT_EQ(2u, host.starts.size());
        host.patPmt = testPatPmt(1);
        ASSERT_TRUE(host.setKeys({{64000, 500, 9}}));
        ASSERT_EQ(ChunkWindow::RECORD_PLACED, host.record(0, 89984, 64000, 64000, 40000, -1));
        ASSERT_TRUE(host.addChunks(64000, 64010));
        action->sendDataAll();
    });
    while (!reader.quietFor(500) && !reader.closed()) {
    }
    // The tail begins with the new stream's own PAT and PMT, so a reader that repeated the old
    // pair would fail.
    int cut = checkCutThenTail(reader.body(), bytesOf(testPatPmt(0)), clearChunks(6500, 9500),
                               bytesOf(testPatPmt(1)) + clearChunks(64000, 64010));
    RecordProperty("cut_offset_in_packet", cut);
}

TEST_F(ControlApiTest, StopClosesReadersOnAPacketBoundary) {
    startLive();
    RawClient caughtUp(port, "/");
    RawClient blocked(port, "/", 4096);
    ASSERT_TRUE(caughtUp.readBody(0));
    ASSERT_TRUE(blocked.readBody(0));
    addChunks(6500, 9500);
    // This reader must have everything before the stop is sent; otherwise it would be cut as well
    // and could not show that a reader that has caught up loses nothing and gets no padding.
    ASSERT_TRUE(caughtUp.readBody(376 + 3000 * kTestChunk, 60000));
    ASSERT_EQ(kEmpty200, fetch(port, "/ctrl/stop"));
    ASSERT_TRUE(caughtUp.readToClose());
    // The blocked reader still has to drain what its socket already held, and only then sees the
    // close.
    ASSERT_TRUE(blocked.readToClose(60000));
    std::string expected = bytesOf(testPatPmt(0)) + clearChunks(6500, 9500);
    EXPECT_EQ(expected, caughtUp.body());
    const std::string& b = blocked.body();
    EXPECT_EQ(0u, b.size() % kTestPacket);
    EXPECT_LT(b.size(), expected.size()) << "the blocked reader was not blocked";
    size_t match = 0;
    while (match < b.size() && match < expected.size() && b[match] == expected[match]) match++;
    for (size_t i = match; i < b.size(); ++i) ASSERT_EQ(0, b[i]) << "byte " << i;
    onLoop([&] { EXPECT_EQ(1, host.stops); });
    EXPECT_TRUE(requestsBecome(0));
    EXPECT_EQ(kEmpty400, fetch(port, "/"));
}

TEST_F(ControlApiTest, KillClosesTheReaders) {
    startLive();
    RawClient reader(port, "/");
    addChunks(6500, 6510);
    ASSERT_TRUE(reader.readBody(376 + 10 * kTestChunk));
    onLoop([&] {
        host.stopStream();  // the tracker's KILL stops the stream...
        // Unlike the stop command, the host is already stopped when the action hears of it, so the
        // action only has its readers left to close.
        action->streamKilled();
    });
    EXPECT_TRUE(reader.readToClose());
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6500, 6510), reader.body());
    EXPECT_TRUE(requestsBecome(0));
    EXPECT_EQ(kEmpty400, fetch(port, "/"));
}

TEST_F(ControlApiTest, ClientCloseFreesItsRequest) {
    startLive();
    {
        // The inner block ends the client's life, which closes its socket while the server still
        // holds the request.
        RawClient reader(port, "/");
        ASSERT_TRUE(reader.readBody(0));
        EXPECT_EQ(1, requests());
    }
    EXPECT_TRUE(requestsBecome(0));
    addChunks(6500, 6510);  // nothing left to write to
}

TEST_F(ControlApiTest, MinAndMaxChunkFollowTheReaders) {
    startLive();
    onLoop([&] {
        // Without readers the two answers differ on purpose: the lowest position is -1 and the
        // highest is 0.
        EXPECT_EQ(-1, action->getMinChunk());
        EXPECT_EQ(0, action->getMaxChunk());
    });
    RawClient a(port, "/");
    ASSERT_TRUE(a.readBody(0));
    addChunks(6500, 6520);
    ASSERT_TRUE(a.readBody(376 + 20 * kTestChunk));
    // A segment reader counts as well as a live one. It starts at 6505, gets the 15 chunks up to
    // 6520 and stays open because its end is 6600, so both readers stand at 6520.
    RawClient b(port, "/ctrl/m3u8ts?streamid=7&startchunk=6505&endchunk=6600");
    ASSERT_TRUE(b.readBody(376 + 15 * kTestChunk));
    onLoop([&] {
        EXPECT_EQ(6520, action->getMinChunk());
        EXPECT_EQ(6520, action->getMaxChunk());
    });
}

// ------------------------------------------------------------ segments

TEST_F(ControlApiTest, SegmentReaderEndsAtItsEndChunk) {
    startLive();
    addChunks(6500, 6520);
    // The end chunk is not included: 6505 to 6512 gives seven chunks, 6505 to 6511, and then the
    // close.
    RawClient seg(port, "/ctrl/m3u8ts?streamid=7&startchunk=6505&endchunk=6512");
    ASSERT_TRUE(seg.readToClose());
    EXPECT_EQ(kVideoHead, seg.header());
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6505, 6512), seg.body());
}

TEST_F(ControlApiTest, SegmentWaitsForChunksUpToItsEnd) {
    startLive();
    RawClient seg(port, "/m3u8ts?streamid=7&startchunk=6500&endchunk=6510");
    ASSERT_TRUE(seg.readBody(0));
    addChunks(6500, 6505);
    ASSERT_TRUE(seg.readBody(376 + 5 * kTestChunk));
    EXPECT_FALSE(seg.closed());
    // The push goes ten chunks past the segment's end, so the reader must stop by its own limit,
    // not because the data ran out.
    addChunks(6505, 6520);
    ASSERT_TRUE(seg.readToClose());
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6500, 6510), seg.body());
}

TEST_F(ControlApiTest, SegmentWithoutRangeOrOutsideTheWindowIsRefused) {
    startLive();
    // An empty or backward range is a bad request, 400, whatever the window holds; a proper range
    // that cannot be served gets 404.
    EXPECT_EQ(kEmpty400, fetch(port, "/ctrl/m3u8ts?streamid=7&startchunk=6510&endchunk=6510"));
    EXPECT_EQ(kEmpty400, fetch(port, "/ctrl/m3u8ts?streamid=7&startchunk=6600&endchunk=6510"));
    EXPECT_EQ(kEmpty404, fetch(port, "/ctrl/m3u8ts?streamid=7&startchunk=100&endchunk=200"));
    // This range lies inside the window but ends at 6500, exactly where play starts, and it is
    // refused.
    EXPECT_EQ(kEmpty404, fetch(port, "/ctrl/m3u8ts?streamid=7&startchunk=6400&endchunk=6500"));
    // Starts at or past the window's end (26880), up to near 2^63, paused
    // (where a reader skips to the newest chunks) or not.
    for (bool paused : {false, true}) {
        onLoop([&] { host.paused = paused; });
        EXPECT_EQ(kEmpty404, fetch(port, "/ctrl/m3u8ts?streamid=7&startchunk=26880&endchunk=28380"));
        // 4611686018427387904 is 2^62, and the next start is 2^63 - 2. A start multiplied by the
        // chunk size without a check would overflow 64 bits for both.
        EXPECT_EQ(kEmpty404, fetch(port, "/ctrl/m3u8ts?streamid=7&startchunk=4611686018427387904&endchunk="
                                         "4611686018427389404"));
        EXPECT_EQ(kEmpty404, fetch(port, "/ctrl/m3u8ts?streamid=7&startchunk=9223372036854775806&endchunk="
                                         "9223372036854775807"));
    }
    onLoop([&] { host.paused = false; });
    EXPECT_EQ(0, requests());
    // An end near 2^63 is bounded: the reader's state stays in the window.
    RawClient seg(port, "/ctrl/m3u8ts?streamid=7&startchunk=6500&endchunk=9223372036854775807");
    addChunks(6500, 6510);
    ASSERT_TRUE(seg.readBody(376 + 10 * kTestChunk));
    // The request is still held, since its end has not been reached: it waits for more chunks like
    // a live reader.
    EXPECT_EQ(1, requests());
}

// The key chunk moved past the whole segment: it answers with no data
// rather than streaming for ever.
TEST_F(ControlApiTest, SegmentOverTakenByTheKeyChunkEndsEmpty) {
    startLive();
    addChunks(6500, 7100);
    // The window still starts at 6400 and holds the asked chunks, but the key chunk is now 7000,
    // beyond the segment's end at 6600.
    onLoop([&] { ASSERT_EQ(ChunkWindow::RECORD_MOVED, host.record(6336, 32000, 6400, 7000, 20000, -1)); });
    RawClient seg(port, "/ctrl/m3u8ts?streamid=7&startchunk=6500&endchunk=6600");
    ASSERT_TRUE(seg.readToClose());
    EXPECT_EQ(kVideoHead, seg.header());
    // Not even PAT and PMT are sent. The range was valid for the window, so the client gets a
    // normal video header and an immediate end, not a 404.
    EXPECT_EQ("", seg.body());
    EXPECT_TRUE(requestsBecome(0));
}

// ------------------------------------------------------------ playlists

std::string playlist(uint32_t seq, const std::vector<int64_t>& starts) {
    // Segments are 1500 chunks long and listed as 5 seconds each. Their addresses are relative, so
    // a client resolves them to /ctrl/m3u8ts or /m3u8ts, depending on where it fetched the list.
    std::string s = "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(seq) + "\n";
    for (int64_t st : starts)
        s += "#EXTINF:5,\nm3u8ts?streamid=7&startchunk=" + std::to_string(st) + "&endchunk=" +
             std::to_string(st + 1500) + "\n";
    return s;
}

std::string playlistAnswer(const std::string& body) {
    return kHead + "Content-Type: application/vnd.apple.mpegurl\r\nConnection: close\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST_F(ControlApiTest, PlaylistWaitsForTheWindowThenListsSegmentsOnTheGrid) {
    ASSERT_EQ(kEmpty200, fetch(port, "/ctrl/play?streamid=7"));
    RawClient waiting(port, "/ctrl/m3u8");
    // With no window there is nothing to list, so the request is kept unanswered instead of being
    // refused.
    EXPECT_TRUE(waiting.quietFor(300));
    EXPECT_TRUE(requestsBecome(1));
    onLoop([&] {
        ASSERT_TRUE(host.setKeys({{6400, 3000, 1}}));
        host.record(0, 32000, 6400, 6400, 1000, -1);
        ASSERT_TRUE(host.addChunks(6400, 9000));
        action->sendM3U8All();
    });
    ASSERT_TRUE(waiting.readToClose());
    // The grid starts at the window's start, 6400, in steps of 1500. Chunks reach 9000, yet the
    // segment at 9400 is listed too; a segment request may wait for its data.
    EXPECT_EQ(playlistAnswer(playlist(1, {6400, 7900, 9400})), waiting.raw());

    // The window moved to 7040: the list starts at the next grid point.
    onLoop([&] { ASSERT_EQ(ChunkWindow::RECORD_MOVED, host.record(6336, 32000, 7040, 7040, 20000, -1)); });
    // 7040 lies inside the first segment, so that one is dropped whole. The next keeps the number
    // 2 it had before, which lets a player match the two lists.
    EXPECT_EQ(playlistAnswer(playlist(2, {7900, 9400})), fetch(port, "/m3u8"));

    // A reset starts a new grid; the numbers keep rising.
    onLoop([&] {
        ASSERT_EQ(ChunkWindow::RECORD_RESET, host.record(50048, 80000, 50048, 50048, 40000, -1));
        action->resetWriters();
    });
    // Number 3 was given to the segment at 9400, so the first one of the new grid is 4. Starting
    // at 1 again would make new segments look like ones already played.
    EXPECT_EQ(playlistAnswer(playlist(4, {50048})), fetch(port, "/ctrl/m3u8"));
}

// ------------------------------------------------------------ queries

TEST_F(ControlApiTest, StatusQueriesAnswerTheirBodies) {
    startLive();
    addChunks(6500, 6520);
    onLoop([&] {
        host.pts[0] = 100;
        host.pts[1] = 200;
        // Above the largest signed 32-bit number, 2147483647, so a timestamp printed as signed
        // would come out negative.
        host.pts[2] = 4000000000u;
        host.speedIn = 1000;
        host.speedOut = 2000;
        // The address is stored in network byte order and printed as dotted decimal. The transfer
        // counts are in chunks and printed in bytes: 3 * 1316 = 3948 in, and 5 * 1316 = 6580 out
        // for the second peer.
        ControlPeerInfo a = {htonl(0x7f000002), 21000, 0, 3, 0, 10, 20};
        ControlPeerInfo b = {htonl(0x7f000003), 22000, 13, 0, 5, 30, 40};
        host.peers = {a, b};
    });
    std::string pts = "{'startpts': 100, 'currentpts': 200, 'endpts': 4000000000}";
    EXPECT_EQ(kHead + "Content-Type: text/html\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(pts.size()) + "\r\n\r\n" + pts,
              fetch(port, "/ctrl/pts"));
    // With no reader attached, the count runs from the window's start: 6520 - 6400 = 120 chunks of
    // 1316 bytes, 157920.
    std::string stat = "{\"speedin\" : 1000, \"speedout\" : 2000, \"cachebyte\" : 157920}";
    EXPECT_EQ(kHead + "Content-Type: text/json\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(stat.size()) + "\r\n\r\n" + stat,
              fetch(port, "/ctrl/stat"));
    std::string peers =
        "{'speedin':1000,'speedout':2000,'peers':["
        "{'ip':'127.0.0.2', 'port':21000, 'peertype':0,'datain':'3948','dataout':'0','upspeed':10, 'downspeed':20},"
        "{'ip':'127.0.0.3', 'port':22000, 'peertype':13,'datain':'0','dataout':'6580','upspeed':30, "
        "'downspeed':40}]}";
    // This answer has no Content-Type and no Connection line, unlike the two before it; the
    // comparison pins that difference.
    EXPECT_EQ(kHead + "Content-Length: " + std::to_string(peers.size()) + "\r\n\r\n" + peers,
              fetch(port, "/ctrl/peer"));

    // A reader that has caught up leaves nothing buffered ahead of it.
    RawClient seg(port, "/ctrl/m3u8ts?streamid=7&startchunk=6510&endchunk=6600");
    ASSERT_TRUE(seg.readBody(376 + 10 * kTestChunk));
    std::string stat2 = "{\"speedin\" : 1000, \"speedout\" : 2000, \"cachebyte\" : 0}";
    EXPECT_EQ(kHead + "Content-Type: text/json\r\nConnection: close\r\nContent-Length: " +
                  std::to_string(stat2.size()) + "\r\n\r\n" + stat2,
              fetch(port, "/ctrl/stat"));
}

TEST_F(ControlApiTest, KeyCommandSetsTheKey) {
    // The key arrives percent-decoded: %65 is the letter e. The answer gives no Content-Length, so
    // its body ends with the connection.
    EXPECT_EQ(kHead + "Content-Type: text/html\r\nConnection: close\r\n\r\n{'status': 200}",
              fetch(port, "/ctrl/key?key=n%65w-key"));
    onLoop([&] {
        ASSERT_EQ(1u, host.keysSet.size());
        EXPECT_EQ("new-key", host.keysSet[0]);
    });
}

TEST_F(ControlApiTest, PullerLeavesTheConnectionOpenUnanswered) {
    RawClient c(port, "/ctrl/puller");
    EXPECT_TRUE(c.quietFor(300));
    EXPECT_EQ("", c.raw());
    int before = -1;
    onLoop([&] { before = server->connectionCount(); });
    // The open connection is what distinguishes a puller from a request that was dropped; no byte
    // is ever sent to tell the client so.
    EXPECT_EQ(1, before);
    c.closeNow();
    EXPECT_TRUE(eventually([&] {
        int n = -1;
        looper.run([&] { n = server->connectionCount(); });
        return n == 0;
    }));
}

// Clients that sent a whole request and never read fill the loop's socket
// table: a control request (the player's channel change) still gets its
// answer, in place of a puller or of the oldest reader beyond the limit.
TEST_F(ControlApiTest, FullSocketTableStillAnswersControlRequests) {
    startLive();
    struct Case {
        const char* what;
        std::string target;  // what the crowd asked for
    } cases[] = {
        {"readers", "/ctrl/play?getdata=1"},
        {"segment readers", "/ctrl/m3u8ts?streamid=7&startchunk=6500&endchunk=8000"},
        {"pullers", "/ctrl/puller"},
    };
    for (const Case& c : cases) {
        int room = 0;
        // The room left is measured, not assumed, because the loop already has sockets of its own
        // registered. It is taken anew for each crowd.
        onLoop([&] { room = EventLooper::kMaxSockets - looper.registeredCount(); });
        std::vector<std::unique_ptr<RawClient>> crowd;
        for (int i = 0; i < room; ++i) crowd.emplace_back(new RawClient(port, c.target, 4096));
        ASSERT_TRUE(eventually([&] {
            int kept = 0;
            // Readers count as requests and pullers are counted apart, so the sum fits all three
            // kinds of crowd.
            onLoop([&] { kept = action->requestCount() + action->pullerCount(); });
            return kept == room;
        })) << c.what;
        onLoop([&] { room = EventLooper::kMaxSockets - looper.registeredCount(); });
        // The table has to be exactly full here; one free slot would let the next request in
        // without anything being given up.
        ASSERT_EQ(room, 0) << c.what;

        EXPECT_EQ(kEmpty200, fetch(port, "/ctrl/play?streamid=7")) << c.what;
        std::string stat = fetch(port, "/ctrl/stat");
        EXPECT_EQ(stat.compare(0, kHead.size(), kHead), 0) << c.what << ": " << stat;
        // The oldest of the crowd made the room, which the second request
        // found free again; the others are still served.
        EXPECT_TRUE(crowd[0]->readToClose(5000)) << c.what;
        EXPECT_FALSE(crowd[1]->readToClose(200)) << c.what;
        EXPECT_FALSE(crowd.back()->readToClose(200)) << c.what;
        crowd.clear();
        // The next crowd's room is computed from the registered sockets, so the old ones must be
        // gone first.
        ASSERT_TRUE(eventually([&] {
            int kept = -1;
            onLoop([&] { kept = action->requestCount() + action->pullerCount(); });
            return kept == 0;
        })) << c.what;
    }
}

// Readers up to the limit are kept even when room is needed; a puller is
// given up first, then the oldest reader beyond the limit.
TEST_F(ControlApiTest, RoomIsMadeFromPullersThenReadersBeyondTheLimit) {
    startLive();
    // The limit comes from the settings in force, so the test follows a changed value.
    const int limit = engineSettings().httpReadersPerStream;
    ASSERT_GT(limit, 0);
    std::vector<std::unique_ptr<RawClient>> readers;
    for (int i = 0; i < limit; ++i) readers.emplace_back(new RawClient(port, "/"));
    ASSERT_TRUE(requestsBecome(limit));
    RawClient puller(port, "/ctrl/puller");
    ASSERT_TRUE(eventually([&] {
        int n = 0;
        onLoop([&] { n = action->pullerCount(); });
        return n == 1;
    }));
    bool gave[3] = {};
    // The call is made directly, without filling the table. Its result says whether a connection
    // was given up, which the three calls check in turn: a puller, nothing, and a reader.
    onLoop([&] { gave[0] = action->onSocketsFull(); });
    EXPECT_TRUE(gave[0]);
    EXPECT_TRUE(puller.readToClose(5000));
    onLoop([&] { gave[1] = action->onSocketsFull(); });
    // Exactly the allowed number of readers remains and the puller is gone, so there is nothing to
    // give and the caller is told so.
    EXPECT_FALSE(gave[1]);
    EXPECT_EQ(requests(), limit);

    // One reader over the limit makes the oldest one available, not the newcomer: readers[0] is
    // closed and readers[1] stays.
    readers.emplace_back(new RawClient(port, "/"));
    ASSERT_TRUE(requestsBecome(limit + 1));
    onLoop([&] { gave[2] = action->onSocketsFull(); });
    EXPECT_TRUE(gave[2]);
    EXPECT_TRUE(readers[0]->readToClose(5000));
    EXPECT_FALSE(readers[1]->readToClose(100));
    EXPECT_EQ(requests(), limit);
}

TEST_F(ControlApiTest, FileRequestWithoutVodWorkerLeavesLivePlayAlone) {
    startLive();
    RawClient reader(port, "/");
    ASSERT_TRUE(reader.readBody(0));
    RawClient file(port, "/ctrl/file?fileid=0123456789abcdef0123456789abcdef");
    // The refusal must come before any change of mode. If the action left live mode first, the
    // reader opened above would be cut for a request that could not be served.
    ASSERT_TRUE(file.readToClose());
    EXPECT_EQ(kBare400, file.raw());
    addChunks(6500, 6505);
    ASSERT_TRUE(reader.readBody(376 + 5 * kTestChunk));
    onLoop([&] {
        EXPECT_EQ(0, host.stops);
        EXPECT_EQ(ControlHttpAction::MODE_LIVE, action->mode());
    });
}

// ------------------------------------------------------------ real client

TEST_F(ControlApiTest, CurlReadsASegmentByteForByte) {
    startLive();
    addChunks(6500, 6600);
    // mkdtemp writes the final name over the X characters, so this has to be a writable array, not
    // a pointer to a literal.
    char dir[] = "/tmp/controlapiXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    std::string out = std::string(dir) + "/seg.ts";
    // Runs through the shell and needs curl on the path. The address is in single quotes because a
    // bare & would end the command and put it in the background.
    std::string cmd = "curl --http1.0 -sS --max-time 60 -o " + out + " 'http://127.0.0.1:" + std::to_string(port) +
                      "/ctrl/m3u8ts?streamid=7&startchunk=6500&endchunk=6600'";
    ASSERT_EQ(0, system(cmd.c_str()));
    FILE* f = fopen(out.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::string got;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) got.append(buf, n);
    fclose(f);
    EXPECT_EQ(bytesOf(testPatPmt(0)) + clearChunks(6500, 6600), got);
    // The file goes before the directory, since rmdir removes only an empty one.
    unlink(out.c_str());
    rmdir(dir);
}

// ------------------------------------------------------------ ranges

struct RangeCase {
    const char* text;
    bool ok;
    // Negative for a suffix range: -500 stands for the last 500 bytes, whose real start depends on
    // the file's size.
    int64_t start;
    // The number of bytes, end - start + 1, so 100-199 gives 100. Zero means up to the end of the
    // file, which is why 0-0 must give 1.
    int64_t length;
};

TEST(ControlRangeTest, ParsesByteRanges) {
    const RangeCase cases[] = {
        {"bytes=100-199", true, 100, 100},
        {"bytes=100-", true, 100, 0},
        {"bytes=0-0", true, 0, 1},  // the first byte, not an open range
        {"bytes=200-100", false, 0, 0},
        {"bytes=100", false, 0, 0},
        {"items=1-2", false, 0, 0},
        {"bytes=1a-2", false, 0, 0},
        {"bytes=1-2x", false, 0, 0},
        {"bytes= 1-2", false, 0, 0},
        {"bytes=-500", true, -500, 0},  // the last 500 bytes
        {"bytes=-", false, 0, 0},
        {"bytes=-5x", false, 0, 0},
        {"bytes=7-0", false, 0, 0},
        {"bytes=99999999999999999999-", false, 0, 0},
        {"bytes=00000000000000000000000000000001-2", false, 0, 0},  // 32 digits
        {"bytes=0-9223372036854775806", true, 0, 9223372036854775807LL},
        {"bytes=0-9223372036854775807", false, 0, 0},
    };
    for (const RangeCase& c : cases) {
        // The results are compared only when parsing succeeds. The largest end accepted from 0 is
        // 9223372036854775806, whose length is exactly the 64-bit maximum; one more would overflow
        // the length and is refused.
        int64_t start = -1, length = -1;
        EXPECT_EQ(c.ok, ControlHttpAction::getRange(c.text, &start, &length)) << c.text;
        if (c.ok) {
            EXPECT_EQ(c.start, start) << c.text;
            EXPECT_EQ(c.length, length) << c.text;
        }
    }
}

}  // namespace
