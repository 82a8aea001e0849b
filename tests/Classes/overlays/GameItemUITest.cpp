/*
 * Tests the purchase dialog of the item bar: its texts, its price and gold lines, its two buttons
 * and what it keeps from the screen below. The dialog comes from GameItemUI::getInstance for the
 * current screen and is filled anew at each showing, with a callback that runs on confirm. Tests
 * of the dialog alone pass their own callback or none. The price test also starts a PlayRules
 * game, since the price depends on what was already bought in the level.
 */
#include "OverlayEnv.h"

#include "GameItem.h"
#include "GameItemUI.h"
#include "GameSet.h"
#include "PlayRules.h"
#include "UserHelper.h"
#include "Widget.h"

using engine::ui::Button;
using engine::ui::findWidget;
using engine::ui::ImageView;
using engine::ui::Text;

namespace {

// The text without its blanks and line breaks (wrapping turns a blank into a break).
std::string withoutBreaks(std::string s) {
    // Bytewise removal is fine for Chinese too, as these three values never occur inside a
    // multi-byte UTF-8 character.
    std::erase_if(s, [](char c) { return c == '\n' || c == '\r' || c == ' '; });
    return s;
}

class GameItemUITest : public OverlayEnv {
protected:
    void SetUp() override {
        OverlayEnv::SetUp();
        MyUserHelper::getInstance()->setTotalUserGold(1000);
        // These globals outlive a test, so they are set here before startGame reads them.
        CurGameSet = GAME_SET_MODE_STANDARD;
        Cur_Level = 1;
        Is_Continue = false;
    }
    void TearDown() override {
        // The game is destroyed before the base class takes down the scene, the host and the
        // economy.
        game.reset();
        OverlayEnv::TearDown();
    }
    void build() {
        screen = runScreen();
        auto below = engine::TouchListener::create();
        // Counts and claims whatever the dialog lets through. The count is not reset by build, so
        // in a loop it covers the passes so far.
        below->onTouchBegan = [this](engine::Touch*, engine::Event*) { return ++touchesBelow, true; };
        screen->addTouchListener(below);
        // Fetched again for each new screen; a pointer from before a director reset must not be
        // used.
        dialog = GameItemUI::getInstance(screen);
        m_driver->frame();
    }
    // A game of the standard mode waiting for its first move.
    void startGame(const std::string& position = "") {
        game = std::make_unique<PlayRules>(view);
        // An empty position leaves the choice of the board to the game.
        if (!position.empty()) {
            game->queueBoard(position);
        }
        game->initGame();
        // Lets the opening of the level finish, since a purchase is only tried here once the game
        // waits for a move.
        Scheduler::main().runUntilIdle(60.0);
        ASSERT_TRUE(game->isWaitingForMove());
    }
    // What the play screen's item button does: the price of the next purchase in this level.
    void pressItem(int item, void (*confirm)()) {
        // The price line is worked out before the dialog opens, from how often the item was
        // bought, so the dialog itself only shows a finished string.
        dialog->showGameItem(GAME_ITEMS[item],
                             GameItemUI::priceLine(GAME_ITEMS[item], game->getBuyItemLevel(item)), confirm);
        m_driver->frame();
    }
    [[nodiscard]] std::string text(const char* name) const {
        return findWidget<Text>(dialog, name)->getString();
    }
    [[nodiscard]] static int gold() { return MyUserHelper::getInstance()->getTotalUserGold(); }

    // The plain base class is enough, as these tests check no callback of the game.
    PlayView view;
    std::unique_ptr<PlayRules> game;
    engine::Node* screen = nullptr;
    GameItemUI* dialog = nullptr;
    int touchesBelow = 0;
};

TEST_F(GameItemUITest, ShowsTheItemInThePlayersLanguage) {
    struct Case {
        const char* lang;
        // Japanese stands for the languages without texts of their own and expects the English
        // ones.
        bool chinese;
    } cases[] = {{"zh", true}, {"en", false}, {"ja", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lang);
        // Drops the previous pass's scene first, so that the dialog is built again with the new
        // language's texts and pictures.
        engine::Director::getInstance()->reset();
        host->setSupportsAdsWall(true);
        useLanguage(c.lang);
        build();
        const GAME_ITEM& item = GAME_ITEM_REFRESH;
        dialog->showGameItem(item, "line", nullptr);
        EXPECT_TRUE(dialog->isShown());
        EXPECT_EQ(text("txt_item_title"), c.chinese ? item.titleZh : item.titleEn);
        // The dialog may break lines where the table has a blank, so both sides are compared
        // without either.
        EXPECT_EQ(withoutBreaks(text("txt_item_info")), withoutBreaks(c.chinese ? item.infoZh : item.infoEn));
        EXPECT_EQ(withoutBreaks(text("txt_item_memo")), withoutBreaks(c.chinese ? item.memoZh : item.memoEn));
        EXPECT_EQ(text("txt_item_price"), "line");
        EXPECT_EQ(findWidget<ImageView>(dialog, "img_item")->getTextureName(), item.icon);
        // Every item's long texts are broken into lines that fit their boxes.
        for (int i = 0; i < kButtonItemCount; ++i) {
            dialog->showGameItem(GAME_ITEMS[i], "line", nullptr);
            for (const char* name : {"txt_item_info", "txt_item_memo"}) {
                auto* t = findWidget<Text>(dialog, name);
                // The label is the text as laid out and the widget is its box; the extra 1 allows
                // for rounding.
                EXPECT_LE(t->getLabel()->getContentSize().width, t->getContentSize().width + 1) << name << i;
                EXPECT_LE(t->getLabel()->getContentSize().height, t->getContentSize().height + 1)
                    << name << i;
            }
        }
    }
}

// Covers three showings in one level: cancelled at 20, bought at 20, then offered at 40. A
// cancelled purchase must not raise the price.
TEST_F(GameItemUITest, TheSecondMagicColourOfALevelShows40AndCancelChangesNothing) {
    build();
    startGame();
    const std::string board = game->board().toPositionString();
    // The callback takes no arguments, so it has to find the running game by itself.
    pressItem(ITEM_MAGIC_COLOR, doMagicColorEvent);
    EXPECT_EQ(text("txt_item_price"), "Price 20 Gold");
    EXPECT_EQ(text("txt_user_gold"), "1000");

    ASSERT_TRUE(m_driver->tapWidget("btn_cancel"));
    EXPECT_FALSE(dialog->isShown());
    EXPECT_EQ(gold(), 1000);
    EXPECT_EQ(game->getBuyItemLevel(ITEM_MAGIC_COLOR), 0);
    EXPECT_EQ(game->getItemOverlay(), ItemOverlay::None);
    EXPECT_EQ(game->board().toPositionString(), board);
    pressItem(ITEM_MAGIC_COLOR, doMagicColorEvent);
    EXPECT_EQ(text("txt_item_price"), "Price 20 Gold");

    ASSERT_TRUE(m_driver->tapWidget("btn_ok"));
    EXPECT_FALSE(dialog->isShown());
    // The gold is taken on confirm, 1000 - 20 = 980, before a tile or a colour has been chosen.
    EXPECT_EQ(gold(), 980);
    ASSERT_EQ(game->getItemOverlay(), ItemOverlay::MagicColor);
    ASSERT_TRUE(game->touchItemOverlay(0, 0));
    // The next colour, wrapping from the last one back to 0, so the choice always differs from the
    // tile's present colour.
    game->colorChangeCallback((game->board().getStar(0, 0)->getMyID() + 1) % TotalStarColor);
    ASSERT_EQ(game->getItemOverlay(), ItemOverlay::None);

    pressItem(ITEM_MAGIC_COLOR, doMagicColorEvent);
    EXPECT_EQ(text("txt_item_price"), "Price 40 Gold");
    EXPECT_EQ(text("txt_user_gold"), "980");
}

// The line is written when the dialog is shown and does not follow the balance: after -250 it
// still reads 1000, and only the next showing reads 750.
TEST_F(GameItemUITest, TheGoldLineIsTheBalanceWhenTheDialogOpens) {
    build();
    dialog->showGameItem(GAME_ITEM_UNDO, "Price 10 Gold", nullptr);
    EXPECT_EQ(text("txt_user_gold"), "1000");
    MyUserHelper::getInstance()->changeUserGold(-250);
    EXPECT_EQ(text("txt_user_gold"), "1000");
    dialog->hiddenUI();
    dialog->showGameItem(GAME_ITEM_UNDO, "Price 10 Gold", nullptr);
    EXPECT_EQ(text("txt_user_gold"), "750");
}

TEST_F(GameItemUITest, ConfirmRunsTheItemOnceAndClosesTheDialog) {
    build();
    int runs = 0;
    // Starts as true, so the later check fails unless the callback ran and found the dialog
    // already hidden.
    bool shownWhileRunning = true;
    dialog->showGameItem2("t", "i", "m", "", "p", [&] { ++runs, shownWhileRunning = dialog->isShown(); });
    EXPECT_FALSE(findWidget<ImageView>(dialog, "img_item")->isVisible()) << "no icon, no picture";
    ASSERT_TRUE(m_driver->tapWidget("btn_ok"));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(shownWhileRunning);
    dialog->okCallBack(); // hidden: a late second confirm does nothing
    EXPECT_EQ(runs, 1);
}

TEST_F(GameItemUITest, TheNoteLineOpensTheOfferWallAndIsHiddenWithoutOne) {
    for (bool wall : {true, false}) {
        SCOPED_TRACE(wall);
        engine::Director::getInstance()->reset();
        host->clear();
        // Set before build, so that the dialog finds the answer in place when it is created and
        // shown.
        host->setSupportsAdsWall(wall);
        build();
        dialog->showGameItem(GAME_ITEM_LUCKY, "Price 50 Gold", nullptr);
        auto* memo = findWidget<Text>(dialog, "txt_item_memo");
        EXPECT_EQ(memo->isVisible(), wall);
        // Without a wall the tap still lands where the hidden note would be, which shows that the
        // spot is dead and leaves the dialog open.
        m_driver->tap(centreOf(memo));
        EXPECT_EQ(host->count("showAdsWallStatic"), wall ? 1u : 0u);
        EXPECT_EQ(dialog->isShown(), !wall);
        EXPECT_EQ(touchesBelow, 0);
    }
}

// Checks both sides: while the dialog is up the button, the listener and the keys below get
// nothing, and after it closes the same inputs arrive.
TEST_F(GameItemUITest, WhileUpNothingBelowIsTouchedAndBackClosesItAsCancel) {
    build();
    // A button of the screen under the dialog (the item bar's place).
    auto item = Button::create("item_btn_shiyong.png");
    item->setPosition(360, 100);
    int buttonPresses = 0;
    item->addTouchEventListener([&](engine::ui::Widget*, engine::ui::TouchEventType t) {
        // Only a finished press counts, not its beginning or a move.
        buttonPresses += t == engine::ui::TouchEventType::Ended ? 1 : 0;
    });
    screen->addChild(item);
    int keysBelow = 0;
    auto keys = engine::KeyListener::create();
    keys->onKeyReleased = [&keysBelow](engine::KeyCode, engine::Event*) { ++keysBelow; };
    screen->addKeyListener(keys);
    int runs = 0;
    dialog->showGameItem(GAME_ITEM_BREAK, "Price 10 Gold", [&runs] { ++runs; });
    m_driver->frame();

    // The first point is the middle of the button below, the one most likely to show a leak.
    for (engine::Vec2 at : {engine::Vec2{360, 100}, engine::Vec2{100, 500}, engine::Vec2{700, 1270}}) {
        m_driver->tap(at);
    }
    EXPECT_EQ(touchesBelow + buttonPresses, 0);

    m_driver->pressKey(engine::KeyCode::Escape);
    EXPECT_FALSE(dialog->isShown());
    EXPECT_EQ(keysBelow, 0);
    EXPECT_EQ(runs, 0);
    // A hidden dialog reports that it did not use the key, which leaves it to the screen below.
    EXPECT_FALSE(dialog->onBack());

    // The same tap as before now presses the button, so the earlier zero was the dialog's doing
    // and not a misplaced tap.
    m_driver->tap({360, 100});
    EXPECT_EQ(buttonPresses, 1);
    m_driver->pressKey(engine::KeyCode::Escape);
    EXPECT_EQ(keysBelow, 1);
}

} // namespace
