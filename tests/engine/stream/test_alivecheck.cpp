// The supervisor heartbeat of an engine-host process, against a supervisor
// written here: one that answers keeps the engine running, one that stays
// silent ends it after about 7 s, one that closes ends it at once, and a
// port nobody listens on is tried again until a supervisor appears.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "childprocess.h"
#include "enginetestutil.h"

namespace {

// A TCP listener on 127.0.0.1 taking one connection.
class Supervisor {
public:
    // Port 0: any free port.
    bool listenOn(uint16_t port) {
        listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        socklen_t len = sizeof(a);
        if (bind(listenFd_, (struct sockaddr*)&a, sizeof(a)) != 0 || listen(listenFd_, 4) != 0 ||
            getsockname(listenFd_, (struct sockaddr*)&a, &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        return true;
    }
    bool accept(int timeoutMs) {
        struct pollfd p = {listenFd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return false;
        fd_ = ::accept(listenFd_, nullptr, nullptr);
        acceptedMs_ = monotonicMs();
        return fd_ >= 0;
    }
    // Bytes received within timeoutMs (stops early at `want`), with their
    // arrival times; each is answered when `answer`.
    std::string receive(size_t want, int timeoutMs, bool answer, std::vector<int64_t>* times) {
        std::string got;
        int64_t end = monotonicMs() + timeoutMs;
        while (got.size() < want) {
            int64_t left = end - monotonicMs();
            struct pollfd p = {fd_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, (int)left) != 1) break;
            char c;
            if (read(fd_, &c, 1) != 1) break;
            got.push_back(c);
            if (times != nullptr) times->push_back(monotonicMs());
            if (answer && write(fd_, "k", 1) != 1) break;
        }
        return got;
    }
    void closeConnection() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    ~Supervisor() {
        closeConnection();
        if (listenFd_ >= 0) close(listenFd_);
    }
    uint16_t port() const { return port_; }
    int64_t acceptedMs() const { return acceptedMs_; }

private:
    int listenFd_ = -1;
    int fd_ = -1;
    uint16_t port_ = 0;
    int64_t acceptedMs_ = 0;
};

ChildProcess* startEngine(uint16_t supervisorPort) {
    std::string bin = TAVIK_BIN_DIR;
    return new ChildProcess({bin + "/engine-host", "--stun", "127.0.0.1:1", "--tracker", "127.0.0.1:1",
                             "--http-port", "0", "--quiet", "--supervisor-port", std::to_string(supervisorPort)});
}

// Not exited (an exited child is a zombie until reaped, so this asks
// waitpid rather than kill).
bool stillRunning(ChildProcess& engine) {
    int status = 0;
    return waitpid(engine.pid(), &status, WNOHANG) == 0;
}

// The engine-host exits on its own; the time it took from `sinceMs`.
bool waitExit(ChildProcess& engine, int timeoutMs, int64_t sinceMs, int64_t* tookMs) {
    bool ended = engine.waitForLine("the engine's loop ended", timeoutMs);
    *tookMs = monotonicMs() - sinceMs;
    return ended && engine.stop(0, 5000) == 0;
}

TEST(ALiveCheckTest, ASupervisorThatAnswersKeepsTheEngineRunning) {
    Supervisor sup;
    ASSERT_TRUE(sup.listenOn(0));
    std::unique_ptr<ChildProcess> engine(startEngine(sup.port()));
    ASSERT_TRUE(sup.accept(10000));
    std::vector<int64_t> times;
    // A heartbeat on connecting, then every 5 s; 12 s is well past the 7 s
    // of silence that would end an engine nobody answers.
    std::string got = sup.receive(3, 14000, true, &times);
    EXPECT_EQ("lll", got);
    ASSERT_EQ(3u, times.size());
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 4500);
        EXPECT_LE(times[i] - times[i - 1], 7000);
    }
    EXPECT_TRUE(stillRunning(*engine));
    EXPECT_FALSE(engine->waitForLine("the engine's loop ended", 500));
}

TEST(ALiveCheckTest, ASilentSupervisorEndsTheEngineAfterSevenSeconds) {
    Supervisor sup;
    ASSERT_TRUE(sup.listenOn(0));
    std::unique_ptr<ChildProcess> engine(startEngine(sup.port()));
    ASSERT_TRUE(sup.accept(10000));
    std::vector<int64_t> times;
    std::string got = sup.receive(2, 20000, false, &times);
    EXPECT_EQ("ll", got);  // at the connection and 5 s later
    int64_t took = 0;
    ASSERT_TRUE(waitExit(*engine, 20000, sup.acceptedMs(), &took));
    EXPECT_GE(took, 6500);
    EXPECT_LE(took, 12000);
}

TEST(ALiveCheckTest, ASupervisorThatClosesEndsTheEngineAtOnce) {
    Supervisor sup;
    ASSERT_TRUE(sup.listenOn(0));
    std::unique_ptr<ChildProcess> engine(startEngine(sup.port()));
    ASSERT_TRUE(sup.accept(10000));
    EXPECT_EQ("l", sup.receive(1, 5000, false, nullptr));
    int64_t closedAt = monotonicMs();
    sup.closeConnection();
    int64_t took = 0;
    ASSERT_TRUE(waitExit(*engine, 10000, closedAt, &took));
    EXPECT_LE(took, 3000);
}

// A refused connect is a failed attempt, not a connection: the engine keeps
// running and connects once a supervisor listens.
TEST(ALiveCheckTest, ARefusingPortIsTriedAgainUntilASupervisorListens) {
    uint16_t port = 0;
    {
        Supervisor probe;  // a port that is free now
        ASSERT_TRUE(probe.listenOn(0));
        port = probe.port();
    }
    std::unique_ptr<ChildProcess> engine(startEngine(port));
    EXPECT_FALSE(engine->waitForLine("the engine's loop ended", 3000));
    ASSERT_TRUE(stillRunning(*engine));
    Supervisor sup;
    ASSERT_TRUE(sup.listenOn(port));
    ASSERT_TRUE(sup.accept(5000));
    EXPECT_EQ("l", sup.receive(1, 5000, true, nullptr));
    EXPECT_TRUE(stillRunning(*engine));
}

}  // namespace
