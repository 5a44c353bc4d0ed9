// Swarm figures on loopback: for swarms of N engines (engine-host
// processes) on one simulated stream, the time from stream start to the
// first complete block, the share of chunks each swarm got from peers
// rather than the source, and engine CPU per Mbit/s of traffic. Prints
// figures; asserts nothing.
//
//   bench_swarm [seconds per swarm, default 30] [N ...]   (default 2 5 10)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "swarmharness.h"

namespace {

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

void runSwarm(int n, int seconds) {
    SwarmSim sim;
    std::string error;
    if (!sim.start({}, &error)) {
        fprintf(stderr, "bench_swarm: %s\n", error.c_str());
        return;
    }
    std::vector<std::unique_ptr<EngineProcess> > engines;
    for (int i = 0; i < n; ++i)
        engines.emplace_back(new EngineProcess(TAVIK_BIN_DIR, sim.tracker().port(), 101, sim.stun().port()));
    sleep((unsigned)seconds);
    int64_t sources = 0, peers = 0, uploaded = 0;
    double cpu = 0;
    std::vector<int64_t> firstBlock;
    for (int i = 0; i < n; ++i) {
        EngineFigures f = engines[i]->figures();
        firstBlock.push_back(f.firstBlockMs);
        sources += f.fromSources;
        peers += f.fromPeers;
        uploaded += f.toPeers;
        cpu += cpuSeconds(engines[i]->pid());
    }
    for (auto& e : engines) e->stop();
    sim.stop();
    std::vector<int64_t> fb = firstBlock;
    std::sort(fb.begin(), fb.end());
    double traffic = (double)(sources + peers + uploaded) * 1316 * 8 / 1e6 / seconds;  // Mbit/s, all engines
    printf("engines %2d: first block median %lld ms (max %lld); chunks from source %lld, from peers %lld (%.1f %%); "
           "%.1f Mbit/s in+out; CPU %.2f %% per Mbit/s\n",
           n, (long long)fb[fb.size() / 2], (long long)fb.back(), (long long)sources, (long long)peers,
           sources + peers > 0 ? 100.0 * (double)peers / (double)(sources + peers) : 0.0, traffic,
           traffic > 0 ? 100.0 * cpu / seconds / traffic : 0.0);
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = argc > 1 ? atoi(argv[1]) : 30;
    if (seconds <= 0) seconds = 30;
    std::vector<int> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(atoi(argv[i]));
    if (sizes.empty()) sizes = {2, 5, 10};
    printf("bench_swarm: %d s per swarm on one simulated stream, loopback\n", seconds);
    for (int n : sizes)
        if (n > 0) runSwarm(n, seconds);
    return 0;
}
