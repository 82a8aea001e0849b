/*
 * Plays the offer that follows a lost level, from the losing tap to the button that answers it.
 * The fixture loses level 1 through PlayRules, whose callback makes the view put the overlay on
 * the screen, and the overlay answers to the same rules object when a button is tapped. Gold,
 * level and mode are shared by the whole process, so they are set before a game starts. The tests
 * then read the outcome from those globals, the view's records and the host's calls.
 */
#include "OverlayEnv.h"

#include "BoardListener.h"
#include "CReviveLayer.h"
#include "GameSet.h"
#include "PlayRules.h"
#include "SettingsStore.h"
#include "StarBoard.h"
#include "UserHelper.h"
#include "Widget.h"

#include <algorithm>

using engine::ui::Button;
using engine::ui::findWidget;

namespace {

// A pair of colour 0 in column 0 and ten lone tiles in a checkerboard: the first tap (2 tiles,
// 20 points) ends a standard level far below its target.
std::string lostBoard() {
    std::string out;
    // Cells run column by column, so with ten rows cell 11 is column 1, row 1. Cells that keep -1
    // are empty.
    for (int cell = 0; cell < kBoardCells; ++cell) {
        const int column = cell / kBoardRows, row = cell % kBoardRows;
        int colour = -1;
        if (column == 0 && row < 2) {
            colour = 0;
        } else if (column == 1) {
            // Row 0 gives 1 + 1 % 2 = 2 and row 1 gives 1 + 2 % 2 = 1, so vertical neighbours
            // differ and none matches the 0 beside it. Once the pair is gone, no group is left to
            // tap.
            colour = 1 + (column + row) % 2;
        }
        out += (cell > 0 ? "," : "") + std::to_string(colour);
    }
    return out;
}

// The play screen's side of the offer: it lays the overlay over itself when the rules ask.
class ReviveView : public PlayView {
public:
    void showReviveOffer() override {
        auto layer = CReviveLayer::create(kReviveZOrder, rules);
        // A raw pointer that owns nothing: the screen keeps the layer alive, so it may be used
        // only while the offer is up.
        offer = layer.get();
        screen->addChild(layer);
    }
    void showToast(const std::string& text) override { toasts.push_back(text); }
    void showGameOver(int rewardGold) override { gameOvers.push_back(rewardGold); }

    engine::Node* screen = nullptr;
    PlayRules* rules = nullptr; // the game the offer answers to
    CReviveLayer* offer = nullptr;
    std::vector<std::string> toasts;
    std::vector<int> gameOvers;
};

class CReviveLayerTest : public OverlayEnv {
protected:
    void SetUp() override {
        OverlayEnv::SetUp();
        MyUserHelper::getInstance()->setTotalUserGold(1000);
    }
    void TearDown() override {
        // The game goes first, while the host, the economy and the running scene it works with
        // still exist.
        game.reset();
        OverlayEnv::TearDown();
    }
    // A standard game whose first level is lost on the first tap; the offer is up afterwards.
    void loseFirstLevel() {
        // The view needs its screen and its rules before the tap, because the offer is built
        // inside the rules' callback.
        view.screen = runScreen();
        auto below = engine::TouchListener::create();
        // The comma counts the touch and then returns true to claim it. The losing tap calls the
        // game directly and so does not add to the count.
        below->onTouchBegan = [this](engine::Touch*, engine::Event*) { return ++touchesBelow, true; };
        view.screen->addTouchListener(below);
        CurGameSet = GAME_SET_MODE_STANDARD;
        Cur_Level = 1;
        Is_Continue = false;
        game = std::make_unique<PlayRules>(view);
        view.rules = game.get();
        // The board has to be queued before initGame, which takes it for the first level.
        game->queueBoard(lostBoard());
        game->initGame();
        settle();
        ASSERT_TRUE(game->tap(0, 0));
        settle();
        ASSERT_NE(view.offer, nullptr);
        ASSERT_EQ(game->getGameState(), STATE_LEVEL_OVER);
        m_driver->frame();
    }
    void settle() {
        // Runs the virtual clock until nothing is scheduled, for at most 60 seconds, then draws a
        // frame so that the scene shows the result.
        Scheduler::main().runUntilIdle(60.0);
        m_driver->frame();
    }
    // Searches the running scene by name instead of using view.offer, which may point to a layer
    // that is already gone.
    [[nodiscard]] bool offerUp() const {
        return engine::Director::getInstance()->getRunningScene()->findByName("pl_revive_frame") != nullptr;
    }
    [[nodiscard]] static int gold() { return MyUserHelper::getInstance()->getTotalUserGold(); }

    ReviveView view;
    std::unique_ptr<PlayRules> game;
    int touchesBelow = 0;
};

// The offer shows 2, the level that payment leads to. Paying takes 1000 to 900 and keeps the 20
// points of the lost level.
TEST_F(CReviveLayerTest, PayingGoesOnAtTheShownLevelWith100GoldLess) {
    loseFirstLevel();
    EXPECT_EQ(view.offer->getLocalZOrder(), 900);
    auto* number = findWidget<engine::ui::DigitText>(view.offer, "num_revive_level");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->getString(), "2");
    auto* pay = findWidget<Button>(view.offer, "btn_revive_pay");
    EXPECT_EQ(pay->getTag(), 1);
    EXPECT_FALSE(findWidget<Button>(view.offer, "btn_revive_free")->isVisible());

    ASSERT_TRUE(m_driver->tapWidget("btn_revive_pay"));
    settle();
    EXPECT_FALSE(offerUp());
    EXPECT_EQ(gold(), 900);
    EXPECT_EQ(Cur_Level, 2);
    EXPECT_EQ(game->getScore(), 20);
    EXPECT_TRUE(game->isWaitingForMove());
    EXPECT_TRUE(view.gameOvers.empty());
}

TEST_F(CReviveLayerTest, TooLittleGoldTellsThePlayerOpensTheOfferAndLeavesTheLevelAtItsEnd) {
    host->setSupportsAdsWall(true);
    // One coin below the price of 100. It is set after SetUp, which gave 1000.
    MyUserHelper::getInstance()->setTotalUserGold(99);
    loseFirstLevel();
    ASSERT_TRUE(m_driver->tapWidget("btn_revive_pay"));
    settle();
    EXPECT_FALSE(offerUp());
    EXPECT_EQ(view.toasts, std::vector<std::string>{"Not Gold Enough"});
    EXPECT_EQ(host->count("showAdsWallStatic"), 1u);
    EXPECT_EQ(gold(), 99);
    EXPECT_EQ(Cur_Level, 1);
    // The state is back to playing although the level stays 1, so the disabled input is what holds
    // the old board still.
    EXPECT_EQ(game->getGameState(), STATE_PLAYING);
    EXPECT_FALSE(game->board().isInputEnabled()) << "the lost board takes no more taps";
    EXPECT_TRUE(view.gameOvers.empty());
}

TEST_F(CReviveLayerTest, ClosingIsTheGameOverOfALossWithoutTheOffer) {
    loseFirstLevel();
    ASSERT_TRUE(m_driver->tapWidget("btn_revive_close"));
    settle();
    EXPECT_FALSE(offerUp());
    // The view is told the reward for the 20 points, while the balance below stays at 1000.
    EXPECT_EQ(view.gameOvers, std::vector<int>{calRewardGold(20)});
    EXPECT_EQ(game->getGameState(), STATE_GAME_OVER);
    EXPECT_EQ(gold(), 1000);
    // The default of -1 tells a stored 0 from a key that was never written.
    EXPECT_EQ(SettingsStore::getInstance()->getInt(CurGameSet.keySaveLevel, -1), 0);

    const auto events = host->events();
    EXPECT_NE(std::find(events.begin(), events.end(), "overtimes|standard"), events.end());
}

TEST_F(CReviveLayerTest, TouchesOutsideTheFrameDoNothing) {
    loseFirstLevel();
    const std::string board = game->board().toPositionString();
    const engine::Rect frame = view.offer->getLayoutFrameBox()->getWorldBoundingBox();
    for (engine::Vec2 at : {engine::Vec2{5, 5}, engine::Vec2{36, 176},
                            engine::Vec2{frame.midX(), frame.minY() - 20}, engine::Vec2{715, 1275}}) {
        SCOPED_TRACE(at.y);
        // Guards the test itself: a changed layout could put a point inside the frame, and the tap
        // would then prove nothing.
        ASSERT_FALSE(frame.containsPoint(at));
        m_driver->tap(at);
    }
    m_driver->frame();
    EXPECT_EQ(touchesBelow, 0);
    EXPECT_TRUE(offerUp());
    EXPECT_EQ(game->getGameState(), STATE_LEVEL_OVER);
    EXPECT_EQ(game->board().toPositionString(), board);
    EXPECT_EQ(gold(), 1000);
}

} // namespace

namespace {

TEST_F(CReviveLayerTest, WithoutAPlayScreenTheButtonsOnlyCloseTheOffer) {
    for (const char* button : {"btn_revive_pay", "btn_revive_close"}) {
        SCOPED_TRACE(button);
        engine::Node* screen = runScreen();
        // No rules are passed, so neither button has a game to answer to. Even the pay button must
        // leave the gold alone.
        screen->addChild(CReviveLayer::create(kReviveZOrder));
        m_driver->frame();
        // Cleared in each pass, or the message of the first button would satisfy the check for the
        // second.
        clearLog();
        ASSERT_TRUE(m_driver->tapWidget(button));
        m_driver->frame();
        EXPECT_FALSE(offerUp());
        EXPECT_TRUE(logContains("error scene is null"));
        EXPECT_EQ(gold(), 1000);
    }
}

} // namespace
