// Settings files a careless operator might name, given to the programs
// that read them: engine-host (TAVIK_ENGINE_CONFIG) and tavik (both
// TAVIK_APP_CONFIG and TAVIK_ENGINE_CONFIG, the engine running inside it).
// Something that is no settings file (a device that never ends, a FIFO
// nobody writes to) stops the program at once with a line naming it; a bad
// value or an unknown name gets a line naming the file, the line and the
// setting, and the program runs on with the setting's default.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "childprocess.h"
#include "closedport.h"
#include "runcommand.h"
#include "testfiles.h"

namespace {

// A file's content, or one of the things that are not files.
const char* const kDevZero = "<dev-zero>";
const char* const kFifo = "<fifo>";

struct Case {
    const char* what;
    const char* variable;  // the environment variable that names the file
    const char* content;
    std::vector<std::string> lines;  // each printed within 3 s ("@" stands for the file's path)
    bool stops;                      // the program ends at once, not with 0
};

const Case kEngineCases[] = {
    {"endless device", "TAVIK_ENGINE_CONFIG", kDevZero,
     {"config: /dev/zero: not read: a character device, not a regular file", "/dev/zero, which is no settings file"},
     true},
    {"FIFO", "TAVIK_ENGINE_CONFIG", kFifo, {"config: @: not read: a FIFO, not a regular file"}, true},
    {"misspelt scheduling", "TAVIK_ENGINE_CONFIG", "scheduling = clasic\n",
     {"@:1: scheduling = clasic refused: one of classic, swarm expected; it stays \"swarm\""}, false},
    {"header time-out of 0 ms", "TAVIK_ENGINE_CONFIG", "# careless\nhttp_header_timeout_ms = 0\n",
     {"@:2: http_header_timeout_ms = 0 refused: a whole number from 1000 to 600000 expected; it stays 10000"}, false},
    {"negative rates", "TAVIK_ENGINE_CONFIG", "source_start_rate = -8\nsource_max_rate = -64\nsource_copies = -1\n",
     {"@:1: source_start_rate = -8 refused", "@:2: source_max_rate = -64 refused", "@:3: source_copies = -1 refused"},
     false},
    {"unknown name", "TAVIK_ENGINE_CONFIG", "shceduling = classic\n", {"@:1: unknown setting 'shceduling', skipped"},
     false},
    // An editor's byte-order mark before the first line is no part of it;
    // one on a later line is.
    {"byte-order mark", "TAVIK_ENGINE_CONFIG",
     "\xEF\xBB\xBFhttp_header_timeout_ms = 0\n\xEF\xBB\xBFhttp_header_timeout_ms = 1\n",
     {"@:1: http_header_timeout_ms = 0 refused", "@:2: unknown setting '\\xef\\xbb\\xbfhttp_header_timeout_ms', skipped"},
     false},
};

const Case kAppCases[] = {
    {"endless device", "TAVIK_APP_CONFIG", kDevZero,
     {"config: /dev/zero: not read: a character device, not a regular file", "/dev/zero, which is no settings file"},
     true},
    {"FIFO", "TAVIK_APP_CONFIG", kFifo, {"config: @: not read: a FIFO, not a regular file"}, true},
    {"bad value", "TAVIK_APP_CONFIG", "signal_lost_ms = 0\n", {"@:1: signal_lost_ms = 0 refused"}, false},
    {"unknown name", "TAVIK_APP_CONFIG", "signal_lost = 300\n", {"@:1: unknown setting 'signal_lost', skipped"},
     false},
    {"byte-order mark", "TAVIK_APP_CONFIG", "\xEF\xBB\xBFsignal_lost_ms = 0\n# later\n\xEF\xBB\xBFsignal_lost_ms = 1\n",
     {"@:1: signal_lost_ms = 0 refused", "@:3: unknown setting '\\xef\\xbb\\xbfsignal_lost_ms', skipped"}, false},
};

class SettingsFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavik-settingsfiles-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir_ = pattern;
        enginePort_ = unusedServerPort();
        std::ofstream(dir_ + "/engine.conf") << "http_port = " << enginePort_ << "\n";
        // Nothing answers the logon: the application stays on its welcome
        // screen, plays nothing.
        std::ofstream(dir_ + "/app.conf") << "api_base = http://127.0.0.1:" << closedLoopbackPort()
                                          << "\nreachability_pin = 0\naudio_output = adummy\n";
    }
    void TearDown() override { runCommand("rm -rf " + shellQuote(dir_)); }

    // The path the case's variable names, made ready.
    std::string prepare(const Case& c) {
        if (c.content == kDevZero) return "/dev/zero";
        std::string path = dir_ + "/case-" + std::to_string(++files_);
        if (c.content == kFifo) {
            EXPECT_EQ(0, mkfifo(path.c_str(), 0600));
        } else {
            std::ofstream(path) << c.content;
        }
        return path;
    }

    // The program with both variables set (the case's naming `path`), its
    // standard error with its output.
    std::unique_ptr<ChildProcess> start(const std::vector<std::string>& program, const Case& c,
                                        const std::string& path) {
        std::string engine = std::string(c.variable) == "TAVIK_ENGINE_CONFIG" ? path : dir_ + "/engine.conf";
        std::string app = std::string(c.variable) == "TAVIK_APP_CONFIG" ? path : dir_ + "/app.conf";
        std::vector<std::string> argv = {"/usr/bin/env",
                                         "TAVIK_ENGINE_CONFIG=" + engine,
                                         "TAVIK_APP_CONFIG=" + app,
                                         "XDG_CONFIG_HOME=" + dir_ + "/config",
                                         "XDG_DATA_HOME=" + dir_ + "/data",
                                         "/bin/sh",
                                         "-c",
                                         "exec \"$0\" \"$@\" 2>&1"};
        argv.insert(argv.end(), program.begin(), program.end());
        return std::unique_ptr<ChildProcess>(new ChildProcess(argv));
    }

    // `runFor`: seconds the program runs by itself (0: until SIGTERM, once
    // it has printed `started`).
    void check(const std::vector<std::string>& program, const Case* cases, size_t count, int runFor,
               const std::string& started = "") {
        for (size_t i = 0; i < count; ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(std::string(c.what) + " named by " + c.variable);
            std::string path = prepare(c);
            std::unique_ptr<ChildProcess> p = start(program, c, path);
            for (std::string line : c.lines) {
                size_t at = line.find('@');
                if (at != std::string::npos) line.replace(at, 1, path);
                EXPECT_TRUE(p->waitForLine(line, 3000)) << "no line \"" << line << "\"\n" << p->lastLines();
            }
            if (c.stops) {
                int status = p->stop(0, 3000);
                EXPECT_NE(0, status) << "exit status";
                EXPECT_NE(-1, status) << "still running, or ended by a signal";
            } else {
                EXPECT_TRUE(p->running()) << p->lastLines();
                if (!started.empty()) {
                    EXPECT_TRUE(p->waitForLine(started, 10000)) << p->lastLines();
                }
                EXPECT_EQ(0, p->stop(runFor > 0 ? 0 : SIGTERM, 10000 + runFor * 1000)) << p->lastLines();
            }
        }
    }

    std::string dir_;
    int enginePort_ = 0;
    int files_ = 0;
};

std::vector<std::string> engineHost() {
    return {std::string(TAVIK_BIN_DIR) + "/engine-host", "--stun", "127.0.0.1:1", "--tracker", "127.0.0.1:1",
            "--http-port", "0"};
}

TEST_F(SettingsFilesTest, EngineHostReportsEveryBadSettingsFile) {
    check(engineHost(), kEngineCases, sizeof(kEngineCases) / sizeof(kEngineCases[0]), 0,
          "engine-host: control http://");
}

TEST_F(SettingsFilesTest, TavikReportsEveryBadSettingsFile) {
    std::vector<std::string> tavik = {std::string(TAVIK_BIN_DIR) + "/tavik", "--headless", "--seconds", "2"};
    check(tavik, kEngineCases, sizeof(kEngineCases) / sizeof(kEngineCases[0]), 2);
    check(tavik, kAppCases, sizeof(kAppCases) / sizeof(kAppCases[0]), 2);
}

// A refused time-out leaves the default in force: the control API answers.
// (With 0 ms the engine used to close every connection before its request.)
TEST_F(SettingsFilesTest, RefusedHeaderTimeoutLeavesTheControlApiAnswering) {
    std::string path = dir_ + "/timeout.conf";
    std::ofstream(path) << "http_header_timeout_ms = 0\nhttp_port = " << enginePort_ << "\n";
    Case c = {"zero time-out", "TAVIK_ENGINE_CONFIG", "", {}, false};
    std::vector<std::string> program = engineHost();
    program.resize(program.size() - 2);  // the port comes from the file
    std::unique_ptr<ChildProcess> p = start(program, c, path);
    ASSERT_TRUE(p->waitForLine("control http://127.0.0.1:" + std::to_string(enginePort_), 10000)) << p->lastLines();
    std::string answer = runCommand("curl -s -m 10 -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                                    std::to_string(enginePort_) + "/ctrl/stat");
    EXPECT_EQ("200", answer);
    EXPECT_EQ(0, p->stop(SIGTERM, 10000));
}

}  // namespace
