// A layout of 1,000 labels of sizes 4 to 256 (one each size in turn): what loading it costs in
// time, in pictures of text and in the process's peak memory. The bound on text pictures
// refuses it once their bytes would pass the bound, instead of rendering gigabytes.
#include "EngineTestEnv.h"
#include "LayoutLoader.h"
#include "TextPictures.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <sys/resource.h>

using namespace engine;

namespace {
constexpr int kLabels = 1000;

std::string thousandLabels() {
    std::string json = R"({"root": {"type": "Layout", "name": "root", "size": [720, 1280], "children": [)";
    for (int i = 0; i < kLabels; ++i) {
        const int size = fonts::kMinFontSize + i % (fonts::kMaxFontSize - fonts::kMinFontSize + 1);
        json += std::string(i ? "," : "") + R"({"type": "Text", "name": "lab_)" + std::to_string(i) +
                R"(", "fontSize": )" + std::to_string(size) + R"(, "text": "label )" + std::to_string(i) +
                R"( with a line of words"})";
    }
    return json + "]}}";
}

void BM_LoadThousandLabels(benchmark::State& state) {
    const std::string json = thousandLabels();
    size_t peakPictureBytes = 0;
    bool loaded = false;
    for (auto _ : state) {
        std::string why;
        auto root = ui::LayoutLoader::loadFromString(json, "labels.json", &why);
        peakPictureBytes = std::max(peakPictureBytes, fonts::textPictureBytes());
        loaded = root != nullptr;
        benchmark::DoNotOptimize(root);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["loaded"] = loaded ? 1 : 0;
    state.counters["text_picture_MiB_after"] = static_cast<double>(peakPictureBytes) / (1 << 20);
    state.counters["max_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}
BENCHMARK(BM_LoadThousandLabels)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
