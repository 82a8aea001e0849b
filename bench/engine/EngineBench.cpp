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
constexpr int kSprites = 100;

void BM_EngineFrame(benchmark::State& state) {
    std::string dir = makeTempDir();
    if (!writeSamplePictures(dir)) {
        state.SkipWithError("sample pictures could not be written");
        return;
    }
    FileUtils::getInstance()->setSearchPaths({dir});
    Director* d = Director::getInstance();
    d->reset();
    {
        OffscreenBackend backend;
        auto scene = Scene::create();
        auto bg = Sprite::create("sample_bg.png");
        bg->setAnchorPoint({0, 0});
        bg->setScale(720.0f / bg->getContentSize().width, 1280.0f / bg->getContentSize().height);
        scene->addChild(bg, -1);
        static const char* const kTiles[] = {"tile_b.png", "tile_g.png", "tile_p.png", "tile_r.png",
                                             "tile_y.png"};
        for (int i = 0; i < kSprites; ++i) {
            auto tile = Sprite::create(kTiles[i % 5]);
            tile->setPosition(36 + static_cast<float>(i % 10) * 72, 176 + static_cast<float>(i / 10) * 72);
            // A fall: up 30, back down, forever; every sprite is moving in every frame.
            tile->runAction(RepeatForever::create(
                Sequence::create(MoveBy::create(0.1 + 0.001 * i, {0, 30}), MoveBy::create(0.1, {0, -30}))));
            scene->addChild(tile, 100);
        }
        d->runWithScene(scene);
        const double dt = d->getAnimationInterval();
        for (auto _ : state) {
            backend.frame(dt);
        }
        state.counters["actions"] = static_cast<double>(d->getActionManager().runningCount());
        d->reset();
    }
    TextureCache::getInstance()->removeAll();
    removeTempDir(dir);
}
BENCHMARK(BM_EngineFrame)->Unit(benchmark::kMicrosecond);
} // namespace

BENCHMARK_MAIN();
