// Text fitting figures: a channel name of 256 characters (what the logon
// keeps of a longer one), 10 KB, 100 KB and 1 MB laid out as the panel's
// title is fitted (two lines at most), in one line with "…" in the middle
// as a list row shows it, and measured with no line limit. Each run prints
// the text measurements (TTF_SizeUTF8 calls) one layout took.
#include <benchmark/benchmark.h>

#include <string>

#include "font.h"

namespace {

std::string nameOf(size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += "Wonderful";
    s.resize(bytes);
    return s;
}

void run(benchmark::State& state, int lines, LineBreakMode mode) {
    Font font = Font::systemFont(14);
    std::string text = nameOf((size_t)state.range(0));
    uint64_t measured = 0;
    for (auto _ : state) {
        uint64_t before = textMeasurementCount();
        TextLayout layout = layoutText(text, font, 300, lines, mode);
        benchmark::DoNotOptimize(layout);
        measured = textMeasurementCount() - before;
    }
    state.counters["measurements"] = (double)measured;
}

void BM_FitTitleTwoLines(benchmark::State& state) {
    run(state, 2, LineBreakMode::WordWrap);
}
void BM_RowOneLineMiddle(benchmark::State& state) {
    run(state, 1, LineBreakMode::TruncateMiddle);
}
void BM_MeasureUnlimited(benchmark::State& state) {
    run(state, 0, LineBreakMode::WordWrap);
}

BENCHMARK(BM_FitTitleTwoLines)
    ->Arg(256)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowOneLineMiddle)
    ->Arg(256)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MeasureUnlimited)->Arg(256)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
