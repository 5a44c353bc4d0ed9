// The placeholder clip over the reliable UDP transport: figures, no
// assertions. Run it inside scripts/netns.
//
// The time from the pause to a complete clip of almost 2 MiB (whole TS
// packets: the simulator's ffmpeg clip repeated) fetched from operator-sim's
// clip server on loopback, at several datagram loss rates (both ways). An
// attempt is limited to 20 s and retried 5 s after a failure: the attempts
// it took are printed with the time.
//
//   bench_clipfetch [--runs N] [--clip FILE] [--give-up SECONDS]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "authframeclient.h"
#include "eventlooper.h"
#include "monotonic.h"
#include "simclipserver.h"
#include "simloop.h"
#include "simoptions.h"

namespace {

// An event loop that runs closures for another thread, so that the client is made, used and
// deleted through the loop.
class BenchLooper : public EventLooper {
public:
    // Stopped here rather than in the base destructor, while the overrides below still exist for
    // events under way.
    ~BenchLooper() override { stopLooper(); }
    void onTimer(int id, ServiceInterface* owner) override {
        if (owner != nullptr) owner->onTimer(id);
    }
    void onEvent(LooperEvent* e) override {
        if (e->type == 'r') (*static_cast<std::function<void()>*>(e->data))();
    }
    // Blocks until fn has run, which keeps the posted pointer to the local task valid. If the post
    // is refused, fn is not run and there is no wait. Called from the loop's own thread it would
    // wait forever.
    void run(const std::function<void()>& fn) {
        std::promise<void> done;
        std::function<void()> task = [&] {
            fn();
            done.set_value();
        };
        if (postEvent('r', 0, 0, &task)) done.get_future().wait();
    }
};

class Owner : public AuthFrameHost {
public:
    void authFrameReady() override { readyMs = monotonicMs(); }
    // 0 until the clip is complete. Atomic, because fetchOnce polls it while the callback sets it.
    std::atomic<int64_t> readyMs{0};
};

struct Outcome {
    bool done;
    // Time to the complete clip if done, else the time until the run was given up and torn down.
    int64_t ms;
    int attempts;
};

// One run with a server, loop and client of its own, so nothing fetched earlier carries over in
// them. If the server does not start, it returns before any thread exists that would need a join.
Outcome fetchOnce(const std::string& clipPath, double lossPercent, int seed, int giveUpSeconds) {
    SimOptions options;
    options.add("bind", "127.0.0.1", "");
    options.add("quiet", "", "", true);
    SimClipServer::addOptions(options);
    options.set("quiet", "1");
    // Port 0 lets the system choose a free port; the client gets it from server.port().
    options.set("clip-port", "0");
    options.set("clip-ts", clipPath);
    options.set("clip-loss", std::to_string(lossPercent));
    options.set("clip-seed", std::to_string(seed));
    // The same id that streamPause asks for below.
    SimClipServer server(options, {101});
    SimLoop loop;
    Outcome out = {false, 0, 0};
    if (!server.start(loop)) return out;
    std::thread serverThread([&] { loop.run(); });

    BenchLooper looper;
    looper.startLooper();
    Owner owner;
    AuthFrameClient* client = nullptr;
    // Set up before the clock starts, so making the client is not part of the time.
    looper.run([&] {
        client = new AuthFrameClient(&looper, &owner);
        client->setAuthFrameServer("127.0.0.1", server.port(), "bench");
    });
    int64_t start = monotonicMs();
    looper.run([&] { client->streamPause(101); });
    while (owner.readyMs == 0 && monotonicMs() - start < giveUpSeconds * 1000LL) usleep(5000);
    // The client goes while its looper still runs, since run needs a live loop. Then the looper
    // stops, and the server's loop is stopped and joined before the server itself.
    looper.run([&] {
        out.attempts = client->attempts();
        delete client;
    });
    looper.stopLooper();
    loop.stop();
    serverThread.join();
    server.stop();
    // Read after the teardown, so a clip completed just after the last poll still counts. The time
    // is the callback's own, which keeps the 5 ms poll out of the figure.
    out.done = owner.readyMs != 0;
    out.ms = out.done ? owner.readyMs - start : monotonicMs() - start;
    return out;
}

// The ffmpeg clip repeated up to 2 MiB, cut to whole packets.
std::string makeBigClip(std::string* error) {
    // A variable that is set but empty counts as unset.
    const char* cache = getenv("XDG_CACHE_HOME");
    const char* home = getenv("HOME");
    std::string dir = cache != nullptr && *cache != '\0' ? cache
                      : home != nullptr && *home != '\0' ? std::string(home) + "/.cache"
                                                         : std::string("/tmp");
    std::string small = dir + "/tavik/operator-sim-clip.ts";
    // The small clip is generated only when no readable one is in the cache.
    if (access(small.c_str(), R_OK) != 0 && !simGenerateClip(small, error)) return "";
    std::ifstream in(small, std::ios::binary);
    std::string clip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty clip would also keep the loop below from ever ending.
    if (clip.empty()) {
        *error = "cannot read " + small;
        return "";
    }
    std::string big;
    while (big.size() < 0x200000) big += clip;
    // 2,097,152 / 188 gives 11,155 whole packets, so the clip is 2,097,140 bytes.
    big.resize(0x200000 / 188 * 188);
    // The process id keeps benches running side by side off each other's file.
    std::string path = "/tmp/bench-clipfetch-" + std::to_string(getpid()) + ".ts";
    std::ofstream(path, std::ios::binary).write(big.data(), (std::streamsize)big.size());
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3, giveUp = 60;
    std::string clip;
    // An option that lacks its value matches no branch here and ends as a usage error.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = atoi(argv[++i]);
        } else if (a == "--clip" && i + 1 < argc) {
            clip = argv[++i];
        } else if (a == "--give-up" && i + 1 < argc) {
            giveUp = atoi(argv[++i]);
        } else if (a == "--help") {
            printf("usage: bench_clipfetch [--runs N] [--clip FILE] [--give-up SECONDS]\n");
            return 0;
        } else {
            fprintf(stderr, "usage: bench_clipfetch [--runs N] [--clip FILE] [--give-up SECONDS]\n");
            return 2;
        }
    }
    // Remembers whose file it is: a clip given with --clip is not deleted at the end.
    bool made = clip.empty();
    if (made) {
        std::string error;
        clip = makeBigClip(&error);
        if (clip.empty()) {
            fprintf(stderr, "bench_clipfetch: %s\n", error.c_str());
            return 1;
        }
    }
    // Opened at its end, so the position is the file's size.
    std::ifstream probe(clip, std::ios::binary | std::ios::ate);
    long long size = (long long)probe.tellg();
    printf("placeholder clip of %lld bytes over the reliable UDP transport (loopback), %d runs each\n", size,
           runs);
    for (double loss : {0.0, 1.0, 2.0, 5.0}) {
        for (int r = 0; r < runs; ++r) {
            // Run r has the same seed at each loss rate.
            Outcome o = fetchOnce(clip, loss, 1000 + r, giveUp);
            if (o.done) {
                // 0 ms is taken as 1 ms to avoid a division by zero. 2,097,140 bytes in 2000 ms
                // give about 1024 KiB/s.
                printf("  loss %4.1f%%  run %d: %7lld ms, %d attempt%s, %8.0f KiB/s\n", loss, r + 1,
                       (long long)o.ms, o.attempts, o.attempts == 1 ? "" : "s",
                       size / 1024.0 / (o.ms > 0 ? o.ms / 1000.0 : 0.001));
            } else {
                printf("  loss %4.1f%%  run %d: no complete clip within %d s (%d attempts)\n", loss, r + 1,
                       giveUp, o.attempts);
            }
            // Shows each result at once, even when the output goes to a pipe.
            fflush(stdout);
        }
    }
    if (made) unlink(clip.c_str());
    return 0;
}
