// The UPnP client against a real router: miniupnpd (nftables) in a network
// namespace between the test's LAN namespace and a WAN namespace
// (routerlab.h). Discovery by SSDP, the description, AddPortMapping of the
// candidate with the daemon's forwarding rule, a datagram from the WAN
// through the mapping, refusals and the 5 s retry, the clean-up of stale
// mappings made with upnpc, the deletion on stop, answers that must not
// be followed, and a swarm across the router: the operator's servers and a
// second engine on the WAN side reach an engine behind the router through
// its mapping.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "../runtime/looperhelpers.h"
#include "routerlab.h"
#include "simloop.h"
#include "ssdpclient.h"
#include "swarmharness.h"
#include "upnpc.h"

namespace {

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A UDP socket on the LAN address standing in for the engine's; its port.
int openUdp(uint16_t* port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr(RouterLab::kLanIp);
    if (fd < 0 || bind(fd, (struct sockaddr*)&a, sizeof(a)) != 0) return -1;
    socklen_t len = sizeof(a);
    getsockname(fd, (struct sockaddr*)&a, &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// The next datagram within ms, with its sender's address; empty when none.
std::string receive(int fd, int ms, std::string* from) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return "";
    char buf[256];
    struct sockaddr_in a = {};
    socklen_t len = sizeof(a);
    ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, (struct sockaddr*)&a, &len);
    if (n <= 0) return "";
    *from = inet_ntoa(a.sin_addr);
    return std::string(buf, (size_t)n);
}

}  // namespace

class UpnpRouter : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lab_ = new RouterLab();
        labBuilt_ = lab_->build();
    }
    static void TearDownTestSuite() {
        delete lab_;
        lab_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(labBuilt_) << lab_->error();
        ASSERT_TRUE(looper_.startLooper());
    }
    void TearDown() override {
        stopClient();
        looper_.stopLooper();
        if (fd_ >= 0) close(fd_);
        lab_->stopDaemon();
    }
    // The client searches, and asks for a mapping of the socket's port.
    void startClient(uint16_t port) {
        upnpc_.reset(new Upnpc(&looper_));
        looper_.run([&] {
            upnpc_->onInit();
            upnpc_->mapPort(port, "UDP");
        });
    }
    void stopClient() {
        if (!upnpc_) return;
        looper_.run([&] { upnpc_->onUninit(); });
        upnpc_.reset();
    }
    uint16_t mapped() {
        uint16_t port = 0;
        looper_.run([&] { port = upnpc_->getExtUpnpPort(); });
        return port;
    }
    uint16_t candidate() {
        uint16_t port = 0;
        looper_.run([&] { port = upnpc_->candidatePort(); });
        return port;
    }
    // The mapping lines of `upnpc -L`: " i UDP ext->ip:int 'desc' ...".
    static std::string mappingLine(uint16_t ext, uint16_t internalPort, const char* description) {
        return "UDP " + std::to_string(ext) + "->" + RouterLab::kLanIp + ":" + std::to_string(internalPort) + " '" +
               description + "'";
    }

    static RouterLab* lab_;
    static bool labBuilt_;
    TestLooper looper_;
    std::unique_ptr<Upnpc> upnpc_;
    int fd_ = -1;
};

RouterLab* UpnpRouter::lab_ = nullptr;
bool UpnpRouter::labBuilt_ = false;

TEST_F(UpnpRouter, MapsTheCandidateAndForwardsDatagramsUntilStopped) {
    ASSERT_TRUE(lab_->startDaemon(true)) << lab_->error();
    uint16_t port = 0;
    fd_ = openUdp(&port);
    ASSERT_GE(fd_, 0);
    startClient(port);
    const uint16_t ext = (uint16_t)(port + 1);
    EXPECT_EQ(mapped(), 0);
    ASSERT_TRUE(eventually([&] { return mapped() != 0; })) << lab_->daemonLog();
    EXPECT_EQ(mapped(), ext);

    // The router holds the mapping and the rule that forwards it.
    EXPECT_NE(lab_->upnpc("-L").find(mappingLine(ext, port, "livestream-upnpc")), std::string::npos);
    std::string rules = lab_->routerRules();
    EXPECT_NE(rules.find("dport " + std::to_string(ext) + " dnat ip to " + RouterLab::kLanIp + ":" +
                         std::to_string(port)),
              std::string::npos)
        << rules;

    // A datagram to the external address and port reaches the socket.
    lab_->inWan("python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); "
                "s.sendto(b'through the mapping', ('" + std::string(RouterLab::kExtIp) + "', " + std::to_string(ext) +
                "))\"");
    std::string from;
    EXPECT_EQ(receive(fd_, 10000, &from), "through the mapping");
    EXPECT_EQ(from, RouterLab::kWanIp);

    // Stopping deletes the mapping and its rule.
    stopClient();
    EXPECT_EQ(lab_->upnpc("-L").find(mappingLine(ext, port, "livestream-upnpc")), std::string::npos);
    EXPECT_EQ(lab_->routerRules().find("dport " + std::to_string(ext) + " "), std::string::npos);
}

TEST_F(UpnpRouter, DeletesStaleMappingsOfThisEngineButNotTheCandidate) {
    ASSERT_TRUE(lab_->startDaemon(true)) << lab_->error();
    uint16_t port = 0;
    fd_ = openUdp(&port);
    ASSERT_GE(fd_, 0);
    const uint16_t ext = (uint16_t)(port + 1);
    // Left by earlier runs: three of ours (one on the candidate port), and
    // others that are not ours.
    const std::string lan = RouterLab::kLanIp;
    struct Stale {
        const char* description;
        std::string args;
        bool deleted;
        std::string line;
    } stale[] = {
        {"livestream-upnpc", lan + " 30001 30001 UDP", true, mappingLine(30001, 30001, "livestream-upnpc")},
        {"livestream-upnpc", lan + " 30002 30002 UDP", true, mappingLine(30002, 30002, "livestream-upnpc")},
        {"livestream-upnpc", lan + " " + std::to_string(port) + " " + std::to_string(ext) + " UDP", false,
         mappingLine(ext, port, "livestream-upnpc")},
        {"other-program", lan + " 30003 30003 UDP", false, mappingLine(30003, 30003, "other-program")},
        {"livestream-upnpc", lan + " 30004 30004 TCP", false, "TCP 30004->" + lan + ":30004 'livestream-upnpc'"},
    };
    for (const Stale& s : stale) {
        std::string out = lab_->upnpc("-e " + std::string(s.description) + " -a " + s.args);
        ASSERT_NE(out.find("is redirected to internal"), std::string::npos) << out;
    }
    std::string before = lab_->upnpc("-L");
    for (const Stale& s : stale) ASSERT_NE(before.find(s.line), std::string::npos) << s.line << "\n" << before;

    startClient(port);
    ASSERT_TRUE(eventually([&] { return mapped() == ext; })) << lab_->daemonLog();
    ASSERT_TRUE(eventually([&] { return countOf(lab_->daemonLog(), "#DeletePortMapping") >= 2; })) << lab_->daemonLog();
    // The walk is over once the list has been read past its end.
    ASSERT_TRUE(eventually([&] { return lab_->upnpc("-L").find(stale[1].line) == std::string::npos; }));
    std::string after = lab_->upnpc("-L");
    for (const Stale& s : stale) EXPECT_EQ(after.find(s.line) == std::string::npos, s.deleted) << s.line << "\n" << after;
    EXPECT_EQ(countOf(lab_->daemonLog(), "#DeletePortMapping"), 2);
}

TEST_F(UpnpRouter, RefusedMappingTriesTheNextCandidateFiveSecondsLater) {
    // Without a declared external address the daemon refuses every mapping.
    ASSERT_TRUE(lab_->startDaemon(false)) << lab_->error();
    uint16_t port = 0;
    fd_ = openUdp(&port);
    ASSERT_GE(fd_, 0);
    startClient(port);
    const std::string first = "AddPortMapping: ext port " + std::to_string(port + 1) + " ";
    const std::string second = "AddPortMapping: ext port " + std::to_string(port + 2) + " ";
    ASSERT_TRUE(eventually([&] { return candidate() == port + 2; })) << lab_->daemonLog();
    auto refused = std::chrono::steady_clock::now();
    EXPECT_NE(lab_->daemonLog().find(first), std::string::npos);
    EXPECT_NE(lab_->daemonLog().find("501"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return lab_->daemonLog().find(second) != std::string::npos; })) << lab_->daemonLog();
    auto retried = std::chrono::steady_clock::now();
    // The retry waits (5 s); observed late by at most the polls.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(retried - refused).count(), 3000);
    EXPECT_EQ(mapped(), 0);
}

TEST_F(UpnpRouter, AnswersFromOutsideTheSubnetOrNamingAnotherHostAreNotFollowed) {
    // No daemon: the test answers the search itself, from the LAN's
    // 10.77.0.3, and watches who gets asked for a description.
    lab_->stopDaemon();
    runCommand("ip addr add 10.77.0.3/24 dev lan0 2>/dev/null; ip addr add 10.77.0.4/24 dev lan0 2>/dev/null");
    upnpc_.reset(new Upnpc(&looper_));
    looper_.run([&] { upnpc_->onInit(); });
    uint16_t ssdpPort = 0;
    looper_.run([&] { ssdpPort = upnpc_->ssdpClient()->getLocalPort(); });
    ASSERT_GT(ssdpPort, 0);

    // A description server on each address.
    auto listenOn = [](const char* ip, uint16_t* port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = inet_addr(ip);
        if (bind(fd, (struct sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 4) != 0) return -1;
        socklen_t len = sizeof(a);
        getsockname(fd, (struct sockaddr*)&a, &len);
        *port = ntohs(a.sin_port);
        return fd;
    };
    auto askedWithin = [](int fd, int ms) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return false;
        int c = accept(fd, nullptr, nullptr);
        if (c >= 0) close(c);
        return c >= 0;
    };
    struct Case {
        const char* name;
        const char* from;
        const char* server;
        bool fetched;
    } cases[] = {
        {"loopback sender", "127.0.0.1", "127.0.0.1", false},
        {"location on another host", "10.77.0.3", "10.77.0.4", false},
        {"location on the sender", "10.77.0.3", "10.77.0.3", true},
    };
    for (const Case& c : cases) {
        uint16_t httpPort = 0;
        int server = listenOn(c.server, &httpPort);
        ASSERT_GE(server, 0) << c.name;
        std::string reply = std::string("HTTP/1.1 200 OK\r\nST: ") + SsdpClient::kSearchTarget + "\r\nLOCATION: http://" +
                            c.server + ":" + std::to_string(httpPort) + "/rootDesc.xml\r\n\r\n";
        int out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in src = {}, dst = {};
        src.sin_family = dst.sin_family = AF_INET;
        src.sin_addr.s_addr = inet_addr(c.from);
        dst.sin_addr.s_addr = inet_addr(RouterLab::kLanIp);
        dst.sin_port = htons(ssdpPort);
        ASSERT_EQ(bind(out, (struct sockaddr*)&src, sizeof(src)), 0) << c.name;
        ASSERT_EQ(sendto(out, reply.data(), reply.size(), 0, (struct sockaddr*)&dst, sizeof(dst)), (ssize_t)reply.size());
        close(out);
        EXPECT_EQ(askedWithin(server, c.fetched ? 10000 : 1500), c.fetched) << c.name;
        close(server);
    }
}

namespace {

// "upnp port N" of an engine-host status line; -1 when absent.
int upnpPortOf(const std::string& line) {
    size_t at = line.find("upnp port ");
    return at == std::string::npos ? -1 : atoi(line.c_str() + at + 10);
}

}  // namespace

TEST_F(UpnpRouter, WanEngineReachesTheEngineBehindTheRouterThroughItsMapping) {
    const uint16_t kStream = 101;
    ASSERT_TRUE(lab_->startDaemon(true)) << lab_->error();
    // The operator's tracker, source and NAT-test server on the WAN side:
    // their sockets are made in the WAN namespace and answer there.
    std::string error;
    ASSERT_TRUE(simSetLabNet("10.0.0.0/8", &error)) << error;
    int lanNs = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int wanNs = open(("/proc/" + std::to_string(lab_->wanPid()) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lanNs, 0);
    ASSERT_GE(wanNs, 0);
    ASSERT_EQ(setns(wanNs, CLONE_NEWNET), 0);
    SwarmSim sim;
    // Engines that report no mapping are listed as symmetric, so the only
    // session between the two is the WAN engine's UPnP CONNECT. The source
    // uploads less than the two engines need together, so they must swap
    // chunks (a source with room to spare would serve both).
    bool started = sim.start({{"bind", RouterLab::kWanIp},
                              {"stun-second-ip", "10.88.0.3"},
                              {"list-engines-as", "13"},
                              {"source-rate", "2000"}},
                             &error);
    ASSERT_EQ(setns(lanNs, CLONE_NEWNET), 0);
    close(lanNs);
    close(wanNs);
    ASSERT_TRUE(started) << error;
    const std::string wan = RouterLab::kWanIp;
    std::vector<std::string> argv =
        EngineProcess::command(TAVIK_BIN_DIR, wan + ":" + std::to_string(sim.stun().port()),
                               wan + ":" + std::to_string(sim.tracker().port()), kStream);

    // The engine behind the router: its NAT test finds the NAT, it maps its
    // port and reports the mapping to the tracker.
    EngineProcess lanEngine(argv);
    lanEngine.watch("====== " + wan + " ");  // a UPnP CONNECT from the WAN engine answered
    TrackerEvent report = {};
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const TrackerEvent& e : sim.tracker().events())
                if (e.kind == TrackerEvent::REPORT && (e.flags & 0x2000) != 0) report = e;
            return report.upnpPort != 0;
        },
        60000))
        << lanEngine.lastLine() << "\n" << lab_->daemonLog();
    EngineFigures lanFigures = lanEngine.figures();
    EXPECT_TRUE(lanFigures.inNat) << lanEngine.lastLine();
    EXPECT_TRUE(lanFigures.natType == 12 || lanFigures.natType == 13) << lanEngine.lastLine();
    EXPECT_TRUE(report.peerType == 12 || report.peerType == 13) << (int)report.peerType;
    EXPECT_EQ(report.ip, inet_addr(RouterLab::kRouterWanIp));
    EXPECT_EQ(upnpPortOf(lanEngine.lastLine()), report.upnpPort) << lanEngine.lastLine();
    std::string mappings = lab_->upnpc("-L");
    EXPECT_NE(mappings.find("UDP " + std::to_string(report.upnpPort) + "->" + RouterLab::kLanIp + ":"),
              std::string::npos)
        << mappings;

    // The engine on the WAN side is told about it as type 14 at the mapped
    // port and connects through the mapping; the two then swap chunks
    // (whichever lacks a block asks the other for it). It is the only
    // session between them: the engine behind the router is told the other
    // one is symmetric and never connects to it.
    std::vector<std::string> wanArgv = {"/usr/bin/nsenter", "-t", std::to_string(lab_->wanPid()), "-n"};
    wanArgv.insert(wanArgv.end(), argv.begin(), argv.end());
    EngineProcess wanEngine(wanArgv);
    wanEngine.watch("upnp rsp ===");  // the UPnP CONNECT OK arrived
    ASSERT_TRUE(waitUntil([&] { return wanEngine.figures().fromPeers + lanEngine.figures().fromPeers > 0; }, 60000))
        << wanEngine.lastLine() << "\n" << lanEngine.lastLine() << "\n" << lab_->routerRules();
    // Log lines reach the pipe when engine-host next flushes its output.
    EXPECT_TRUE(waitUntil([&] { return lanEngine.printed("====== " + wan + " "); }, 30000));
    EXPECT_TRUE(waitUntil([&] { return wanEngine.printed("upnp rsp ==="); }, 30000));
    // The chunks may have flowed before the engine on the WAN side printed
    // the end of its own NAT test.
    EXPECT_TRUE(waitUntil([&] { return wanEngine.figures().natType == 10; }, 30000)) << wanEngine.lastLine();
    EngineFigures wanFigures = wanEngine.figures();
    EXPECT_FALSE(wanFigures.inNat) << wanEngine.lastLine();

    // Stopping the engine behind the router removes its mapping.
    lanEngine.stop();
    wanEngine.stop();
    mappings = lab_->upnpc("-L");
    EXPECT_EQ(mappings.find("UDP " + std::to_string(report.upnpPort) + "->"), std::string::npos) << mappings;
    sim.stop();
}
