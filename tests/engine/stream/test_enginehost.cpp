// engine-host and operator-sim as programs: the engine joins the
// simulator's stream through its start entry and stops on SIGTERM.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "enginetestutil.h"

namespace {

// A child program whose standard output is read line by line.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, 0);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    // The next line containing `text`, within timeoutMs.
    bool waitForLine(const std::string& text, int timeoutMs, std::string* line = nullptr) {
        int64_t end = testNowMs() + timeoutMs;
        for (;;) {
            size_t nl;
            while ((nl = buffer_.find('\n')) != std::string::npos) {
                std::string one = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                if (one.find(text) != std::string::npos) {
                    if (line != nullptr) *line = one;
                    return true;
                }
            }
            int64_t left = end - testNowMs();
            if (left <= 0) return false;
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, (int)left) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof(buf));
            if (n <= 0) return false;
            buffer_.append(buf, (size_t)n);
        }
    }
    // Everything the child writes until it closes its output.
    std::string readAll(int timeoutMs) {
        int64_t end = testNowMs() + timeoutMs;
        std::string all = buffer_;
        buffer_.clear();
        while (testNowMs() < end) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, (int)(end - testNowMs())) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof(buf));
            if (n <= 0) break;
            all.append(buf, (size_t)n);
        }
        return all;
    }
    // Sends `sig` and waits for the exit; the exit status, -1 on a
    // time-out or an abnormal end.
    int stop(int sig, int timeoutMs) {
        kill(pid_, sig);
        int64_t end = testNowMs() + timeoutMs;
        int status = 0;
        while (testNowMs() < end) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(20 * 1000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string buffer_;
};

TEST(EngineHostTest, JoinsOperatorSimStreamAndStopsOnSigterm) {
    std::string bin = TAVIK_BIN_DIR;
    // Every server of the simulator on a free port: tests run side by side.
    Child sim({bin + "/operator-sim", "--tracker-port", "0", "--api-port", "0", "--guide-port", "0", "--ts",
               testChannelPath()});
    std::string line;
    ASSERT_TRUE(sim.waitForLine("tracker: udp ", 20000, &line));
    // "tracker: udp 127.0.0.1:PORT (...)"
    std::string port = line.substr(line.find("127.0.0.1:") + 10);
    port = port.substr(0, port.find(' '));

    Child engine({bin + "/engine-host", "--stun", "127.0.0.1:1", "--tracker", "127.0.0.1:" + port,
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

TEST(EngineHostTest, OperatorSimListsItsOptions) {
    std::string bin = TAVIK_BIN_DIR;
    Child sim({bin + "/operator-sim", "--help"});
    const char* options[] = {"--ts", "--stream-ids", "--rate", "--tracker-port", "--pause-after",
                             "--kill-after", "--silence-after", "--uid", "--key", "--guide-port"};
    std::string help = sim.readAll(5000);
    for (const char* o : options) EXPECT_NE(std::string::npos, help.find(std::string(o) + " ")) << o;
    size_t ahead = help.find("--ahead ");
    ASSERT_NE(std::string::npos, ahead);
    EXPECT_NE(std::string::npos, help.find("(default 20)", ahead)) << help.substr(ahead, 120);
    EXPECT_EQ(0, sim.stop(0, 5000));
}

}  // namespace
