// The save file's cost on the main thread (handing a payload to the writer) and how long a
// payload then takes to reach the disk.
#include "CFileRD.h"
#include "FileUtils.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

constexpr size_t kPayloadSize = 650; // a save of a full board with its previous position

std::string payloadOf(unsigned seq) {
    std::string p = "{\"seq\":" + std::to_string(seq) + ",\"SavePosition\":\"";
    p.resize(kPayloadSize - 2, '1');
    return p + "\"}";
}

class TempWritableDir {
public:
    TempWritableDir() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/tapfold-bench-XXXXXX";
        char* made = ::mkdtemp(pattern.data());
        m_dir = std::string(made ? made : "/tmp") + "/";
        FileUtils::getInstance()->setWritablePath(m_dir);
    }
    ~TempWritableDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::string m_dir;
};

void BM_WriteV2MainThread(benchmark::State& state) {
    TempWritableDir dir;
    CFileRD file("standard.data");
    const std::string payload = payloadOf(1);
    file.Write_v2(payload.data(), static_cast<int>(payload.size())); // writer started, buffers grown
    for (auto _ : state) {
        benchmark::DoNotOptimize(file.Write_v2(payload.data(), static_cast<int>(payload.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_WriteV2MainThread);

// From Write_v2 until the frame is synced and renamed into place: the writer's wake-up plus the
// write itself. Argument 0: each save right after the previous one reached the disk; 1: each save
// at a random moment within kSpreadMs, as moves come.
constexpr unsigned kSpreadMs = 30;
void BM_DelayUntilOnDisk(benchmark::State& state) {
    TempWritableDir dir;
    CFileRD file("standard.data");
    const bool randomMoment = state.range(0) != 0;
    unsigned seq = 0;
    unsigned rng = 12345;
    for (auto _ : state) {
        if (randomMoment) {
            rng = rng * 1103515245u + 12345u;
            std::this_thread::sleep_for(
                std::chrono::microseconds((rng >> 8) % (kSpreadMs * 1000)));
        }
        const std::string payload = payloadOf(++seq);
        const unsigned before = file.writeCount();
        const auto start = std::chrono::steady_clock::now();
        file.Write_v2(payload.data(), static_cast<int>(payload.size()));
        while (file.writeCount() == before) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(BM_DelayUntilOnDisk)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(60);

// The synchronous write alone (temporary file, fsync, rename, folder fsync).
void BM_WriteSync(benchmark::State& state) {
    TempWritableDir dir;
    CFileRD file("standard.data");
    const std::string payload = payloadOf(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(file.Write(payload.data(), static_cast<int>(payload.size())));
    }
}
BENCHMARK(BM_WriteSync)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
