// engine-host and operator-sim as programs: the engine joins the
// simulator's stream through its start entry and stops on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "childprocess.h"
#include "enginetestutil.h"

namespace {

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

}  // namespace
