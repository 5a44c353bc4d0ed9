// Guide figures: the parse of a week's guide for 200 channels (some 20
// programmes a day each) into channel models, and the whole file from its
// base64 text (envelope mode 3: AES-256-CTR over zlib) through JSON to the
// models, as a refresh does it on the background queue.
#include <benchmark/benchmark.h>
#include <stdio.h>

#include <string>

#include "datautil.h"
#include "initdatamanager.h"
#include "jsontext.h"
#include "jsonutil.h"
#include "systemlog.h"

namespace {

Json::Value weekGuide(int channels) {
    Json::Value reply;
    reply["state"] = 1;
    unsigned seed = 20150308;
    for (int c = 0; c < channels; ++c) {
        std::string id = "ch" + std::to_string(c);
        for (int d = 0; d < 7; ++d) {
            char day[16];
            snprintf(day, sizeof(day), "2015-03-%02d", 9 + d);
            std::string items;
            for (int start = 0, k = 0; start < 1440; ++k) {
                seed = seed * 1103515245u + 12345u;
                int length = 30 + (int)((seed >> 16) % 91);
                char item[96];
                snprintf(item, sizeof(item), "%03X%03X%s programme %d", start, length, id.c_str(), k);
                if (!items.empty()) items += "|";
                items += item;
                start += length;
            }
            reply["data"][id][day] = items;
        }
    }
    return reply;
}

void BM_GuideModels(benchmark::State& state) {
    SystemLog::setSink([](const std::string&) {});
    Json::Value reply = weekGuide((int)state.range(0));
    for (auto _ : state) {
        InitDataManager::GuideParse parsed = InitDataManager::subJiexiepg(reply);
        benchmark::DoNotOptimize(parsed.allEpgModels.size());
    }
}
BENCHMARK(BM_GuideModels)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_GuideFileToModels(benchmark::State& state) {
    SystemLog::setSink([](const std::string&) {});
    std::string json, envelope;
    JsonText::write(weekGuide((int)state.range(0)), false, &json);
    DataUtil::encodeStringWithDataMode(json, 3, &envelope);
    std::string body = DataUtil::base64EncodeDataToString(envelope);
    state.counters["file_bytes"] = (double)body.size();
    for (auto _ : state) {
        std::string bytes, text;
        Json::Value reply;
        DataUtil::base64DecodeToData(body, &bytes);
        DataUtil::decodeData(bytes, &text);
        JSONUtil::JSONObjectWithJSONData(text, &reply);
        InitDataManager::GuideParse parsed = InitDataManager::subJiexiepg(reply);
        benchmark::DoNotOptimize(parsed.allEpgModels.size());
    }
}
BENCHMARK(BM_GuideFileToModels)->Arg(200)->Unit(benchmark::kMillisecond);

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
