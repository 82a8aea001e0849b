// One frame of the engine, offscreen: timers, updates and 100 running actions, then drawing 100
// sprites over a full-screen background.
#include "Backend.h"
#include "Director.h"
#include "EngineTestEnv.h"
#include "FileUtils.h"
#include "Image.h"
#include "TestEnv.h"

#include <benchmark/benchmark.h>

using namespace engine;

namespace {
// Times frames of a moving scene on an offscreen backend; the director and texture cache are
// shared singletons, so a run starts from a reset director and ends by resetting it and emptying
// the cache.
constexpr int kSprites = 100;

void BM_EngineFrame(benchmark::State& state) {
    std::string dir = makeTempDir();
    if (!writeSamplePictures(dir)) {
        state.SkipWithError("sample pictures could not be written");
        return;
    }
    FileUtils::getInstance()->setSearchPaths({dir});
    Director* d = Director::getInstance();
    // The library may call this function several times while settling the iteration count.
    d->reset();
    {
        OffscreenBackend backend;
        d->runWithScene(buildMovingSpritesScene(kSprites));
        const double dt = d->getAnimationInterval();
        for (auto _ : state) {
            backend.frame(dt);
        }
        state.counters["actions"] = static_cast<double>(d->getActionManager().runningCount());
        // Done inside the block, so the backend still exists while the director resets.
        d->reset();
    }
    TextureCache::getInstance()->removeAll();
    removeTempDir(dir);
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
