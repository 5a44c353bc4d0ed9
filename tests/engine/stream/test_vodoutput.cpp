// Video-on-demand output through "/ctrl/file": byte-exact downloads from
// the simulator's VOD peers, ranged answers compared with nginx serving
// the same file, and readers that share, switch and lag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "childprocess.h"
#include "closedport.h"
#include "needs.h"
#include "vodtestutil.h"

namespace {

const size_t kFileSize = 5000000;  // 4.8 segments of 1 MiB, chunks of 1024
const int kSegment = 1048576;

// The bytes a range names: start and end included.
std::string slice(const std::string& all, size_t start, size_t end) { return all.substr(start, end - start + 1); }

// ---- byte-exact downloads ----

struct DownloadCase {
    const char* name;
    int peers;
    const char* loss;
    const char* oversize;
    const char* range;  // curl --range value; empty: none
    int status;
    size_t first, last;  // bytes expected
};

// Test names show the case's name, not its bytes.
void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class VodDownloadTest : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(VodDownloadTest, ByteExact) {
    const DownloadCase& c = GetParam();
    VodFixture f;
    f.set("vod-peers", std::to_string(c.peers));
    f.set("vod-loss", c.loss);
    f.set("vod-oversize", c.oversize);
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    std::string extra = c.range[0] != '\0' ? std::string("--range ") + c.range : "";
    HttpAnswer a = curlGet(f.url(), extra, 60);
    EXPECT_EQ(0, a.curlExit);
    EXPECT_EQ(c.status, a.status);
    EXPECT_EQ(std::to_string(c.last - c.first + 1), a.header("content-length"));
    std::string want = slice(f.fileBytes(), c.first, c.last);
    EXPECT_EQ(want.size(), a.body.size());
    EXPECT_TRUE(a.body == want) << "bytes differ";
    std::string range =
        "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/" + std::to_string(kFileSize);
    EXPECT_EQ(c.status == 206 ? range : "", a.header("content-range"));
}

const size_t kLast = kFileSize - 1;
const DownloadCase kDownloads[] = {
    {"OnePeer", 1, "0", "0", "", 200, 0, kLast},
    {"FourPeers", 4, "0", "0", "", 200, 0, kLast},
    {"SixteenPeers", 16, "0", "0", "", 200, 0, kLast},
    {"OnePeerFromOneMillion", 1, "0", "0", "1000000-", 206, 1000000, kLast},
    {"FourPeersMidChunkToMidSegment", 4, "0", "0", "1500-3000000", 206, 1500, 3000000},
    {"SixteenPeersSuffix", 16, "0", "0", "-700000", 206, kFileSize - 700000, kLast},
    {"FourPeersFivePercentLoss", 4, "0.05", "0", "", 200, 0, kLast},
    {"FourPeersLossFromSegmentEnd", 4, "0.05", "0", "2097151-", 206, 2097151, kLast},
    // Peers that send more than a chunk in an item: cut at the chunk.
    {"OversizedItems", 4, "0", "100", "", 200, 0, kLast},
};

INSTANTIATE_TEST_SUITE_P(Cases, VodDownloadTest, ::testing::ValuesIn(kDownloads),
                         [](const ::testing::TestParamInfo<DownloadCase>& i) { return std::string(i.param.name); });

// ---- ranges next to nginx ----

class Nginx {
public:
    explicit Nginx(const std::string& root) {
        port_ = unusedServerPort();
        dir_ = std::string(TAVIK_TEST_BUILD_DIR) + "/vod-nginx-" + std::to_string(getpid());
        runCommand("mkdir -p " + dir_ + "/tmp");
        std::string conf = "worker_processes 1;\ndaemon off;\npid " + dir_ + "/nginx.pid;\nerror_log " + dir_ +
                           "/error.log;\nevents { worker_connections 64; }\nhttp {\n  access_log off;\n"
                           "  client_body_temp_path " + dir_ + "/tmp;\n  proxy_temp_path " + dir_ + "/tmp;\n"
                           "  fastcgi_temp_path " + dir_ + "/tmp;\n  uwsgi_temp_path " + dir_ + "/tmp;\n"
                           "  scgi_temp_path " + dir_ + "/tmp;\n  server { listen 127.0.0.1:" +
                           std::to_string(port_) + "; root " + root + "; }\n}\n";
        // Started as root (the tests' network namespace may make us root of
        // a user namespace), nginx serves from workers of user nobody, which
        // cannot enter a checkout below a private folder such as mktemp -d
        // makes. Its workers stay the test's own user.
        if (geteuid() == 0) conf = "user root;\n" + conf;
        FILE* fp = fopen((dir_ + "/nginx.conf").c_str(), "w");
        fputs(conf.c_str(), fp);
        fclose(fp);
        proc_.reset(new ChildProcess({kProgram, "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log"}, true));
    }
    ~Nginx() {
        // SIGTERM: the master stops its worker before it ends (a killed
        // master would leave the worker running).
        proc_->terminate(5000);
        proc_.reset();
        runCommand("rm -rf " + dir_);
    }
    std::string url(const std::string& name) { return "http://127.0.0.1:" + std::to_string(port_) + "/" + name; }
    std::string errorLog() const { return runCommand("cat " + dir_ + "/error.log 2>&1"); }
    static constexpr const char* kProgram = "/usr/sbin/nginx";

private:
    int port_;
    std::string dir_;
    std::unique_ptr<ChildProcess> proc_;
};

TEST(VodRangeTest, CurlRangesAgainstTheEngineAndNginx) {
    TAVIK_NEED(access(Nginx::kProgram, X_OK) == 0, "nginx (" << Nginx::kProgram << ")");
    VodFixture f;
    f.set("vod-peers", "4");
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    std::string path = f.filePath();
    std::string dir = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    Nginx nginx(dir);
    ASSERT_TRUE(waitUntil([&] { return curlGet(nginx.url(name), "--range 0-0", 5).status == 206; }, 5000))
        << "nginx did not serve " << nginx.url(name) << "; its error log:\n" << nginx.errorLog();

    const std::string size = std::to_string(kFileSize);
    const std::string seg = std::to_string(kSegment);
    struct Row {
        std::string what;
        std::string range;  // curl --range; empty: no Range header
    } rows[] = {
        {"first byte", "0-0"},
        {"two bytes", "0-1"},
        {"a hundred", "100-199"},
        {"across a segment boundary", std::to_string(kSegment - 1) + "-" + seg},
        {"last byte of a segment", std::to_string(kSegment - 1) + "-" + std::to_string(kSegment - 1)},
        {"first byte of a segment", seg + "-" + std::to_string(kSegment + 1)},
        {"mid-chunk start", "1500-"},
        {"last byte", std::to_string(kFileSize - 1) + "-" + std::to_string(kFileSize - 1)},
        {"from the last byte", std::to_string(kFileSize - 1) + "-"},
        {"suffix", "-500"},
        {"suffix longer than the file", "-" + std::to_string(kFileSize + 10)},
        {"end past the file", "100-" + std::to_string(kFileSize + 1000)},
        {"past the end", size + "-"},
        {"no Range", ""},
        {"open from 10", "10-"},
    };
    for (const Row& r : rows) {
        std::string extra = r.range.empty() ? "" : "--range " + r.range;
        HttpAnswer ours = curlGet(f.url(), extra, 60);
        HttpAnswer theirs = curlGet(nginx.url(name), extra, 60);
        EXPECT_EQ(theirs.status, ours.status) << r.what;
        if (theirs.status == 416) {
            // Differences the engine's answer keeps: its 416 has neither a
            // "Content-Range: bytes */SIZE" header nor a body.
            EXPECT_EQ("bytes */" + size, theirs.header("content-range")) << r.what;
            EXPECT_EQ("", ours.header("content-range")) << r.what;
            EXPECT_EQ("", ours.body) << r.what;
            continue;
        }
        EXPECT_EQ(theirs.header("content-range"), ours.header("content-range")) << r.what;
        EXPECT_EQ(theirs.header("content-length"), ours.header("content-length")) << r.what;
        EXPECT_EQ(theirs.body.size(), ours.body.size()) << r.what;
        EXPECT_TRUE(theirs.body == ours.body) << r.what << ": bytes differ";
    }
}

// ---- readers together ----

// Runs the shell commands at once and waits for all.
void runTogether(const std::vector<std::string>& cmds) {
    std::string all;
    for (const std::string& c : cmds) all += "( " + c + " ) & ";
    runCommand(all + "wait");
}

TEST(VodReadersTest, OverlappingReadersShareOnePuller) {
    VodFixture f;
    f.set("vod-peers", "4");
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    // The second reader starts inside the range the first one plans.
    RawRequest whole(f.httpPort(), f.target(), "");
    ASSERT_TRUE(waitUntil([&] { whole.readFor(20); return whole.body().size() > 100000; }, 10000));
    RawRequest part(f.httpPort(), f.target(), "bytes=50000-2500000");
    part.readFor(200);
    EXPECT_EQ(1, f.status().vodPullers);
    ASSERT_TRUE(part.readUntilClosed(30000));
    ASSERT_TRUE(whole.readUntilClosed(30000));
    EXPECT_EQ(206, part.status());
    EXPECT_TRUE(part.body() == slice(f.fileBytes(), 50000, 2500000)) << part.body().size() << " bytes";
    EXPECT_TRUE(whole.body() == f.fileBytes()) << whole.body().size() << " bytes";
    EXPECT_EQ(1, f.status().vodPullers);
}

TEST(VodReadersTest, ProbeThenWholeAndSeeks) {
    VodFixture f;
    f.set("vod-peers", "4");
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    const std::string all = f.fileBytes();
    // The usual player pattern: a two-byte probe, then the whole file;
    // then a seek to the middle and back to the start.
    struct Step {
        const char* range;
        size_t first, last;
    } steps[] = {
        {"0-1", 0, 1}, {"0-", 0, kFileSize - 1}, {"2600000-", 2600000, kFileSize - 1}, {"0-", 0, kFileSize - 1},
    };
    for (const Step& s : steps) {
        HttpAnswer a = curlGet(f.url(), std::string("--range ") + s.range, 30);
        EXPECT_EQ(0, a.curlExit) << s.range;
        EXPECT_EQ(s.first == 0 && s.last == kFileSize - 1 ? 200 : 206, a.status) << s.range;
        EXPECT_TRUE(a.body == slice(all, s.first, s.last)) << s.range << ": " << a.body.size() << " bytes";
    }
}

TEST(VodReadersTest, TwoReadersOfOnePullerEachGetOnlyTheirRange) {
    VodFixture f;
    f.set("vod-peers", "2");
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    // Both wait on the first puller; the short one must stop at its end
    // although the segment it reads goes on for the other.
    RawRequest longer(f.httpPort(), f.target(), "bytes=0-");
    RawRequest shorter(f.httpPort(), f.target(), "bytes=0-99");
    ASSERT_TRUE(shorter.readUntilClosed(20000));
    ASSERT_TRUE(longer.readUntilClosed(30000));
    EXPECT_EQ(206, shorter.status());
    EXPECT_EQ(100u, shorter.body().size());
    EXPECT_TRUE(shorter.body() == slice(f.fileBytes(), 0, 99));
    EXPECT_TRUE(longer.body() == f.fileBytes());
}

TEST(VodReadersTest, IdlePullersGiveTheirSegmentsBackOldestFirst) {
    // The largest segment a chunk of 1380 bytes allows (2048 chunks): the
    // cache holds 9 of them.
    const int kBigChunk = 1380;
    const int64_t kBigSegment = 2048 * kBigChunk;
    const int kSegments = 12;
    VodFixture f;
    f.set("vod-peers", "2");
    f.set("vod-chunk-size", std::to_string(kBigChunk));
    f.set("vod-segment-size", std::to_string(kBigSegment));
    ASSERT_TRUE(f.startSim((size_t)(kSegments * kBigSegment)));
    ASSERT_TRUE(f.startEngine());
    const std::string all = f.fileBytes();
    // One short read per segment: each leaves an idle puller holding its
    // segment, until the cache is full of them. Every later read takes the
    // place of the oldest one.
    for (int i = 0; i < kSegments; ++i) {
        size_t first = (size_t)(i * kBigSegment) + 1000;
        std::string range = std::to_string(first) + "-" + std::to_string(first + 99);
        HttpAnswer a = curlGet(f.url(), "--range " + range, 30);
        ASSERT_EQ(0, a.curlExit) << range;
        EXPECT_EQ(206, a.status) << range;
        EXPECT_TRUE(a.body == slice(all, first, first + 99)) << range << ": " << a.body.size() << " bytes";
    }
    EXPECT_TRUE(f.status().vodActive);
    // One puller per slot: the three oldest gave way.
    EXPECT_TRUE(waitUntil([&] { return f.status().vodPullers == 9; }, 3000)) << f.status().vodPullers;
}

TEST(VodReadersTest, AnotherFileIdStopsTheFirstDownload) {
    VodFixture f;
    f.set("vod-peers", "4");
    f.set("vod-delay-ms", "30");  // the first download is still running
    const char kOtherId[] = "ffeeddccbbaa99887766554433221100";
    std::string other = vodTestFile(1234567);
    ASSERT_TRUE(f.startSim(kFileSize, {{kOtherId, other}}));
    ASSERT_TRUE(f.startEngine());
    RawRequest first(f.httpPort(), f.target(), "");
    ASSERT_TRUE(waitUntil([&] { first.readFor(20); return first.hasHeader(); }, 5000));
    HttpAnswer b = curlGet(f.url(kOtherId), "", 30);
    EXPECT_EQ(200, b.status);
    EXPECT_TRUE(b.body == readFile(other)) << b.body.size() << " bytes";
    // The first request was closed when its download stopped, short.
    ASSERT_TRUE(first.readUntilClosed(5000));
    EXPECT_LT(first.body().size(), kFileSize);
    EXPECT_GE(f.eventsOf(VodRouterEvent::CONNECT).size(), 2u);
    // The leave is a datagram of its own: the router may read it a moment later.
    EXPECT_TRUE(waitUntil([&] { return !f.eventsOf(VodRouterEvent::LEAVE).empty(); }, 3000));
}

TEST(VodReadersTest, SlowReaderBesideAFastOne) {
    VodFixture f;
    f.set("vod-peers", "4");
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    std::string base = std::string(TAVIK_TEST_BUILD_DIR) + "/vod-slowfast-" + std::to_string(getpid());
    runTogether({"curl -s --max-time 60 --limit-rate 300k --range 0-999999 -o " + base + ".slow '" + f.url() + "'",
                 "curl -s --max-time 60 -o " + base + ".fast '" + f.url() + "'"});
    std::string slow = readFile(base + ".slow"), fast = readFile(base + ".fast");
    unlink((base + ".slow").c_str());
    unlink((base + ".fast").c_str());
    EXPECT_TRUE(slow == slice(f.fileBytes(), 0, 999999)) << slow.size() << " bytes";
    EXPECT_TRUE(fast == f.fileBytes()) << fast.size() << " bytes";
}

// ---- sessions ----

TEST(VodPeersTest, RepliesUnderAnotherSessionIdAreIgnored) {
    VodFixture f;
    f.set("vod-peers", "2");
    f.set("vod-wrong-session", "1");
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    RawRequest r(f.httpPort(), f.target(), "");
    // Each peer gets its 15 CONNECTs, about 200 ms apart, and is given up.
    ASSERT_TRUE(waitUntil([&] { return f.vod().stats().connects >= 30; }, 10000));
    r.readFor(500);
    EXPECT_EQ(200, r.status());
    EXPECT_EQ("", r.body());
    EXPECT_EQ(0, f.vod().stats().requests);
}

// ---- peers that fail ----

bool isPrefixOf(const std::string& part, const std::string& whole) {
    return part.size() <= whole.size() && whole.compare(0, part.size(), part) == 0;
}

struct SilentCase {
    const char* name;
    const char* silent;  // peers that answer nothing, by index
};

void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class VodSilentPeerTest : public ::testing::TestWithParam<SilentCase> {};

// A silent peer costs one session time-out: its segments go to the live
// peers as soon as it is given up, and it is not tried again first.
TEST_P(VodSilentPeerTest, DownloadCompletesAndTheSilentPeerGetsOneSession) {
    const size_t kSize = 3000000;
    VodFixture f;
    f.set("vod-peers", "4");
    f.set("vod-silent-peers", GetParam().silent);
    ASSERT_TRUE(f.startSim(kSize));
    ASSERT_TRUE(f.startEngine());
    // The router gives its peer list once: keepalives and later
    // registrations go unanswered, so the silent peer's segments cannot
    // wait for a later list.
    f.vod().setIgnoreKeepalives(true);
    std::atomic<bool> done(false);
    std::thread once([&] {
        while (!done && f.eventsOf(VodRouterEvent::CONNECT).empty()) usleep(2000);
        f.vod().setIgnoreConnects(1000);
    });
    int64_t started = monotonicMs();
    HttpAnswer a = curlGet(f.url(), "", 30);
    int64_t took = monotonicMs() - started;
    done = true;
    once.join();
    printf("[ figures  ] %s: %lld ms, CONNECTs to the silent peer %d\n", GetParam().name, (long long)took,
           f.vod().stats().silentConnects);
    EXPECT_EQ(0, a.curlExit);
    EXPECT_EQ(200, a.status);
    EXPECT_TRUE(a.body == f.fileBytes()) << a.body.size() << " bytes";
    // One session's CONNECTs (15), not a second round after the next list.
    EXPECT_LE(f.vod().stats().silentConnects, 15);
}

const SilentCase kSilentCases[] = {{"FirstListed", "0"}, {"ThirdListed", "2"}};
INSTANTIATE_TEST_SUITE_P(Cases, VodSilentPeerTest, ::testing::ValuesIn(kSilentCases),
                         [](const ::testing::TestParamInfo<SilentCase>& i) {
                             return std::string(i.param.name);
                         });

// Peers that leave the last 100 bytes off every data item: the items are
// refused and the chunks asked for again, so nothing but the file's own
// bytes reaches the reader; the download then ends as a stalled one.
TEST(VodPeersTest, ShortDataItemsAreRefusedAndAskedForAgain) {
    VodFixture f;
    engineSettings().vodStallTimeoutMs = 3000;
    f.set("vod-peers", "4");
    f.set("vod-short", "100");
    ASSERT_TRUE(f.startSim(kFileSize));
    ASSERT_TRUE(f.startEngine());
    HttpAnswer a = curlGet(f.url(), "", 40);
    EXPECT_EQ(200, a.status);
    EXPECT_TRUE(isPrefixOf(a.body, f.fileBytes()))
        << "bytes the file does not hold, " << a.body.size() << " bytes";
    EXPECT_LT(a.body.size(), kFileSize);
    EXPECT_EQ(18, a.curlExit) << "the engine closes the answer short";
    // Asked for again: more chunks went out than the file has.
    EXPECT_GT(f.vod().stats().chunksSent, (int64_t)(kFileSize / 1024 + 1));
}

struct StallCase {
    const char* name;
    const char* silent;
    const char* routerExtra;  // bytes the router announces past the file
    size_t expectBytes;       // what the reader gets before the end
};

void PrintTo(const StallCase& c, std::ostream* os) {
    *os << c.name;
}

class VodStallTest : public ::testing::TestWithParam<StallCase> {};

// A download that cannot go on ends after the stall setting: the reader's
// connection is closed and the router gets the leave.
TEST_P(VodStallTest, EndsAfterTheStallTime) {
    const StallCase& c = GetParam();
    const size_t kSize = 2000000;
    VodFixture f;
    engineSettings().vodStallTimeoutMs = 3000;
    f.set("vod-peers", "4");
    f.set("vod-silent-peers", c.silent);
    f.set("vod-router-extra", c.routerExtra);
    ASSERT_TRUE(f.startSim(kSize));
    ASSERT_TRUE(f.startEngine());
    HttpAnswer a = curlGet(f.url(), "", 40);
    EXPECT_EQ(18, a.curlExit) << "closed short by the engine, not cut by curl's time limit";
    EXPECT_EQ(200, a.status);
    EXPECT_EQ(std::to_string(kSize + (size_t)atol(c.routerExtra)), a.header("content-length"));
    EXPECT_EQ(c.expectBytes, a.body.size());
    EXPECT_TRUE(isPrefixOf(a.body, f.fileBytes()));
    EXPECT_TRUE(waitUntil([&] { return !f.eventsOf(VodRouterEvent::LEAVE).empty(); }, 5000))
        << "router not told";
    EXPECT_TRUE(waitUntil([&] { return !f.status().vodActive; }, 5000));
}

const StallCase kStallCases[] = {
    {"AllPeersSilent", "0,1,2,3", "0", 0},
    // The peers' item for the file's last, partial chunk is short of what
    // the announced size needs: the reader gets the whole chunks.
    {"RouterAnnouncesMoreThanPeersHold", "", "500000", 2000000 / 1024 * 1024},
};
INSTANTIATE_TEST_SUITE_P(Cases, VodStallTest, ::testing::ValuesIn(kStallCases),
                         [](const ::testing::TestParamInfo<StallCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
