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
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <vector>

#include "programargs.h"
#include "swarmbench.h"

namespace {

using namespace swarmbench;

void printSwarm(int n, double cap, int sources, int seconds, const SimOptionList& simOptions) {
    SwarmFigures f = runSwarm(n, cap, sources, seconds, simOptions);
    if (!f.ran) return;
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
        f.notBuffered, 100 * f.peerShare(), f.sourceKbpsPerViewer, f.sourceKbpsPerViewer / f.streamKbps,
        (long long)f.maxStallMs, (long long)f.maxGapMs, f.cpuPerStreamSecond, f.cpuPerMbit,
        (long long)f.sourceChunks, (long long)f.sourceDrops, (long long)f.sourceShed);
    fflush(stdout);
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
    SimOptionList simOptions;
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
            if (n > 0) printSwarm(n, cap, sources, seconds, simOptions);
    return 0;
}
