// Swarm figures on loopback. For swarms of N engines (engine-host
// processes) on one simulated stream, each engine read by a player that
// consumes the stream at its own rate, with the sources' upload capped at a
// multiple of the stream rate, it prints per run:
//   continuity   share of reader-seconds with data to play once playing, and
//                the share of seconds in which every reader was playing with
//                data;
//   startup      stream start to the first complete block (engine figure)
//                and play request to 2 s of stream buffered (reader), median
//                and worst;
//   peers        share of chunks the engines took from peers;
//   source load  source upload per viewer, in kbit/s and in stream rates;
//   churn        a quarter of the engines killed (SIGKILL) and replaced
//                halfway: the longest stall and the longest gap between
//                arrivals any surviving reader saw after it;
//   CPU          engine CPU per stream-second and per Mbit/s of traffic.
// Engines learn their peer types from the simulator's NAT test. Everything
// stays on loopback; run it inside scripts/netns. It stops by itself and
// asserts nothing.
//
//   bench_swarm [seconds per run, default 60] [N ...]   (default 10 25 50)
//   environment: BENCH_SWARM_CAPS="2 4" (source rate caps, in stream rates;
//   0 = unlimited), BENCH_SWARM_SOURCES=2, BENCH_SWARM_SIM="source-whole-blocks=1
//   ..." (more simulator options)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "closedport.h"
#include "programargs.h"
#include "swarmharness.h"

namespace {

const int kTickMs = 100;
const int64_t kStartupBufferMs = 2000;

// User plus system CPU seconds of a process.
double cpuSeconds(pid_t pid) {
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

int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = loopbackAddress(port);
    if (fd >= 0 && connect(fd, (struct sockaddr*)&a, sizeof(a)) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

// One short control request; its status code (0 on failure).
int request(int port, const std::string& path) {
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

// A player on one engine: it reads whatever the engine sends and plays the
// stream at its rate once 2 s are buffered.
struct Reader {
    EngineProcess* engine = nullptr;
    int fd = -1;
    bool survivor = true;     // not killed, not a replacement
    int64_t startMs = 0;      // engine started
    int64_t bufferedMs = -1;  // 2 s buffered, from startMs
    double received = 0;      // body bytes (TS)
    double played = 0;
    bool playing = false;
    int playTicks = 0, stallTicks = 0;
    int stallRun = 0, maxStallTicksAfterChurn = 0;
    int64_t lastDataMs = 0, maxGapAfterChurnMs = 0;
    bool headerDone = false;
    std::string header;
};

struct RunFigures {
    double continuity = 0, allPlayingShare = 0, minContinuity = 1;
    std::vector<int64_t> firstBlock, buffered;
    int64_t fromSources = 0, fromPeers = 0, uploaded = 0;
    double sourceKbpsPerViewer = 0;
    int64_t maxStallMs = 0, maxGapMs = 0;
    double cpuPerStreamSecond = 0, cpuPerMbit = 0;
    int notBuffered = 0;
};

bool openReader(Reader& r, int64_t deadlineMs) {
    while (r.engine->httpPort() == 0 && monotonicMs() < deadlineMs) usleep(20 * 1000);
    int port = r.engine->httpPort();
    if (port == 0 || request(port, "/ctrl/play?streamid=101") != 200) return false;
    r.fd = connectLoopback(port);
    if (r.fd < 0) return false;
    const char req[] = "GET / HTTP/1.0\r\n\r\n";
    send(r.fd, req, sizeof(req) - 1, MSG_NOSIGNAL);
    return true;
}

int64_t median(std::vector<int64_t> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int64_t worst(const std::vector<int64_t>& v) {
    return v.empty() ? -1 : *std::max_element(v.begin(), v.end());
}

void runSwarm(int n, double cap, int sources, int seconds,
              const std::vector<std::pair<std::string, std::string> >& simOptions) {
    SwarmSim sim;
    std::string error;
    std::vector<std::pair<std::string, std::string> > options = simOptions;
    options.push_back({"sources", std::to_string(sources)});
    // The stream rate is known once the channel is loaded: a first start
    // without a cap finds it.
    double streamBytesPerSecond = 0;
    {
        SwarmSim probe;
        if (!probe.start({}, &error)) {
            fprintf(stderr, "bench_swarm: %s\n", error.c_str());
            return;
        }
        streamBytesPerSecond = probe.stream().bytesPerSecond();
    }
    if (cap > 0)
        options.push_back(
            {"source-rate", std::to_string((long long)(streamBytesPerSecond * 8 / 1000 * cap))});
    if (!sim.start(options, &error)) {
        fprintf(stderr, "bench_swarm: %s\n", error.c_str());
        return;
    }
    const uint16_t trackerPort = sim.tracker().port(), stunPort = sim.stun().port();
    std::vector<std::unique_ptr<EngineProcess> > engines;
    std::vector<Reader> readers;
    auto addEngine = [&](bool survivor) {
        engines.emplace_back(new EngineProcess(TAVIK_BIN_DIR, trackerPort, 101, stunPort));
        Reader r;
        r.engine = engines.back().get();
        r.survivor = survivor;
        r.startMs = monotonicMs();
        readers.push_back(r);
    };
    for (int i = 0; i < n; ++i) addEngine(true);
    for (Reader& r : readers)
        if (!openReader(r, monotonicMs() + 20000))
            fprintf(stderr, "bench_swarm: an engine did not take a reader\n");

    const int64_t begin = monotonicMs(), end = begin + seconds * 1000LL, churnAt = begin + seconds * 500LL;
    bool churned = false;
    int64_t nextTick = begin + kTickMs;
    int allPlayingSeconds = 0, secondsCounted = 0, tickInSecond = 0;
    bool secondAllPlaying = true;
    std::vector<SourceStats> sourceStart;
    for (auto& src : sim.sources()) sourceStart.push_back(src->stats());
    double bytesPerTick = streamBytesPerSecond * kTickMs / 1000.0;
    char buf[65536];
    while (monotonicMs() < end) {
        std::vector<struct pollfd> polls;
        std::vector<Reader*> who;
        for (Reader& r : readers) {
            if (r.fd < 0) continue;
            polls.push_back({r.fd, POLLIN, 0});
            who.push_back(&r);
        }
        int wait = (int)std::max<int64_t>(0, nextTick - monotonicMs());
        if (poll(polls.data(), polls.size(), wait) > 0) {
            for (size_t i = 0; i < polls.size(); ++i) {
                if (polls[i].revents == 0) continue;
                Reader& r = *who[i];
                ssize_t got = recv(r.fd, buf, sizeof(buf), 0);
                if (got <= 0) {
                    close(r.fd);
                    r.fd = -1;
                    continue;
                }
                size_t body = (size_t)got;
                if (!r.headerDone) {
                    r.header.append(buf, (size_t)got);
                    size_t at = r.header.find("\r\n\r\n");
                    if (at == std::string::npos) continue;
                    r.headerDone = true;
                    body = r.header.size() - at - 4;
                }
                int64_t now = monotonicMs();
                if (churned && r.survivor && r.lastDataMs > 0)
                    r.maxGapAfterChurnMs = std::max(r.maxGapAfterChurnMs, now - r.lastDataMs);
                r.lastDataMs = now;
                r.received += (double)body;
            }
        }
        int64_t now = monotonicMs();
        if (now < nextTick) continue;
        nextTick += kTickMs;
        // The engines' output is read as it comes: a full pipe would stop
        // an engine in its next log line.
        for (auto& e : engines) e->drain();
        // Play one tick of stream on every reader.
        bool allPlaying = true;
        for (Reader& r : readers) {
            if (!r.playing) {
                if (r.received >= streamBytesPerSecond * kStartupBufferMs / 1000.0) {
                    r.playing = true;
                    r.bufferedMs = now - r.startMs;
                } else {
                    if (r.fd >= 0) allPlaying = false;  // still buffering
                    continue;
                }
            }
            if (r.received - r.played >= bytesPerTick) {
                r.played += bytesPerTick;
                r.playTicks++;
                r.stallRun = 0;
            } else {
                r.played = r.received;
                r.stallTicks++;
                allPlaying = false;
                if (churned && r.survivor)
                    r.maxStallTicksAfterChurn = std::max(r.maxStallTicksAfterChurn, ++r.stallRun);
            }
        }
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
                Reader& r = readers[(size_t)(i * 4 + 1) % readers.size()];
                if (!r.survivor) continue;
                r.survivor = false;
                r.engine->kill();
                if (r.fd >= 0) close(r.fd);
                r.fd = -1;
                r.playing = false;  // leaves the figures as it was
            }
            size_t first = readers.size();
            for (int i = 0; i < quarter; ++i) addEngine(false);
            for (size_t i = first; i < readers.size(); ++i) openReader(readers[i], monotonicMs() + 20000);
        }
    }
    RunFigures f;
    double cpu = 0;
    int64_t totalPlay = 0, totalStall = 0;
    for (Reader& r : readers) {
        EngineFigures ef = r.engine->figures();
        if (r.survivor || r.engine->running()) cpu += cpuSeconds(r.engine->pid());
        f.fromSources += ef.fromSources;
        f.fromPeers += ef.fromPeers;
        f.uploaded += ef.toPeers;
        if (!r.survivor) continue;
        f.firstBlock.push_back(ef.firstBlockMs);
        if (r.bufferedMs >= 0)
            f.buffered.push_back(r.bufferedMs);
        else
            f.notBuffered++;
        totalPlay += r.playTicks;
        totalStall += r.stallTicks;
        if (r.playTicks + r.stallTicks > 0)
            f.minContinuity = std::min(f.minContinuity, (double)r.playTicks / (r.playTicks + r.stallTicks));
        f.maxStallMs = std::max<int64_t>(f.maxStallMs, (int64_t)r.maxStallTicksAfterChurn * kTickMs);
        f.maxGapMs = std::max(f.maxGapMs, r.maxGapAfterChurnMs);
    }
    double sourceBytes = 0;
    int64_t sourceChunks = 0, sourceDrops = 0, sourceShed = 0;
    for (size_t i = 0; i < sim.sources().size(); ++i) {
        SourceStats s = sim.sources()[i]->stats();
        sourceBytes += (double)(s.bytesSent - sourceStart[i].bytesSent);
        sourceChunks += s.chunksSent - sourceStart[i].chunksSent;
        sourceDrops += s.rateDropped - sourceStart[i].rateDropped;
        sourceShed += s.shed - sourceStart[i].shed;
    }
    int64_t elapsedMs = monotonicMs() - begin;
    for (auto& e : engines) e->stop();
    sim.stop();
    f.continuity = totalPlay + totalStall > 0 ? (double)totalPlay / (double)(totalPlay + totalStall) : 0;
    f.allPlayingShare = secondsCounted > 0 ? (double)allPlayingSeconds / secondsCounted : 0;
    f.sourceKbpsPerViewer = sourceBytes * 8 / 1000 / ((double)elapsedMs / 1000) / n;
    double streamKbps = streamBytesPerSecond * 8 / 1000;
    double traffic =
        (double)(f.fromSources + f.fromPeers + f.uploaded) * 1316 * 8 / 1e6 / ((double)elapsedMs / 1000);
    double engineSeconds = (double)elapsedMs / 1000 * n;
    printf(
        "N %2d, sources %d x %s: continuity %.1f %% (worst reader %.1f %%, all playing %.1f %% of seconds); "
        "first block median %lld ms (worst %lld); 2 s buffered median %lld ms (worst %lld, %d never); "
        "from peers %.1f %%; source upload %.0f kbit/s per viewer (%.2f x stream); after churn: longest "
        "stall "
        "%lld ms, longest gap %lld ms; CPU %.2f %% per stream-second, %.2f %% per Mbit/s; source datagrams: "
        "%lld chunks sent, %lld dropped at the rate, %lld blocks refused whole\n",
        n, sources, cap > 0 ? (std::to_string((int)cap) + "x stream").c_str() : "unlimited",
        100 * f.continuity, 100 * f.minContinuity, 100 * f.allPlayingShare, (long long)median(f.firstBlock),
        (long long)worst(f.firstBlock), (long long)median(f.buffered), (long long)worst(f.buffered),
        f.notBuffered,
        f.fromSources + f.fromPeers > 0 ? 100.0 * (double)f.fromPeers / (double)(f.fromSources + f.fromPeers)
                                        : 0,
        f.sourceKbpsPerViewer, f.sourceKbpsPerViewer / streamKbps, (long long)f.maxStallMs,
        (long long)f.maxGapMs, 100.0 * cpu / engineSeconds,
        traffic > 0 ? 100.0 * cpu / ((double)elapsedMs / 1000) / traffic : 0.0, (long long)sourceChunks,
        (long long)sourceDrops, (long long)sourceShed);
    fflush(stdout);
    for (Reader& r : readers)
        if (r.fd >= 0) close(r.fd);
}

}  // namespace

int main(int argc, char** argv) {
    int done = positionalArgsOnly(argc, argv,
                                  "usage: bench_swarm [SECONDS per run, default 60] [N engines ...] (default 10 25 50)\n"
                                  "environment: BENCH_SWARM_CAPS, BENCH_SWARM_SOURCES, BENCH_SWARM_SIM\n");
    if (done >= 0) return done;
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    if (seconds <= 0) seconds = 60;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(atoi(argv[i]));
    if (sizes.empty()) sizes = {10, 25, 50};
    std::vector<double> caps = {2, 4};
    if (const char* c = getenv("BENCH_SWARM_CAPS")) {
        caps.clear();
        std::istringstream in(c);
        double v;
        while (in >> v) caps.push_back(v);
    }
    int sources = getenv("BENCH_SWARM_SOURCES") != nullptr ? atoi(getenv("BENCH_SWARM_SOURCES")) : 1;
    if (sources < 1) sources = 1;
    std::vector<std::pair<std::string, std::string> > simOptions;
    std::string simText = getenv("BENCH_SWARM_SIM") != nullptr ? getenv("BENCH_SWARM_SIM") : "";
    {
        std::istringstream in(simText);
        std::string item;
        while (in >> item) {
            size_t eq = item.find('=');
            simOptions.push_back({item.substr(0, eq), eq == std::string::npos ? "1" : item.substr(eq + 1)});
        }
    }
    printf("bench_swarm: %d s per run on one simulated stream, loopback, %ld cores%s%s\n", seconds,
           sysconf(_SC_NPROCESSORS_ONLN), simText.empty() ? "" : ", simulator: ", simText.c_str());
    for (int n : sizes)
        for (double cap : caps)
            if (n > 0) runSwarm(n, cap, sources, seconds, simOptions);
    return 0;
}
