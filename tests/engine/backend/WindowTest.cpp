/*
 * Opens real windows on a private X display and checks drawing, input and the app's life cycle
 * through SDL. Each test starts Xvfb first, points SDL at it through environment variables and
 * then opens the window, and is skipped where Xvfb is not installed. Input is made by pushing SDL
 * events, which wait in the queue until the driver runs a frame, so the results are checked after
 * that. Pictures are checked through a saved screenshot that is loaded again.
 */
#include "EngineTestEnv.h"
#include "LayoutLoader.h"
#include "TextField.h"
#include "VirtualDisplay.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace engine;

using WindowTest = EngineTestEnv;

namespace {
// Records the life-cycle notices. The test never hands this object to the window; that it exists
// is enough for the notices to reach its log.
class LifecycleApp : public Application {
public:
    bool applicationDidFinishLaunching() override { return true; }
    void applicationDidEnterBackground() override { log += "background "; }
    void applicationWillEnterForeground() override { log += "foreground "; }
    std::string log;
};

// SDL copies the event into its queue, so the local one may go when this returns.
void push(SDL_Event e) {
    SDL_PushEvent(&e);
}

// The fields not set here stay zero. x and y are window pixels with y downwards, not design units.
SDL_Event mouse(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = x;
    e.button.y = y;
    return e;
}

SDL_Event key(Uint32 type, SDL_Keycode k) {
    SDL_Event e{};
    e.type = type;
    e.key.keysym.sym = k;
    return e;
}

SDL_Event window(Uint8 what) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.event = what;
    return e;
}

// Maps a design point to a pixel of the shot and flips y. In a 360 x 640 shot, (360, 320) becomes
// column 180 and row (1280 - 320) / 2 = 480. The surface must have four bytes a pixel with the
// colours first.
int brightnessAt(SDL_Surface* s, Vec2 design) {
    int x = static_cast<int>(design.x * static_cast<float>(s->w) / 720.0f);
    int y = static_cast<int>((1280.0f - design.y) * static_cast<float>(s->h) / 1280.0f);
    const uint8_t* p = static_cast<const uint8_t*>(s->pixels) + y * s->pitch + x * 4;
    return p[0] + p[1] + p[2];
}
} // namespace

TEST_F(WindowTest, OpensARealWindowOnAVirtualDisplayAndRendersTheSampleScene) {
    if (VirtualDisplay::findXvfb().empty()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    // Declared outside the block below, so the window and the app are gone before the X server is
    // stopped.
    VirtualDisplay xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.start(why)) << why;
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("SDL_RENDER_DRIVER", "software", 1); // the same drawing with or without Mesa
    {
        LifecycleApp app;
        WindowBackend win;
        ASSERT_TRUE(win.open("Tapfold window test", 360, 640))
            << (logLines().empty() ? "" : logLines().back());
        Director* d = Director::getInstance();
        EXPECT_EQ(d->frameWidth(), 360);
        EXPECT_EQ(d->frameHeight(), 640);

        d->runWithScene(buildSampleScene());
        Driver driver(win);
        driver.advance(0.1);
        const std::string out = std::string(TAPFOLD_OUTPUT_DIR) + "/window_scene.png";
        ASSERT_TRUE(win.saveScreenshot(out));
        SDL_Surface* raw = IMG_Load(out.c_str());
        ASSERT_NE(raw, nullptr);
        // The format of a loaded picture depends on the file, while brightnessAt reads RGBA bytes,
        // so the shot is converted first.
        SDL_Surface* shot = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(raw);
        ASSERT_NE(shot, nullptr);
        EXPECT_EQ(shot->w, 360);
        using namespace sample;
        const Vec2 inHole = cellCenter(kHoleCol + 1, kHoleRow + 1) + Vec2(0, 12);
        // The same column as the point in the hole, but one row beyond the first row above it,
        // where the overlay dims the tile.
        const Vec2 dimmed = cellCenter(kHoleCol + 1, kHoleRow + kHoleCells + 1) + Vec2(0, 12);
        EXPECT_GT(brightnessAt(shot, inHole), 300);
        EXPECT_LT(brightnessAt(shot, dimmed), 300);
        SDL_FreeSurface(shot);

        // A mouse click in window pixels reaches the button under it in design units.
        auto* ok = ui::findWidget<ui::Button>(d->getRunningScene(), "btn_ok");
        ASSERT_NE(ok, nullptr);
        std::string events;
        ok->addTouchEventListener([&](ui::Widget*, ui::TouchEventType t) {
            events += t == ui::TouchEventType::Ended   ? "ended "
                      : t == ui::TouchEventType::Began ? "began "
                                                       : "other ";
        });
        Rect box = ok->getWorldBoundingBox();
        // The window is half the design's size, so design units are divided by two, with y turned
        // round first.
        int px = static_cast<int>(box.midX() / 2), py = static_cast<int>((1280 - box.midY()) / 2);
        push(mouse(SDL_MOUSEBUTTONDOWN, px, py));
        push(mouse(SDL_MOUSEBUTTONUP, px, py));
        std::string keys;
        auto listener = KeyListener::create();
        listener->onKeyPressed = [&](KeyCode k, Event*) {
            keys += k == KeyCode::Escape ? "escape " : k == KeyCode::Backspace ? "backspace " : "other ";
        };
        d->getRunningScene()->addKeyListener(listener);
        // The Android back key must arrive as Escape, the code the key listener sees for it.
        push(key(SDL_KEYDOWN, SDLK_AC_BACK));
        push(key(SDL_KEYDOWN, SDLK_BACKSPACE));
        push(window(SDL_WINDOWEVENT_MINIMIZED));
        push(window(SDL_WINDOWEVENT_RESTORED));
        // All the events pushed above are handled in this one frame, press and release included,
        // and each log must show them in the order they were pushed.
        driver.frame();
        EXPECT_EQ(events, "began ended ");
        EXPECT_EQ(keys, "escape backspace ");
        EXPECT_EQ(app.log, "background foreground ");

        // Typed text reaches the editable label only while it has the keyboard.
        auto field = ui::TextField::create("", "", 30);
        d->getRunningScene()->addChild(field);
        // Adding the field is not enough to start SDL's text input; only attachWithIME does.
        EXPECT_FALSE(SDL_IsTextInputActive());
        field->attachWithIME();
        EXPECT_TRUE(SDL_IsTextInputActive());
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        SDL_strlcpy(text.text.text, "名字", sizeof(text.text.text));
        push(text);
        push(key(SDL_KEYDOWN, SDLK_BACKSPACE));
        push(text);
        driver.frame();
        // The first text gives 名字, Backspace takes away the whole last character and not one of
        // its three UTF-8 bytes, and the second text is added to the 名 that is left.
        EXPECT_EQ(field->getString(), "名名字");
        EXPECT_EQ(keys, "escape backspace ") << "Backspace while editing reached the key listener";
        field->detachWithIME();
        EXPECT_FALSE(SDL_IsTextInputActive());

        // The real-clock loop: launch, frames until the app asks to end.
        d->reset();
        struct EndingApp : Application {
            bool applicationDidFinishLaunching() override {
                Director::getInstance()->runWithScene(Scene::create());
                // The app asks to end from a scheduled call, so run must turn over real frames
                // before it can return.
                Director::getInstance()->getScheduler().scheduleOnce(nullptr, 0.1,
                                                                     [] { Director::getInstance()->end(); });
                return true;
            }
        } ending;
        // Read just before the run, so that only time that passed inside it is counted.
        const double before = d->getScheduler().now();
        EXPECT_EQ(win.run(ending), 0);
        EXPECT_GE(d->getScheduler().now() - before, 0.1);
        // The scene is let go while the window it was drawn in still exists.
        Director::getInstance()->reset();
    }
}

TEST_F(WindowTest, AWindowOfOtherProportionsShowsTheGameLetterboxedAndTouchesFollow) {
    if (VirtualDisplay::findXvfb().empty()) {
        GTEST_SKIP() << "Xvfb is not installed";
    }
    VirtualDisplay xvfb;
    std::string why;
    ASSERT_TRUE(xvfb.start(why)) << why;
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("SDL_RENDER_DRIVER", "software", 1);
    {
        WindowBackend win;
        ASSERT_TRUE(win.open("Tapfold letterbox test", 800, 600)) << (logLines().empty() ? "" : logLines().back());
        // 9:16 at the window's height, centred: 337.5 rounds to 338, the bars take the rest.
        const WindowBackend::PixelRect view = win.view();
        // 600 * 9 / 16 = 337.5 gives 338, and the bars share the rest: (800 - 338) / 2 = 231.
        EXPECT_EQ(view.w, 338);
        EXPECT_EQ(view.h, 600);
        EXPECT_EQ(view.x, 231);
        EXPECT_EQ(view.y, 0);
        Director* d = Director::getInstance();
        // The Director is given the size of the view and not of the window, so its frame leaves
        // out the bars.
        EXPECT_EQ(d->frameWidth(), 338);
        EXPECT_EQ(d->frameHeight(), 600);

        auto scene = Scene::create();
        // White over the whole design area, so any black in the shot belongs to a bar.
        scene->addChild(LayerColor::create({255, 255, 255, 255}, 720, 1280));
        std::vector<Vec2> touches;
        auto touch = TouchListener::create();
        touch->onTouchBegan = [&](Touch* t, Event*) {
            touches.push_back(t->getLocation());
            return true;
        };
        scene->addTouchListener(touch);
        d->runWithScene(scene);
        Driver driver(win);
        driver.frame();
        const std::string out = std::string(TAPFOLD_OUTPUT_DIR) + "/window_letterbox.png";
        ASSERT_TRUE(win.saveScreenshot(out));
        SDL_Surface* raw = IMG_Load(out.c_str());
        ASSERT_NE(raw, nullptr);
        SDL_Surface* shot = SDL_ConvertSurfaceFormat(raw, SDL_PIXELFORMAT_RGBA32, 0);
        SDL_FreeSurface(raw);
        ASSERT_NE(shot, nullptr);
        ASSERT_EQ(shot->w, 800);
        auto brightness = [shot](int x, int y) {
            const uint8_t* p = static_cast<const uint8_t*>(shot->pixels) + y * shot->pitch + x * 4;
            return p[0] + p[1] + p[2];
        };
        // The view covers columns 231 to 568; 100 and 700 lie on either side of it.
        EXPECT_EQ(brightness(100, 300), 0);                // left bar
        EXPECT_EQ(brightness(700, 300), 0);                // right bar
        EXPECT_EQ(brightness(view.x + 2, 300), 3 * 255);   // the game's left edge
        EXPECT_EQ(brightness(view.x + view.w - 2, 5), 3 * 255);
        SDL_FreeSurface(shot);

        // The window's centre is the design's centre; a click on a bar is no touch.
        push(mouse(SDL_MOUSEBUTTONDOWN, 400, 300));
        push(mouse(SDL_MOUSEBUTTONUP, 400, 300));
        // Column 100 is left of the view, so neither this press nor its release may add a touch;
        // the count below stays at two.
        push(mouse(SDL_MOUSEBUTTONDOWN, 100, 300));
        push(mouse(SDL_MOUSEBUTTONUP, 100, 300));
        // The last column and row of the view: 568 - 231 = 337 columns in, which is 337 * 720 /
        // 338, about 717.9 design units.
        push(mouse(SDL_MOUSEBUTTONDOWN, view.x + view.w - 1, 599));
        push(mouse(SDL_MOUSEBUTTONUP, view.x + view.w - 1, 599));
        driver.frame();
        ASSERT_EQ(touches.size(), 2u);
        // One window pixel is about 2.13 design units in both directions (720 / 338 and 1280 /
        // 600), so the tolerance is just over one pixel. The corner click needs it: it lands about
        // 2.13 short of 720 and 2.13 above 0.
        EXPECT_NEAR(touches[0].x, 360, 2.2f);
        EXPECT_NEAR(touches[0].y, 640, 2.2f);
        EXPECT_NEAR(touches[1].x, 720, 2.2f); // the lower right corner of the design
        EXPECT_NEAR(touches[1].y, 0, 2.2f);
        d->reset();
    }
}

// Under AddressSanitizer: the X11 client libraries and D-Bus, which SDL's video start-up loads and
// unloads again, keep allocations until the process ends, and their unloading leaves the leak
// reports without symbols to suppress by. Leaks of our own code are checked by the offscreen tests.
extern "C" const char* __asan_default_options() {
    // The AddressSanitizer runtime looks this function up by its C name and reads the options at
    // start-up, so the setting holds for the whole test program; in a build without it nothing
    // calls the function.
    return "detect_leaks=0";
}
