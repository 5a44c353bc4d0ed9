// engine-host and operator-sim as programs: the engine joins the
// simulator's stream through its start entry and stops on SIGTERM; it
// keeps streaming while nobody reads its output; its output appended to a
// log file keeps what the file held; and it runs under a test master in
// its process-control mode.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "childprocess.h"
#include "closedport.h"
#include "enginetestutil.h"
#include "testfiles.h"

namespace {

// operator-sim with every server on a free port; returns the tracker port
// ("" when it did not start).
std::string startSim(std::unique_ptr<ChildProcess>* sim) {
    std::string bin = TAVIK_BIN_DIR;
    sim->reset(new ChildProcess({bin + "/operator-sim", "--tracker-port", "0", "--stun-port", "0",
                                 "--api-port", "0", "--guide-port", "0", "--ts", testChannelPath()}));
    std::string line;
    if (!(*sim)->waitForLine("tracker: udp ", 20000, &line)) return "";
    std::string port = line.substr(line.find("127.0.0.1:") + 10);
    return port.substr(0, port.find(' '));
}

TEST(EngineHostTest, JoinsOperatorSimStreamAndStopsOnSigterm) {
    std::string bin = TAVIK_BIN_DIR;
    // Every server of the simulator on a free port: tests run side by side.
    ChildProcess sim({bin + "/operator-sim", "--tracker-port", "0", "--stun-port", "0", "--api-port", "0",
                      "--guide-port", "0", "--ts", testChannelPath()});
    std::string line;
    ASSERT_TRUE(sim.waitForLine("tracker: udp ", 20000, &line));
    // "tracker: udp 127.0.0.1:PORT (...)"
    std::string port = line.substr(line.find("127.0.0.1:") + 10);
    port = port.substr(0, port.find(' '));

    ChildProcess engine({bin + "/engine-host", "--stun", "127.0.0.1:1", "--tracker", "127.0.0.1:" + port,
                         "--http-port", "0", "--stream", "101"});
    ASSERT_TRUE(engine.waitForLine("tracker connected", 10000, &line));
    EXPECT_NE(std::string::npos, line.find("pat/pmt held")) << line;
    EXPECT_EQ(std::string::npos, line.find("keys 0,")) << line;
    EXPECT_EQ(std::string::npos, line.find("window 0-0")) << line;
    ASSERT_TRUE(sim.waitForLine("tracker: CONNECT from 127.0.0.1", 5000));

    EXPECT_EQ(0, engine.stop(SIGTERM, 10000));
    EXPECT_TRUE(sim.waitForLine("tracker: LEAVE from 127.0.0.1", 5000));
    EXPECT_EQ(0, sim.stop(SIGTERM, 10000));
}

// The simulator's API lists three channels: each of their streams plays,
// even when --stream-ids names only the first (as the main job's run does).
TEST(EngineHostTest, OperatorSimServesEveryStreamItsChannelListNames) {
    std::string bin = TAVIK_BIN_DIR;
    ChildProcess sim({bin + "/operator-sim", "--tracker-port", "0", "--stun-port", "0", "--api-port", "0",
                      "--guide-port", "0", "--clip-port", "0", "--stream-ids", "101", "--ts",
                      testChannelPath()});
    std::string line;
    ASSERT_TRUE(sim.waitForLine("tracker: udp ", 20000, &line));
    std::string port = line.substr(line.find("127.0.0.1:") + 10);
    port = port.substr(0, port.find(' '));
    for (const char* stream : {"102", "103"}) {
        ChildProcess engine({bin + "/engine-host", "--stun", "127.0.0.1:1", "--tracker", "127.0.0.1:" + port,
                             "--http-port", "0", "--stream", stream});
        EXPECT_TRUE(engine.waitForLine("tracker connected", 20000, &line)) << "stream " << stream;
        EXPECT_EQ(0, engine.stop(SIGTERM, 10000)) << "stream " << stream;
    }
    EXPECT_EQ(0, sim.stop(SIGTERM, 10000));
}

TEST(EngineHostTest, OperatorSimListsItsOptions) {
    std::string bin = TAVIK_BIN_DIR;
    ChildProcess sim({bin + "/operator-sim", "--help"});
    const char* options[] = {"--ts",         "--stream-ids",    "--rate", "--tracker-port", "--pause-after",
                             "--kill-after", "--silence-after", "--uid",  "--key",          "--guide-port"};
    std::string help = sim.readAll(5000);
    for (const char* o : options) EXPECT_NE(std::string::npos, help.find(std::string(o) + " ")) << o;
    size_t ahead = help.find("--ahead ");
    ASSERT_NE(std::string::npos, ahead);
    EXPECT_NE(std::string::npos, help.find("(default 20)", ahead)) << help.substr(ahead, 120);
    EXPECT_EQ(0, sim.stop(0, 5000));
}

// ---- output nobody reads ----

// One control request, its answer left unread: the engine logs it.
void pokeControl(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = loopbackAddress(port);
    const std::string req = "GET /ctrl/stat HTTP/1.0\r\n\r\n";
    if (connect(fd, (struct sockaddr*)&sa, sizeof(sa)) == 0) send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    close(fd);
}

// Logged requests until the program's output takes nothing more (its
// unread bytes stay the same for a second while the requests go on).
bool fillOutput(ChildProcess& engine, int port) {
    int64_t end = monotonicMs() + waitMs(20000), since = monotonicMs();
    for (int unread = -1; monotonicMs() < end; usleep(10 * 1000)) {
        pokeControl(port);
        int now = engine.unreadBytes();
        if (now != unread) {
            unread = now;
            since = monotonicMs();
        } else if (unread >= 32768 && monotonicMs() - since >= 1000) {
            return true;
        }
    }
    return false;
}

// The engine logs every step to standard output. With a pipe there that
// nobody reads, the stream must keep flowing: the log drops lines instead
// of stopping the engine, and says how many it dropped once the output is
// read again. TAVIK_UNREAD_OUTPUT_SECONDS sets the duration; control
// requests (each one logged) fill the output first and keep the engine
// logging while it is full, whatever the duration.
TEST(EngineHostTest, StreamKeepsFlowingWhileNobodyReadsTheOutput) {
    const char* env = getenv("TAVIK_UNREAD_OUTPUT_SECONDS");
    const int seconds = env != nullptr && atoi(env) > 0 ? atoi(env) : 60;
    std::unique_ptr<ChildProcess> sim;
    std::string trackerPort = startSim(&sim);
    ASSERT_NE("", trackerPort);
    int port = unusedServerPort();
    ChildProcess engine({std::string(TAVIK_BIN_DIR) + "/engine-host", "--stun", "127.0.0.1:1", "--tracker",
                         "127.0.0.1:" + trackerPort, "--http-port", std::to_string(port), "--stream", "101"});
    ASSERT_TRUE(waitUntil([&] { return loopbackPortAnswers(port); }, 10000));
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in sa = loopbackAddress(port);
    ASSERT_EQ(0, connect(fd, (struct sockaddr*)&sa, sizeof(sa)));
    const std::string req = "GET /ctrl/play?streamid=101&getdata=1 HTTP/1.0\r\n\r\n";
    ASSERT_EQ((ssize_t)req.size(), send(fd, req.data(), req.size(), MSG_NOSIGNAL));

    EXPECT_TRUE(fillOutput(engine, port)) << "the engine's output did not fill";

    // Bytes per 10 s span; the simulator's output is read (only the
    // engine's is left alone).
    std::vector<int64_t> perSpan((size_t)(seconds + 9) / 10, 0);
    int64_t start = monotonicMs(), last = start, longestGap = 0, total = 0, poked = start;
    for (int64_t now = start; now - start < seconds * 1000LL; now = monotonicMs()) {
        sim->availableLines();
        if (now - poked >= 1000) {
            pokeControl(port);
            poked = now;
        }
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[65536];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) break;
        now = monotonicMs();
        if (now - last > longestGap) longestGap = now - last;
        last = now;
        total += n;
        size_t span = (size_t)((now - start) / 10000);
        if (span < perSpan.size()) perSpan[span] += n;
    }
    close(fd);
    printf("[ figures  ] %d s with unread engine output: %lld bytes, longest gap %lld ms\n", seconds,
           (long long)total, (long long)longestGap);
    for (size_t i = 0; i < perSpan.size(); ++i)
        EXPECT_GT(perSpan[i], 0) << "no stream bytes in 10 s span " << i;
    // Read now: the engine says how many lines it left out.
    std::string out = engine.readAll(1500);
    EXPECT_NE(std::string::npos, out.find("log lines dropped")) << out.substr(0, 400);
    // A full output again: SIGTERM still ends the program at once.
    EXPECT_TRUE(fillOutput(engine, port));
    EXPECT_EQ(0, engine.stop(SIGTERM, 10000));
    EXPECT_EQ(0, sim->stop(SIGTERM, 10000));
}

// ---- output redirected to a log file ----

// Started as a person starts it from a shell, `engine-host ... >> engine.log
// 2>&1` (or `>`), with a settings file that has a refused line: every line
// the file held stays, in order, and the program's lines follow it whole:
// the refusal first, then log and status lines, the last status line before
// "stopped".
TEST(EngineHostTest, OutputRedirectedToAFileKeepsItsLinesAndAddsWholeOnes) {
    struct Case {
        const char* what;
        const char* redirect;
        int oldLines;  // lines the file holds before the start
    } cases[] = {
        {"appended to a log of an earlier run", ">>", 50},
        {"written to a new log", ">", 0},
    };
    std::string dir = uniqueTempPath("enginehost-log");
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    std::string conf = dir + "/engine.conf";
    std::ofstream(conf) << "http_header_timeout_ms = 0\n";
    const std::string refusal = "config: " + conf +
                                ":1: http_header_timeout_ms = 0 refused: a whole number from 1000 to 600000 "
                                "expected; it stays 10000";
    // A log line ("[LEVEL:where]date time text"), a status line (ends with
    // the clip figures) or one of engine-host's own.
    const std::regex whole(
        "\\[[A-Z]+ ?:[^\\]]*\\][0-9]{4}-[0-9]{2}-[0-9]{2} .*"
        "|engine: (idle|playing) stream [0-9]+, .*; clip [0-9]+ bytes, attempts [0-9]+"
        "|engine-host: (control http://127\\.0\\.0\\.1:[0-9]+|stopped)");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string log = dir + "/engine.log";
        std::vector<std::string> old;
        {
            std::ofstream f(log, std::ios::trunc);
            for (int i = 1; i <= c.oldLines; ++i) {
                old.push_back("line " + std::to_string(i) + " of an earlier run of engine-host");
                f << old.back() << "\n";
            }
        }
        ChildProcess engine({"/usr/bin/env", "TAVIK_ENGINE_CONFIG=" + conf, "/bin/sh", "-c",
                             std::string("exec \"$0\" \"$@\" ") + c.redirect + " " + shellQuote(log) + " 2>&1",
                             std::string(TAVIK_BIN_DIR) + "/engine-host", "--stun", "127.0.0.1:1", "--tracker",
                             "127.0.0.1:1", "--http-port", "0"});
        // Running, with its control port and first status line written.
        EXPECT_TRUE(waitUntil(
            [&] {
                std::string text = readFile(log);
                return text.find("engine-host: control http://") != std::string::npos &&
                       text.find("engine: idle stream") != std::string::npos;
            },
            waitMs(10000)))
            << readFile(log);
        ASSERT_EQ(0, engine.stop(SIGTERM, 10000));

        std::vector<std::string> lines;
        std::string text = readFile(log);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ('\n', text.back()) << "the last line is not finished";
        for (size_t at = 0, nl; at < text.size(); at = nl + 1) {
            nl = text.find('\n', at);
            if (nl == std::string::npos) nl = text.size();
            lines.push_back(text.substr(at, nl - at));
        }
        lines.resize(std::max(lines.size(), old.size() + 1));  // missing lines read as empty
        size_t kept = 0;
        while (kept < old.size() && lines[kept] == old[kept]) kept++;
        EXPECT_EQ(old.size(), kept) << "line " << kept + 1 << " of the earlier run reads \"" << lines[kept] << "\"";
        EXPECT_EQ(refusal, lines[old.size()]) << "the refusal does not follow the old lines";
        int control = -1, stopped = -1, status = 0;
        for (size_t i = old.size() + 1; i < lines.size(); ++i) {
            EXPECT_TRUE(std::regex_match(lines[i], whole)) << "line " << i + 1 << " is not whole: " << lines[i];
            if (lines[i].compare(0, 28, "engine-host: control http://") == 0) control = (int)i;
            if (lines[i] == "engine-host: stopped") stopped = (int)i;
            if (lines[i].compare(0, 8, "engine: ") == 0) status++;
        }
        EXPECT_NE(-1, control);
        EXPECT_LT(control, stopped);
        EXPECT_GE(status, 1);
        if (::testing::Test::HasFailure()) printf("---- %s:\n%s", log.c_str(), text.c_str());
        unlink(log.c_str());
    }
    unlink(conf.c_str());
    rmdir(dir.c_str());
}

// ---- process-control mode ----

// A master process as the channel's frame table describes it: 12-byte
// little-endian header (magic 0x6F0D, type, parameter, payload length),
// then the JSON payload.
class TestMaster {
public:
    struct Frame {
        int type = -1;
        uint32_t param = 0;
        std::string payload;
        Json::Value json;
    };

    TestMaster() {
        listen_ = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in sa = loopbackAddress(0);
        int one = 1;
        setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (bind(listen_, (struct sockaddr*)&sa, sizeof(sa)) != 0 || ::listen(listen_, 4) != 0) return;
        socklen_t len = sizeof(sa);
        getsockname(listen_, (struct sockaddr*)&sa, &len);
        port_ = ntohs(sa.sin_port);
    }
    ~TestMaster() {
        if (conn_ >= 0) close(conn_);
        close(listen_);
    }
    int port() const { return port_; }
    bool accept(int timeoutMs) {
        struct pollfd p = {listen_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        conn_ = ::accept(listen_, nullptr, nullptr);
        return conn_ >= 0;
    }
    void hangUp() {
        close(conn_);
        conn_ = -1;
    }
    bool send(int type, uint32_t param, const std::string& payload, uint16_t magic = 0x6F0D) {
        return sendFrame(type, param, payload, (uint32_t)payload.size(), magic);
    }
    // A header announcing `length` bytes, followed by `payload`.
    bool sendFrame(int type, uint32_t param, const std::string& payload, uint32_t length,
                   uint16_t magic = 0x6F0D) {
        unsigned char h[12];
        h[0] = (unsigned char)(magic & 0xff);
        h[1] = (unsigned char)(magic >> 8);
        h[2] = (unsigned char)(type & 0xff);
        h[3] = (unsigned char)((type >> 8) & 0xff);
        for (int i = 0; i < 4; ++i) h[4 + i] = (unsigned char)(param >> (8 * i));
        for (int i = 0; i < 4; ++i) h[8 + i] = (unsigned char)(length >> (8 * i));
        std::string all = std::string((const char*)h, 12) + payload;
        return ::send(conn_, all.data(), all.size(), MSG_NOSIGNAL) == (ssize_t)all.size();
    }
    // The next frame within timeoutMs; false on a time-out, the worker's
    // close or a header this master does not accept.
    bool read(int timeoutMs, Frame* f) {
        int64_t end = monotonicMs() + timeoutMs;
        while (buffer_.size() < 12 || buffer_.size() < 12 + payloadLength()) {
            int64_t left = end - monotonicMs();
            struct pollfd p = {conn_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, (int)left) != 1) return false;
            char buf[4096];
            ssize_t n = recv(conn_, buf, sizeof(buf), 0);
            if (n <= 0) return false;
            buffer_.append(buf, (size_t)n);
        }
        const unsigned char* h = (const unsigned char*)buffer_.data();
        if (h[0] != 0x0D || h[1] != 0x6F) return false;
        f->type = h[2] | h[3] << 8;
        f->param = (uint32_t)h[4] | (uint32_t)h[5] << 8 | (uint32_t)h[6] << 16 | (uint32_t)h[7] << 24;
        f->payload = buffer_.substr(12, payloadLength());
        buffer_.erase(0, 12 + payloadLength());
        f->json = Json::Value();
        Json::CharReaderBuilder b;
        std::string errors;
        std::unique_ptr<Json::CharReader> r(b.newCharReader());
        r->parse(f->payload.data(), f->payload.data() + f->payload.size(), &f->json, &errors);
        return true;
    }
    // True when the worker closed the connection within timeoutMs.
    bool closedByWorker(int timeoutMs) {
        Frame f;
        int64_t end = monotonicMs() + timeoutMs;
        for (;;) {
            int64_t left = end - monotonicMs();
            if (left <= 0) return false;
            struct pollfd p = {conn_, POLLIN, 0};
            if (poll(&p, 1, (int)left) != 1) return false;
            char buf[4096];
            ssize_t n = recv(conn_, buf, sizeof(buf), 0);
            if (n <= 0) return true;
        }
    }

private:
    size_t payloadLength() const {
        const unsigned char* h = (const unsigned char*)buffer_.data();
        return (size_t)((uint32_t)h[8] | (uint32_t)h[9] << 8 | (uint32_t)h[10] << 16 | (uint32_t)h[11] << 24);
    }
    int listen_ = -1;
    int conn_ = -1;
    int port_ = 0;
    std::string buffer_;
};

// The worker's answer to a connection or greeting (status frames may come
// first): type 0, parameter 0, {"workerId": stream}.
void expectWorkerId(TestMaster& master, int stream) {
    TestMaster::Frame f;
    do {
        ASSERT_TRUE(master.read(10000, &f));
    } while (f.type == 3);
    EXPECT_EQ(0, f.type);
    EXPECT_EQ(0u, f.param);
    ASSERT_TRUE(f.json.isObject()) << f.payload;
    EXPECT_EQ(stream, f.json["workerId"].asInt()) << f.payload;
}

// Status lines of engine-host: the speeds and peers the engine published.
void collectFigures(ChildProcess& engine, std::set<std::string>* seen) {
    for (const std::string& l : engine.availableLines()) {
        size_t s = l.find("speed in ");
        size_t p = l.find(", peers ");
        if (s == std::string::npos || p == std::string::npos) continue;
        unsigned long in = 0, out = 0;
        int peers = atoi(l.c_str() + p + 8);
        if (sscanf(l.c_str() + s, "speed in %lu out %lu", &in, &out) == 2)
            seen->insert(std::to_string(in) + "/" + std::to_string(out) + "/" + std::to_string(peers));
    }
}

TEST(EngineHostTest, ProcessControlModeUnderATestMaster) {
    std::unique_ptr<ChildProcess> sim;
    std::string trackerPort = startSim(&sim);
    ASSERT_NE("", trackerPort);
    TestMaster master;
    ASSERT_NE(0, master.port());
    ChildProcess engine({std::string(TAVIK_BIN_DIR) + "/engine-host", "--stun", "127.0.0.1:1", "--tracker",
                         "127.0.0.1:" + trackerPort, "--proc-ctrl-port", std::to_string(master.port()),
                         "--stream", "101"});
    ASSERT_TRUE(master.accept(10000)) << "the worker did not connect";
    expectWorkerId(master, 101);
    // A greeting is answered with the worker id again.
    ASSERT_TRUE(master.send(0, 0, "{\"master\": \"test\"}"));
    expectWorkerId(master, 101);
    // Ignored, unknown and not-JSON frames leave the channel standing.
    ASSERT_TRUE(master.send(1, 0, "{}"));
    ASSERT_TRUE(master.send(7, 42, "{\"unknown\": true}"));
    ASSERT_TRUE(master.send(5, 0, "this is not { json"));

    // Status frames, each second, with the figures the engine publishes.
    std::set<std::string> seen;
    std::vector<TestMaster::Frame> status;
    int64_t end = monotonicMs() + 8000;
    while (monotonicMs() < end) {
        TestMaster::Frame f;
        ASSERT_TRUE(master.read(3000, &f)) << "no frame within 3 s";
        collectFigures(engine, &seen);
        sim->availableLines();
        if (f.type != 3) {
            ADD_FAILURE() << "unexpected frame type " << f.type << ": " << f.payload;
            continue;
        }
        status.push_back(f);
    }
    usleep(600 * 1000);
    collectFigures(engine, &seen);
    ASSERT_GE(status.size(), 5u);
    bool flowing = false;
    for (const TestMaster::Frame& f : status) {
        ASSERT_TRUE(f.json.isObject()) << f.payload;
        ASSERT_EQ(3u, f.json.size()) << f.payload;
        for (const char* k : {"in", "out", "peer"})
            ASSERT_TRUE(f.json[k].isUInt()) << k << " in " << f.payload;
        std::string key = std::to_string(f.json["in"].asUInt()) + "/" +
                          std::to_string(f.json["out"].asUInt()) + "/" +
                          std::to_string(f.json["peer"].asUInt());
        EXPECT_TRUE(seen.count(key) == 1) << key << " never published by the engine";
        if (f.json["in"].asUInt() > 0) flowing = true;
    }
    EXPECT_TRUE(flowing) << "the stream's chunks were not counted";

    // Type 2: the worker stops.
    ASSERT_TRUE(master.send(2, 0, "{}"));
    EXPECT_TRUE(engine.waitForLine("the engine's loop ended", 5000));
    EXPECT_EQ(0, engine.stop(0, 10000));
    EXPECT_EQ(0, sim->stop(SIGTERM, 10000));
}

TEST(EngineHostTest, ProcessControlWorkerEndsOnABadFrameOrWhenTheMasterGoes) {
    for (const char* how : {"bad magic", "payload too long", "master closes"}) {
        SCOPED_TRACE(how);
        TestMaster master;
        ChildProcess engine({std::string(TAVIK_BIN_DIR) + "/engine-host", "--stun", "127.0.0.1:1",
                             "--tracker", "127.0.0.1:1", "--proc-ctrl-port", std::to_string(master.port()),
                             "--stream", "7", "--quiet"});
        ASSERT_TRUE(master.accept(10000));
        expectWorkerId(master, 7);
        std::string h = how;
        if (h == "bad magic") {
            ASSERT_TRUE(master.send(4, 0, "{}", 0x6F0E));
            EXPECT_TRUE(master.closedByWorker(5000));
        } else if (h == "payload too long") {
            // The header alone: a length of 0x80000 is refused before any
            // payload byte.
            ASSERT_TRUE(master.sendFrame(4, 0, "", 0x80000));
            EXPECT_TRUE(master.closedByWorker(5000));
        } else {
            master.hangUp();
        }
        EXPECT_TRUE(engine.waitForLine("the engine's loop ended", 5000));
        EXPECT_EQ(0, engine.stop(0, 10000));
    }
}

}  // namespace
