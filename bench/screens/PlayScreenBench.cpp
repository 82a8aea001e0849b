// The play screen's frame (timers, updates, actions, then drawing, offscreen) at its busiest
// moments and over a whole game, beside the engine's bare frame of 100 moving sprites measured in
// the same run. Each sampled frame is timed on its own; the counters give the median, the 99th
// percentile and the largest frame in microseconds of the thread's CPU time.
#include "Backend.h"
#include "BenchSupport.h"
#include "Director.h"
#include "EngineTestEnv.h"
#include "FileUtils.h"
#include "GameSet.h"
#include "Image.h"
#include "LangDict.h"
#include "Log.h"
#include "PlayRules.h"
#include "PlayScene.h"
#include "RecordingHost.h"
#include "SettingsStore.h"
#include "StarBoard.h"
#include "TestEnv.h"
#include "UserHelper.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace engine;

namespace {
constexpr int kSprites = 100;

// The frame's CPU time on this thread (the drawing is done here too): steadier than the wall clock
// on a machine shared with other work.
double frameMicros(Backend& backend, double dt) {
    const double start = threadCpuSeconds();
    backend.frame(dt);
    return (threadCpuSeconds() - start) * 1e6;
}

void report(benchmark::State& state, std::vector<double> samples) {
    if (samples.empty()) {
        return;
    }
    std::sort(samples.begin(), samples.end());
    auto at = [&samples](double q) {
        return samples[static_cast<size_t>(q * static_cast<double>(samples.size() - 1))];
    };
    state.counters["median_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples.back();
    state.counters["frames"] = static_cast<double>(samples.size());
}

// The pictures, texts, wallet and host the play screen finds at launch, in a directory of its own.
class PlayBenchEnv {
public:
    PlayBenchEnv() {
        m_dir = makeTempDir();
        tflog::setQuiet(true);
        FileUtils::getInstance()->setWritablePath(m_dir);
        SettingsStore::getInstance()->reload();
        initAppLangDict();
        MyUserHelper::getInstance()->setTotalUserGold(1000);
        m_host = std::make_unique<RecordingHost>();
        // Stand-in pictures for the tiles, the pops and the background, found after the built art.
        m_ok = writeSamplePictures(m_dir);
        for (const char* c : {"b", "g", "p", "r", "y"}) {
            std::error_code ec;
            std::filesystem::copy_file(m_dir + "tile_" + c + ".png", m_dir + "star_" + c + ".png",
                                       std::filesystem::copy_options::overwrite_existing, ec);
        }
        const std::pair<const char*, const char*> standIns[] = {{"sample_bg.png", "main_bg.jpg"},
                                                                {"tile_y.png", "img_removestar.png"},
                                                                {"tile_r.png", "img_baozha.png"}};
        for (const auto& [from, to] : standIns) {
            std::error_code ec;
            std::filesystem::copy_file(m_dir + from, m_dir + to, std::filesystem::copy_options::skip_existing,
                                       ec);
        }
        const std::string assets = TAPFOLD_BUILD_ASSETS;
        FileUtils::getInstance()->setSearchPaths({assets + "/res-animal/en/", assets + "/res-animal/pub/",
                                                  assets + "/PublicRes/en/", assets + "/PublicRes/pub/",
                                                  TAPFOLD_SOURCE_LAYOUTS "/", m_dir});
        Director::getInstance()->reset();
    }
    ~PlayBenchEnv() {
        Director::getInstance()->reset();
        Scheduler::main().reset();
        TextureCache::getInstance()->removeAll();
        m_host.reset();
        removeTempDir(m_dir);
    }
    [[nodiscard]] bool ok() const { return m_ok; }

    // A running play screen of the standard mode whose first boards are these.
    PlayScene* open(Backend& backend, const std::vector<std::string>& boards) {
        Director::getInstance()->reset();
        SettingsStore::getInstance()->setInt(GAME_SET_MODE_STANDARD.keyBestScore, 100); // no guide
        CurGameSet = GAME_SET_MODE_STANDARD;
        Cur_Level = 1;
        Is_Continue = false;
        auto scene = PlayScene::createScene();
        for (const auto& b : boards) {
            PlayScene::getInstance()->rules()->queueBoard(b);
        }
        Director::getInstance()->runWithScene(scene);
        backend.advance(3.0); // banner, entry, playing
        return PlayScene::getInstance();
    }

private:
    std::string m_dir;
    std::unique_ptr<RecordingHost> m_host;
    bool m_ok = false;
};

// Three full columns of colour 0 (a group of 30) beside columns of alternating colours 1 and 2.
std::string groupOfThirtyBoard() {
    std::string out;
    for (int cell = 0; cell < kBoardCells; ++cell) {
        const int column = cell / kBoardRows, row = cell % kBoardRows;
        const int colour = column < 3 ? 0 : 1 + (column + row) % 2;
        out += (cell > 0 ? "," : "") + std::to_string(colour);
    }
    return out;
}

void BM_EngineBareFrame(benchmark::State& state) {
    PlayBenchEnv env;
    if (!env.ok()) {
        state.SkipWithError("sample pictures could not be written");
        return;
    }
    OffscreenBackend backend;
    Director* d = Director::getInstance();
    d->runWithScene(buildMovingSpritesScene(kSprites));
    const double dt = d->getAnimationInterval();
    std::vector<double> samples;
    for (auto _ : state) {
        const double us = frameMicros(backend, dt);
        samples.push_back(us);
        state.SetIterationTime(us * 1e-6);
    }
    report(state, samples);
}

// Times the frames while busy() holds (at most maxFrames), each on its own; answers their mean.
template <class Busy>
double timeFrames(Backend& backend, std::vector<double>& samples, int maxFrames, Busy busy) {
    const double dt = Director::getInstance()->getAnimationInterval();
    double total = 0;
    int frames = 0;
    for (; frames < maxFrames && busy(); ++frames) {
        const double us = frameMicros(backend, dt);
        samples.push_back(us);
        total += us;
    }
    return frames > 0 ? total / frames : 0;
}

// A new full board dropping into place: 100 tiles moving in from above the screen for 0.36 s.
void BM_PlayFrameBoardEntering(benchmark::State& state) {
    PlayBenchEnv env;
    OffscreenBackend backend;
    PlayScene* play = env.open(backend, {groupOfThirtyBoard()});
    std::vector<double> samples;
    for (auto _ : state) {
        play->rules()->board().clearBoard();
        play->rules()->board().initMap("");
        int left = 22; // the frames of the entry
        const double mean = timeFrames(backend, samples, left, [&left] { return left-- > 0; });
        state.SetIterationTime(mean * 1e-6);
    }
    report(state, samples);
}

// A group of 30 popping: one tile every 0.1 s, each with its pop picture and its flying points
// label, until the last label has landed.
void BM_PlayFrameGroupOfThirtyPopping(benchmark::State& state) {
    PlayBenchEnv env;
    OffscreenBackend backend;
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        PlayScene* play = env.open(backend, {groupOfThirtyBoard()});
        play->rules()->tap(0, 0);
        state.ResumeTiming();
        const double end = Scheduler::main().now() + 30 * kRemoveStagger + 1.5;
        const double mean =
            timeFrames(backend, samples, 1000, [end] { return Scheduler::main().now() < end; });
        state.SetIterationTime(mean * 1e-6);
    }
    report(state, samples);
}

// A whole standard game: the first group in cell order is tapped whenever the game waits, every
// frame from the first banner to the game-over panel is timed.
void BM_PlayFrameWholeGame(benchmark::State& state) {
    PlayBenchEnv env;
    OffscreenBackend backend;
    std::vector<double> samples;
    for (auto _ : state) {
        state.PauseTiming();
        Director::getInstance()->reset();
        SettingsStore::getInstance()->setInt(GAME_SET_MODE_STANDARD.keyBestScore, 100);
        CurGameSet = GAME_SET_MODE_STANDARD;
        Cur_Level = 1;
        Is_Continue = false;
        Director::getInstance()->runWithScene(PlayScene::createScene());
        PlayScene* play = PlayScene::getInstance();
        state.ResumeTiming();
        const double mean = timeFrames(backend, samples, 200000, [play] {
            PlayRules& rules = *play->rules();
            if (rules.isReviveOffered()) {
                rules.gameOver(0);
            }
            if (rules.isWaitingForMove()) {
                int best = -1, bestSize = 0;
                for (int cell = 0; cell < kBoardCells; ++cell) {
                    StarTile* t = rules.board().getStarByIndex(cell);
                    if (t == nullptr) {
                        continue;
                    }
                    const int c = cell / kBoardRows, r = cell % kBoardRows;
                    StarTile* up = r + 1 < kBoardRows ? rules.board().getStar(c, r + 1) : nullptr;
                    StarTile* right = c + 1 < kBoardColumns ? rules.board().getStar(c + 1, r) : nullptr;
                    const bool pair = (up != nullptr && up->getMyID() == t->getMyID()) ||
                                      (right != nullptr && right->getMyID() == t->getMyID());
                    if (pair && bestSize == 0) {
                        best = cell, bestSize = 1;
                    }
                }
                if (best >= 0) {
                    rules.tap(best / kBoardRows, best % kBoardRows);
                }
            }
            return rules.getGameState() != STATE_GAME_OVER;
        });
        state.SetIterationTime(mean * 1e-6);
    }
    report(state, samples);
}

BENCHMARK(BM_EngineBareFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayFrameBoardEntering)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayFrameGroupOfThirtyPopping)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(BM_PlayFrameWholeGame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
