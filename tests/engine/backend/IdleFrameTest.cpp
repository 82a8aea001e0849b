// A still screen costs nothing: frames draw only when the picture changes, and a host may wait for
// input as long as the director says nothing is due.
#include "Backend.h"
#include "EngineTestEnv.h"

#include <SDL.h>

#include <optional>
#include <string>

using namespace engine;

using IdleFrameTest = EngineTestEnv;

// Checks when the engine draws and how long a host may sleep between frames. The first test
// compares the backend's count of presented frames before and after a change, the second asks the
// director for its next delay as timers, actions, updates and fades come and go. The last two are
// plain tables for the functions that turn a delay into a wait and recognise a renderer working on
// the CPU.
TEST_F(IdleFrameTest, AFrameIsDrawnOnlyWhenWhatItShowsChanged) {
    Scene* scene = runEmptyScene();
    auto sprite = Sprite::create("tile_r.png");
    sprite->setPosition(100, 100);
    scene->addChild(sprite);
    Director* d = Director::getInstance();
    Scheduler& clock = Director::getInstance()->getScheduler();

    struct Step {
        const char* what;
        std::function<void()> change;
        double seconds;
        bool draws;     // whether any frame of the step draws
        bool lastDraws; // whether its last frame draws
    };
    // The steps build on one another and must keep their order. The one-second move is stopped
    // halfway, so its last frame still draws; the next step runs out the remaining half second and
    // then goes still. The fade is split the same way.
    const Step steps[] = {
        {"first frame", [] {}, 1.0 / 60, true, true},
        {"still", [] {}, 2, false, false},
        {"a timer that changes nothing", [&] { clock.scheduleOnce(this, 0.5, [] {}); }, 1, false, false},
        {"a move", [&] { sprite->setPosition(110, 100); }, 0.5, true, false},
        {"a tint", [&] { sprite->setColor({200, 0, 0}); }, 0.5, true, false},
        {"hidden", [&] { sprite->setVisible(false); }, 0.5, true, false},
        {"shown", [&] { sprite->setVisible(true); }, 0.5, true, false},
        {"an action", [&] { sprite->runAction(MoveBy::create(1, {50, 0})); }, 0.5, true, true},
        {"the action's end", [] {}, 1, true, false},
        {"an overlay", [&] { d->setOverlay(LayerColor::create({0, 0, 0, 128})); }, 0.5, true, false},
        {"a fade", [&] { d->replaceScene(Scene::create(), 1); }, 0.5, true, true},
        {"after the fade", [] {}, 2, true, false},
        {"invalidated", [&] { m_backend->invalidate(); }, 0.5, true, false},
        {"a new design size", [&] { d->setDesignResolutionSize(360, 640, ResolutionPolicy::ExactFit); }, 0.5, true,
         false},
    };
    for (const Step& s : steps) {
        s.change();
        const uint64_t before = m_backend->presentedFrames();
        // Stops one frame short so that the last frame can be judged by itself. For the first step
        // this is 1/60 - 1/60 = 0 seconds, leaving the single frame below.
        m_driver->advance(s.seconds - 1.0 / 60);
        const uint64_t beforeLast = m_backend->presentedFrames();
        m_driver->frame();
        EXPECT_EQ(m_backend->presentedFrames() > before, s.draws) << s.what;
        EXPECT_EQ(m_backend->presentedFrames() > beforeLast, s.lastDraws) << s.what;
    }
}

TEST_F(IdleFrameTest, TheDirectorSaysWhenItNeedsTheNextFrame) {
    Scene* scene = runEmptyScene();
    Director* d = Director::getInstance();
    m_driver->advance(0.1);
    const double frame = d->getAnimationInterval();
    EXPECT_EQ(d->nextFrameDelay(), std::nullopt) << "nothing but input can change anything";

    Scheduler::TimerId timer = d->getScheduler().scheduleOnce(this, 2.5, [] {});
    m_driver->advance(0.5);
    ASSERT_TRUE(d->nextFrameDelay().has_value());
    // 2.5 seconds less the 0.5 already run.
    EXPECT_NEAR(*d->nextFrameDelay(), 2.0, 1e-6);
    // Left in place, the timer would still be due later and spoil the checks for nullopt below.
    d->getScheduler().cancel(timer);

    auto node = Node::create();
    scene->addChild(node);
    // A delay changes nothing on screen, yet as a running action it still asks for every frame.
    node->runAction(DelayTime::create(1));
    EXPECT_EQ(d->nextFrameDelay(), frame) << "an action";
    m_driver->advance(1.1);
    EXPECT_EQ(d->nextFrameDelay(), std::nullopt);

    node->scheduleUpdate();
    EXPECT_EQ(d->nextFrameDelay(), frame) << "a per-frame update";
    // With true, the caller says the picture is still, and the per-frame update is content with
    // the slower idle rate. A timer due before that interval wins, as the 0.04 case shows.
    EXPECT_EQ(d->nextFrameDelay(true), Director::kIdleUpdateInterval) << "a per-frame update on a still picture";
    timer = d->getScheduler().scheduleOnce(this, 0.04, [] {});
    EXPECT_NEAR(*d->nextFrameDelay(true), 0.04, 1e-6) << "a timer due sooner";
    d->getScheduler().cancel(timer);
    node->unscheduleUpdate();
    d->getScheduler().scheduleNextFrame(this, [] {});
    EXPECT_EQ(d->nextFrameDelay(), frame) << "a next-frame callback";
    // Runs the pending callback, so that the fade alone accounts for the next answer.
    m_driver->frame();
    d->replaceScene(Scene::create(), 1);
    EXPECT_EQ(d->nextFrameDelay(), frame) << "a fade";
    m_driver->advance(1.1);
    EXPECT_EQ(d->nextFrameDelay(), std::nullopt);
}

TEST(IdleWait, AHostWaitsForWhatIsLeftOfTheDelayUpToItsBound) {
    struct Case {
        std::optional<double> delay;
        double spent;
        double wait;
    };
    // The wait is the delay less the time spent, held between zero and kMaxIdleWait: 0.2 - 0.001
    // gives 0.199, and 1/60 - 0.030 is negative and gives 0. With no delay the full bound applies
    // and the time spent is not taken off.
    const Case cases[] = {
        {std::nullopt, 0.002, Backend::kMaxIdleWait}, // only input: the longest wait
        {1.0 / 60, 0.004, 1.0 / 60 - 0.004},          // an animation: the rest of the frame
        {1.0 / 60, 0.030, 0},                         // a slow frame: the next one at once
        {0.2, 0.001, 0.199},                          // a timer
        {30, 0.001, Backend::kMaxIdleWait},           // a far timer: an idle frame in between
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(Backend::idleWait(c.delay, c.spent), c.wait, 1e-9)
            << (c.delay ? *c.delay : -1) << " " << c.spent;
    }
}

TEST(RendererChoice, ARasteriserOnTheCpuIsToldFromTheRendererAndItsOpenGlString) {
    struct Case {
        const char* name;
        uint32_t flags;
        const char* gl;
        bool cpu;
    };
    // The flag does not settle it: llvmpipe and softpipe run on the CPU but sit behind a renderer
    // flagged as accelerated, so the OpenGL string decides there. An empty string with the
    // accelerated flag, as for direct3d11, counts as hardware.
    const Case cases[] = {
        {"opengl", SDL_RENDERER_ACCELERATED, "llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"opengles2", SDL_RENDERER_ACCELERATED, "softpipe", true},
        {"opengl", SDL_RENDERER_ACCELERATED, "Software Rasterizer", true},
        {"opengl", SDL_RENDERER_ACCELERATED, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"opengl", SDL_RENDERER_ACCELERATED, "NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
        {"software", SDL_RENDERER_SOFTWARE, "", true},
        {"direct3d11", SDL_RENDERER_ACCELERATED, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isSoftwareRasteriser(c.name, c.flags, c.gl), c.cpu) << c.name << " " << c.gl;
    }
}
