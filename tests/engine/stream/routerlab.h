// RouterLab: a home router for UPnP tests, built from network namespaces on
// this machine. The calling process moves into a fresh namespace of its
// own, the LAN (10.77.0.2/24, default route via the router); two more
// namespaces are held by child processes: the router (10.77.0.1 on the LAN
// side, 10.88.0.1 on the WAN side) and the WAN (10.88.0.2 and 10.88.0.3,
// default route via the router). veth pairs join them. The router
// forwards, hides the LAN behind its WAN address (masquerade), and runs the
// real miniupnpd (nftables backend) on its LAN side. The external address
// miniupnpd reports, kExtIp, is only declared: the WAN reaches it through
// its default route to the router, nothing else knows it. SSDP multicast
// stays on the LAN veth.
//
// The namespaces end with their holders (killed by pid when the lab goes,
// or by the kernel when the test process dies).
//
// Needs root (or the user namespace of scripts/netns), iproute2, nftables,
// miniupnpd-nftables, util-linux's nsenter. Test thread only; build() must
// run before the test starts threads that use the network.
#ifndef TAVIK_TESTS_ROUTERLAB_H
#define TAVIK_TESTS_ROUTERLAB_H

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "childprocess.h"
#include "runcommand.h"
#include "testfiles.h"

class RouterLab {
public:
    static constexpr const char* kLanIp = "10.77.0.2";
    static constexpr const char* kRouterLanIp = "10.77.0.1";
    static constexpr const char* kRouterWanIp = "10.88.0.1";
    static constexpr const char* kWanIp = "10.88.0.2";
    static constexpr const char* kExtIp = "11.22.33.44";

    RouterLab() = default;
    ~RouterLab() {
        stopDaemon();
        for (pid_t p : {router_, wan_}) {
            if (p > 0) {
                kill(p, SIGKILL);
                waitpid(p, nullptr, 0);
            }
        }
        if (!dir_.empty()) runCommand("rm -rf " + shellQuote(dir_));
    }
    RouterLab(const RouterLab&) = delete;
    RouterLab& operator=(const RouterLab&) = delete;

    // Builds the namespaces and the router's ruleset; false with a reason
    // in error().
    bool build() {
        char tmpl[] = "/tmp/tavik-routerlab-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) return failed("mkdtemp");
        dir_ = tmpl;
        if (unshare(CLONE_NEWNET) != 0) return failed("unshare of the LAN namespace");
        router_ = spawnHolder();
        wan_ = spawnHolder();
        if (router_ <= 0 || wan_ <= 0) return failed("namespace holders");
        std::string r = std::to_string(router_), w = std::to_string(wan_);
        std::string script =
            "set -e\n"
            "ip link set lo up\n"
            "ip link add lan0 type veth peer name rlan0 netns " + r + "\n"
            "ip addr add 10.77.0.2/24 dev lan0\n"
            "ip link set lan0 up\n"
            "ip route add default via 10.77.0.1\n" +
            inNs(router_, "ip link set lo up; ip addr add 10.77.0.1/24 dev rlan0; ip link set rlan0 up;"
                          "ip link add rwan0 type veth peer name wan0 netns " + w + ";"
                          "ip addr add 10.88.0.1/24 dev rwan0; ip link set rwan0 up;"
                          "sysctl -qw net.ipv4.ip_forward=1") + "\n" +
            inNs(wan_, "ip link set lo up; ip addr add 10.88.0.2/24 dev wan0; ip addr add 10.88.0.3/24 dev wan0;"
                       "ip link set wan0 up; ip route add default via 10.88.0.1") + "\n";
        if (!runScript("build.sh", script)) return false;
        // The chains miniupnpd fills (table "filter", family inet, its
        // default names), and the LAN hidden behind the WAN address.
        std::string rules =
            "table inet filter {\n"
            "  chain forward { type filter hook forward priority 0; policy accept;\n    jump miniupnpd\n  }\n"
            "  chain miniupnpd {\n  }\n"
            "  chain prerouting { type nat hook prerouting priority -100; policy accept;\n"
            "    jump prerouting_miniupnpd\n  }\n"
            "  chain postrouting { type nat hook postrouting priority 100; policy accept;\n"
            "    jump postrouting_miniupnpd\n    oifname \"rwan0\" masquerade\n  }\n"
            "  chain prerouting_miniupnpd {\n  }\n"
            "  chain postrouting_miniupnpd {\n  }\n"
            "}\n";
        writeText(dir_ + "/rules.nft", rules);
        return runScript("rules.sh", inNs(router_, "nft -f " + shellQuote(dir_ + "/rules.nft")) + "\n");
    }

    // Starts miniupnpd in the router's namespace (secure mode, listening on
    // the LAN side, kExtIp declared unless withExtIp is false) after
    // clearing the rules of an earlier run; waits until its HTTP server
    // listens.
    bool startDaemon(bool withExtIp) {
        stopDaemon();
        runCommand(inNs(router_, "nft flush chain inet filter miniupnpd; nft flush chain inet filter "
                                 "prerouting_miniupnpd; nft flush chain inet filter postrouting_miniupnpd"));
        std::string conf = "ext_ifname=rwan0\n" + std::string(withExtIp ? "ext_ip=" + std::string(kExtIp) + "\n" : "") +
                           "listening_ip=rlan0\nhttp_port=0\nenable_natpmp=no\nenable_upnp=yes\nsecure_mode=yes\n"
                           "system_uptime=no\nnotify_interval=60\nuuid=3d3cec3a-8cf0-11e0-98ee-001a6bd2d07b\n"
                           "allow 1024-65535 10.77.0.0/24 1024-65535\ndeny 0-65535 0.0.0.0/0 0-65535\n";
        writeText(dir_ + "/miniupnpd.conf", conf);
        std::string log = dir_ + "/miniupnpd.log";
        writeText(log, "");
        daemon_.reset(new ChildProcess({"/bin/sh", "-c",
                                        "exec nsenter -t " + std::to_string(router_) +
                                            " -n /usr/sbin/miniupnpd -d -f " + shellQuote(dir_ + "/miniupnpd.conf") +
                                            " -P " + shellQuote(dir_ + "/miniupnpd.pid") + " >" + shellQuote(log) +
                                            " 2>&1"}));
        const std::string mark = "HTTP listening on port ";
        for (int i = 0; i < 400 && httpPort_ == 0; i++) {
            std::string text = readFile(log);
            size_t at = text.find(mark);
            if (at != std::string::npos && text.find('\n', at) != std::string::npos)
                httpPort_ = atoi(text.c_str() + at + mark.size());
            else
                usleep(50 * 1000);
        }
        return httpPort_ > 0 || failed("miniupnpd did not start: " + readFile(log));
    }

    void stopDaemon() {
        if (daemon_) daemon_->terminate(5000);
        daemon_.reset();
        httpPort_ = 0;
    }

    // What the daemon has logged.
    std::string daemonLog() const { return readFile(dir_ + "/miniupnpd.log"); }

    std::string descriptionUrl() const {
        return "http://" + std::string(kRouterLanIp) + ":" + std::to_string(httpPort_) + "/rootDesc.xml";
    }
    // upnpc (miniupnpc) run on the LAN against the daemon's description.
    std::string upnpc(const std::string& args) {
        return runCommand("upnpc -u " + descriptionUrl() + " " + args + " 2>&1");
    }
    // The router's nftables rules.
    std::string routerRules() { return runCommand(inNs(router_, "nft list ruleset") + " 2>&1"); }
    // `cmd` (a shell command) in the WAN namespace; its standard output.
    std::string inWan(const std::string& cmd) { return runCommand(inNs(wan_, cmd)); }
    // A command text that runs `cmd` in the namespace of `pid`.
    static std::string inNs(pid_t pid, const std::string& cmd) {
        return "nsenter -t " + std::to_string(pid) + " -n sh -c " + shellQuote(cmd);
    }
    pid_t wanPid() const { return wan_; }
    const std::string& error() const { return error_; }

private:
    // A child that only holds a new network namespace until it is killed
    // (or its parent dies).
    static pid_t spawnHolder() {
        int fds[2];
        if (pipe(fds) != 0) return -1;
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
            if (write(fds[1], &ok, 1) != 1) _exit(1);
            for (;;) pause();
        }
        close(fds[1]);
        char ok = '0';
        if (pid < 0 || read(fds[0], &ok, 1) != 1 || ok != '1') {
            close(fds[0]);
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            return -1;
        }
        close(fds[0]);
        return pid;
    }
    void writeText(const std::string& path, const std::string& text) {
        FILE* f = fopen(path.c_str(), "w");
        if (f == nullptr) return;
        fputs(text.c_str(), f);
        fclose(f);
    }
    bool runScript(const std::string& name, const std::string& script) {
        writeText(dir_ + "/" + name, script);
        std::string out = runCommand("sh " + shellQuote(dir_ + "/" + name) + " 2>&1; echo \"rc=$?\"");
        if (out.size() >= 5 && out.compare(out.size() - 5, 5, "rc=0\n") == 0) return true;
        return failed(name + ": " + out);
    }
    bool failed(const std::string& what) {
        error_ = what;
        return false;
    }

    pid_t router_ = -1;
    pid_t wan_ = -1;
    std::string dir_;
    std::string error_;
    std::unique_ptr<ChildProcess> daemon_;
    int httpPort_ = 0;
};

#endif
