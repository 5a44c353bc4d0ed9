// tavik as a program (headless: no display needed) against operator-sim
// answering its logon with channel records a careless server might send:
// stream ids that are objects, arrays or numbers, a channel named by one
// word of 1 MiB or with half a surrogate pair, records that are no
// objects. The application logs on, shows the start channel and
// closes at the end of its run, as it does with a tidy server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "childprocess.h"
#include "closedport.h"
#include "monotonic.h"
#include "runcommand.h"
#include "testfiles.h"

namespace {

const int kLong = 120000;  // ms: generous for a loaded machine

class TavikHostile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tavik-hostile-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        dir = pattern;
        setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
        // The tips were seen before: the logon starts at once.
        runCommand("mkdir -p " + shellQuote(dir + "/config/tavik"));
        std::ofstream(dir + "/config/tavik/defaults.json") << "{\"GestureTipsImages\": true}\n";
        setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        std::ofstream(dir + "/engine.conf") << "http_port = " << unusedServerPort() << "\n";
        setenv("TAVIK_ENGINE_CONFIG", (dir + "/engine.conf").c_str(), 1);
    }
    void TearDown() override {
        app.reset();
        sim.reset();
        if (simInput >= 0) close(simInput);
        unsetenv("TAVIK_ENGINE_CONFIG");
        unsetenv("TAVIK_APP_CONFIG");
        runCommand("rm -rf " + shellQuote(dir));
    }
    // operator-sim with three channels, its logon answered by `variant`;
    // its output goes to a file (a pipe nobody reads would stall it).
    // `options` go to operator-sim, `appSettings` lines to tavik's settings.
    void startSim(const std::string& variant, const std::string& options = "",
                  const std::string& appSettings = "") {
        std::string log = dir + "/sim-" + variant + ".log";
        // Its commands come through a FIFO the test holds open.
        std::string commands = dir + "/sim-" + variant + ".in";
        ASSERT_EQ(0, mkfifo(commands.c_str(), 0600));
        if (simInput >= 0) close(simInput);
        simInput = open(commands.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(simInput, 0);
        sim.reset(new ChildProcess(
            {"/bin/sh", "-c",
             "exec " + shellQuote(std::string(TAVIK_BIN_DIR) + "/operator-sim") +
                 " --tracker-port 0 --stun-port 0 --api-port 0 --guide-port 0 --clip-port 0"
                 " --stream-ids 101,102,103 --logon " +
                 variant + " " + options + " <" + shellQuote(commands) + " >" + shellQuote(log) + " 2>&1"}));
        std::string apiBase;
        for (int64_t end = monotonicMs() + kLong; apiBase.empty() && monotonicMs() < end; usleep(50 * 1000)) {
            std::string text = readFile(log);
            size_t at = text.find("api http://");
            size_t stop = at == std::string::npos ? at : text.find('\n', at);
            if (stop != std::string::npos) apiBase = text.substr(at + 4, stop - at - 4);
        }
        ASSERT_FALSE(apiBase.empty()) << readFile(log);
        std::ofstream(dir + "/app.conf")
            << "api_base = " << apiBase << "\nreachability_pin = 0\naudio_output = adummy\n"
            << appSettings;
        setenv("TAVIK_APP_CONFIG", (dir + "/app.conf").c_str(), 1);
    }
    // A command to operator-sim.
    void simCommand(const std::string& line) {
        std::string text = line + "\n";
        ASSERT_EQ((ssize_t)text.size(), write(simInput, text.data(), text.size()));
    }
    std::string dir;
    int simInput = -1;
    std::unique_ptr<ChildProcess> sim, app;
};

TEST_F(TavikHostile, OddChannelRecordsNeitherCrashNorFreezeTheApplication) {
    struct {
        const char* variant;
        const char* playing;  // the start channel's progress line
    } cases[] = {
        // The start channel's stream id is an object: it used to throw
        // from the progress line's timer and end the program.
        {"oddtypes", "playing: News One (stream )"},
        // Fitting the name used to measure it once per character.
        {"longname", "playing: "},
        // An escaped half of a surrogate pair used to fail the whole
        // logon ("state=0"); now it reads as U+FFFD.
        {"surrogate", "playing: News\xEF\xBF\xBDOne (stream 101)"},
        // A record that is not an object used to fail it too; now it is
        // left out alone.
        {"notobject", "playing: News One (stream 101)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.variant);
        startSim(c.variant);
        app.reset(
            new ChildProcess({std::string(TAVIK_BIN_DIR) + "/tavik", "--headless", "--seconds", "8"}, true));
        std::string line;
        EXPECT_TRUE(app->waitForLine("logged on: 3 channels", kLong, &line));
        EXPECT_TRUE(app->waitForLine(c.playing, kLong, &line));
        if (std::string(c.variant) == "longname") {
            EXPECT_EQ("playing: " + std::string(256, 'W') + " (stream 101)", line);
        }
        // The run's end comes from a main-loop timer: a busy main thread
        // would miss it.
        EXPECT_TRUE(app->waitForLine("closed", kLong, &line));
        app->readAll(kLong);
        EXPECT_EQ(0, app->stop(0, kLong));
        app.reset();
        sim.reset();
    }
}

// A guide server that sends its file one byte every 0.5 s: the channels
// and the picture come as soon as the logon allows; the guide comes when
// the server lets the rest of its file go. (The guide used to hold both
// back until its deadline: 300 s by default, here set beyond any wait.)
TEST_F(TavikHostile, ASlowGuideHoldsBackNeitherTheChannelsNorThePicture) {
    startSim("ok", "--guide trickle", "api_deadline_seconds = 86400\n");
    int64_t start = monotonicMs();
    // Headless pictures are drawn at each screenshot (every 3 s).
    app.reset(new ChildProcess(
        {std::string(TAVIK_BIN_DIR) + "/tavik", "--headless", "--seconds", "3600", "--screenshots", dir},
        true));
    std::string line;
    ASSERT_TRUE(app->waitForLine("logged on: 3 channels", kLong, &line));
    int64_t channels = monotonicMs() - start;
    EXPECT_TRUE(app->waitForLine("playing: News One (stream 101)", kLong, &line));
    ASSERT_TRUE(app->waitForLine("frames shown: ", kLong, &line));
    int64_t picture = monotonicMs() - start;
    // The rest of the file at once: the guide comes.
    simCommand("guide ok");
    ASSERT_TRUE(app->waitForLine("guide: 3 channels", kLong, &line));
    int64_t guide = monotonicMs() - start;
    printf("slow guide: channels after %.1f s, first picture after %.1f s, guide (released) after %.1f s\n",
           channels / 1000.0, picture / 1000.0, guide / 1000.0);
}

}  // namespace
