// One whole move on a full random board (tap, staggered removals, fall, column close and
// dead-board test, on a virtual clock; the save is a no-op here, the flow benchmark measures it)
// and the position-string round trip.
#include "StarBoard.h"

#include "GameSet.h"
#include "LangDict.h"
#include "Log.h"
#include "PUB_Func.h"
#include "BenchSupport.h"
#include "Scheduler.h"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>
#include <vector>

namespace {
constexpr int kBatch = 64;        // moves timed together, so the clock reads cost nothing per move
constexpr int kBoardSeeds = 1024; // distinct random boards cycled through

// The level flow as far as the board needs it, doing nothing.
class QuietListener : public BoardListener {
public:
    int getGameState() const override { return STATE_PLAYING; }
    void setGameState(int) override {}
    int getHP() const override { return 0; }
    void loseHP() override {}
    void takeUndoSnapshot() override {}
    void addTotalScore(int points) override { m_score += points; }
    void checkPassLevel() override {}
    void saveGame() override {}
    void checkWin_Standard(int) override {}
    void checkWin_Survival(int) override {}
    int m_score = 0;
};

// A random board and a cell whose tile belongs to a group.
struct Setup {
    long seed;
    int column, row;
};

std::vector<Setup> makeSetups(QuietListener& listener, Scheduler& scheduler) {
    std::vector<Setup> setups;
    StarBoard probe(listener, scheduler);
    for (long seed = 1; static_cast<int>(setups.size()) < kBoardSeeds; ++seed) {
        PUB_SeedRand(seed);
        probe.initMap("");
        const int start = PUB_GetRandWithRange(0, kBoardCells - 1);
        for (int k = 0; k < kBoardCells; ++k) {
            const StarTile* tile = probe.getStarByIndex((start + k) % kBoardCells);
            if (!probe.checkOneStarFourSide(tile).empty()) {
                setups.push_back({seed, tile->getMyCol(), tile->getMyRow()});
                break;
            }
        }
        probe.clearBoard();
    }
    return setups;
}

void prepare() {
    tflog::setQuiet(true);
    initAppLangDict();
    CurGameSet = GAME_SET_MODE_STANDARD;
    TotalStarColor = 5;
}

template <bool kFrames> void wholeMove(benchmark::State& state) {
    prepare();
    QuietListener listener;
    Scheduler scheduler;
    const std::vector<Setup> setups = makeSetups(listener, scheduler);
    std::vector<std::unique_ptr<StarBoard>> boards;
    for (int k = 0; k < kBatch; ++k) {
        boards.push_back(std::make_unique<StarBoard>(listener, scheduler));
    }
    size_t next = 0;
    double moveSeconds = 0;
    int64_t moves = 0;
    for (auto _ : state) {
        for (int k = 0; k < kBatch; ++k) {
            PUB_SeedRand(setups[(next + k) % setups.size()].seed);
            boards[k]->clearBoard();
            boards[k]->initMap("");
            boards[k]->setInputEnabled(true);
        }
        const double start = threadCpuSeconds();
        for (int k = 0; k < kBatch; ++k) {
            const Setup& s = setups[(next + k) % setups.size()];
            boards[k]->tap(s.column, s.row);
            if constexpr (kFrames) {
                scheduler.runUntilIdle(10.0); // 60 frames a second, as the game runs
            } else {
                drain(scheduler);
            }
        }
        const double spent = threadCpuSeconds() - start;
        state.SetIterationTime(spent);
        moveSeconds += spent;
        moves += kBatch;
        next += kBatch;
    }
    benchmark::DoNotOptimize(listener.m_score);
    state.counters["move_us"] = moves ? moveSeconds / static_cast<double>(moves) * 1e6 : 0.0;
    // Shows that the moves did real work: a random full board's group scores about this much.
    state.counters["points_per_move"] =
        moves ? static_cast<double>(listener.m_score) / static_cast<double>(moves) : 0.0;
}

void BM_WholeMove(benchmark::State& state) {
    wholeMove<false>(state);
}
void BM_WholeMoveAtSixtyFrames(benchmark::State& state) {
    wholeMove<true>(state);
}

void BM_PositionStringRoundTrip(benchmark::State& state) {
    prepare();
    QuietListener listener;
    Scheduler scheduler;
    StarBoard from(listener, scheduler);
    StarBoard to(listener, scheduler);
    PUB_SeedRand(7);
    from.initMap("");
    for (auto _ : state) {
        std::string text = from.toPositionString();
        to.initMap(text); // takes the previous copy's tiles off first
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(to.getStarByIndex(99));
    }
}
} // namespace

// Iteration time = CPU time of the calling thread for kBatch moves; move_us is per move.
BENCHMARK(BM_WholeMove)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WholeMoveAtSixtyFrames)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PositionStringRoundTrip)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
