// The worker's UDP socket: a busy port of the 20000-24999 range does not
// leave the engine dead. Each test runs in a network namespace of its own,
// so that the ports it fills do not disturb tests running beside it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "enginesettings.h"
#include "enginetestutil.h"
#include "main.h"
#include "streamerworker.h"

namespace {

// A child process that binds every UDP port of the range but `freePort`
// (0: none) and holds them until destroyed.
class PortFiller {
public:
    explicit PortFiller(int freePort) {
        int ready[2], hold[2];
        if (pipe(ready) != 0 || pipe(hold) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            close(hold[1]);
            for (int port = 20000; port < 25000; ++port) {
                if (port == freePort) continue;
                int fd = socket(AF_INET, SOCK_DGRAM, 0);
                struct sockaddr_in a = {};
                a.sin_family = AF_INET;
                a.sin_port = htons((uint16_t)port);
                if (fd < 0 || bind(fd, (struct sockaddr*)&a, sizeof(a)) != 0) _exit(1);
            }
            char c = 1;
            if (write(ready[1], &c, 1) != 1) _exit(1);
            if (read(hold[0], &c, 1) < 0) _exit(1);  // until the parent closes its end
            _exit(0);
        }
        close(ready[1]);
        close(hold[0]);
        holdFd_ = hold[1];
        char c = 0;
        ok_ = read(ready[0], &c, 1) == 1;
        close(ready[0]);
    }
    ~PortFiller() {
        if (holdFd_ >= 0) close(holdFd_);
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return ok_; }

private:
    pid_t pid_ = -1;
    int holdFd_ = -1;
    bool ok_ = false;
};

class WorkerPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, unshare(CLONE_NEWNET)) << "a network namespace of its own";
        ASSERT_EQ(0, system("ip link set lo up"));
        saved_ = engineSettings();
        engineSettings().httpPort = 0;
    }
    void TearDown() override {
        stopLivestreamer();
        engineSettings() = saved_;
    }
    EngineSettings saved_;
};

TEST_F(WorkerPortTest, BusyPortsOfTheRangeAreSkipped) {
    PortFiller filler(22222);
    ASSERT_TRUE(filler.ok());
    ASSERT_TRUE(startLivestreamer("127.0.0.1:1", "127.0.0.1:2", "", "u", "k"));
    // The start returns once the engine has initialised.
    WorkerStatus status = StreamerWorker::getInstance()->getStatus();
    EXPECT_TRUE(status.initialised);
    EXPECT_EQ(22222, status.udpPort);
}

// Without a free port the engine cannot serve: the start fails and leaves
// nothing running, so that a stop (or two) returns at once and a later
// start, once a port is free, runs a whole engine.
TEST_F(WorkerPortTest, NoFreePortFailsTheStartAndALaterStartRuns) {
    {
        PortFiller filler(0);
        ASSERT_TRUE(filler.ok());
        EXPECT_FALSE(startLivestreamer("127.0.0.1:1", "127.0.0.1:2", "", "u", "k"));
        stopLivestreamer();
        stopLivestreamer();
    }
    PortFiller filler(22223);
    ASSERT_TRUE(filler.ok());
    ASSERT_TRUE(startLivestreamer("127.0.0.1:1", "127.0.0.1:2", "", "u", "k"));
    WorkerStatus status = StreamerWorker::getInstance()->getStatus();
    EXPECT_TRUE(status.initialised);
    EXPECT_EQ(22223, status.udpPort);
    stopLivestreamer();
    stopLivestreamer();
}

}  // namespace
