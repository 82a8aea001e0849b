// Games per second on one core: whole games of each mode played by each strategy through the
// rules, as one worker of tapfold-sim plays them (no save file, settings kept in memory, a new
// seed every game, at most 20 levels). The counter "games/s" is games per second of this thread.
#include "SettingsStore.h"
#include "SimGame.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

constexpr int kMaxLevel = 20;

// The worker's directory, made once for the program and removed at its end.
class WorkerDir {
public:
    WorkerDir() {
        m_dir = sim::makeWorkerDir();
        m_ok = !m_dir.empty() && sim::setUpProcess(m_dir);
    }
    ~WorkerDir() {
        std::error_code ec;
        if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
    }
    [[nodiscard]] bool ok() const { return m_ok; }

private:
    std::string m_dir;
    bool m_ok = false;
};

void BM_Games(benchmark::State& state, const char* modeKey, const char* strategyName) {
    static WorkerDir dir;
    if (!dir.ok()) {
        state.SkipWithError("no writable directory");
        return;
    }
    SettingsStore::WriteHold keepInMemory;
    std::unique_ptr<sim::Strategy> strategy = sim::makeStrategy(strategyName);
    sim::GameSpec spec{sim::modeByKey(modeKey), strategyName, 1, 0, kMaxLevel};
    long moves = 0;
    for (auto _ : state) {
        const sim::GameRecord game = sim::playGame(spec, *strategy);
        moves += static_cast<long>(game.moves.size());
        ++spec.seed;
    }
    state.counters["games/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["moves/game"] = static_cast<double>(moves) / static_cast<double>(std::max<int64_t>(1, state.iterations()));
}

#define SIM_BENCH(mode, strategy) \
    BENCHMARK_CAPTURE(BM_Games, mode##_##strategy, #mode, #strategy)->Unit(benchmark::kMillisecond)->MinTime(1.0)

SIM_BENCH(standard, random);
SIM_BENCH(standard, largest);
SIM_BENCH(standard, smallest);
SIM_BENCH(standard, search);
SIM_BENCH(clear4c, random);
SIM_BENCH(clear4c, largest);
SIM_BENCH(clear4c, smallest);
SIM_BENCH(clear4c, search);
SIM_BENCH(clear3c, random);
SIM_BENCH(clear3c, largest);
SIM_BENCH(clear3c, smallest);
SIM_BENCH(clear3c, search);
SIM_BENCH(clearInc, random);
SIM_BENCH(clearInc, largest);
SIM_BENCH(clearInc, smallest);
SIM_BENCH(clearInc, search);

} // namespace

BENCHMARK_MAIN();
