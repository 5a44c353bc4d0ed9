// Event loop figures: posted-event throughput (from other threads and from
// the loop itself, the latter past the pipe's capacity) and the cost of
// setting and killing a timer with n timers pending (a linear list).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "eventlooper.h"

namespace {

class CountingLooper : public EventLooper {
public:
    ~CountingLooper() override { stopLooper(); }
    void onEvent(LooperEvent* e) override {
        if (e->type == 'b') {
            int n = e->param1;
            for (int i = 0; i < n; ++i) postEvent('c', i, 0, nullptr);
            return;
        }
        received.fetch_add(1, std::memory_order_relaxed);
    }
    void waitFor(long n) {
        while (received.load(std::memory_order_relaxed) < n) std::this_thread::yield();
    }
    std::atomic<long> received{0};
};

// Events posted by `threads` threads, each posting state.range(0) per round.
void BM_PostFromThreads(benchmark::State& state) {
    const int perThread = (int)state.range(0);
    const int threads = (int)state.range(1);
    CountingLooper looper;
    looper.startLooper();
    long expected = 0;
    for (auto _ : state) {
        std::vector<std::thread> posters;
        for (int t = 0; t < threads; ++t)
            posters.emplace_back([&] {
                for (int i = 0; i < perThread; ++i) looper.postEvent('a', i, 0, nullptr);
            });
        for (std::thread& p : posters) p.join();
        expected += (long)perThread * threads;
        looper.waitFor(expected);
    }
    state.SetItemsProcessed(expected);
}
BENCHMARK(BM_PostFromThreads)->Args({10000, 1})->Args({10000, 4})->UseRealTime()->Unit(benchmark::kMillisecond);

// A loop callback posting a burst larger than the pipe holds.
void BM_PostFromLoopThread(benchmark::State& state) {
    const int burst = (int)state.range(0);
    CountingLooper looper;
    looper.startLooper();
    long expected = 0;
    for (auto _ : state) {
        looper.postEvent('b', burst, 0, nullptr);
        expected += burst;
        looper.waitFor(expected);
    }
    state.SetItemsProcessed(expected);
}
BENCHMARK(BM_PostFromLoopThread)->Arg(1000)->Arg(20000)->UseRealTime()->Unit(benchmark::kMillisecond);

// setTimer then killTimer of one timer while n others are pending (on a
// looper that is not running, as before startLooper).
void BM_SetKillTimer(benchmark::State& state) {
    const int pending = (int)state.range(0);
    EventLooper looper;
    for (int i = 0; i < pending; ++i) looper.setTimer(i, 100 + i, nullptr);
    for (auto _ : state) {
        looper.setTimer(-1, 150, nullptr);
        looper.killTimer(-1, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SetKillTimer)->Arg(8)->Arg(64)->Arg(512);

}  // namespace

// The library's options (--help lists them, exit 0); anything else is
// refused with exit 2.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
