/*
 * Draws the sample pictures in memory and saves them as PNG files, brings the engine's shared
 * objects to a known state around each test, and builds two scenes for tests to render. The
 * pictures come first: SetUp writes them into the case's directory and then puts that directory on
 * the search paths, so the scene builders can load them by bare file name. The director, texture
 * cache, audio, missing-asset list and file search are single instances shared by the whole
 * process, which is why they are reset here and not left to the tests.
 */
#include "EngineTestEnv.h"

#include "Action.h"
#include "Audio.h"
#include "FileUtils.h"
#include "Image.h"
#include "LayoutLoader.h"
#include "MissingAssets.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cmath>

using namespace engine;

namespace {

// Owns an SDL surface for its own lifetime. The RGBA32 format puts red, green, blue and alpha in
// that byte order on any machine, which put relies on when it writes the four bytes.
struct Canvas {
    SDL_Surface* s;
    Canvas(int w, int h) : s(SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32)) {}
    ~Canvas() { SDL_FreeSurface(s); }
    // Pixels outside the surface are dropped, so shapes may overlap the edge. A pixel is
    // overwritten and not blended, so the last shape drawn wins, even a transparent one. Rows are
    // stepped by pitch because SDL may pad them.
    void put(int x, int y, Color4B c) {
        if (x < 0 || y < 0 || x >= s->w || y >= s->h) {
            return;
        }
        uint8_t* p = static_cast<uint8_t*>(s->pixels) + y * s->pitch + x * 4;
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
    void rect(int x0, int y0, int w, int h, Color4B c) {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                put(x, y, c);
            }
        }
    }
    void disc(float cx, float cy, float r, Color4B c) {
        for (int y = static_cast<int>(cy - r); y <= static_cast<int>(cy + r); ++y) {
            for (int x = static_cast<int>(cx - r); x <= static_cast<int>(cx + r); ++x) {
                // Distances are measured from the pixel's centre, hence the 0.5. A disc of radius
                // 33 around 34 therefore covers columns 1 to 66 and stays symmetric.
                float dx = static_cast<float>(x) + 0.5f - cx, dy = static_cast<float>(y) + 0.5f - cy;
                if (dx * dx + dy * dy <= r * r) {
                    put(x, y, c);
                }
            }
        }
    }
    bool save(const std::string& path) const { return IMG_SavePNG(s, path.c_str()) == 0; }
};

// A round pet face in one colour.
bool writeTile(const std::string& path, Color4B c) {
    Canvas k(68, 68);
    k.rect(0, 0, 68, 68, {0, 0, 0, 0});
    // The larger disc in half the colour goes first; the face of radius 30 then leaves a rim 3
    // pixels wide. For {70, 120, 255} the rim is {35, 60, 127}.
    k.disc(
        34, 34, 33,
        {static_cast<uint8_t>(c.r / 2), static_cast<uint8_t>(c.g / 2), static_cast<uint8_t>(c.b / 2), 255});
    k.disc(34, 34, 30, c);
    k.disc(24, 28, 6, {255, 255, 255, 255});
    k.disc(44, 28, 6, {255, 255, 255, 255});
    k.disc(25, 29, 3, {20, 20, 20, 255});
    k.disc(45, 29, 3, {20, 20, 20, 255});
    k.rect(26, 46, 16, 4, {20, 20, 20, 255});
    return k.save(path);
}

// Digits 0 to 9 as seven-segment glyphs of 28 x 38 pixels.
bool writeDigits(const std::string& path) {
    constexpr int kW = 28, kH = 38;
    static const char* const kSegments[10] = {"abcdef", "bc",     "abdeg", "abcdg",   "bcfg",
                                              "acdfg",  "acdefg", "abc",   "abcdefg", "abcdfg"};
    // Segments a to g (clockwise from the top, then the middle) within a glyph.
    struct Bar {
        int x, y, w, h;
    };
    static const Bar kBars[7] = {{6, 3, 16, 4},  {20, 5, 4, 14}, {20, 19, 4, 14}, {6, 31, 16, 4},
                                 {4, 19, 4, 14}, {4, 5, 4, 14},  {6, 17, 16, 4}};
    Canvas k(kW * 10, kH);
    k.rect(0, 0, kW * 10, kH, {0, 0, 0, 0});
    const Color4B on{255, 210, 60, 255};
    for (int d = 0; d < 10; ++d) {
        int x = d * kW;
        for (const char* p = kSegments[d]; *p != 0; ++p) {
            // The letter is the index into kBars, so the bars must stay in the order a to g. Digit
            // 1 is "bc": bars 1 and 2, the two on the right.
            const Bar& bar = kBars[*p - 'a'];
            k.rect(x + bar.x, bar.y, bar.w, bar.h, on);
        }
    }
    return k.save(path);
}

bool writeButton(const std::string& path, Color4B c) {
    Canvas k(220, 80);
    k.rect(0, 0, 220, 80, {0, 0, 0, 0});
    k.disc(40, 40, 38, c);
    k.disc(180, 40, 38, c);
    k.rect(40, 2, 140, 77, c);
    return k.save(path);
}

// A small vertical gradient, stretched over the screen by the layout.
bool writeBackground(const std::string& path) {
    Canvas k(90, 160);
    for (int y = 0; y < 160; ++y) {
        // Dividing by 159, the last row, makes t run from exactly 0 to 1: the colour goes from
        // {30, 110, 160} in the first row to {90, 170, 210} in the last.
        auto t = static_cast<float>(y) / 159.0f;
        Color4B c{static_cast<uint8_t>(30 + 60 * t), static_cast<uint8_t>(110 + 60 * t),
                  static_cast<uint8_t>(160 + 50 * t), 255};
        k.rect(0, y, 90, 1, c);
    }
    return k.save(path);
}

// Runs parallel to kTileNames: the same index gives a tile's colour and its file.
const Color4B kTileColors[5] = {
    {70, 120, 255, 255}, {60, 200, 90, 255}, {200, 90, 230, 255}, {240, 70, 70, 255}, {250, 210, 50, 255}};
const char* const kTileNames[5] = {"tile_b.png", "tile_g.png", "tile_p.png", "tile_r.png", "tile_y.png"};

} // namespace

// The call stands before "&& ok" so that a failure does not keep the remaining pictures from being
// written. File names are appended directly, so dir must end with a separator.
bool writeSamplePictures(const std::string& dir) {
    bool ok = true;
    for (int i = 0; i < 5; ++i) {
        ok = writeTile(dir + kTileNames[i], kTileColors[i]) && ok;
    }
    ok = writeDigits(dir + "sample_digits.png") && ok;
    ok = writeButton(dir + "sample_btn.png", {250, 160, 40, 255}) && ok;
    ok = writeButton(dir + "sample_btn_pressed.png", {190, 110, 20, 255}) && ok;
    ok = writeBackground(dir + "sample_bg.png") && ok;
    return ok;
}

std::string sampleLayoutDir() {
    return TAPFOLD_SAMPLE_DIR "/";
}

// The base class goes first, as dir() is used below. The driver is given the backend by reference
// and so is created after it. A failed ASSERT here keeps the test body from running.
void EngineTestEnv::SetUp() {
    TestEnv::SetUp();
    Director::getInstance()->reset();
    TextureCache::getInstance()->removeAll();
    Audio::getInstance()->setBackend(nullptr);
    MissingAssets::getInstance()->clear();
    ASSERT_TRUE(writeSamplePictures(dir()));
    FileUtils::getInstance()->setSearchPaths({dir(), sampleLayoutDir()});
    m_backend = std::make_unique<OffscreenBackend>();
    ASSERT_TRUE(m_backend->ok());
    m_driver = std::make_unique<Driver>(*m_backend);
}

void EngineTestEnv::TearDown() {
    // Scenes are released while the backend still exists, and the driver goes before the backend
    // it refers to.
    Director::getInstance()->reset();
    m_driver.reset();
    m_backend.reset();
    TextureCache::getInstance()->removeAll();
    FileUtils::getInstance()->setSearchPaths({});
    TestEnv::TearDown();
}

// The director owns the scene; the pointer is good until the scene is replaced or the director
// reset.
Scene* EngineTestEnv::runEmptyScene() {
    auto scene = Scene::create();
    Director::getInstance()->runWithScene(scene);
    return scene.get();
}

std::shared_ptr<Scene> buildMovingSpritesScene(int sprites) {
    auto scene = Scene::create();
    auto bg = Sprite::create("sample_bg.png");
    bg->setAnchorPoint({0, 0});
    bg->setScale(720.0f / bg->getContentSize().width, 1280.0f / bg->getContentSize().height);
    scene->addChild(bg, -1);
    for (int i = 0; i < sprites; ++i) {
        auto tile = Sprite::create(kTileNames[i % 5]);
        // Tile 23 is in column 3 of row 2, so it stands at (252, 320).
        tile->setPosition(36 + static_cast<float>(i % 10) * 72, 176 + static_cast<float>(i / 10) * 72);
        // The way up takes 1 ms longer for each further tile, so the tiles drift out of step with
        // one another.
        tile->runAction(RepeatForever::create(
            Sequence::create(MoveBy::create(0.1 + 0.001 * i, {0, 30}), MoveBy::create(0.1, {0, -30}))));
        scene->addChild(tile, 100);
    }
    return scene;
}

std::shared_ptr<Scene> buildSampleScene() {
    using namespace sample;
    auto scene = Scene::create();
    auto root = ui::LayoutLoader::load("SampleLayer.json");
    // Without the layout the caller gets an empty scene and not null.
    if (!root) {
        return scene;
    }
    scene->addChild(root);
    Node* board = root->findByName("pl_board");
    for (int col = 0; col < 10; ++col) {
        for (int row = 0; row < 10; ++row) {
            auto tile = Sprite::create(kTileNames[(col * 3 + row * 7 + col * row) % 5]);
            // cellCenter counts from the scene's origin but the tile is a child of the board, so
            // the board's origin is taken off: cell (0, 0) goes from (36, 176) to (36, 36).
            tile->setPosition(cellCenter(col, row) - Vec2(kBoardX, kBoardY));
            board->addChild(tile, 100);
        }
    }
    // Everything but a 4 x 4 block of the board (and a 5-unit rim) is dimmed.
    Rect hole{kBoardX + kHoleCol * kCell - 5, kBoardY + kHoleRow * kCell - 5, kHoleCells * kCell + 10,
              kHoleCells * kCell + 10};
    auto clip = ClippingNode::create(hole, true);
    clip->setName("overlay_clip");
    auto dim = LayerColor::create({0, 0, 0, 150});
    dim->setName("overlay");
    clip->addChild(dim);
    scene->addChild(clip, 100);
    auto dots = DrawNode::create();
    for (int i = 0; i < 4; ++i) {
        dots->drawDot({360 + static_cast<float>(i - 2) * 45, 64}, 10,
                      {40 / 255.0f, 40 / 255.0f, 40 / 255.0f, 1});
    }
    // Drawn again over the second dot, at x = 315, with the same radius, so the lighter colour
    // covers the dark one.
    dots->drawDot({360 + static_cast<float>(1 - 2) * 45, 64}, 10,
                  {80 / 255.0f, 80 / 255.0f, 120 / 255.0f, 1});
    scene->addChild(dots, 200);
    return scene;
}
