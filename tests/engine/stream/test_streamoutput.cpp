// The engine's TS and playlist output end to end: operator-sim (tracker and
// test source) and engine-host as programs on loopback, read by real
// clients: curl, ffprobe, ffmpeg, the libVLC harness and raw sockets. The
// expected stream is the simulator's own TS file, read here through its
// SimStream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "needs.h"
#include "controlapitestutil.h"
#include "enginetestutil.h"
#include "simstream.h"
#include "testfiles.h"

namespace {

// Runs a shell command; its exit status, its standard output in *out.
int run(const std::string& cmd, std::string* out = nullptr) {
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0) all.append(buf, n);
    int status = pclose(p);
    if (out != nullptr) *out = all;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A program whose output goes to a log file and whose standard input
// takes commands.
class Program {
public:
    Program(const std::vector<std::string>& argv, const std::string& log) : log_(log) {
        int in[2];
        if (pipe(in) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            dup2(in[0], 0);
            close(in[0]);
            close(in[1]);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        stdin_ = in[1];
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            int64_t end = monotonicMs() + 10000;
            while (monotonicMs() < end && waitpid(pid_, nullptr, WNOHANG) == 0) usleep(20 * 1000);
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdin_ >= 0) close(stdin_);
    }
    // The first line holding `text` after the previous match, within ms.
    bool waitFor(const std::string& text, int ms, std::string* line = nullptr) {
        int64_t end = monotonicMs() + ms;
        do {
            std::string all = readFile(log_);
            size_t at = all.find(text, from_);
            if (at != std::string::npos) {
                size_t begin = all.rfind('\n', at);
                begin = begin == std::string::npos ? 0 : begin + 1;
                size_t stop = all.find('\n', at);
                if (stop == std::string::npos) stop = all.size();
                if (line != nullptr) *line = all.substr(begin, stop - begin);
                from_ = stop;
                return true;
            }
            usleep(50 * 1000);
        } while (monotonicMs() < end);
        return false;
    }
    void command(const std::string& line) {
        std::string l = line + "\n";
        if (write(stdin_, l.data(), l.size()) != (ssize_t)l.size()) ADD_FAILURE() << "command not sent";
    }
    const std::string& log() const { return log_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool exited_ = false;
    size_t from_ = 0;
    std::string log_;
};

int portAfter(const std::string& line) {
    size_t at = line.find("127.0.0.1:");
    return at == std::string::npos ? 0 : atoi(line.c_str() + at + 10);
}

// operator-sim with the test channel and engine-host, in a directory of
// their own.
class EngineRig {
public:
    explicit EngineRig(const std::vector<std::string>& simExtra = {}) {
        char dir[] = "/tmp/streamoutputXXXXXX";
        if (mkdtemp(dir) != nullptr) dir_ = dir;
        std::string bin = TAVIK_BIN_DIR;
        std::vector<std::string> simArgs = {bin + "/operator-sim", "--tracker-port", "0", "--stun-port", "0",
                                            "--api-port", "0", "--guide-port", "0", "--ts", testChannelPath(),
                                            "--clip-port", "0", "--clip-ts", testClipPath(), "--quiet"};
        // By default the sources announce 20 s past the edge: the window,
        // moved at most every 10 s, never runs dry.
        bool aheadGiven = false;
        for (const std::string& a : simExtra) aheadGiven = aheadGiven || a == "--ahead";
        if (!aheadGiven) simArgs.insert(simArgs.end(), {"--ahead", "20"});
        simArgs.insert(simArgs.end(), simExtra.begin(), simExtra.end());
        sim.reset(new Program(simArgs, dir_ + "/sim.log"));
        std::string line;
        if (!sim->waitFor("tracker: udp ", 60000, &line)) return;
        std::string tracker = "127.0.0.1:" + std::to_string(portAfter(line));
        if (!sim->waitFor("clip: udp ", 10000, &line)) return;
        clipPort = portAfter(line);
        engine.reset(new Program({bin + "/engine-host", "--stun", "127.0.0.1:1", "--tracker", tracker, "--http-port",
                                  "0", "--clip", "127.0.0.1:" + std::to_string(clipPort)},
                                 dir_ + "/engine.log"));
        if (engine->waitFor("control http://", 20000, &line)) port = portAfter(line);
    }
    ~EngineRig() {
        engine.reset();
        sim.reset();
        if (!dir_.empty() && !::testing::Test::HasFailure()) run("rm -rf " + shellQuote(dir_));
    }
    std::string url(const std::string& target) const { return "http://127.0.0.1:" + std::to_string(port) + target; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // curl's answer code for a request whose answer ends.
    int get(const std::string& target) {
        std::string code;
        run("curl --http1.0 -sS --max-time 30 -o /dev/null -w '%{http_code}' " + shellQuote(url(target)), &code);
        return atoi(code.c_str());
    }

    std::unique_ptr<Program> sim;
    std::unique_ptr<Program> engine;
    int port = 0;
    int clipPort = 0;

private:
    std::string dir_;
};

// Whole TS packets: every 188th byte is a sync byte. Only the packets that
// arrived whole are looked at; *count gets their number.
bool packetsWhole(const std::string& body, size_t* bad, size_t* count) {
    *count = body.size() / kTestPacket;
    for (size_t i = 0; i < *count; ++i) {
        if ((uint8_t)body[i * kTestPacket] != 0x47) {
            *bad = i;
            return false;
        }
    }
    return true;
}

void expectWholePackets(const std::string& body, bool closedByEngine, const char* what) {
    size_t bad = 0, count = 0;
    EXPECT_TRUE(packetsWhole(body, &bad, &count)) << what << ": packet " << bad << " of " << count
                                                  << " does not start with 0x47";
    if (closedByEngine) {
        EXPECT_EQ(0u, body.size() % kTestPacket) << what << ": the last packet is cut";
    }
    EXPECT_GT(count, 2u) << what;
}

const char* kPlay101 = "/ctrl/play?streamid=101";

// Checks that the TS body after the PAT and PMT is a run of the file's
// chunks in order, without a gap or a repeat; returns how many.
size_t expectChunksOfTheFileInOrder(SimStream& file, const std::string& body, const char* what) {
    uint8_t chunk[kSimChunkSize];
    if (body.size() < 376 + kSimChunkSize) {
        ADD_FAILURE() << what << ": no chunk";
        return 0;
    }
    int64_t slot = -1;
    for (int64_t k = 0; k < file.fileChunks() && slot < 0; ++k) {
        file.chunk(file.baseChunk() + (uint64_t)k, chunk);
        if (memcmp(chunk, body.data() + 376, kSimChunkSize) == 0) slot = k;
    }
    if (slot < 0) {
        ADD_FAILURE() << what << ": the first chunk is not a chunk of the file";
        return 0;
    }
    size_t chunks = (body.size() - 376) / kSimChunkSize;
    for (size_t i = 0; i < chunks; ++i) {
        file.chunk(file.baseChunk() + (uint64_t)slot + i, chunk);
        if (memcmp(chunk, body.data() + 376 + i * kSimChunkSize, kSimChunkSize) != 0) {
            ADD_FAILURE() << what << ": chunk " << i << " after the start differs from the file (a jump)";
            return i;
        }
    }
    return chunks;
}

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// ------------------------------------------------------------------ tests

// What a web page could make a browser send is refused by the engine
// itself, and a play request cannot send the engine's identity to another
// tracker; the engine's own tracker named in the request is fine.
TEST(StreamOutputTest, BrowserRequestsAndForeignTrackersAreRefused) {
    EngineRig rig;
    ASSERT_NE(0, rig.port);
    std::string simLog = readFile(rig.sim->log());
    size_t at = simLog.find("tracker: udp ");
    ASSERT_NE(std::string::npos, at);
    int trackerPort = portAfter(simLog.substr(at));
    auto code = [&](const std::string& target, const std::string& extra) {
        std::string out;
        run("curl -sS --max-time 30 -o /dev/null -w '%{http_code}' " + extra + " " + shellQuote(rig.url(target)), &out);
        return atoi(out.c_str());
    };
    EXPECT_EQ(403, code(kPlay101, "-H 'Origin: http://attacker.example'"));
    EXPECT_EQ(403, code(kPlay101, "-H 'Sec-Fetch-Site: cross-site'"));
    EXPECT_EQ(403, code(kPlay101, "-H 'Host: attacker.example:" + std::to_string(rig.port) + "'"));
    EXPECT_EQ(403, code("/ctrl/play?streamid=101&tracker=127.0.0.1:" + std::to_string(trackerPort + 1), ""));
    EXPECT_EQ(400, code("/ctrl/key?key=%", ""));
    EXPECT_EQ(std::string::npos, readFile(rig.engine->log()).find("start play")) << "a refused request started play";
    EXPECT_EQ(200, code("/ctrl/play?streamid=101&tracker=127.0.0.1:" + std::to_string(trackerPort), ""));
    EXPECT_TRUE(rig.engine->waitFor("start play", 10000));
}

// Stream ids that name no stream are refused like any other bad id: 0 and
// 65535 are what the engine's own id reads while nothing plays. None of
// them starts play, and a valid id still plays and serves its TS after.
TEST(StreamOutputTest, PlayOfIdsThatNameNoStreamIsRefusedAndAValidIdStillPlays) {
    EngineRig rig;
    ASSERT_NE(0, rig.port);
    const struct {
        const char* what;
        const char* target;
    } refused[] = {
        {"id 0, the engine's id once a stream stopped", "/ctrl/play?streamid=0"},
        {"id 0 with leading zeros", "/ctrl/play?streamid=000"},
        {"id 65535, the engine's id before the first stream", "/ctrl/play?streamid=65535"},
        {"id 65535 asking for data", "/ctrl/play?streamid=65535&getdata=1"},
        {"id 65535 by the root path", "/?streamid=65535"},
        {"id beyond 16 bits", "/ctrl/play?streamid=65536"},
    };
    for (const auto& r : refused) EXPECT_EQ(400, rig.get(r.target)) << r.what;
    std::string log = readFile(rig.engine->log());
    EXPECT_EQ(std::string::npos, log.find("start play")) << "a refused request started play";
    EXPECT_EQ(std::string::npos, log.find("engine: playing")) << "the engine plays after refused requests";

    ASSERT_EQ(200, rig.get(kPlay101));
    EXPECT_TRUE(rig.engine->waitFor("engine: playing stream 101", 30000));
    RawClient reader(rig.port, "/");
    EXPECT_TRUE(reader.readBody(376 + 20 * kTestChunk, 60000)) << "no stream after the refused ids";
    expectWholePackets(reader.body(), false, "stream 101");
}

TEST(StreamOutputTest, CurlStreamIsTheSimulatorsFileByteForByte) {
    EngineRig rig;
    ASSERT_NE(0, rig.port);
    std::string head;
    ASSERT_EQ(0, run("curl --http1.0 -sS --max-time 30 -D - -o /dev/null " + shellQuote(rig.url(kPlay101)), &head));
    EXPECT_EQ(
        "HTTP/1.0 200 OK\r\nServer: livestreamer\r\nContent-Type: text/html\r\nConnection: close\r\nContent-Length: "
        "0\r\n\r\n",
        head);
    std::string out = rig.path("stream.ts");
    // The stream has no end: curl stops it after 8 s (exit 28).
    EXPECT_EQ(28, run("curl --http1.0 -sS --max-time 8 -o " + shellQuote(out) + " " + shellQuote(rig.url("/")) +
                      " 2>/dev/null"));
    std::string body = readFile(out);

    SimStream file;
    std::string error;
    ASSERT_TRUE(file.load(testChannelPath(), SimStreamConfig(), 0, &error)) << error;
    ASSERT_GE(body.size(), 376u + 100 * kTestChunk) << "too little data in 8 s";
    EXPECT_EQ(0, memcmp(body.data(), file.patPmt(), 376)) << "the output does not start with the PAT and PMT";

    size_t chunks = expectChunksOfTheFileInOrder(file, body, "curl");
    RecordProperty("chunks_compared", (int)chunks);
}

TEST(StreamOutputTest, FfprobeAndFfmpegReadTheStreamAndThePlaylist) {
    EngineRig rig;
    ASSERT_NE(0, rig.port);
    ASSERT_EQ(200, rig.get(kPlay101));
    const std::string probe = "timeout 120 ffprobe -v error -show_entries stream=codec_type,codec_name -of csv=p=0 ";
    std::string expected, got;
    ASSERT_EQ(0, run(probe + shellQuote(testChannelPath()), &expected));
    // The reader starts between key frames: the decoder complains of the
    // first frames on standard error.
    ASSERT_EQ(0, run(probe + shellQuote(rig.url("/")) + " 2>/dev/null", &got));
    EXPECT_EQ(expected, got);
    EXPECT_NE(std::string::npos, got.find("video"));
    EXPECT_NE(std::string::npos, got.find("audio"));

    // The segment URLs ("m3u8ts?...") have no file extension, which this
    // ffmpeg refuses unless told not to be picky.
    std::string out = rig.path("playlist.ts");
    std::string log;
    EXPECT_EQ(0, run("timeout 120 ffmpeg -nostdin -v error -extension_picky 0 -i " + shellQuote(rig.url("/ctrl/m3u8")) +
                         " -t 10 -c copy -y " + shellQuote(out) + " 2>&1",
                     &log))
        << log;
    std::string problems;
    EXPECT_EQ(0, run("ffprobe -v error " + shellQuote(out) + " 2>&1", &problems));
    EXPECT_EQ("", problems);
    std::string duration;
    ASSERT_EQ(0, run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + shellQuote(out), &duration));
    EXPECT_GE(atof(duration.c_str()), 9.0) << duration;
    EXPECT_EQ(expected, [&] {
        std::string s;
        run(probe + shellQuote(out), &s);
        return s;
    }());
}

TEST(StreamOutputTest, LibVlcHarnessReachesPlayingAndDecodesFrames) {
    std::string harness = std::string(TAVIK_BIN_DIR) + "/vlc-harness";
    TAVIK_NEED(access(harness.c_str(), X_OK) == 0, "vlc-harness (built with libvlc-dev)");
    EngineRig rig;
    ASSERT_NE(0, rig.port);
    ASSERT_EQ(200, rig.get(kPlay101));
    std::string out;
    int status = run(shellQuote(harness) + " " + shellQuote(rig.url("")) + " --frames 75 --seconds 120 --quiet", &out);
    EXPECT_EQ(0, status) << out;
    EXPECT_NE(std::string::npos, out.find("playing=1")) << out;
    size_t at = out.find("frames=");
    ASSERT_NE(std::string::npos, at) << out;
    EXPECT_GE(atol(out.c_str() + at + 7), 75) << out;
}

TEST(StreamOutputTest, StreamSwitchStopAndKillKeepPacketsWhole) {
    EngineRig rig({"--stream-ids", "101,102"});
    ASSERT_NE(0, rig.port);
    ASSERT_EQ(200, rig.get(kPlay101));
    {
        RawClient reader(rig.port, "/");
        ASSERT_TRUE(reader.readBody(300000, 60000));
        ASSERT_EQ(200, rig.get("/ctrl/play?streamid=102"));
        size_t atSwitch = reader.body().size();
        ASSERT_TRUE(rig.engine->waitFor("stream 102, tracker connected", 30000));
        ASSERT_TRUE(reader.readBody(atSwitch + 300000, 60000)) << "nothing of the new stream";
        ASSERT_EQ(200, rig.get("/ctrl/stop"));
        EXPECT_TRUE(reader.readToClose(30000)) << "stop left the reader open";
        expectWholePackets(reader.body(), true, "switch then stop");
        EXPECT_EQ(400, rig.get("/")) << "a reader without a stream";
    }
    ASSERT_EQ(200, rig.get(kPlay101));
    RawClient reader(rig.port, "/");
    ASSERT_TRUE(reader.readBody(200000, 60000));
    rig.sim->command("kill");
    EXPECT_TRUE(reader.readToClose(30000)) << "KILL left the reader open";
    expectWholePackets(reader.body(), true, "kill");
    ASSERT_TRUE(rig.engine->waitFor("killed 1", 10000));
    EXPECT_EQ(400, rig.get("/"));
}

// The PID of a stream of a TS file as ffprobe sees it ("v" or "a").
int probePid(const std::string& path, const char* kind) {
    std::string out;
    run(std::string("ffprobe -v error -select_streams ") + kind + " -show_entries stream=id -of csv=p=0 " +
            shellQuote(path),
        &out);
    return (int)strtol(out.c_str(), nullptr, 16);
}

int pidAt(const std::string& body, size_t packet) {
    return ((uint8_t)body[packet + 1] & 0x1f) << 8 | (uint8_t)body[packet + 2];
}

// While paused the reader gets the simulator's clip again and again, with
// the live stream's PIDs; after the resume the live chunks follow the last
// copy at a packet boundary.
TEST(StreamOutputTest, PausePlaysTheClipWithTheLivePidsAndResumeGoesOn) {
    std::string clipFile = readFile(testClipPath());
    ASSERT_FALSE(clipFile.empty()) << "no clip (ffmpeg with libx264 and aac is needed)";
    int liveVideo = probePid(testChannelPath(), "v"), liveAudio = probePid(testChannelPath(), "a");
    int clipVideo = probePid(testClipPath(), "v"), clipAudio = probePid(testClipPath(), "a");
    ASSERT_NE(liveVideo, clipVideo);

    // The clip's packets are found by their payload (the 184 bytes after
    // the header, which the rewrite leaves alone): its first video packet
    // and its last elementary-stream packet.
    size_t clipPackets = clipFile.size() / kTestPacket, first = clipPackets, last = clipPackets;
    for (size_t k = 0; k < clipPackets; ++k) {
        int pid = pidAt(clipFile, k * kTestPacket);
        if (pid == clipVideo && first == clipPackets) first = k;
        if (pid == clipVideo || pid == clipAudio) last = k;
    }
    ASSERT_LT(first, clipPackets);
    std::string firstPayload = clipFile.substr(first * kTestPacket + 4, kTestPacket - 4);
    std::string lastPayload = clipFile.substr(last * kTestPacket + 4, kTestPacket - 4);

    EngineRig rig;
    ASSERT_NE(0, rig.port);
    ASSERT_EQ(200, rig.get(kPlay101));
    RawClient reader(rig.port, "/");
    ASSERT_TRUE(reader.readBody(200000, 60000));
    // The reader is drained all along (a socket left full would hold
    // megabytes of the live stream ahead of the clip); copies are counted
    // in what came since the last look.
    int seen = 0;
    size_t lookFrom = 0;
    auto countCopies = [&] {
        const std::string& raw = reader.raw();
        for (size_t at = raw.find(firstPayload, lookFrom); at != std::string::npos; at = raw.find(firstPayload, at + 1)) {
            seen++;
            lookFrom = at + 1;
        }
        if (raw.size() > firstPayload.size()) lookFrom = std::max(lookFrom, raw.size() - firstPayload.size() + 1);
        return seen;
    };
    // Reads while waiting for `done`, within ms.
    auto drainUntil = [&](const std::function<bool()>& done, int ms) {
        int64_t end = monotonicMs() + ms;
        while (!done()) {
            if (monotonicMs() >= end || reader.closed()) return false;
            reader.quietFor(100);
        }
        return true;
    };
    rig.sim->command("pause");
    ASSERT_TRUE(drainUntil([&] { return rig.engine->waitFor("paused yes", 0); }, 30000));
    std::string held = "clip " + std::to_string(clipFile.size()) + " bytes";
    ASSERT_TRUE(drainUntil([&] { return rig.engine->waitFor(held, 0); }, 30000));
    // Three copies: the first, then one per 1600 ms replay.
    ASSERT_TRUE(drainUntil([&] { return countCopies() >= 3; }, 60000)) << "the clip is not replayed";
    rig.sim->command("resume");
    ASSERT_TRUE(drainUntil([&] { return rig.engine->waitFor("paused no", 0); }, 30000));
    // Read until 300 KB follow the last copy.
    EXPECT_TRUE(drainUntil(
        [&] {
            const std::string& raw = reader.raw();
            size_t lastAt = raw.rfind(lastPayload);
            return lastAt != std::string::npos && raw.size() > lastAt + clipFile.size() + 300000;
        },
        60000))
        << "the reader did not go on after the resume";
    std::string body = reader.body();
    expectWholePackets(body, false, "pause and resume");
    {
        // Kept with the logs when the test fails.
        FILE* f = fopen(rig.path("body.ts").c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(body.data(), 1, body.size(), f);
        fclose(f);
    }

    int copies = 0;
    size_t copyStart = std::string::npos, copyEnd = 0;
    for (size_t at = body.find(firstPayload); at != std::string::npos; at = body.find(firstPayload, at + 1)) {
        size_t packet = at - 4;
        EXPECT_EQ(0u, packet % kTestPacket) << "a clip packet off the packet grid";
        EXPECT_EQ(liveVideo, pidAt(body, packet)) << "the clip's video keeps its own PID";
        if (copyStart == std::string::npos) copyStart = packet - first * kTestPacket;
        copies++;
    }
    EXPECT_GE(copies, 3);
    size_t lastAt = body.rfind(lastPayload);
    ASSERT_NE(std::string::npos, lastAt);
    copyEnd = lastAt - 4 + (clipPackets - last) * kTestPacket;
    ASSERT_LT(copyStart, copyEnd);

    // The paused part is a stream ffprobe reads: the clip's codecs under
    // the live PIDs.
    std::string paused = rig.path("paused.ts");
    {
        FILE* f = fopen(paused.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        fwrite(body.data() + copyStart, 1, copyEnd - copyStart, f);
        fclose(f);
    }
    EXPECT_EQ(liveVideo, probePid(paused, "v"));
    EXPECT_EQ(liveAudio, probePid(paused, "a"));

    // After the last copy: a chunk of the live file.
    SimStream file;
    std::string error;
    ASSERT_TRUE(file.load(testChannelPath(), SimStreamConfig(), 0, &error)) << error;
    ASSERT_GE(body.size(), copyEnd + kSimChunkSize);
    uint8_t chunk[kSimChunkSize];
    bool live = false;
    for (int64_t k = 0; k < file.fileChunks() && !live; ++k) {
        file.chunk(file.baseChunk() + (uint64_t)k, chunk);
        live = memcmp(chunk, body.data() + copyEnd, kSimChunkSize) == 0;
    }
    EXPECT_TRUE(live) << "what follows the clip is not a chunk of the stream";

    // A stop while a clip is held lets it go.
    rig.sim->command("pause");
    ASSERT_TRUE(rig.engine->waitFor("clip " + std::to_string(clipFile.size()) + " bytes, attempts 2", 30000));
    ASSERT_EQ(200, rig.get("/ctrl/stop"));
    EXPECT_TRUE(rig.engine->waitFor("clip 0 bytes, attempts 2", 30000)) << "the clip outlived the stream";
}

// libVLC keeps decoding when the live stream gives way to the clip and
// when it comes back.
TEST(StreamOutputTest, LibVlcDecodesThroughPauseAndResume) {
    std::string harness = std::string(TAVIK_BIN_DIR) + "/vlc-harness";
    TAVIK_NEED(access(harness.c_str(), X_OK) == 0, "vlc-harness (built with libvlc-dev)");
    std::string clipFile = readFile(testClipPath());
    ASSERT_FALSE(clipFile.empty());
    EngineRig rig;
    ASSERT_NE(0, rig.port);
    ASSERT_EQ(200, rig.get(kPlay101));
    Program vlc({harness, rig.url(""), "--seconds", "120", "--progress"}, rig.path("vlc.log"));
    auto framesNow = [&](long atLeast, int ms) {
        // Progress lines: "vlc-harness: STATE, N frames decoded (...)".
        std::string line;
        int64_t end = monotonicMs() + ms;
        while (monotonicMs() < end && vlc.waitFor(" frames decoded", (int)(end - monotonicMs()), &line)) {
            size_t at = line.find(", ");
            long n = at == std::string::npos ? 0 : atol(line.c_str() + at + 2);
            if (n >= atLeast) return n;
        }
        return -1L;
    };
    long beforePause = framesNow(50, 60000);
    ASSERT_GE(beforePause, 50) << "libVLC never decoded the live stream";
    rig.sim->command("pause");
    ASSERT_TRUE(rig.engine->waitFor("paused yes", 30000));
    ASSERT_TRUE(rig.engine->waitFor("clip " + std::to_string(clipFile.size()) + " bytes", 30000));
    long paused = framesNow(beforePause + 75, 30000);
    EXPECT_GE(paused, beforePause + 75) << "libVLC stopped decoding on the clip";
    rig.sim->command("resume");
    ASSERT_TRUE(rig.engine->waitFor("paused no", 30000));
    long resumed = framesNow(std::max(paused, beforePause) + 75, 30000);
    EXPECT_GE(resumed, std::max(paused, beforePause) + 75) << "libVLC stopped decoding after the resume";
}

// The sources keep 31 s and the window starts some 17 s behind the edge:
// when the tracker falls silent for 18 s, its next record no longer holds
// the window start, and the window is reset under a reader that keeps up
// and one that is blocked.
// A reader that stops reading must not cost the others: once the sources
// no longer hold its position it is closed, and the window moves on for
// the healthy reader, which never jumps.
TEST(StreamOutputTest, StalledReaderIsClosedWithoutDisturbingTheOthers) {
    EngineRig rig({"--hold", "26", "--preroll", "40", "--ahead", "1"});
    ASSERT_NE(0, rig.port);
    ASSERT_EQ(200, rig.get(kPlay101));
    RawClient reader(rig.port, "/");
    RawClient stalled(rig.port, "/", 4096);
    ASSERT_TRUE(reader.readBody(50000, 60000));
    ASSERT_TRUE(stalled.readBody(0, 60000));
    // The stalled reader's position falls out of what the sources hold
    // some 6 to 11 s later.
    bool closed = false;
    int64_t until = monotonicMs() + 60000;
    while (!closed && monotonicMs() < until) {
        reader.quietFor(200);
        closed = readFile(rig.engine->log()).find("left behind") != std::string::npos;
    }
    ASSERT_TRUE(closed) << "the stalled reader was never closed";
    // Long enough for the window to move on at least once more.
    until = monotonicMs() + 12000;
    while (monotonicMs() < until) reader.quietFor(200);
    std::string log = readFile(rig.engine->log());
    EXPECT_EQ(std::string::npos, log.find("reset chunk range")) << "the window was reset";
    EXPECT_NE(std::string::npos, log.find("move chunk range")) << "the window never moved";
    EXPECT_LE(countOf(log, "write null"), 2u) << "the zero fill is logged per attempt";
    SimStream file;
    std::string error;
    ASSERT_TRUE(file.load(testChannelPath(), SimStreamConfig(), 0, &error)) << error;
    EXPECT_GT(expectChunksOfTheFileInOrder(file, reader.body(), "healthy reader"), 1000u);
    // The stalled one gets the rest of its cut packet, then the close.
    EXPECT_TRUE(stalled.readToClose(30000));
    expectWholePackets(stalled.body(), true, "stalled reader");
}

TEST(StreamOutputTest, WindowResetKeepsPacketsWhole) {
    // Silent long enough for the sources to drop everything the engine
    // holds: the window can only be placed anew.
    EngineRig rig({"--hold", "27", "--preroll", "40", "--ahead", "2"});
    ASSERT_NE(0, rig.port);
    ASSERT_EQ(200, rig.get(kPlay101));
    RawClient reader(rig.port, "/");
    RawClient blocked(rig.port, "/", 4096);
    ASSERT_TRUE(reader.readBody(50000, 60000));
    ASSERT_TRUE(blocked.readBody(0, 60000));
    rig.sim->command("silence");
    int64_t until = monotonicMs() + 32000;
    while (monotonicMs() < until) reader.quietFor(200);
    rig.sim->command("speak");
    ASSERT_TRUE(rig.engine->waitFor("reset chunk range", 60000)) << "no window reset";
    size_t atReset = reader.body().size();
    EXPECT_TRUE(reader.readBody(atReset + 100000, 60000)) << "nothing of the new window";
    expectWholePackets(reader.body(), false, "window reset, reader");
    // The blocked reader gets what waited in the sockets, the zeros that
    // complete its cut packet and the new window; a stop then completes its
    // last packet and closes it. (Reading it until the output pauses took
    // from 10 s to well over a minute.)
    EXPECT_TRUE(blocked.readBody(blocked.body().size() + 500000, 60000)) << "nothing of the new window";
    ASSERT_EQ(200, rig.get("/ctrl/stop"));
    EXPECT_TRUE(blocked.readToClose(30000));
    expectWholePackets(blocked.body(), true, "window reset, blocked reader");
}

}  // namespace
