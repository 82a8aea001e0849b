// Every screen and overlay of the game, built headless over the built asset tree in both
// languages, asks for no picture or sound that the build did not make.
#include "ApplicationShell.h"
#include "AssetTestSupport.h"
#include "CGuideUI.h"
#include "CReviveLayer.h"
#include "EngineTestEnv.h"
#include "FileUtils.h"
#include "GameItemUI.h"
#include "GameItem.h"
#include "GameReputationLayer.h"
#include "GameSet.h"
#include "Image.h"
#include "MissingAssets.h"
#include "PlayScene.h"
#include "RankScene.h"
#include "RecordingHost.h"
#include "ReputationDialog.h"
#include "Wait.h"

using namespace assettest;
using engine::Director;

namespace {

class ScreenAssetsTest : public EngineTestEnv, public ::testing::WithParamInterface<const char*> {
protected:
    void TearDown() override {
        GameReputationLayer::resetForTests();
        EngineTestEnv::TearDown();
        FileUtils::getInstance()->setAssetRoot("");
    }
    // Frames without drawing (pictures load when a node is made); one drawn frame at the end.
    void settle(double seconds) {
        m_backend->setRenderEachFrame(false);
        m_driver->advance(seconds);
        m_backend->render();
    }
    // Names of every failed lookup since the last call, with the step that caused it.
    void collect(const std::string& step) {
        auto* cache = engine::TextureCache::getInstance();
        EXPECT_TRUE(waitUntil([&] { // pictures still decoding on the loader thread report late
            m_driver->frame();
            return cache->pendingAsync() == 0;
        })) << step;
        for (const auto& m : MissingAssets::getInstance()->list()) {
            const char* kind = m.kind == MissingAssets::Kind::Picture ? "picture" : "sound";
            m_misses.push_back(step + ": " + kind + " " + m.name);
        }
        MissingAssets::getInstance()->clear();
    }
    std::vector<std::string> m_misses;
};

} // namespace

TEST_P(ScreenAssetsTest, EveryScreenFindsEveryPictureAndSoundItAsksFor) {
    const std::string lang = GetParam();
    useBuiltTree(lang);
    RecordingHost host;
    ApplicationShell app;
    m_backend->launch(app);
    if (Director::getInstance()->getRunningScene() == nullptr) {
        Director::getInstance()->runWithScene(ApplicationShell::getStartScene());
    }
    settle(1.5);
    collect("launch and start screen");

    const GAME_SET* modes[] = {&GAME_SET_MODE_STANDARD, &GAME_SET_MODE_CLEAR_4C, &GAME_SET_MODE_CLEAR_3C,
                               &GAME_SET_MODE_CLEAR_INC};
    for (const GAME_SET* mode : modes) {
        const std::string step = std::string("play screen ") + mode->key;
        // Home first: the play screen is made afresh only when the previous one is gone.
        Director::getInstance()->replaceScene(ApplicationShell::getStartScene());
        settle(1.5);
        collect(step + ", home");
        CurGameSet = *mode;
        Is_Continue = false;
        Cur_Level = 1;
        Director::getInstance()->replaceScene(PlayScene::createScene());
        settle(4); // level banner, board, and the guide of a mode never played
        collect(step);

        engine::Node* parent = Director::getInstance()->getRunningScene();
        ASSERT_NE(parent, nullptr);
        if (PlayScene* play = PlayScene::getInstance()) {
            parent = play;
        }
        showGuidUI(parent, {});
        settle(0.5);
        collect(step + ", guide");

        if (GameItemUI* dialog = GameItemUI::getInstance(parent)) {
            for (const GAME_ITEM& item : GAME_ITEMS) {
                dialog->showGameItem(item, "price", [] {});
                settle(0.1);
            }
            dialog->hiddenUI();
        }
        collect(step + ", item dialog");

        if (auto revive = CReviveLayer::create(900)) {
            parent->addChild(revive, 900);
            settle(0.5);
            revive->removeFromParent();
        }
        collect(step + ", revive offer");

        for (int commented = 0; commented < 2; ++commented) {
            GameReputationLayer::resetForTests();
            installReputationDialogFactory();
            host.setVersionType(commented ? "NO_COMMENT_REWARD" : "");
            GameReputationLayer::showReputationDialog(parent, 1, 100);
            settle(0.2);
        }
        collect(step + ", rating dialog");
    }

    Director::getInstance()->pushScene(RankScene::createScene());
    settle(2);
    collect("ranking screen");
    Director::getInstance()->popScene();
    settle(1);
    collect("back from the ranking");

    EXPECT_TRUE(m_misses.empty()) << lang << ": " << ::testing::PrintToString(m_misses);
}

INSTANTIATE_TEST_SUITE_P(Languages, ScreenAssetsTest, ::testing::Values("zh", "en"));
