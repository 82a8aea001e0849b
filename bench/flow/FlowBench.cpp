// The main thread's cost of one move of a game with its save (serialisation and the hand-over to
// the save file's writer), of a save alone, and of a whole standard game played by a greedy
// player on the virtual clock. Times are the calling thread's CPU time: the writer thread's disk
// work is not the main thread's.
#include "FileUtils.h"
#include "GameSet.h"
#include "LangDict.h"
#include "Log.h"
#include "PUB_Func.h"
#include "PlayRules.h"
#include "BenchSupport.h"
#include "Scheduler.h"
#include "SettingsStore.h"
#include "UserHelper.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {
constexpr int kBoards = 256; // distinct full random boards cycled through

// A writable directory of its own for the benchmark's save file and settings.
class BenchDir {
public:
    BenchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tapfold-bench-XXXXXX").string();
        m_dir = ::mkdtemp(pattern.data()) ? pattern + "/" : std::string("/tmp/");
        tflog::setQuiet(true);
        FileUtils::getInstance()->setWritablePath(m_dir);
        SettingsStore::getInstance()->reload();
        initAppLangDict();
        MyUserHelper::getInstance()->setTotalUserGold(1000000);
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::string m_dir;
};

// A game of the standard mode waiting for its first move.
std::unique_ptr<PlayRules> newStandardGame(PlayView& view) {
    CurGameSet = GAME_SET_MODE_STANDARD;
    Cur_Level = 1;
    Is_Continue = false;
    auto game = std::make_unique<PlayRules>(view);
    game->initGame();
    drain(Scheduler::main());
    return game;
}

// The tile of the largest group (the first in cell order on a tie); null when no group is left.
StarTile* greedyChoice(StarBoard& board) {
    std::vector<bool> seen(kBoardCells, false);
    StarTile* best = nullptr;
    int bestSize = 1;
    for (int cell = 0; cell < kBoardCells; ++cell) {
        StarTile* tile = board.getStarByIndex(cell);
        if (tile == nullptr || seen[cell]) {
            continue;
        }
        const int size = board.checkSameColorStars(tile);
        for (const StarTile* member : board.selection()) {
            seen[member->getMyCol() * kBoardRows + member->getMyRow()] = true;
        }
        if (size > bestSize) {
            bestSize = size;
            best = tile;
        }
    }
    return best;
}

// newBest: every point of the move raises the best score, which the settings store writes to disk
// at once (with fsync) on this thread; otherwise the score stays below the best, as in most moves.
template <bool kNewBest> void moveWithSave(benchmark::State& state) {
    BenchDir dir;
    if (!kNewBest) {
        SettingsStore::getInstance()->setInt(GAME_SET_MODE_STANDARD.keyBestScore, 2000000000);
    }
    PlayView view;
    std::unique_ptr<PlayRules> game = newStandardGame(view);
    std::vector<std::string> boards;
    for (long seed = 1; seed <= kBoards; ++seed) {
        PUB_SeedRand(seed);
        game->board().initMap("");
        boards.push_back(game->board().toPositionString());
    }
    size_t next = 0;
    for (auto _ : state) {
        StarBoard& board = game->board();
        board.initMap(boards[next++ % boards.size()]);
        board.setInputEnabled(true);
        game->setGameState(STATE_PLAYING);
        StarTile* tile = greedyChoice(board);
        const double start = threadCpuSeconds();
        game->tap(tile->getMyCol(), tile->getMyRow());
        drain(Scheduler::main());
        state.SetIterationTime(threadCpuSeconds() - start);
    }
    benchmark::DoNotOptimize(game->getScore());
}

void BM_MoveWithSave(benchmark::State& state) {
    moveWithSave<false>(state);
}
void BM_MoveWithSaveAndNewBest(benchmark::State& state) {
    moveWithSave<true>(state);
}

void BM_SaveGame(benchmark::State& state) {
    BenchDir dir;
    PlayView view;
    std::unique_ptr<PlayRules> game = newStandardGame(view);
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        game->saveGame();
        state.SetIterationTime(threadCpuSeconds() - start);
    }
}

void BM_GreedyStandardGame(benchmark::State& state) {
    BenchDir dir;
    PlayView view;
    std::unique_ptr<PlayRules> game = newStandardGame(view);
    long seed = 1;
    int64_t games = 0, moves = 0, score = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        PUB_SeedRand(seed++);
        game->resetGame();
        drain(Scheduler::main());
        while (game->getGameState() != STATE_GAME_OVER) {
            if (game->isReviveOffered()) {
                game->gameOver(0); // the greedy player does not pay for a retry
            } else if (StarTile* tile = game->isWaitingForMove() ? greedyChoice(game->board()) : nullptr) {
                game->tap(tile->getMyCol(), tile->getMyRow());
                ++moves;
            }
            drain(Scheduler::main());
        }
        state.SetIterationTime(threadCpuSeconds() - start);
        ++games;
        score += game->getScore();
    }
    if (games > 0) {
        state.counters["moves_per_game"] = static_cast<double>(moves) / static_cast<double>(games);
        state.counters["score_per_game"] = static_cast<double>(score) / static_cast<double>(games);
    }
}
} // namespace

BENCHMARK(BM_MoveWithSave)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MoveWithSaveAndNewBest)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SaveGame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreedyStandardGame)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
