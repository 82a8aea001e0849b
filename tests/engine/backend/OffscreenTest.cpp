/*
 * Runs the engine without a window and checks what it leaves behind: pixels, log lines and
 * recorded sound calls. The tests build a scene, let the driver run frames or call render
 * directly, and then read pixels in design units, where y grows upwards, or from the surface,
 * where rows grow downwards. Time moves only as the driver advances it, so clock values can be
 * compared exactly. The Director, the texture cache and the audio object are reached through
 * getInstance and shared, which is why some tests reset the Director before they build another
 * scene.
 */
#include "Audio.h"
#include "EngineTestEnv.h"
#include "FileUtils.h"
#include "Image.h"
#include "LayoutLoader.h"

#include <SDL_image.h>

#include <functional>
#include <string>

using namespace engine;

using OffscreenTest = EngineTestEnv;

namespace {
// The sum runs from 0 to 765; alpha is left out.
int brightness(Color4B c) {
    return c.r + c.g + c.b;
}
} // namespace

TEST_F(OffscreenTest, SampleSceneRendersToAPngWithTheHoleUndimmed) {
    Director::getInstance()->runWithScene(buildSampleScene());
    m_driver->advance(0.1);
    const std::string out = std::string(TAPFOLD_OUTPUT_DIR) + "/sample_scene.png";
    ASSERT_TRUE(m_driver->screenshot(out));

    SDL_Surface* saved = IMG_Load(out.c_str());
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->w, 720);
    EXPECT_EQ(saved->h, 1280);
    SDL_FreeSurface(saved);

    using namespace sample;
    // The same tile picture inside and outside the hole: full colour against dimmed to 105/255.
    for (int col = 0; col < 10; ++col) {
        for (int row = 0; row < 10; ++row) {
            // The hole covers kHoleCells columns and rows from its first cell; the end of each
            // range is exclusive.
            bool inHole = col >= kHoleCol && col < kHoleCol + kHoleCells && row >= kHoleRow &&
                          row < kHoleRow + kHoleCells;
            Color4B p = m_backend->pixelAt(cellCenter(col, row) + Vec2(0, 12)); // below the eyes
            // Dimming multiplies by 105/255, so a tile pixel whose sum lies between 301 and 728
            // falls on the right side of 300 both lit and dimmed: 600 stays 600 in the hole and
            // becomes about 247 outside.
            EXPECT_EQ(brightness(p) > 300, inHole) << col << "," << row << " " << brightness(p);
        }
    }
    // The 5-unit rim of the hole shows the board's background undimmed.
    Vec2 rim = cellCenter(kHoleCol, kHoleRow) - Vec2(kCell / 2 + 2, 0);
    // The rim point is 2 units left of the hole's first cell, within the 5-unit rim; this one is 8
    // units left, beyond it and under the overlay.
    Vec2 outside = rim - Vec2(6, 0);
    // The same background undimmed is 255/105, about 2.4 times as bright, so a factor of two
    // leaves room for rounding.
    EXPECT_GT(brightness(m_backend->pixelAt(rim)), 2 * brightness(m_backend->pixelAt(outside)));

    // Labels drew some text pixels; the digit strip drew its yellow.
    auto* root = Director::getInstance()->getRunningScene()->getChildren().front().get();
    for (const char* name : {"title_en", "title_zh", "score_lb"}) {
        auto* t = ui::findWidget<ui::Text>(root, name);
        ASSERT_NE(t, nullptr);
        EXPECT_GT(t->getContentSize().width, 100) << name << ": no font found?";
    }
    auto* digits = ui::findWidget(root, "score_num");
    Rect d = digits->getWorldBoundingBox();
    // The top segment of the second glyph ("2"; "1" has none), yellow dimmed by the overlay.
    Color4B seg = m_backend->pixelAt({d.minX() + 28 + 14, d.maxY() - 5});
    // A glyph is 28 units wide, so 14 is the middle of the first and 28 + 14 the middle of the
    // second; both points lie 5 units below the top edge.
    Color4B gap = m_backend->pixelAt({d.minX() + 14, d.maxY() - 5});
    // Full red dimmed by the overlay is 105, a little above this limit. Yellow has much red and
    // little blue, which the next check uses.
    EXPECT_GT(seg.r, 90);
    EXPECT_GT(seg.r, 2 * seg.b);
    EXPECT_LT(gap.r, seg.r);
}

TEST_F(OffscreenTest, ExactFitStretchesTheDesignAreaOverAnyFrame) {
    // The Director is reset before a second backend with another frame size is made.
    Director::getInstance()->reset();
    OffscreenBackend small(360, 320); // half the width, a quarter of the height
    Driver driver(small);
    Scene* scene = runEmptyScene();
    auto corner = LayerColor::create({255, 0, 0, 255}, 360, 640); // lower left quarter of the design
    scene->addChild(corner);
    int hits = 0;
    auto l = TouchListener::create();
    l->onTouchBegan = [&](Touch* t, Event*) {
        // Each touch is claimed, but only one whose design position lies on the red layer counts
        // as a hit.
        hits += corner->getWorldBoundingBox().containsPoint(t->getLocation()) ? 1 : 0;
        return true;
    };
    scene->addTouchListener(l);
    small.render();
    SDL_Surface* s = small.surface();
    auto at = [&](int x, int y) {
        const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4;
        return Color4B{p[0], p[1], p[2], p[3]};
    };
    // Half the width and a quarter of the height turn the 360 x 640 layer into columns 0 to 179
    // and rows 160 to 319. The first two points lie in it, the third is just right of it and the
    // fourth just above.
    EXPECT_EQ(at(10, 310), (Color4B{255, 0, 0, 255}));
    EXPECT_EQ(at(179, 161), (Color4B{255, 0, 0, 255}));
    EXPECT_EQ(at(181, 161), (Color4B{0, 0, 0, 255}));
    EXPECT_EQ(at(179, 158), (Color4B{0, 0, 0, 255}));
    // Frame pixels map back to design units the same way.
    Director* d = Director::getInstance();
    // 180 * 2 = 360 across, and (320 - 160) * 4 = 640 up from the bottom edge.
    EXPECT_EQ(d->frameToDesign(180, 160), Vec2(360, 640));
    EXPECT_EQ(d->frameToDesign(0, 320), Vec2(0, 0));
    // Frame pixel (100, 300) is design point (200, 80), on the layer; (300, 100) is (600, 880),
    // off it. One hit is expected.
    driver.tap(d->frameToDesign(100, 300));
    driver.tap(d->frameToDesign(300, 100));
    EXPECT_EQ(hits, 1);
}

namespace {
// Each callback writes its name before it acts, so the log shows which notices came and in which
// order. Going to the background stops the frame loop and closes the sound; coming back undoes
// both.
class RecordingApp : public Application {
public:
    bool applicationDidFinishLaunching() override {
        log += "launch ";
        Director::getInstance()->runWithScene(Scene::create());
        return true;
    }
    void applicationDidEnterBackground() override {
        log += "background ";
        Director::getInstance()->stopAnimation();
        Audio::getInstance()->end();
    }
    void applicationWillEnterForeground() override {
        log += "foreground ";
        Director::getInstance()->startAnimation();
        Audio::getInstance()->resumeAll();
    }
    std::string log;
};
} // namespace

TEST_F(OffscreenTest, BackgroundStopsTheFrameLoopAndTheSoundAndForegroundResumes) {
    RecordingApp app;
    ASSERT_TRUE(m_backend->launch(app));
    ASSERT_TRUE(Audio::getInstance()->preloadEffect("tile_b.png")); // any file: nothing is decoded
    Audio::getInstance()->playEffect("sounds/broken.mp3");
    Scheduler& s = Director::getInstance()->getScheduler();
    m_driver->advance(1.0);
    m_driver->toBackground();
    m_driver->toBackground(); // a second notice changes nothing
    // These five seconds must not reach the scheduler: its clock stays at 1.0 and goes on from
    // there after the return.
    m_driver->advance(5.0);
    EXPECT_DOUBLE_EQ(s.now(), 1.0) << "the clock ran in the background";
    m_driver->toForeground();
    m_driver->advance(1.0);
    EXPECT_DOUBLE_EQ(s.now(), 2.0);
    Audio::getInstance()->playEffect("sounds/win.wav");
    EXPECT_EQ(app.log, "launch background foreground ");

    RecordingAudio* rec = Audio::getInstance()->recorder();
    ASSERT_NE(rec, nullptr);
    std::string ops;
    for (const auto& c : rec->calls()) {
        ops += c.op + " ";
    }
    // There is one shutdown although the background notice was sent twice, and playing works again
    // after the resume.
    EXPECT_EQ(ops, "preload play shutdown resume play ");
    EXPECT_EQ(rec->calls()[0].path, dir() + "tile_b.png") << "sound names go through the search paths";
    EXPECT_EQ(rec->played(), (std::vector<std::string>{"sounds/broken.mp3", "sounds/win.wav"}));
}

TEST_F(OffscreenTest, TexturesLoadAsynchronouslyAndAreCachedByPath) {
    TextureCache* cache = TextureCache::getInstance();
    std::vector<std::string> done;
    cache->addImageAsync("tile_r.png",
                         [&](std::shared_ptr<Image> img) { done.push_back(img ? "tile_r" : "null"); });
    cache->addImageAsync("missing.png",
                         [&](std::shared_ptr<Image> img) { done.push_back(img ? "?" : "missing"); });
    // The loop gives up after 2000 rounds, so a load that never finishes fails the size check
    // below instead of hanging. The pause is skipped once both callbacks have run.
    for (int i = 0; i < 2000 && cache->pendingAsync() > 0; ++i) {
        m_driver->frame(); // bounded poll: the worker thread decodes meanwhile
        if (done.size() < 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ASSERT_EQ(done.size(), 2u);
    // The two loads may finish in either order, so each name is searched for instead of expected
    // at an index.
    EXPECT_NE(std::find(done.begin(), done.end(), "tile_r"), done.end());
    EXPECT_NE(std::find(done.begin(), done.end(), "missing"), done.end());
    EXPECT_TRUE(cache->hasImage("tile_r.png"));
    EXPECT_EQ(cache->addImage("tile_r.png"), cache->addImage("tile_r.png"));

    auto sprite = Sprite::create("tile_r.png");
    EXPECT_EQ(sprite->getContentSize(), Size(68, 68));
    // A missing picture still gives a sprite that can be used, with an empty size and a line in
    // the log.
    auto missing = Sprite::create("nothing_here.png");
    EXPECT_EQ(missing->getContentSize(), Size(0, 0));
    EXPECT_TRUE(logContains("picture not found: nothing_here.png"));
}

TEST_F(OffscreenTest, ATranslucentColourLayerDimsOnlyItsFillWhileNodeOpacityReachesTheChildren) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<Node>()> makeParent;
        int expectedChild; // red of a white child over the black frame
    };
    // The backdrop's alpha belongs to its own fill, so its white child stays at 255. Node opacity
    // is passed down: 255 * 128 / 255 = 128. The fill is black like the frame, so the red value
    // read comes from the child alone.
    const Case cases[] = {
        {"modal backdrop: colour layer at alpha 128",
         [] {
             return LayerColor::create({0, 0, 0, 128});
         },
         255},
        {"node at opacity 128",
         [] {
             auto n = Node::create();
             n->setOpacity(128);
             return n;
         },
         128},
        {"panel at opacity 128",
         [] {
             auto l = ui::Layout::create();
             l->setOpacity(128);
             return std::shared_ptr<Node>(l);
         },
         128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh Director, so the parent of the case before is not drawn as
        // well.
        Director::getInstance()->reset();
        Scene* scene = runEmptyScene();
        auto parent = c.makeParent();
        parent->addChild(LayerColor::create({255, 255, 255, 255}, 100, 100));
        scene->addChild(parent);
        m_backend->render();
        // The child covers 100 x 100 units from the corner, so (50, 50) is on it and (360, 640) is
        // not. One unit is allowed for rounding in the blend.
        EXPECT_NEAR(m_backend->pixelAt({50, 50}).r, c.expectedChild, 1);
        EXPECT_EQ(m_backend->pixelAt({360, 640}).r, 0);
    }
}

TEST_F(OffscreenTest, WithoutAnAudioDeviceTheMixerStaysSilentAfterOneLogLine) {
    ::setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    {
        // The mixer lives in an inner block, so it is destroyed while the driver name is still
        // set.
        MixerAudio mixer;
        clearLog();
        // Later rounds ask again after shutdown and resume, which must neither open the device nor
        // log the failure a second time.
        for (int i = 0; i < 3; ++i) {
            EXPECT_FALSE(mixer.preload("sounds/broken.mp3"));
            EXPECT_EQ(mixer.play("sounds/win.wav"), -1);
            mixer.shutdown();
            mixer.resume();
        }
        EXPECT_FALSE(mixer.isOpen());
        size_t lines = 0;
        for (const std::string& l : logLines()) {
            lines += l.find("audio") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(lines, 1u);
    }
    ::unsetenv("SDL_AUDIODRIVER");
}
