/*
 * Shows the guide over a small scene, drives it with taps and swipes, and checks its pages, dots,
 * closing and choice of folder. Each test writes plain page pictures into its own asset directory,
 * sets mode and language, and calls show(), which adds the guide and runs one frame. A touch
 * listener on the screen below counts the touches the guide lets through, and another counter
 * tells how often the closing callback ran. One test saves pictures of the guide to look at.
 */
#include "CGuideUI.h"
#include "Director.h"
#include "EngineTestEnv.h"
#include "FileUtils.h"
#include "GameSet.h"
#include "Image.h"
#include "Language.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

using engine::Vec2;

namespace {

// Page pictures of one colour each, saved as JPEG like the app's guide pages.
bool writePages(const std::string& folder, const std::vector<engine::Color4B>& colours) {
    // The error code keeps create_directories from throwing; a folder that could not be made shows
    // up as a failed save below.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    for (size_t i = 0; i < colours.size(); ++i) {
        // A quarter of 720 x 1280 in each direction, so the pictures have the shape of the screen
        // and are quick to write.
        SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 180, 320, 32, SDL_PIXELFORMAT_RGBA32);
        if (s == nullptr) {
            return false;
        }
        const engine::Color4B c = colours[i];
        SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, c.r, c.g, c.b, 255));
        // Page files are numbered from 1, so the colour at index 0 becomes 1.jpg.
        const std::string path = folder + "/" + std::to_string(i + 1) + ".jpg";
        const bool ok = IMG_SaveJPG(s, path.c_str(), 95) == 0;
        // Freed before the result is looked at, so a failed save does not leak the surface.
        SDL_FreeSurface(s);
        if (!ok) {
            return false;
        }
    }
    return true;
}

const engine::Color4B kLight{230, 230, 210, 255};
const engine::Color4B kSky{150, 200, 240, 255};
const engine::Color4B kGrass{170, 220, 150, 255};
const engine::Color4B kNight{50, 55, 110, 255};

class CGuideUITest : public EngineTestEnv {
protected:
    void SetUp() override {
        EngineTestEnv::SetUp();
        assets = dir() + "assets/";
        FileUtils::getInstance()->setAssetRoot(assets);
        FileUtils::getInstance()->setSearchPaths({"res-animal"});
        // The current mode is a global that other tests change, so each test starts again from the
        // standard one.
        CurGameSet = GAME_SET_MODE_STANDARD;
        auto scene = engine::Scene::create();
        auto layer = engine::Layer::create();
        // A plain pointer without ownership: the layer lives as long as the scene that holds it,
        // until the director is reset.
        screen = layer.get();
        scene->addChild(layer);
        engine::Director::getInstance()->runWithScene(scene);
        auto below = engine::TouchListener::create();
        // The comma expression counts the touch and then returns true to claim it. A count of 0
        // shows that the guide kept a touch to itself.
        below->onTouchBegan = [this](engine::Touch*, engine::Event*) { return ++touchesBelow, true; };
        screen->addTouchListener(below);
        m_driver->frame();
    }
    void TearDown() override {
        // The scene goes while the test environment is still up. The asset root belongs to a
        // singleton, so it is put back too, or the next test would look in this test's directory.
        engine::Director::getInstance()->reset();
        FileUtils::getInstance()->setAssetRoot("");
        EngineTestEnv::TearDown();
    }
    CGuideUI* show() {
        CGuideUI* guide = showGuidUI(screen, [this] { ++closed; });
        m_driver->frame();
        return guide;
    }
    // Looks into the last child of the screen, so the guide must be the topmost one there.
    // Counting by name also finds a highlight left behind when the current page changes.
    [[nodiscard]] size_t highlights() const {
        size_t n = 0;
        for (const auto& child : screen->getChildren().back()->getChildren()) {
            n += child->getName() == "guide_highlight" ? 1 : 0;
        }
        return n;
    }

    std::string assets;
    engine::Node* screen = nullptr;
    int closed = 0;
    int touchesBelow = 0;
};

TEST_F(CGuideUITest, TwoPagesTwoDotsCentredTapTapAndTheCallbackRunsOnce) {
    ASSERT_TRUE(writePages(assets + "res-animal/en/guide_standard", {kSky, kGrass}));
    CGuideUI* guide = show();
    ASSERT_NE(guide, nullptr);
    EXPECT_EQ(guide->getLocalZOrder(), 99999);
    EXPECT_EQ(guide->getPageCount(), 2);
    ASSERT_EQ(guide->getPageView()->getPageCount(), 2u);
    EXPECT_EQ(guide->getPageView()->getPages()[1]->getBackGroundImageName(),
              "res-animal/en/guide_standard/2.jpg");
    // The tag is the page number counted from 1, while the index into the pages starts at 0.
    EXPECT_EQ(guide->getPageView()->getPages()[1]->getTag(), 2);
    // Dots stand 45 apart and centred on the screen, so two of them lie at 337.5 and 382.5.
    EXPECT_EQ(guide->dotCentre(1).x - guide->dotCentre(0).x, 45);
    EXPECT_EQ((guide->dotCentre(0).x + guide->dotCentre(1).x) / 2, 360);
    EXPECT_EQ(guide->dotCentre(0).y, 1280.0f / 20);
    EXPECT_EQ(guide->highlightedPage(), 0);

    m_driver->tap({360, 700});
    EXPECT_EQ(guide->getPageView()->getCurrentPageIndex(), 1);
    EXPECT_EQ(guide->highlightedPage(), 1);
    EXPECT_EQ(closed, 0);
    // Gives the slide to the second page time to end, so that the next tap falls on a resting last
    // page and closes the guide.
    m_driver->advance(1.0);
    m_driver->tap({360, 700});
    EXPECT_FALSE(guide->isShown());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(touchesBelow, 0);
    // The guide is hidden now, so this tap reaches the listener below. Neither it nor the extra
    // close() may run the callback a second time.
    m_driver->tap({360, 700});
    guide->close();
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(touchesBelow, 1) << "the hidden guide lets the screen have its touches back";
    EXPECT_EQ(guide->getParent(), screen) << "finishing only hides the guide";
}

TEST_F(CGuideUITest, ASwipeMovesTheHighlightThatStandsOutFromTheOtherDots) {
    ASSERT_TRUE(writePages(assets + "res-animal/en/guide_standard", {kLight, kLight, kLight}));
    CGuideUI* guide = show();
    ASSERT_NE(guide, nullptr);
    // With an odd number of dots the middle one sits on the centre line: 315, 360 and 405.
    EXPECT_EQ(guide->dotCentre(1).x, 360);
    // A swipe to the left brings the next page, and a second is enough for the slide to settle.
    m_driver->swipe({600, 700}, {200, 700});
    m_driver->advance(1.0);
    EXPECT_EQ(guide->getPageView()->getCurrentPageIndex(), 1);
    EXPECT_EQ(guide->highlightedPage(), 1);
    EXPECT_EQ(highlights(), 1u);
    EXPECT_EQ(closed, 0);

    // On a light page and on a dark one, the dots show and the current one stands out.
    for (engine::Color4B ground : {kLight, kNight}) {
        SCOPED_TRACE(static_cast<int>(ground.r));
        guide->getPageView()->getPages()[0]->setBackGroundColor({ground.r, ground.g, ground.b});
        guide->getPageView()->getPages()[1]->setBackGroundColor({ground.r, ground.g, ground.b});
        guide->getPageView()->getPages()[0]->setBackGroundImage("");
        guide->getPageView()->getPages()[1]->setBackGroundImage("");
        m_backend->render();
        // Taken 30 units away from the first dot, where only the page itself is seen.
        const engine::Color4B page = m_backend->pixelAt(guide->dotCentre(0) + Vec2{0, 30});
        const engine::Color4B dot = m_backend->pixelAt(guide->dotCentre(0));
        const engine::Color4B core = m_backend->pixelAt(guide->dotCentre(1));
        // 8.5 units from the centre lies on the ring around the current dot; the centre itself
        // gives the core.
        const engine::Color4B ring = m_backend->pixelAt(guide->dotCentre(1) + Vec2{0, 8.5f});
        // Red is compared because the blue core is low in it; the margin of 25 asks for a
        // difference that can be seen.
        EXPECT_GT(std::abs(dot.r - page.r), 25) << "a dot shows on the page";
        EXPECT_GT(std::abs(core.r - dot.r), 25) << "the current dot is not like the others";
        EXPECT_GT(core.b, core.r + 20) << "its core is blue";
        EXPECT_GT(ring.r, 240) << "and its ring white";
    }

    m_driver->swipe({200, 700}, {600, 700});
    m_driver->advance(1.0);
    EXPECT_EQ(guide->highlightedPage(), 0);
    EXPECT_EQ(highlights(), 1u);
}

TEST_F(CGuideUITest, TheFolderFollowsTheModeKindAndTheLanguage) {
    // The four folders hold 3, 2, 4 and 1 pages, so a guide that reads the wrong folder is caught
    // by its page count as well.
    ASSERT_TRUE(writePages(assets + "res-animal/zh/guide_standard", {kSky, kSky, kSky}));
    ASSERT_TRUE(writePages(assets + "res-animal/en/guide_standard", {kSky, kSky}));
    ASSERT_TRUE(writePages(assets + "res-animal/zh/guide_clear", {kGrass, kGrass, kGrass, kGrass}));
    ASSERT_TRUE(writePages(assets + "res-animal/en/guide_clear", {kGrass}));
    struct Case {
        const GAME_SET* mode;
        const char* lang;
        const char* folder;
        int pages;
    } cases[] = {
        {&GAME_SET_MODE_STANDARD, "en", "res-animal/en/guide_standard", 2},
        {&GAME_SET_MODE_STANDARD, "zh", "res-animal/zh/guide_standard", 3},
        {&GAME_SET_MODE_CLEAR_3C, "zh", "res-animal/zh/guide_clear", 4},
        {&GAME_SET_MODE_CLEAR_INC, "fr", "res-animal/en/guide_clear", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode->key) + " " + c.lang);
        // A copy of the mode, so changing its kind further down leaves the shared constant as it
        // is.
        CurGameSet = *c.mode;
        syslang::set(c.lang);
        EXPECT_EQ(guideFolderForCurrentMode(), c.folder);
        // Guides of earlier cases stay on the screen, so the checks go through the returned
        // pointer and not through the screen's children.
        CGuideUI* guide = show();
        ASSERT_NE(guide, nullptr);
        EXPECT_EQ(guide->getPageCount(), c.pages);
        EXPECT_EQ(guide->getPageView()->getPages()[0]->getBackGroundImageName(),
                  std::string(c.folder) + "/1.jpg");
    }
    // A kind without a guide folder gives no guide at all.
    CurGameSet.kind = 3;
    EXPECT_EQ(showGuidUI(screen, [this] { ++closed; }), nullptr);
}

TEST_F(CGuideUITest, WithoutPagesNothingIsAddedAndNoCallbackComes) {
    std::error_code ec;
    std::filesystem::create_directories(assets + "res-animal/en/guide_clear", ec);
    struct Case {
        const GAME_SET* mode;
        const char* root;
    } cases[] = {
        {&GAME_SET_MODE_STANDARD, nullptr},         // no such folder
        {&GAME_SET_MODE_CLEAR_4C, nullptr},         // an empty folder
        {&GAME_SET_MODE_STANDARD, "/nonexistent/"}, // no asset access at all
    };
    // Taken before the cases, so a guide added and then given up on would show as one child too
    // many.
    const size_t children = screen->getChildrenCount();
    for (const Case& c : cases) {
        CurGameSet = *c.mode;
        if (c.root != nullptr) {
            // Stays in force until TearDown, so the case that changes the root has to be the last.
            FileUtils::getInstance()->setAssetRoot(c.root);
        }
        // Without this the message of an earlier case would satisfy the log check of a later one.
        clearLog();
        EXPECT_EQ(show(), nullptr);
        EXPECT_EQ(screen->getChildrenCount(), children);
        EXPECT_TRUE(logContains("guide folder"));
    }
    EXPECT_EQ(closed, 0);
}

} // namespace

namespace {

// The guide over the play screen's place in both languages, for a person to look at
// (build/screenshots/): the app's own pages when the build has drawn them, else plain ones.
TEST_F(CGuideUITest, ScreenshotsInChineseAndEnglish) {
    const std::string tree = TAPFOLD_ASSET_TREE;
    // Only the first Chinese page is looked for. The English pages are taken to be there with it;
    // if they are not, the check on the guide below fails.
    const bool drawn = FileUtils::getInstance()->isFileExist(tree + "/res-animal/zh/guide_standard/1.jpg");
    if (drawn) {
        FileUtils::getInstance()->setAssetRoot(tree + "/");
    } else {
        // The colours change places between the languages, so the two pictures can be told apart.
        ASSERT_TRUE(writePages(assets + "res-animal/zh/guide_standard", {kSky, kGrass}));
        ASSERT_TRUE(writePages(assets + "res-animal/en/guide_standard", {kGrass, kSky}));
    }
    std::error_code ec;
    std::filesystem::create_directories(TAPFOLD_SHOT_DIR, ec);
    for (const char* lang : {"zh", "en"}) {
        syslang::set(lang);
        CGuideUI* guide = show();
        ASSERT_NE(guide, nullptr) << lang;
        m_backend->render();
        EXPECT_TRUE(
            m_backend->saveScreenshot(std::string(TAPFOLD_SHOT_DIR) + "/guide_page_" + lang + ".png"));
        // Hides the Chinese guide before the English one is added, so each picture shows a single
        // guide.
        guide->close();
    }
}

} // namespace
