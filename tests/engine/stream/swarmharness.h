// The harness of the swarm tests and bench: the operator simulator's
// tracker, test source and NAT-test server on a loop thread of this
// process, and engines as engine-host child processes (one engine per
// process; each gets its own HTTP port and a random UDP port, and learns
// its peer type from the NAT test). Engines are watched through the
// status line engine-host prints whenever their state changes.
#ifndef TAVIK_TEST_SWARMHARNESS_H
#define TAVIK_TEST_SWARMHARNESS_H

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "childprocess.h"
#include "enginetestutil.h"
#include "simchannels.h"
#include "simcrypto.h"
#include "simloop.h"
#include "simoptions.h"
#include "simstream.h"
#include "testsource.h"
#include "teststunserver.h"
#include "testtracker.h"

// What an engine's status line says about its window and traffic.
struct EngineFigures {
    bool seen = false;
    int64_t start = 0, end = 0, finished = 0;
    int64_t fromSources = 0, fromPeers = 0, toPeers = 0;
    int sources = 0, peers = 0, candidates = 0;
    int64_t firstBlockMs = -1;  // stream start to the first complete block; -1 before it
    // The NAT test: decided type, whether behind a NAT, tests decided and
    // 'g' events posted so far.
    int natType = -1;
    bool inNat = true;
    int natTests = 0, natEvents = 0;
};

// One engine-host process.
class EngineProcess {
public:
    // Stream 0: none is joined. The NAT-test server's port A on 127.0.0.1
    // (1: a closed port, so every test fails).
    EngineProcess(const std::string& bin, uint16_t trackerPort, uint16_t streamId, uint16_t stunPort = 1)
        : EngineProcess(command(bin, "127.0.0.1:" + std::to_string(stunPort),
                                "127.0.0.1:" + std::to_string(trackerPort), streamId)) {}
    // The same with engine settings from a file (TAVIK_ENGINE_CONFIG).
    EngineProcess(const std::string& bin, uint16_t trackerPort, uint16_t streamId, uint16_t stunPort,
                  const std::string& config)
        : EngineProcess(withConfig(config, command(bin, "127.0.0.1:" + std::to_string(stunPort),
                                                   "127.0.0.1:" + std::to_string(trackerPort), streamId))) {}
    // The whole command line (for engines started through another program,
    // such as nsenter).
    explicit EngineProcess(const std::vector<std::string>& argv) : child_(argv) {}
    static std::vector<std::string> command(const std::string& bin, const std::string& stun,
                                            const std::string& tracker, uint16_t streamId) {
        std::vector<std::string> argv = {bin + "/engine-host", "--stun", stun, "--tracker", tracker, "--http-port", "0"};
        if (streamId != 0) {
            argv.push_back("--stream");
            argv.push_back(std::to_string(streamId));
        }
        return argv;
    }
    static std::vector<std::string> withConfig(const std::string& config, std::vector<std::string> argv) {
        argv.insert(argv.begin(), {"/usr/bin/env", "TAVIK_ENGINE_CONFIG=" + config});
        return argv;
    }
    ~EngineProcess() { stop(); }

    bool running() const { return child_.running(); }
    pid_t pid() const { return child_.pid(); }

    // The figures of the latest status line.
    EngineFigures figures() {
        pump();
        return parse(last_);
    }
    const std::string& lastLine() {
        pump();
        return last_;
    }
    // Reads what the engine has printed so far. A caller that watches the
    // engine only now and then must still call this often: an engine whose
    // output pipe fills stops in its next log line.
    void drain() { pump(); }
    // The control API's port; 0 until the engine has said it.
    int httpPort() {
        pump();
        return httpPort_;
    }
    // SIGKILL, as a crash or a pulled plug would end it (no LEAVE).
    void kill() {
        child_.stop(SIGKILL, 10000);
        stopped_ = true;
    }
    // SIGTERM and wait; SIGKILL when it takes too long.
    void stop() {
        child_.terminate(10000);
        stopped_ = true;
    }

    static EngineFigures parse(const std::string& line) {
        EngineFigures f;
        size_t at = line.find("window ");
        size_t chunks = line.find("chunks: finished ");
        size_t nat = line.find("; nat: type ");
        if (at == std::string::npos || chunks == std::string::npos || nat == std::string::npos) return f;
        char inNat[8] = {0};
        if (sscanf(line.c_str() + nat, "; nat: type %d, in nat %7[a-z], tests %d, events %d", &f.natType, inNat,
                   &f.natTests, &f.natEvents) != 4)
            return f;
        f.inNat = strcmp(inNat, "yes") == 0;
        long long s = 0, e = 0, fin = 0, src = 0, peer = 0, out = 0, first = -1;
        int ns = 0, np = 0;
        if (sscanf(line.c_str() + at, "window %lld-%lld", &s, &e) != 2) return f;
        if (sscanf(line.c_str() + chunks, "chunks: finished %lld, from sources %lld, from peers %lld, to peers %lld, "
                                          "sources %d, peers %d, first block %lld ms",
                   &fin, &src, &peer, &out, &ns, &np, &first) != 7)
            return f;
        size_t cand = line.find("candidates ");
        if (cand != std::string::npos) f.candidates = atoi(line.c_str() + cand + 11);
        f.seen = true;
        f.start = s;
        f.end = e;
        f.finished = fin;
        f.fromSources = src;
        f.fromPeers = peer;
        f.toPeers = out;
        f.sources = ns;
        f.peers = np;
        f.firstBlockMs = first;
        return f;
    }

    // Whether the engine has printed a line containing `text` (a log line)
    // since watch(text) was called.
    void watch(const std::string& text) { watched_.emplace_back(text, false); }
    bool printed(const std::string& text) {
        pump();
        for (const auto& w : watched_)
            if (w.first == text) return w.second;
        return false;
    }

private:
    // Output after stop() is not looked at: the figures stay those of the
    // running engine.
    void pump() {
        if (stopped_) return;
        for (const std::string& line : child_.availableLines()) {
            if (line.compare(0, 7, "engine:") == 0) last_ = line;
            for (auto& w : watched_)
                if (!w.second && line.find(w.first) != std::string::npos) w.second = true;
            size_t at = line.find("control http://127.0.0.1:");
            if (at != std::string::npos) httpPort_ = atoi(line.c_str() + at + 25);
        }
    }

    ChildProcess child_;
    bool stopped_ = false;
    std::string last_;
    std::vector<std::pair<std::string, bool> > watched_;
    int httpPort_ = 0;
};

// The simulator's tracker, test source and NAT-test server on a loop
// thread.
class SwarmSim {
public:
    // `extra` are option settings ("source-loss", "0.05"...).
    bool start(const std::vector<std::pair<std::string, std::string> >& extra, std::string* error) {
        SimChannels::addOptions(options_);
        SimSecrets::addOptions(options_);
        TestTracker::addOptions(options_);
        TestSource::addOptions(options_);
        TestStunServer::addOptions(options_);
        options_.add("bind", "127.0.0.1", "");
        options_.add("quiet", "", "", true);
        options_.set("quiet", "1");
        options_.set("tracker-port", "0");
        options_.set("source-port", "0");
        options_.set("stun-port", "0");
        options_.set("ts", testChannelPath());
        for (const auto& kv : extra) options_.set(kv.first, kv.second);
        if (!secrets_.fromOptions(options_, error) || !channels_.load(options_, error)) return false;
        tracker_.reset(new TestTracker(options_, secrets_, channels_.streams()));
        for (int64_t i = 0; i < std::max<int64_t>(1, options_.getInt("sources", 1)); ++i)
            sources_.emplace_back(new TestSource(options_, secrets_, channels_.streams(), (int)i));
        stun_.reset(new TestStunServer(options_));
        bool started = tracker_->start(loop_) && stun_->start(loop_);
        for (auto& src : sources_) started = started && src->start(loop_);
        if (!started) {
            *error = "cannot start the tracker, a source or the NAT-test server";
            return false;
        }
        if (listSources)
            for (const SimStream* s : channels_.streams())
                for (auto& src : sources_)
                    tracker_->addListedPeer(s->streamId(), src->ip(), src->port(), src->peerType());
        thread_ = std::thread([this] { loop_.run(); });
        return true;
    }
    void stop() {
        loop_.stop();
        if (thread_.joinable()) thread_.join();
        for (auto& src : sources_) src->stop();
        if (tracker_) tracker_->stop();
        if (stun_) stun_->stop();
    }
    ~SwarmSim() { stop(); }

    // Set before start: false leaves the sources out of the peer lists (a
    // test lists them itself, at another address).
    bool listSources = true;

    SimLoop& loop() { return loop_; }
    TestTracker& tracker() { return *tracker_; }
    TestSource& source() { return *sources_.front(); }
    std::vector<std::unique_ptr<TestSource> >& sources() { return sources_; }
    TestStunServer& stun() { return *stun_; }
    const SimStream& stream() const { return *channels_.streams().front(); }
    uint64_t edge() const { return stream().edge(SimLoop::nowMs()); }

private:
    SimOptions options_;
    SimSecrets secrets_;
    SimChannels channels_;
    SimLoop loop_;
    std::unique_ptr<TestTracker> tracker_;
    std::vector<std::unique_ptr<TestSource> > sources_;
    std::unique_ptr<TestStunServer> stun_;
    std::thread thread_;
};

#endif
