// What bench_swarm and bench_schedule share: engines (engine-host
// processes, see tests/engine/stream/swarmharness.h) with a player each
// that reads the engine's TS output and plays it at the stream's rate once
// 2 s of it are buffered, and the capped-swarm run (N engines on sources
// whose upload is capped at a multiple of the stream rate, a quarter of the
// engines killed and replaced halfway).
//
// Everything stays on loopback: run the benches inside scripts/netns.
#ifndef TAVIK_BENCH_SWARMBENCH_H
#define TAVIK_BENCH_SWARMBENCH_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "closedport.h"
#include "swarmharness.h"

namespace swarmbench {

const int kTickMs = 100;
const int64_t kStartupBufferMs = 2000;
const int kPatPmtBytes = 376;  // the engine writes one PAT and one PMT packet before the stream

typedef std::vector<std::pair<std::string, std::string> > SimOptionList;

// User plus system CPU seconds of a process.
inline double cpuSeconds(pid_t pid) {
    char path[64];
    snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
    FILE* f = fopen(path, "r");
    if (f == nullptr) return 0;
    char buf[1024];
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = '\0';
    // Fields after the command name (which may hold spaces) start past ')'.
    const char* p = strrchr(buf, ')');
    if (p == nullptr) return 0;
    unsigned long utime = 0, stime = 0;
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return 0;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

inline int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopbackAddress(port);
    if (fd >= 0 && connect(fd, (struct sockaddr*)&a, sizeof(a)) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// One short control request; its status code (0 on failure).
inline int request(int port, const std::string& path) {
    int fd = connectLoopback(port);
    if (fd < 0) return 0;
    std::string req = "GET " + path + " HTTP/1.0\r\n\r\n";
    send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    std::string all;
    char b[512];
    ssize_t n;
    struct pollfd p = {fd, POLLIN, 0};
    while (poll(&p, 1, 5000) == 1 && (n = recv(fd, b, sizeof(b), 0)) > 0) all.append(b, (size_t)n);
    close(fd);
    return all.size() > 12 ? atoi(all.c_str() + 9) : 0;
}

inline int64_t median(std::vector<int64_t> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline double median(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

inline int64_t worst(const std::vector<int64_t>& v) {
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

inline std::string loadAverage() {
    double l[3] = {0, 0, 0};
    if (getloadavg(l, 3) != 3) return "?";
    char text[64];
    snprintf(text, sizeof(text), "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
}

// A player on one engine: it reads whatever the engine sends and plays the
// stream at its rate once 2 s are buffered. Times are from startMs.
struct Viewer {
    EngineProcess* engine = nullptr;
    double streamBytesPerSecond = 0;
    int fd = -1;
    bool survivor = true;       // not killed, not a replacement
    int64_t startMs = 0;        // engine started, or play asked
    int64_t firstChunkMs = -1;  // the first stream byte past the PAT and PMT
    int64_t megabyteMs = -1;    // 1 MB of stream
    int64_t bufferedMs = -1;    // 2 s of stream
    double received = 0;        // body bytes (TS)
    double played = 0;
    bool playing = false;
    int playTicks = 0, stallTicks = 0;
    int stallRun = 0, maxStallTicksAfterChurn = 0;
    int64_t lastDataMs = 0, maxGapAfterChurnMs = 0;
    // The least of (seconds of stream received - seconds since startMs),
    // from a second after startMs on: how far ahead of a player that
    // started playing at startMs the engine stayed.
    double leastLeadS = 1e9;
    bool headerDone = false;
    std::string header;

    // Asks the engine to play stream 101 and opens the reader.
    bool open(int64_t deadlineMs) {
        while (engine->httpPort() == 0 && monotonicMs() < deadlineMs) usleep(20 * 1000);
        int port = engine->httpPort();
        if (port == 0) return false;
        if (startMs == 0) startMs = monotonicMs();
        if (request(port, "/ctrl/play?streamid=101") != 200) return false;
        fd = connectLoopback(port);
        if (fd < 0) return false;
        const char req[] = "GET / HTTP/1.0\r\n\r\n";
        send(fd, req, sizeof(req) - 1, MSG_NOSIGNAL);
        return true;
    }
    void closeReader() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    // Reads what the socket holds.
    void read(char* buf, size_t size, bool churned) {
        ssize_t got = recv(fd, buf, size, 0);
        if (got <= 0) {
            closeReader();
            return;
        }
        size_t body = (size_t)got;
        if (!headerDone) {
            header.append(buf, (size_t)got);
            size_t at = header.find("\r\n\r\n");
            if (at == std::string::npos) return;
            headerDone = true;
            body = header.size() - at - 4;
            header.clear();
        }
        int64_t now = monotonicMs();
        if (churned && survivor && lastDataMs > 0)
            maxGapAfterChurnMs = std::max(maxGapAfterChurnMs, now - lastDataMs);
        lastDataMs = now;
        received += (double)body;
        if (firstChunkMs < 0 && received > kPatPmtBytes) firstChunkMs = now - startMs;
        if (megabyteMs < 0 && received >= kPatPmtBytes + 1e6) megabyteMs = now - startMs;
        if (bufferedMs < 0 && received >= kPatPmtBytes + streamBytesPerSecond * kStartupBufferMs / 1000.0)
            bufferedMs = now - startMs;
    }
    // One play tick; false when the player had nothing to play (stall or
    // still buffering while the reader is open).
    bool playTick(int64_t now, bool churned) {
        if (!survivor && fd < 0) return true;  // killed: out of the figures
        double stream = received > kPatPmtBytes ? received - kPatPmtBytes : 0;
        if (now - startMs >= 1000)
            leastLeadS = std::min(leastLeadS, stream / streamBytesPerSecond - (now - startMs) / 1000.0);
        double perTick = streamBytesPerSecond * kTickMs / 1000.0;
        if (!playing) {
            if (bufferedMs < 0) return fd < 0;
            playing = true;
        }
        if (received - played >= perTick) {
            played += perTick;
            playTicks++;
            stallRun = 0;
            return true;
        }
        played = received;
        stallTicks++;
        if (churned && survivor) maxStallTicksAfterChurn = std::max(maxStallTicksAfterChurn, ++stallRun);
        return false;
    }
    double continuity() const {
        return playTicks + stallTicks > 0 ? (double)playTicks / (double)(playTicks + stallTicks) : 0;
    }
};

// Reads every open viewer and calls `tick` every 100 ms until it returns
// false. The engines' output is drained on every tick: a full pipe would
// stop an engine in its next log line.
inline void runViewers(const std::function<std::vector<Viewer*>()>& viewers,
                       const std::function<std::vector<EngineProcess*>()>& engines,
                       const std::function<bool(int64_t now)>& tick, const bool* churned = nullptr) {
    static char buf[65536];
    int64_t nextTick = monotonicMs() + kTickMs;
    for (;;) {
        std::vector<struct pollfd> polls;
        std::vector<Viewer*> who;
        for (Viewer* v : viewers()) {
            if (v->fd < 0) continue;
            polls.push_back({v->fd, POLLIN, 0});
            who.push_back(v);
        }
        int wait = (int)std::max<int64_t>(0, nextTick - monotonicMs());
        if (poll(polls.data(), polls.size(), wait) > 0) {
            for (size_t i = 0; i < polls.size(); ++i)
                if (polls[i].revents != 0) who[i]->read(buf, sizeof(buf), churned != nullptr && *churned);
        }
        int64_t now = monotonicMs();
        if (now < nextTick) continue;
        nextTick += kTickMs;
        for (EngineProcess* e : engines()) e->drain();
        if (!tick(now)) return;
    }
}

// The stream rate of the simulator's channel (bytes per second) with
// these options.
inline double streamRate(const SimOptionList& options) {
    SwarmSim probe;
    std::string error;
    if (!probe.start(options, &error)) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return 0;
    }
    return probe.stream().bytesPerSecond();
}

// The folder of the engine-host to run: BENCH_ENGINE_DIR (another build's
// bin folder, for a before-and-after), else this build's.
inline std::string engineDir() {
    const char* dir = getenv("BENCH_ENGINE_DIR");
    return dir != nullptr && *dir != '\0' ? dir : TAVIK_BIN_DIR;
}

// An engine-host process, with settings from `config` when not empty.
inline EngineProcess* newEngine(SwarmSim& sim, uint16_t streamId, const std::string& config) {
    if (config.empty())
        return new EngineProcess(engineDir(), sim.tracker().port(), streamId, sim.stun().port());
    return new EngineProcess(engineDir(), sim.tracker().port(), streamId, sim.stun().port(), config);
}

struct SwarmFigures {
    bool ran = false;
    double continuity = 0, allPlayingShare = 0, minContinuity = 1;
    std::vector<int64_t> firstBlock, buffered;
    int64_t fromSources = 0, fromPeers = 0, uploaded = 0;
    double sourceKbpsPerViewer = 0, streamKbps = 0;
    int64_t maxStallMs = 0, maxGapMs = 0;
    double cpuPerStreamSecond = 0, cpuPerMbit = 0;
    int notBuffered = 0;
    int64_t sourceChunks = 0, sourceDrops = 0, sourceShed = 0;

    double peerShare() const {
        return fromSources + fromPeers > 0 ? (double)fromPeers / (double)(fromSources + fromPeers) : 0;
    }
};

// N engines on `sources` sources capped at `cap` stream rates (0: no cap),
// for `seconds`; engines take their settings from `config` (empty: the
// defaults). Startup is timed from each engine's start.
inline SwarmFigures runSwarm(int n, double cap, int sources, int seconds, const SimOptionList& simOptions,
                             const std::string& config = "") {
    SwarmFigures f;
    SimOptionList options = simOptions;
    options.push_back({"sources", std::to_string(sources)});
    // The stream rate is known once the channel is loaded: a first start
    // without a cap finds it.
    double streamBytesPerSecond = streamRate(options);
    if (streamBytesPerSecond <= 0) return f;
    if (cap > 0)
        options.push_back(
            {"source-rate", std::to_string((long long)(streamBytesPerSecond * 8 / 1000 * cap))});
    SwarmSim sim;
    std::string error;
    if (!sim.start(options, &error)) {
        fprintf(stderr, "bench: %s\n", error.c_str());
        return f;
    }
    std::vector<std::unique_ptr<EngineProcess> > engines;
    std::vector<std::unique_ptr<Viewer> > viewers;
    auto addEngine = [&](bool survivor) {
        engines.emplace_back(newEngine(sim, 101, config));
        viewers.emplace_back(new Viewer);
        Viewer& v = *viewers.back();
        v.engine = engines.back().get();
        v.streamBytesPerSecond = streamBytesPerSecond;
        v.survivor = survivor;
        v.startMs = monotonicMs();
    };
    for (int i = 0; i < n; ++i) addEngine(true);
    for (auto& v : viewers)
        if (!v->open(monotonicMs() + 20000)) fprintf(stderr, "bench: an engine did not take a reader\n");

    const int64_t begin = monotonicMs(), end = begin + seconds * 1000LL, churnAt = begin + seconds * 500LL;
    bool churned = false;
    int allPlayingSeconds = 0, secondsCounted = 0, tickInSecond = 0;
    bool secondAllPlaying = true;
    std::vector<SourceStats> sourceStart;
    for (auto& src : sim.sources()) sourceStart.push_back(src->stats());
    auto allViewers = [&] {
        std::vector<Viewer*> out;
        for (auto& v : viewers) out.push_back(v.get());
        return out;
    };
    auto allEngines = [&] {
        std::vector<EngineProcess*> out;
        for (auto& e : engines) out.push_back(e.get());
        return out;
    };
    runViewers(
        allViewers, allEngines,
        [&](int64_t now) {
            bool allPlaying = true;
            for (auto& v : viewers)
                if (!v->playTick(now, churned)) allPlaying = false;
            secondAllPlaying = secondAllPlaying && allPlaying;
            if (++tickInSecond == 1000 / kTickMs) {
                secondsCounted++;
                allPlayingSeconds += secondAllPlaying;
                tickInSecond = 0;
                secondAllPlaying = true;
            }
            if (!churned && now >= churnAt) {
                churned = true;
                // A quarter of the engines go without a word and new ones join.
                int quarter = n / 4;
                for (int i = 0; i < quarter; ++i) {
                    Viewer& v = *viewers[(size_t)(i * 4 + 1) % viewers.size()];
                    if (!v.survivor) continue;
                    v.survivor = false;
                    v.engine->kill();
                    v.closeReader();
                    v.playing = false;  // leaves the figures as it was
                }
                size_t first = viewers.size();
                for (int i = 0; i < quarter; ++i) addEngine(false);
                for (size_t i = first; i < viewers.size(); ++i) viewers[i]->open(monotonicMs() + 20000);
            }
            return now < end;
        },
        &churned);

    double cpu = 0;
    int64_t totalPlay = 0, totalStall = 0;
    for (auto& vp : viewers) {
        Viewer& v = *vp;
        EngineFigures ef = v.engine->figures();
        if (v.survivor || v.engine->running()) cpu += cpuSeconds(v.engine->pid());
        f.fromSources += ef.fromSources;
        f.fromPeers += ef.fromPeers;
        f.uploaded += ef.toPeers;
        if (!v.survivor) continue;
        f.firstBlock.push_back(ef.firstBlockMs);
        if (v.bufferedMs >= 0)
            f.buffered.push_back(v.bufferedMs);
        else
            f.notBuffered++;
        totalPlay += v.playTicks;
        totalStall += v.stallTicks;
        if (v.playTicks + v.stallTicks > 0) f.minContinuity = std::min(f.minContinuity, v.continuity());
        f.maxStallMs = std::max<int64_t>(f.maxStallMs, (int64_t)v.maxStallTicksAfterChurn * kTickMs);
        f.maxGapMs = std::max(f.maxGapMs, v.maxGapAfterChurnMs);
    }
    double sourceBytes = 0;
    for (size_t i = 0; i < sim.sources().size(); ++i) {
        SourceStats s = sim.sources()[i]->stats();
        sourceBytes += (double)(s.bytesSent - sourceStart[i].bytesSent);
        f.sourceChunks += s.chunksSent - sourceStart[i].chunksSent;
        f.sourceDrops += s.rateDropped - sourceStart[i].rateDropped;
        f.sourceShed += s.shed - sourceStart[i].shed;
    }
    int64_t elapsedMs = monotonicMs() - begin;
    for (auto& e : engines) e->stop();
    sim.stop();
    for (auto& v : viewers) v->closeReader();
    f.ran = true;
    f.continuity = totalPlay + totalStall > 0 ? (double)totalPlay / (double)(totalPlay + totalStall) : 0;
    f.allPlayingShare = secondsCounted > 0 ? (double)allPlayingSeconds / secondsCounted : 0;
    f.sourceKbpsPerViewer = sourceBytes * 8 / 1000 / ((double)elapsedMs / 1000) / n;
    f.streamKbps = streamBytesPerSecond * 8 / 1000;
    double traffic =
        (double)(f.fromSources + f.fromPeers + f.uploaded) * 1316 * 8 / 1e6 / ((double)elapsedMs / 1000);
    double engineSeconds = (double)elapsedMs / 1000 * n;
    f.cpuPerStreamSecond = 100.0 * cpu / engineSeconds;
    f.cpuPerMbit = traffic > 0 ? 100.0 * cpu / ((double)elapsedMs / 1000) / traffic : 0.0;
    return f;
}

}  // namespace swarmbench

#endif
