// Live block scheduling, classic rules next to swarm rules in the same
// run: one table of the figures a viewer feels, each the median of the
// runs of its row (the alone row takes at least 5 runs). Engines are
// engine-host processes with `scheduling = classic` or `scheduling =
// swarm`; the simulator's tracker, test source and NAT-test server run in
// this process. Every engine is started idle and asked to play (as the
// application does), and a player reads its TS output and plays it at the
// stream's rate once 2 s of it are buffered. Rows:
//   alone    one engine, loss-free source: play request to the first stream
//            byte (past the PAT and PMT), to 1 MB, to 2 s of stream;
//   loss     one engine, 1, 5 and 10 % of the source's datagrams lost, the
//            stream at 2000 kbit/s: continuity (share of play ticks with
//            data once playing) and how far the engine's first missing chunk
//            is behind the live edge, or behind the window's end while the
//            window does not reach the edge (worst of the run's last third);
//   rate     one engine, loss-free source, streams of 2, 4, 8 and 12 Mbit/s:
//            the same figures;
//   three    3 engines asked to play at once on one loss-free source: the
//            least lead over real-time play (seconds of stream received less
//            seconds since the play request, from one second on; below 0 a
//            player that started at once would have stalled) and the worst
//            continuity;
//   swarm25, swarm50
//            25 and 50 engines, the source's upload capped at 4 times the
//            stream (as bench_swarm, a quarter replaced halfway):
//            continuity, worst reader, share from peers, median and worst
//            time from the engine's start to 2 s buffered;
//   the channel change in the window is measured by bench/channel_change.sh
//   (its row is marked in the table).
// Both rule sets of a one-source row run at the same time on simulators of
// their own; the swarm rows run one after the other. The load average is
// printed with each row. Run it inside scripts/netns; it asserts nothing.
//
//   bench_schedule [--runs N (3)] [--seconds S (30)] [--swarm-seconds S (60)] [ROW ...]
//   environment: BENCH_ENGINE_DIR=DIR runs DIR/engine-host (another build)
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "swarmbench.h"

namespace {

using namespace swarmbench;

const char kUsage[] =
    "usage: bench_schedule [--runs N] [--seconds S] [--swarm-seconds S] [ROW ...]\n"
    "  rows: alone loss rate three swarm25 swarm50 (default: all)\n"
    "  --runs N           runs per row, the median is shown (default 3; the alone row takes at least 5)\n"
    "  --seconds S        length of a one-source run (default 30)\n"
    "  --swarm-seconds S  length of a swarm run (default 60)\n"
    "Environment: BENCH_ENGINE_DIR, a folder with another build's engine-host to run.\n"
    "Run it inside scripts/netns.\n";

const char* const kRules[2] = {"classic", "swarm"};

struct Options {
    int runs = 3;
    int seconds = 30;
    int swarmSeconds = 60;
    std::vector<std::string> rows;
    std::string configs[2];  // settings files of the two rule sets
};

// One line of the table: a figure of a row for both rule sets.
struct Line {
    std::string row, figure, values[2];
};
std::vector<Line> gTable;

void addLine(const std::string& row, const std::string& figure, const std::string& classic,
             const std::string& swarm) {
    gTable.push_back(Line{row, figure, {classic, swarm}});
    printf("  %-34s classic %-22s swarm %s\n", figure.c_str(), classic.c_str(), swarm.c_str());
    fflush(stdout);
}

void rowTitle(const std::string& row) {
    printf("%s (load average %s)\n", row.c_str(), loadAverage().c_str());
    fflush(stdout);
}

std::string fmt(const char* format, double v) {
    char text[64];
    snprintf(text, sizeof(text), format, v);
    return text;
}

// "median (max)" of millisecond figures; -1 (never) counts as the longest.
std::string msFigure(std::vector<int64_t> v) {
    if (v.empty()) return "-";
    for (int64_t& x : v)
        if (x < 0) x = INT64_MAX;
    std::sort(v.begin(), v.end());
    auto text = [](int64_t x) { return x == INT64_MAX ? std::string("never") : std::to_string(x) + " ms"; };
    return text(v[v.size() / 2]) + " (max " + text(v.back()) + ")";
}

// ---- one engine alone ----

void rowAlone(const Options& o) {
    int runs = o.runs < 5 ? 5 : o.runs;
    rowTitle("one engine alone, loss-free source, " + std::to_string(runs) + " runs");
    std::vector<int64_t> first[2], megabyte[2], buffered[2];
    for (int run = 0; run < runs; ++run) {
        for (int rules = 0; rules < 2; ++rules) {
            SwarmSim sim;
            std::string error;
            if (!sim.start({}, &error)) {
                fprintf(stderr, "bench_schedule: %s\n", error.c_str());
                return;
            }
            std::unique_ptr<EngineProcess> engine(newEngine(sim, 0, o.configs[rules]));
            Viewer v;
            v.engine = engine.get();
            v.streamBytesPerSecond = sim.stream().bytesPerSecond();
            int64_t deadline = monotonicMs() + 20000;
            while (engine->httpPort() == 0 && monotonicMs() < deadline) usleep(20 * 1000);
            // As the application gives an engine it has just started.
            usleep(300 * 1000);
            if (!v.open(deadline)) fprintf(stderr, "bench_schedule: the engine did not take a reader\n");
            int64_t end = monotonicMs() + 20000;
            runViewers([&] { return std::vector<Viewer*>{&v}; },
                       [&] { return std::vector<EngineProcess*>{engine.get()}; },
                       [&](int64_t now) {
                           v.playTick(now, false);
                           return (v.bufferedMs < 0 || v.megabyteMs < 0) && now < end;
                       });
            if (run == 0 && rules == 0) printf("  (stream %.0f kbit/s)\n", v.streamBytesPerSecond * 8 / 1000);
            first[rules].push_back(v.firstChunkMs);
            megabyte[rules].push_back(v.megabyteMs);
            buffered[rules].push_back(v.bufferedMs);
            v.closeReader();
            engine->stop();
            sim.stop();
        }
    }
    std::string row = "one engine alone";
    addLine(row, "first TS byte", msFigure(first[0]), msFigure(first[1]));
    addLine(row, "1 MB", msFigure(megabyte[0]), msFigure(megabyte[1]));
    addLine(row, "2 s of stream", msFigure(buffered[0]), msFigure(buffered[1]));
}

// ---- one source, one or more engines ----

struct StreamRun {
    double worstContinuity = 1;
    double behindLiveS = 0;  // worst over the run's last third, over the engines
    double leastLeadS = 1e9;
};

// Both rule sets at once, each on a simulator of its own with `engines`
// engines asked to play at the same moment.
void runStream(const Options& o, const SimOptionList& simOptions, int engines, StreamRun out[2]) {
    SwarmSim sims[2];
    std::vector<std::unique_ptr<EngineProcess> > procs[2];
    std::vector<std::unique_ptr<Viewer> > viewers[2];
    double cps[2] = {0, 0};
    for (int r = 0; r < 2; ++r) {
        std::string error;
        if (!sims[r].start(simOptions, &error)) {
            fprintf(stderr, "bench_schedule: %s\n", error.c_str());
            return;
        }
        cps[r] = sims[r].stream().chunksPerSecond();
        for (int i = 0; i < engines; ++i) {
            procs[r].emplace_back(newEngine(sims[r], 0, o.configs[r]));
            viewers[r].emplace_back(new Viewer);
            viewers[r].back()->engine = procs[r].back().get();
            viewers[r].back()->streamBytesPerSecond = sims[r].stream().bytesPerSecond();
        }
    }
    int64_t deadline = monotonicMs() + 20000;
    for (int r = 0; r < 2; ++r)
        for (auto& p : procs[r])
            while (p->httpPort() == 0 && monotonicMs() < deadline) usleep(20 * 1000);
    usleep(300 * 1000);
    for (int r = 0; r < 2; ++r)
        for (auto& v : viewers[r])
            if (!v->open(deadline)) fprintf(stderr, "bench_schedule: an engine did not take a reader\n");
    const int64_t begin = monotonicMs(), end = begin + o.seconds * 1000LL,
                  lastThird = end - o.seconds * 1000LL / 3;
    auto all = [&] {
        std::vector<Viewer*> v;
        for (int r = 0; r < 2; ++r)
            for (auto& x : viewers[r]) v.push_back(x.get());
        return v;
    };
    auto allEngines = [&] {
        std::vector<EngineProcess*> v;
        for (int r = 0; r < 2; ++r)
            for (auto& x : procs[r]) v.push_back(x.get());
        return v;
    };
    runViewers(all, allEngines, [&](int64_t now) {
        for (int r = 0; r < 2; ++r) {
            for (auto& v : viewers[r]) {
                v->playTick(now, false);
                if (now < lastThird) continue;
                // The window (20,480 chunks: 18 s at 12 Mbit/s) may end
                // short of the edge until it moves: what it can hold is
                // what the engine can be asked to have.
                EngineFigures f = v->engine->figures();
                double reach = std::min((double)sims[r].edge(), (double)f.end);
                double behind = f.seen ? (reach - (double)f.finished) / cps[r] : 1e9;
                out[r].behindLiveS = std::max(out[r].behindLiveS, behind);
            }
        }
        return now < end;
    });
    for (int r = 0; r < 2; ++r) {
        for (auto& v : viewers[r]) {
            out[r].worstContinuity = std::min(out[r].worstContinuity, v->continuity());
            out[r].leastLeadS = std::min(out[r].leastLeadS, v->leastLeadS);
            v->closeReader();
        }
        for (auto& p : procs[r]) p->stop();
        sims[r].stop();
    }
}

// Median over the runs of each figure, per rule set.
void streamRow(const Options& o, const std::string& row, const SimOptionList& simOptions, int engines,
               bool lead) {
    rowTitle(row + ", " + std::to_string(o.runs) + " runs of " + std::to_string(o.seconds) + " s");
    std::vector<double> continuity[2], behind[2], leads[2];
    for (int run = 0; run < o.runs; ++run) {
        StreamRun r[2];
        runStream(o, simOptions, engines, r);
        for (int i = 0; i < 2; ++i) {
            continuity[i].push_back(r[i].worstContinuity);
            behind[i].push_back(r[i].behindLiveS);
            leads[i].push_back(r[i].leastLeadS);
        }
    }
    const char* c = engines > 1 ? "worst continuity" : "continuity";
    addLine(row, c, fmt("%.1f %%", 100 * median(continuity[0])), fmt("%.1f %%", 100 * median(continuity[1])));
    if (lead)
        addLine(row, "least lead over real-time play", fmt("%+.2f s", median(leads[0])),
                fmt("%+.2f s", median(leads[1])));
    addLine(row, "behind live (worst, last third)", fmt("%.2f s", median(behind[0])),
            fmt("%.2f s", median(behind[1])));
}

// ---- the capped swarm ----

void swarmRow(const Options& o, int n) {
    std::string row = "N=" + std::to_string(n) + ", source capped at 4x";
    rowTitle(row + ", " + std::to_string(o.runs) + " runs of " + std::to_string(o.swarmSeconds) + " s");
    std::vector<double> continuity[2], worstReader[2], peers[2];
    std::vector<int64_t> bufMedian[2], bufMax[2];
    for (int run = 0; run < o.runs; ++run) {
        for (int r = 0; r < 2; ++r) {
            SwarmFigures f = runSwarm(n, 4, 1, o.swarmSeconds, {}, o.configs[r]);
            if (!f.ran) continue;
            printf(
                "    run %d %s: continuity %.1f %%, worst %.1f %%, from peers %.1f %%, 2 s buffered %lld ms "
                "(max %lld, %d never); load average %s\n",
                run + 1, kRules[r], 100 * f.continuity, 100 * f.minContinuity, 100 * f.peerShare(),
                (long long)median(f.buffered), (long long)worst(f.buffered), f.notBuffered,
                loadAverage().c_str());
            fflush(stdout);
            continuity[r].push_back(f.continuity);
            worstReader[r].push_back(f.minContinuity);
            peers[r].push_back(f.peerShare());
            // A reader that never had 2 s buffered counts as the slowest.
            std::vector<int64_t> all = f.buffered;
            all.insert(all.end(), (size_t)f.notBuffered, INT64_MAX);
            bufMedian[r].push_back(median(all));
            bufMax[r].push_back(worst(all));
        }
    }
    auto pct = [](const std::vector<double>& v) { return fmt("%.1f %%", 100 * median(v)); };
    auto ms = [](const std::vector<int64_t>& v) {
        int64_t m = median(v);
        return m < 0 ? std::string("-") : m == INT64_MAX ? std::string("never") : std::to_string(m) + " ms";
    };
    addLine(row, "continuity", pct(continuity[0]), pct(continuity[1]));
    addLine(row, "worst reader", pct(worstReader[0]), pct(worstReader[1]));
    addLine(row, "from peers", pct(peers[0]), pct(peers[1]));
    addLine(row, "2 s buffered, median", ms(bufMedian[0]), ms(bufMedian[1]));
    addLine(row, "2 s buffered, max", ms(bufMax[0]), ms(bufMax[1]));
}

bool wanted(const Options& o, const char* row) {
    if (o.rows.empty()) return true;
    for (const std::string& r : o.rows)
        if (r == row) return true;
    return false;
}

// The command line; -1 to go on, else the exit status.
int parse(int argc, char** argv, Options* o) {
    static const char* const kRows[] = {"alone", "loss", "rate", "three", "swarm25", "swarm50"};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        int* value = a == "--runs"            ? &o->runs
                     : a == "--seconds"       ? &o->seconds
                     : a == "--swarm-seconds" ? &o->swarmSeconds
                                              : nullptr;
        if (value != nullptr && i + 1 < argc && atoi(argv[i + 1]) > 0) {
            *value = atoi(argv[++i]);
            continue;
        }
        bool known = false;
        for (const char* r : kRows) known = known || a == r;
        if (!known) {
            fprintf(stderr, "bench_schedule: unknown option or row %s\n%s", a.c_str(), kUsage);
            return 2;
        }
        o->rows.push_back(a);
    }
    return -1;
}

bool writeConfigs(Options* o, std::string* dir) {
    char tmpl[] = "/tmp/bench-schedule.XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    *dir = tmpl;
    for (int r = 0; r < 2; ++r) {
        o->configs[r] = *dir + "/" + kRules[r] + ".conf";
        FILE* f = fopen(o->configs[r].c_str(), "w");
        if (f == nullptr) return false;
        fprintf(f, "scheduling = %s\n", kRules[r]);
        fclose(f);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    int done = parse(argc, argv, &o);
    if (done >= 0) return done;
    std::string dir;
    if (!writeConfigs(&o, &dir)) {
        fprintf(stderr, "bench_schedule: cannot write the settings files\n");
        return 1;
    }
    printf("bench_schedule: classic and swarm rules, loopback, %ld cores, %s/engine-host\n",
           sysconf(_SC_NPROCESSORS_ONLN), engineDir().c_str());
    if (wanted(o, "alone")) rowAlone(o);
    if (wanted(o, "loss")) {
        for (const char* loss : {"0.01", "0.05", "0.10"})
            streamRow(o, fmt("%.0f %% loss at the source", atof(loss) * 100),
                      {{"rate", "2000"}, {"source-loss", loss}}, 1, false);
    }
    if (wanted(o, "rate")) {
        for (int kbps : {2000, 4000, 8000, 12000})
            streamRow(o, fmt("%.0f Mbit/s, loss-free", kbps / 1000.0), {{"rate", std::to_string(kbps)}}, 1,
                      false);
    }
    if (wanted(o, "three")) streamRow(o, "3 engines on one source", {}, 3, true);
    if (wanted(o, "swarm25")) swarmRow(o, 25);
    if (wanted(o, "swarm50")) swarmRow(o, 50);
    gTable.push_back(
        Line{"channel change in the window", "(measured by bench/channel_change.sh)", {"-", "-"}});
    printf("\n| row | figure | classic | swarm |\n|---|---|---|---|\n");
    for (const Line& l : gTable)
        printf("| %s | %s | %s | %s |\n", l.row.c_str(), l.figure.c_str(), l.values[0].c_str(),
               l.values[1].c_str());
    for (int r = 0; r < 2; ++r) unlink(o.configs[r].c_str());
    rmdir(dir.c_str());
    return 0;
}
