/*
 * Builds and clears the surroundings that the overlay tests share. SetUp starts the engine
 * environment first, because the placeholder folder lies in its directory, and ends with
 * useLanguage, which points the file search at one language and draws whatever pictures the search
 * does not find. Tests may call useLanguage again to switch, then runScreen to get a layer to put
 * an overlay on. TearDown removes the scene before the services that its nodes may use.
 */
#include "OverlayEnv.h"

#include "EconomyTesting.h"
#include "FileUtils.h"
#include "Image.h"
#include "LangDict.h"
#include "Language.h"

#include <SDL.h>
#include <SDL_image.h>

#include <filesystem>

namespace {

struct Placeholder {
    const char* name;
    int w, h;
    engine::Color4B colour;
};

// Sizes the art is drawn at; colours only tell the stand-ins apart.
const Placeholder kPlaceholders[] = {
    {"item_btn_shiyong.png", 220, 90, {90, 180, 70, 255}},
    {"item_btn_quxiao.png", 220, 90, {200, 90, 60, 255}},
    {"item_ico_magic.png", 120, 120, {200, 90, 230, 255}},
    {"item_ico_lucky.png", 120, 120, {250, 210, 50, 255}},
    {"item_ico_refresh.png", 120, 120, {70, 160, 255, 255}},
    {"item_ico_undo.png", 120, 120, {120, 200, 200, 255}},
    {"item_ico_break.png", 120, 120, {160, 110, 70, 255}},
    {"ReviveLayer/Frame.png", 648, 600, {250, 236, 200, 255}},
    {"ReviveLayer/ico_revive_str.png", 300, 70, {230, 120, 40, 255}},
    {"ReviveLayer/FreeReviveBtn.png", 240, 96, {90, 180, 70, 255}},
    {"ReviveLayer/CoinReviveBtn.png", 260, 96, {240, 170, 30, 255}},
    {"ReviveLayer/Close.png", 60, 60, {200, 60, 60, 255}},
    {"ReviveLayer/Decs.png", 300, 50, {150, 110, 80, 255}},
    {"ReviveLayer/Mark.png", 40, 40, {150, 110, 80, 255}},
    {"reputation/pass_barrier_reputation_bg_zh.png", 600, 500, {255, 240, 210, 255}},
    {"reputation/pass_barrier_reputation_bg_en.png", 600, 500, {255, 240, 210, 255}},
    {"reputation/pass_barrier_reputation_yes_zh.png", 300, 80, {90, 180, 70, 255}},
    {"reputation/pass_barrier_reputation_yes_en.png", 300, 80, {90, 180, 70, 255}},
    {"reputation/pass_barrier_reputation_yes2_zh.png", 300, 80, {70, 150, 200, 255}},
    {"reputation/pass_barrier_reputation_yes2_en.png", 300, 80, {70, 150, 200, 255}},
    {"reputation/pass_barrier_reputation_no_zh.png", 300, 80, {200, 90, 60, 255}},
    {"reputation/pass_barrier_reputation_no_en.png", 300, 80, {200, 90, 60, 255}},
};

// Draws a filled box with a darker rim and saves it as PNG. It returns false if the surface or the
// file cannot be made.
bool writeBox(const std::string& path, int w, int h, engine::Color4B c) {
    std::error_code ec;
    // Names such as ReviveLayer/Close.png need their subfolder. An error here is not checked, as
    // the save below then fails.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    if (s == nullptr) {
        return false;
    }
    // The rim is the fill at half brightness: 90, 180, 70 becomes 45, 90, 35.
    const Uint32 rim = SDL_MapRGBA(s->format, c.r / 2, c.g / 2, c.b / 2, 255);
    const Uint32 fill = SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a);
    SDL_FillRect(s, nullptr, rim);
    // The whole surface is rim colour first, then a box 3 pixels in from each side covers it, so a
    // 60 x 60 picture gets a 54 x 54 middle.
    SDL_Rect inner{3, 3, w - 6, h - 6};
    SDL_FillRect(s, &inner, fill);
    const bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    return ok;
}

// The digit strip of the revive offer: ten plain bars of 28 x 38, one more bar per digit.
bool writeDigits(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 280, 38, 32, SDL_PIXELFORMAT_RGBA32);
    // Starts fully transparent, so only the bars are visible over the overlay.
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 0, 0, 0));
    for (int d = 0; d < 10; ++d) {
        for (int bar = 0; bar <= d; ++bar) {
            // Five bars to a row, 5 pixels apart, the second row 16 lower. Digit 9 ends at 9 * 28
            // + 2 + 20 + 4 = 278 and at 4 + 16 + 14 = 34, inside the 280 x 38 strip.
            SDL_Rect r{d * 28 + 2 + (bar % 5) * 5, 4 + (bar / 5) * 16, 4, 14};
            SDL_FillRect(s, &r, SDL_MapRGBA(s->format, 255, 200, 40, 255));
        }
    }
    const bool ok = IMG_SavePNG(s, path.c_str()) == 0;
    SDL_FreeSurface(s);
    return ok;
}

} // namespace

void OverlayEnv::SetUp() {
    EngineTestEnv::SetUp();
    resetEconomyForTests();
    host = std::make_unique<RecordingHost>();
    placeholders = dir() + "placeholders/";
    useLanguage("en");
}

void OverlayEnv::TearDown() {
    // The scene goes first, while the host and the economy are still there for its nodes.
    engine::Director::getInstance()->reset();
    // FileUtils is shared by the whole process, so the asset root must not carry over into the
    // next test.
    FileUtils::getInstance()->setAssetRoot("");
    host.reset();
    resetEconomyForTests();
    EngineTestEnv::TearDown();
}

void OverlayEnv::useLanguage(const std::string& lang) {
    syslang::set(lang);
    // The old table is dropped before loading, so a second call in one test really changes the
    // language.
    resetAppLangDictForTests();
    initAppLangDict();
    auto* files = FileUtils::getInstance();
    files->setAssetRoot(TAPFOLD_ASSET_TREE);
    // The app's own order of search paths, then the layout sources and the stand-ins.
    files->setSearchPaths({"res-animal", "res-animal/" + lang + "/", "res-animal/pub/",
                           "PublicRes/" + lang + "/", "PublicRes/pub/", TAPFOLD_LAYOUT_DIR, placeholders});
    // Textures loaded under the previous search paths would otherwise still be served for the same
    // names.
    engine::TextureCache::getInstance()->removeAll();
    for (const Placeholder& p : kPlaceholders) {
        if (files->fullPathForFilename(p.name).empty()) {
            ASSERT_TRUE(writeBox(placeholders + p.name, p.w, p.h, p.colour)) << p.name;
        }
    }
    // A digit strip is cut into ten parts, so a plain box would not do here.
    if (files->fullPathForFilename("StartScene/CoinNumbers.png").empty()) {
        ASSERT_TRUE(writeDigits(placeholders + "StartScene/CoinNumbers.png"));
    }
}

engine::Node* OverlayEnv::runScreen() {
    auto scene = engine::Scene::create();
    auto screen = engine::Layer::create();
    screen->setContentSize({720, 1280});
    // The scene owns the layer, so the returned pointer is valid only as long as that scene lives.
    engine::Node* raw = screen.get();
    scene->addChild(screen);
    engine::Director::getInstance()->runWithScene(scene);
    m_driver->frame();
    return raw;
}

std::string OverlayEnv::screenshot(const std::string& name) {
    std::error_code ec;
    std::filesystem::create_directories(TAPFOLD_SHOT_DIR, ec);
    const std::string path = std::string(TAPFOLD_SHOT_DIR) + "/" + name + ".png";
    // Draws the current state first, so the picture does not show an older frame.
    m_backend->render();
    return m_backend->saveScreenshot(path) ? path : "";
}

engine::Vec2 OverlayEnv::centreOf(const engine::Node* node) {
    // The world box takes in the position and scale of the parents, so the result can be tapped
    // directly.
    const engine::Rect box = node->getWorldBoundingBox();
    return {box.midX(), box.midY()};
}
