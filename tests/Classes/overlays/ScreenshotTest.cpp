// Pictures of the overlays in both languages over a stand-in board, for a person to look at
// (build/screenshots/). Pictures the art has not drawn yet show as plain placeholders.
#include "OverlayEnv.h"

#include "CReviveLayer.h"
#include "EconomyClock.h"
#include "GameItem.h"
#include "GameItemUI.h"
#include "GameReputationLayer.h"
#include "GameSet.h"
#include "ReputationDialog.h"
#include "UserHelper.h"

namespace {

// Fixture whose screen stands in for the play screen, so the overlays have something busy behind
// them to be judged against.
class ScreenshotTest : public OverlayEnv {
protected:
    // A sky, a bar and a 10 x 10 board of coloured squares where the play screen draws its own.
    engine::Node* standInScreen() {
        engine::Node* screen = runScreen();
        screen->addChild(engine::LayerColor::create({120, 180, 230, 255}));
        // The bar is 20 high at y 120, so its top edge meets the board's lower edge at y 140.
        auto bar = engine::LayerColor::create({90, 60, 40, 255}, 720, 20);
        bar->setPosition(0, 120);
        screen->addChild(bar);
        const engine::Color4B colours[5] = {{70, 120, 255, 255},
                                            {60, 200, 90, 255},
                                            {200, 90, 230, 255},
                                            {240, 70, 70, 255},
                                            {250, 210, 50, 255}};
        for (int c = 0; c < 10; ++c) {
            for (int r = 0; r < 10; ++r) {
                // The index mixes column and row so that the colours look scattered yet are the
                // same on every run: column 2, row 3 gives 6 + 21 + 6 = 33, and 33 % 5 = 3 picks
                // the red.
                auto tile = engine::LayerColor::create(colours[(c * 3 + r * 7 + c * r) % 5], 68, 68);
                // Cells are 72 apart and tiles 68 wide, which leaves a gap of 4; ten columns fill
                // the width of 720.
                tile->setPosition(static_cast<float>(c * 72 + 2), static_cast<float>(140 + r * 72 + 2));
                screen->addChild(tile);
            }
        }
        return screen;
    }
};

TEST_F(ScreenshotTest, OverlaysInChineseAndEnglish) {
    for (const char* lang : {"zh", "en"}) {
        SCOPED_TRACE(lang);
        // The suffix keeps the two languages in separate pictures, such as item_dialog_zh and
        // item_dialog_en.
        const std::string suffix = std::string("_") + lang;
        host->setSupportsAdsWall(true);
        MyUserHelper::getInstance()->setTotalUserGold(960);

        engine::Director::getInstance()->reset();
        useLanguage(lang);
        GameItemUI* dialog = GameItemUI::getInstance(standInScreen());
        dialog->showGameItem(GAME_ITEM_MAGIC_COLOR, GameItemUI::priceLine(GAME_ITEM_MAGIC_COLOR, 1), nullptr);
        m_driver->frame();
        // EXPECT rather than ASSERT: one picture that fails does not stop the remaining ones from
        // being made.
        EXPECT_FALSE(screenshot("item_dialog" + suffix).empty());

        engine::Director::getInstance()->reset();
        Cur_Level = 7;
        standInScreen()->addChild(CReviveLayer::create(900));
        m_driver->frame();
        EXPECT_FALSE(screenshot("revive_offer" + suffix).empty());

        engine::Director::getInstance()->reset();
        GameReputationLayer::resetForTests();
        // The English round runs with the clock 3 * 86400 = 259200 seconds, three days, after the
        // Chinese one.
        econclock::setNowForTests(1798675200 + (lang[0] == 'z' ? 0 : 3 * 86400));
        installReputationDialogFactory();
        EXPECT_TRUE(GameReputationLayer::showReputationDialog(standInScreen(), 1, 3));
        m_driver->frame();
        EXPECT_FALSE(screenshot("rating_dialog" + suffix).empty());
    }
}

} // namespace
