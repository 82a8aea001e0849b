/*
 * Sets up and clears the surroundings of a screen case, and gives it short calls to reach the
 * running scene. Taps and keys run a frame, so their effect can be checked straight afterwards.
 */
#include "ScreenEnv.h"

#include "EconomyTesting.h"
#include "FileUtils.h"
#include "Image.h"
#include "LangDict.h"
#include "Language.h"

#include <SDL.h>
#include <SDL_image.h>

#include <filesystem>

void ScreenEnv::SetUp() {
    EngineTestEnv::SetUp();
    m_backend->setRenderEachFrame(false); // cases render when they look at pixels
    resetEconomyForTests();
    host = std::make_unique<RecordingHost>();
    // The case's own folder is listed ahead of the layouts, so pictures from writePicture are
    // found by their bare names.
    FileUtils::getInstance()->setSearchPaths({dir(), TAPFOLD_LAYOUT_DIR "/"});
    useLanguage("en");
}

void ScreenEnv::TearDown() {
    // Scenes go while the host still exists, since a screen being left may still call it.
    engine::Director::getInstance()->reset();
    host.reset();
    resetEconomyForTests();
    resetAppLangDictForTests();
    EngineTestEnv::TearDown();
}

void ScreenEnv::useLanguage(const std::string& code) {
    syslang::set(code);
    // initAppLangDict leaves a filled table alone, so without this reset the old language would
    // stay.
    resetAppLangDictForTests();
    initAppLangDict();
}

void ScreenEnv::writePicture(const std::string& name, int w, int h, engine::Color4B c) {
    std::filesystem::path path = dir() + name;
    std::filesystem::create_directories(path.parent_path());
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(s, nullptr);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, c.r, c.g, c.b, c.a));
    EXPECT_EQ(IMG_SavePNG(s, path.string().c_str()), 0) << name;
    SDL_FreeSurface(s);
}

engine::Scene* ScreenEnv::running() {
    return engine::Director::getInstance()->getRunningScene();
}

std::string ScreenEnv::runningName() {
    engine::Scene* s = running();
    return s != nullptr ? s->getName() : "";
}

void ScreenEnv::tap(const std::string& name) {
    ASSERT_TRUE(m_driver->tapWidget(name)) << name << " is not shown";
    m_driver->frame();
}

void ScreenEnv::key(engine::KeyCode code) {
    m_driver->pressKey(code);
    m_driver->frame();
}
