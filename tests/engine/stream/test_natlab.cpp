// The NAT-type test through real NATs. The test builds its own little
// network out of namespaces joined by veth:
//
//   engine ns: ev0 10.77.1.2 --- rv1 10.77.1.1  router ns  rv0 10.77.2.1 --- tv0 10.77.2.2, .3 (test ns)
//
// The router forwards, with an nftables rule on its outer side, and the
// simulator's NAT-test server listens in the test's own namespace on 10.77.2.2
// (ports A and A + 1, reply 5 from another port, reply 6 from 10.77.2.3).
// An engine-host runs in the engine namespace behind each router setup:
//   no NAT                    -> 10 full cone, not behind a NAT
//   masquerade                -> 12 port-restricted cone (the source port is
//                                kept, and conntrack lets in only answers
//                                from the address and port a probe went to)
//   masquerade fully-random   -> 13 symmetric (each flow gets its own port)
// It runs only inside the test sandbox's private namespace (scripts/netns).
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "needs.h"
#include "runcommand.h"
#include "swarmharness.h"

namespace {

// Runs `cmd`; true when it exited 0 (its output goes into the failure).
bool sh(const std::string& cmd) {
    std::string out = runCommand("(" + cmd + ") 2>&1; echo \"rc=$?\"");
    bool ok = out.size() >= 5 && out.compare(out.size() - 5, 5, "rc=0\n") == 0;
    if (!ok) ADD_FAILURE() << cmd << "\n" << out;
    return ok;
}

class NatLabTest : public ::testing::Test {
protected:
    void SetUp() override {
        TAVIK_NEED(getenv("TAVIK_IN_NETNS") != nullptr, "a run inside scripts/netns");
        for (const char* tool : {"ip", "nft", "nsenter", "unshare", "sleep"})
            TAVIK_NEED(haveProgram(tool), "the " << tool << " command");
        // This process moves to a namespace of its own first (before any
        // thread starts), so the sandbox the other tests share is not
        // touched.
        ASSERT_EQ(0, unshare(CLONE_NEWNET)) << "unshare of the test's own namespace";
        ASSERT_TRUE(sh("ip link set lo up"));
        // Two namespaces held open by idle processes (unshare execs sleep,
        // so the pid is the namespace's holder).
        router_.reset(new ChildProcess({"/usr/bin/unshare", "-n", "/bin/sleep", "600"}));
        engineNs_.reset(new ChildProcess({"/usr/bin/unshare", "-n", "/bin/sleep", "600"}));
        ASSERT_GT(router_->pid(), 0);
        ASSERT_GT(engineNs_->pid(), 0);
        // unshare has entered its namespace once /proc shows it differs.
        std::string own = runCommand("readlink /proc/self/ns/net");
        for (ChildProcess* holder : {router_.get(), engineNs_.get()}) {
            std::string ns = "readlink /proc/" + std::to_string(holder->pid()) + "/ns/net";
            ASSERT_TRUE(waitUntil([&] { return runCommand(ns) != own && !runCommand(ns).empty(); }, 5000));
        }
        r_ = "nsenter -t " + std::to_string(router_->pid()) + " -n ";
        e_ = "nsenter -t " + std::to_string(engineNs_->pid()) + " -n ";
        std::string rPid = std::to_string(router_->pid()), ePid = std::to_string(engineNs_->pid());
        ASSERT_TRUE(sh("ip link add tv0 type veth peer name rv0 netns " + rPid));
        ASSERT_TRUE(sh("ip link add rv1 netns " + rPid + " type veth peer name ev0 netns " + ePid));
        ASSERT_TRUE(sh("ip addr add 10.77.2.2/24 dev tv0 && ip addr add 10.77.2.3/24 dev tv0 && ip link set tv0 up"));
        // Answers to the engine's own address (no NAT) go through the router.
        ASSERT_TRUE(sh("ip route add 10.77.1.0/24 via 10.77.2.1"));
        ASSERT_TRUE(sh(r_ + "ip link set lo up && " + r_ + "ip addr add 10.77.2.1/24 dev rv0 && " + r_ +
                       "ip link set rv0 up && " + r_ + "ip addr add 10.77.1.1/24 dev rv1 && " + r_ +
                       "ip link set rv1 up && " + r_ + "sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'"));
        ASSERT_TRUE(sh(e_ + "ip link set lo up && " + e_ + "ip addr add 10.77.1.2/24 dev ev0 && " + e_ +
                       "ip link set ev0 up && " + e_ + "ip route add default via 10.77.1.1"));
        std::string error;
        ASSERT_TRUE(simSetLabNet("10.77.0.0/16", &error)) << error;
        TestStunServer::addOptions(options_);
        options_.add("bind", "127.0.0.1", "");
        options_.add("quiet", "", "", true);
        options_.set("quiet", "1");
        options_.set("stun-port", "0");
        options_.set("stun-bind", "10.77.2.2");
        options_.set("stun-second-ip", "10.77.2.3");
        server_.reset(new TestStunServer(options_));
        ASSERT_TRUE(server_->start(loop_));
        thread_ = std::thread([this] { loop_.run(); });
    }
    void TearDown() override {
        loop_.stop();
        if (thread_.joinable()) thread_.join();
        if (server_) server_->stop();
        // The veth pairs go with the namespaces.
        router_.reset();
        engineNs_.reset();
    }

    // An engine-host in the engine namespace, testing against the server.
    EngineProcess* startEngine() {
        std::string stun = "10.77.2.2:" + std::to_string(server_->port());
        std::vector<std::string> argv = EngineProcess::command(TAVIK_BIN_DIR, stun, "127.0.0.1:1", 0);
        argv.insert(argv.begin(), {"/usr/bin/nsenter", "-t", std::to_string(engineNs_->pid()), "-n"});
        return new EngineProcess(argv);
    }

    std::unique_ptr<ChildProcess> router_, engineNs_;
    std::string r_, e_;
    SimOptions options_;
    SimLoop loop_;
    std::unique_ptr<TestStunServer> server_;
    std::thread thread_;
};

struct NatCase {
    const char* name;
    const char* rule;  // on the router's way out; empty: plain forwarding
    int type;
    bool inNat;
};

TEST_F(NatLabTest, EachRouterSetupGivesTheTypeItsNatBehaviourImplies) {
    const NatCase cases[] = {
        {"no NAT", "", 10, false},
        {"masquerade", "masquerade", 12, true},
        {"masquerade fully-random", "masquerade fully-random", 13, true},
    };
    for (const NatCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sh(r_ + "nft flush ruleset"));
        if (c.rule[0] != '\0') {
            ASSERT_TRUE(sh(r_ + "nft add table ip nat"));
            ASSERT_TRUE(sh(r_ + "nft 'add chain ip nat post { type nat hook postrouting priority 100; }'"));
            ASSERT_TRUE(sh(r_ + "nft add rule ip nat post oifname rv0 " + c.rule));
        }
        server_->clearProbes();
        std::unique_ptr<EngineProcess> engine(startEngine());
        ASSERT_TRUE(waitUntil([&] { return engine->figures().natTests >= 1; }, 20000)) << engine->lastLine();
        EngineFigures f = engine->figures();
        EXPECT_EQ(c.type, f.natType) << engine->lastLine();
        EXPECT_EQ(c.inNat, f.inNat) << engine->lastLine();
        // The server saw the probes from the router's outer address unless
        // nothing translates them.
        std::vector<StunProbe> probes = server_->probes();
        ASSERT_FALSE(probes.empty());
        EXPECT_EQ(c.inNat ? "10.77.2.1" : "10.77.1.2", simAddrText(probes[0].ip, 0).substr(0, 9));
        engine->stop();
    }
}

}  // namespace
