// Game items and undo: prices and limits, every item's effect, refusals that cost nothing.
#include "FlowFixture.h"
#include "PUB_Func.h"

#include <algorithm>

using ItemsTest = FlowTestBase;

namespace {
// A full board of 100 tiles whose colours come in runs of the given counts, in cell order.
std::string fullBoardOfCounts(const std::vector<int>& counts) {
    // Counts of 2 and 1 give 0,0,1. The counts have to add up to 100 for a full board; nothing
    // here checks that.
    std::string out;
    int cell = 0;
    for (size_t colour = 0; colour < counts.size(); ++colour) {
        for (int i = 0; i < counts[colour]; ++i, ++cell) {
            out += (cell > 0 ? "," : "") + std::to_string(colour);
        }
    }
    return out;
}
// The index is the colour, and a colour missing from the board still gets an entry of 0, so the
// result can be compared with a full list of counts.
std::vector<int> countsOf(const StarBoard& board) {
    std::vector<int> out;
    for (int colour = 0; colour < kColorCount; ++colour) {
        out.push_back(board.getStarCount(colour));
    }
    return out;
}
long eventCount(const RecordingHost& host, const std::string& event) {
    const auto events = host.events();
    return std::count(events.begin(), events.end(), event);
}
} // namespace

TEST(GameItemPrice, RisesWithThePurchasesOfTheLevel) {
    // The column is the number already bought on this level. Magic colour and lucky double each
    // time, refresh and break add their first price again, and undo and retry stay flat.
    const struct {
        const GAME_ITEM* item;
        int prices[3];
    } cases[] = {{&GAME_ITEM_MAGIC_COLOR, {20, 40, 80}}, {&GAME_ITEM_LUCKY, {50, 100, 200}},
                 {&GAME_ITEM_REFRESH, {20, 40, 60}},     {&GAME_ITEM_UNDO, {10, 10, 10}},
                 {&GAME_ITEM_BREAK, {10, 20, 30}},       {&GAME_ITEM_RETRY, {100, 100, 100}}};
    for (const auto& c : cases) {
        for (int n = 0; n < 3; ++n) {
            EXPECT_EQ(GetItemPrice(*c.item, n), c.prices[n]) << c.item->name << " " << n;
        }
    }
    // Counters from a damaged settings file: never below the first price, never overflowing.
    EXPECT_EQ(GetItemPrice(GAME_ITEM_MAGIC_COLOR, 1000), INT32_MAX);
    // Adding 20 per purchase leaves the int range just as doubling does, so both kinds of price
    // have to stop at the cap.
    EXPECT_EQ(GetItemPrice(GAME_ITEM_REFRESH, INT32_MAX), INT32_MAX);
    EXPECT_EQ(GetItemPrice(GAME_ITEM_REFRESH, -5), 20);
    EXPECT_EQ(GetItemPrice(GAME_ITEM_MAGIC_COLOR, -3), 20);
}

// The three prices are 20, 40 and 80, hence 140. Each round goes through the whole sequence: buy,
// touch a tile, pick a colour.
TEST_F(ItemsTest, ThreeMagicColoursCost140AndAFourthIsRefused) {
    start(GAME_SET_MODE_STANDARD);
    for (int i = 0; i < 3; ++i) {
        doMagicColorEvent();
        ASSERT_EQ(game->getItemOverlay(), ItemOverlay::MagicColor);
        EXPECT_FALSE(game->tap(0, 0)); // the overlay catches the touch
        ASSERT_TRUE(game->touchItemOverlay(0, 0));
        const int own = game->board().getStar(0, 0)->getMyID();
        EXPECT_EQ(view.colorPanel, own);
        // Picking the tile's present colour would waste a paid item, so the choice stays open
        // until another colour is picked.
        game->colorChangeCallback(own); // its own button is greyed
        EXPECT_EQ(game->getItemOverlay(), ItemOverlay::MagicColor);
        // The modulo wraps the last colour to 0, so the pick is always a real colour other than
        // the tile's own, whatever colour the board has there.
        game->colorChangeCallback((own + 1) % kColorCount);
        EXPECT_EQ(game->getItemOverlay(), ItemOverlay::None);
        EXPECT_EQ(game->board().getStar(0, 0)->getMyID(), (own + 1) % kColorCount);
        EXPECT_EQ(game->getPosition(), board()); // saved
    }
    EXPECT_EQ(gold(), 1000 - 140);
    EXPECT_FALSE(view.buttons[ITEM_MAGIC_COLOR]);
    EXPECT_TRUE(view.buttons[ITEM_LUCKY]);

    // With 860 gold left the player could still pay, so it is the limit on uses that refuses here,
    // before any overlay opens or gold is taken.
    game->doMagicColor();
    EXPECT_EQ(view.toasts.back(), "Can't use more the item");
    EXPECT_EQ(game->getItemOverlay(), ItemOverlay::None);
    EXPECT_EQ(gold(), 1000 - 140);
    EXPECT_EQ(eventCount(*host, "buy_gameitem|magiccolor"), 3);
    // The game's count and the level's count are stored under separate keys. They agree here only
    // because all three purchases fell in one level.
    EXPECT_EQ(setting("BuyItemMagicColor"), 3);
    EXPECT_EQ(setting("BuyItemMagicColorLevel"), 3);

    // Three colours in play: the buttons of the other two change nothing.
    game.reset();
    start(GAME_SET_MODE_CLEAR_3C, {columns({"0", "1"})});
    ASSERT_EQ(TotalStarColor, 3);
    game->doMagicColor();
    ASSERT_TRUE(game->touchItemOverlay(0, 0));
    // Colours 3 and 4 exist but are not used in this mode, and -1 is no colour at all. Each leaves
    // the overlay open, so the paid item can still be used with colour 2 afterwards.
    for (int colour : {3, 4, -1}) {
        game->colorChangeCallback(colour);
        EXPECT_EQ(game->getItemOverlay(), ItemOverlay::MagicColor) << colour;
        EXPECT_EQ(board(), columns({"0", "1"})) << colour;
    }
    game->colorChangeCallback(2);
    EXPECT_EQ(board(), columns({"2", "1"}));
}

TEST_F(ItemsTest, ThePriceStartsAgainOnEveryLevel) {
    const std::string passed = columns({"0000000000", "0000000000", "1"}); // 2000 + a bonus of 900
    start(GAME_SET_MODE_STANDARD, {passed});
    game->doMagicColor();
    // Recolours the lone tile in the third column from 1 to 2, so the group of twenty that passes
    // the level stays whole.
    game->touchItemOverlay(2, 0);
    game->colorChangeCallback(2);
    EXPECT_EQ(gold(), 980);
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    ASSERT_EQ(Cur_Level, 2);
    EXPECT_EQ(setting("BuyItemMagicColorLevel"), 0);
    EXPECT_EQ(setting("BuyItemMagicColor"), 1);
    // The second purchase of the game but the first of level 2: it costs 20 again and not 40, so
    // 980 becomes 960.
    game->doMagicColor();
    EXPECT_EQ(gold(), 960);

    // Every button item's count of the level starts again, from a game resumed with purchases.
    for (int item = 0; item < kButtonItemCount; ++item) {
        SCOPED_TRACE(GAME_ITEMS[item].name);
        game.reset();
        // The purchases are planted in the settings because a resumed game takes its counts from
        // there. The value 2 differs from 0, so the reset at the level change can be seen.
        SettingsStore::getInstance()->setInt(GAME_SET_MODE_STANDARD.keySaveLevel, 1);
        SettingsStore::getInstance()->setInt(GAME_SET_MODE_STANDARD.keyBuyItemLevel[item], 2);
        SettingsStore::getInstance()->setInt(GAME_SET_MODE_STANDARD.keyBuyItem[item], 2);
        {
            // The inner block ends the file object's life before restart reads the save.
            CFileRD file("standard.data");
            ASSERT_TRUE(file.Write("{}", 2)); // no board saved: the queued one is played
        }
        restart({passed});
        ASSERT_EQ(game->getBuyItemLevel(item), 2);
        ASSERT_TRUE(game->tap(0, 0));
        settle();
        ASSERT_EQ(Cur_Level, 2);
        EXPECT_EQ(game->getBuyItemLevel(item), 0);
        EXPECT_EQ(setting(GAME_SET_MODE_STANDARD.keyBuyItemLevel[item]), 0);
        EXPECT_EQ(game->getBuyItem(item), 2); // the game's uses stay
    }
}

TEST_F(ItemsTest, LuckyRaisesTheMostCommonColourFirstOfATie) {
    const struct {
        // In the first row colours 1 and 2 tie at 30 and the lower one wins, going to 35. An empty
        // after list means that only this colour and the total are checked, as which other colours
        // lose tiles depends on the draws.
        std::vector<int> counts;
        std::vector<int> after;
        const char* message;
    } cases[] = {
        {{22, 30, 30, 10, 8}, {}, "GreenPet increase 5"},
        // Fewer other tiles than it has to change: it stops when none is left.
        {{98, 2}, {100, 0, 0, 0, 0}, "BluePet increase 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // A fresh recorder drops the toasts of the row before, since the list is compared as a
        // whole below.
        view = FlowRecorder();
        setGold(1000);
        start(GAME_SET_MODE_STANDARD, {fullBoardOfCounts(c.counts)});
        doLuckyEvent();
        // The item holds the game in the starting state while it takes effect; play resumes only
        // after the advance further down.
        EXPECT_EQ(game->getGameState(), STATE_STARTING);
        EXPECT_EQ(view.toasts, std::vector<std::string>{c.message});
        EXPECT_EQ(gold(), 950);
        if (c.after.empty()) {
            EXPECT_EQ(game->board().getStarCount(1), 35);
            EXPECT_EQ(game->board().tileCount(), kBoardCells);
        } else {
            EXPECT_EQ(countsOf(game->board()), c.after);
        }
        advance(0.5);
        EXPECT_EQ(game->getGameState(), STATE_PLAYING);
        EXPECT_EQ(game->getPosition(), board());
        // The level's limit comes before the game's: the fourth is refused with its own notice.
        for (int more = 0; more < kLuckyPerLevel - 1; ++more) {
            // In the second row the board is already all one colour by now, yet lucky is still
            // sold and still counts towards the limit.
            doLuckyEvent();
            advance(0.5);
        }
        ASSERT_EQ(gold(), 1000 - 50 - 100 - 200);
        // After 350 spent, 650 gold remains, more than a further doubling to 400 would cost, so
        // the refusal comes from the level's limit and not from the purse.
        doLuckyEvent();
        EXPECT_EQ(view.toasts.back(), "Lucky can't use more");
        EXPECT_EQ(gold(), 1000 - 50 - 100 - 200);
        EXPECT_EQ(game->getGameState(), STATE_PLAYING);
        game.reset();
    }
}

TEST_F(ItemsTest, LuckyAndRefreshDrawThroughTheRangeHelper) {
    // Whatever the helper draws after a seed is what the items do with it, so a board's draws and
    // the items' draws share one well-mixed source.
    const std::vector<int> counts{22, 30, 30, 10, 8};
    const std::string full = fullBoardOfCounts(counts);
    for (long seed : {7L, 8L, 123456L}) {
        SCOPED_TRACE(seed);
        std::vector<int> expected;
        // Expands the counts into one colour per cell. When left reaches 0 the inner loop moves on
        // to the next colour, so cells 0 to 21 are colour 0 and cell 22 starts colour 1. The cell
        // limit is tested first, so counts is not read past its end after the last cell.
        for (int cell = 0, colour = 0, left = counts[0]; cell < kBoardCells; ++cell, --left) {
            for (; left == 0; left = counts[++colour]) {
            }
            expected.push_back(colour);
        }
        // The draws are predicted on a plain list first; the game then gets the same seed and must
        // arrive at the same board.
        PUB_SeedRand(seed);
        for (int changed = 0; changed < 5; ++changed) { // lucky: five tiles of others become colour 1
            int cell = 0;
            // A cell that already has the colour is drawn again, and the rejected draw still uses
            // up a number. The game must reject in the same way or every later draw shifts.
            do {
                cell = PUB_GetRandWithRange(0, kBoardCells - 1);
            } while (expected[static_cast<size_t>(cell)] == 1);
            expected[static_cast<size_t>(cell)] = 1;
        }
        // Taken straight after lucky's draws without reseeding, so one extra or missing draw in
        // the game's lucky would most likely show up here as well.
        const int pairColour = PUB_GetRandWithRange(0, 4); // refresh's first draw: every colour has a pair

        setGold(1000);
        start(GAME_SET_MODE_STANDARD, {full});
        // Seeded again after start, so that numbers drawn while the game was set up cannot move
        // the sequence.
        PUB_SeedRand(seed);
        game->doLucky();
        // Refresh is accepted only once lucky's effect has ended and the game is playing again.
        advance(0.5);
        std::string lucky;
        for (size_t cell = 0; cell < expected.size(); ++cell) {
            lucky += (cell > 0 ? "," : "") + std::to_string(expected[cell]);
        }
        EXPECT_EQ(board(), lucky);
        game->doRefresh();
        // The first three characters are two one-digit colours and a comma, for example 2,2 when
        // colour 2 was drawn.
        EXPECT_EQ(board().substr(0, 3), std::to_string(pairColour) + "," + std::to_string(pairColour));
        game.reset();
    }
}

// One move is enough to close lucky for the level. The refusal has to leave both the gold and the
// use count alone, or the player would pay for nothing.
TEST_F(ItemsTest, LuckyAfterTheFirstMoveIsRefusedForFree) {
    start(GAME_SET_MODE_STANDARD, {fullBoardOfCounts({22, 30, 30, 10, 8})});
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    game->doLucky();
    EXPECT_EQ(view.toasts.back(), "Only be started without eliminating the stars in each level can be used");
    EXPECT_EQ(gold(), 1000);
    EXPECT_EQ(game->getBuyItem(ITEM_LUCKY), 0);
}

TEST_F(ItemsTest, RefreshKeepsTheCountsAndPutsAPairFirst) {
    // With the tiles 0, 0 and 1 the only possible pair is colour 0, so putting it first leaves the
    // 1 last and gives back the same board whatever is drawn.
    const struct {
        const char* what;
        std::string board;
        bool unchanged;
    } cases[] = {
        {"one tile of each colour: nothing to pair, still paid", columns({"0", "1", "2", "3", "4"}), true},
        {"three tiles: the pair rule wins the last step", columns({"001"}), true},
        {"a full board", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setGold(1000);
        start(GAME_SET_MODE_STANDARD, {c.board});
        // Taken from the running game and not from the table, so the comparison holds for whatever
        // board start has set up.
        const std::string before = board();
        const std::vector<int> counts = countsOf(game->board());
        doRefreshEvent();
        EXPECT_EQ(gold(), 980);
        EXPECT_EQ(countsOf(game->board()), counts);
        EXPECT_EQ(game->getPosition(), board());
        if (c.unchanged) {
            EXPECT_EQ(board(), before);
        } else {
            // Characters 0 and 2 are the colours of the first two cells, as colours have one digit
            // and a comma stands between them.
            EXPECT_EQ(board().substr(0, 1), board().substr(2, 1));
        }
        game.reset();
    }
}

TEST_F(ItemsTest, TheHammerPopsALoneTileForTenPoints) {
    // In a clear mode too the hammer is no blast: no HP, no blast sound.
    const struct {
        const GAME_SET* mode;
        int hp;
    } cases[] = {{&GAME_SET_MODE_STANDARD, 0}, {&GAME_SET_MODE_CLEAR_4C, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode->key);
        setGold(1000);
        view = FlowRecorder();
        start(*c.mode, {columns({"0", "11"})});
        doBreakEvent();
        ASSERT_EQ(game->getItemOverlay(), ItemOverlay::Hammer);
        // The miss does not use up the hammer: the next touch still works with the same purchase.
        EXPECT_FALSE(game->touchItemOverlay(5, 5)); // no tile there: nothing happens
        ASSERT_TRUE(game->touchItemOverlay(0, 0));
        settle();
        // Groups in these cases score five times the square of their size: 2 tiles give 20, 30
        // give 4500. By that a single tile would be worth 5, so the hammer's 10 is a value of its
        // own.
        EXPECT_EQ(game->getScore(), 10);
        EXPECT_EQ(view.messages.back(), "1 pets 10 Points");
        // The emptied first column closes up, so the pair moves over to the left edge.
        EXPECT_EQ(board(), columns({"11"}));
        EXPECT_EQ(gold(), 990);
        EXPECT_TRUE(game->isWaitingForMove());
        EXPECT_EQ(game->getHP(), c.hp);
        ASSERT_EQ(view.removalSounds.size(), 1u);
        EXPECT_NE(view.removalSounds[0], "sounds/destroy.mp3");
        game.reset();
    }
}

TEST_F(ItemsTest, UndoGoesBackOneSaveAtMostThreeTimesAGame) {
    start(GAME_SET_MODE_STANDARD, {columns({"00", "11", "22"})});
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    // Only one move has been made, so the save to go back to would be the level's start, which
    // undo refuses.
    game->doUndo();
    EXPECT_EQ(view.toasts.back(), "Can't use the item on level start");
    const std::string afterFirst = board();

    for (int paid = 1; paid <= 3; ++paid) {
        SCOPED_TRACE(paid);
        // Each round plays the same pair again from the restored board, going from 20 to 40 points
        // and back.
        ASSERT_TRUE(game->tap(0, 0));
        settle();
        ASSERT_EQ(game->getScore(), 40);
        doUndoEvent();
        settle();
        EXPECT_EQ(board(), afterFirst);
        EXPECT_EQ(game->getScore(), 20);
        EXPECT_EQ(game->getBest(), 40); // the best is not lowered
        EXPECT_EQ(gold(), 1000 - 10 * paid);
        // A second undo without a move in between is refused for free, so the player cannot walk
        // back through several moves.
        game->doUndo();
        EXPECT_EQ(view.toasts.back(), "Can't Use the item repeat");
        EXPECT_EQ(gold(), 1000 - 10 * paid);
    }
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    // The three uses are counted over the game. The move made just before would otherwise be fit
    // for undoing, so board and score stay as they are at 40 points.
    game->doUndo();
    EXPECT_EQ(view.toasts.back(), "Can't use more the item");
    EXPECT_EQ(gold(), 970);
    EXPECT_EQ(game->getScore(), 40);
}

TEST_F(ItemsTest, UndoAfterABlastGivesTheTileAndTheHpBack) {
    const struct {
        // The first blast takes HP from 10 to 9. In the resumed row a second one takes it to 8, so
        // the undo there returns to 9 and not to 10.
        const char* what;
        bool resumed; // closed after the first blast; the undo takes back a blast of the resumed game
        int hpBack;
    } cases[] = {{"same game", false, 10}, {"resumed", true, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        view = FlowRecorder();
        start(GAME_SET_MODE_CLEAR_4C, {columns({"00", "1", "2", "3"})});
        ASSERT_TRUE(game->tap(0, 0));
        settle();
        std::string beforeBlast = board();
        // The pair is gone, so this tap hits a lone tile. In a clear mode that blasts it for one
        // HP instead of being turned down.
        ASSERT_TRUE(game->tap(0, 0));
        settle();
        ASSERT_EQ(game->getHP(), 9);
        if (c.resumed) {
            restart();
            // Score and HP before the last move come back from the save, not from their values after it.
            EXPECT_EQ(game->getHP(), 9);
            EXPECT_EQ(game->getHPPre(), 10);
            EXPECT_EQ(game->getScorePre(), 20);
            game->doUndo(); // the resumed board is the level's only save yet
            EXPECT_EQ(view.toasts.back(), "Can't Use the item repeat");
            beforeBlast = board();
            ASSERT_TRUE(game->tap(0, 0));
            settle();
            ASSERT_EQ(game->getHP(), 8);
        }
        game->doUndo();
        settle();
        EXPECT_EQ(board(), beforeBlast);
        EXPECT_EQ(game->getHP(), c.hpBack);
        EXPECT_EQ(view.hpShown.back(), std::to_string(c.hpBack) + "!");
        game.reset();
    }
}

TEST_F(ItemsTest, UndoingTheMoveThatReachedTheTargetTakesThePassBack) {
    start(GAME_SET_MODE_STANDARD, {columns({"0000000000", "0000000000", "0000000000", "11", "22"})});
    // A small pair goes first, because an undo of the level's first move is refused. It also
    // leaves 20 points, which is what the undo must return to.
    ASSERT_TRUE(game->tap(3, 0));
    settle();
    ASSERT_TRUE(game->tap(0, 0)); // 4500 points: the target of 1000 is reached
    settle();
    ASSERT_TRUE(game->isLevelPassed());
    // The pass has to be worked out again from the restored score: 4520 falls to 20, below the
    // target, and the stamp must disappear with it.
    game->doUndo();
    settle();
    EXPECT_EQ(game->getScore(), 20);
    EXPECT_FALSE(game->isLevelPassed());
    EXPECT_EQ(view.stamps.back(), "hidden");
}

TEST_F(ItemsTest, ARetryWithoutGoldLeavesTheLevelAtItsEnd) {
    // Once the pair is gone no group is left, so the level ends far below its target and a revive
    // is offered.
    start(GAME_SET_MODE_STANDARD, {pairThenLoneTiles(10)});
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    ASSERT_TRUE(game->isReviveOffered());
    // One short of the retry price of 100, the closest amount that must still be refused.
    setGold(99);
    game->setGameState(STATE_PLAYING);
    game->doRetryLevel();
    settle();
    EXPECT_EQ(view.toasts.back(), "Not Gold Enough");
    EXPECT_EQ(gold(), 99);
    EXPECT_EQ(Cur_Level, 1);
    EXPECT_EQ(game->getBuyItem(ITEM_RETRY), 0);
    // The refused retry also ends the offer: input stays off and the revive is withdrawn, so the
    // finished level cannot be played on.
    EXPECT_FALSE(game->board().isInputEnabled());
    EXPECT_FALSE(game->isReviveOffered());
}

TEST_F(ItemsTest, ItemsWaitForTheLevelToBePlayable) {
    CurGameSet = GAME_SET_MODE_STANDARD;
    game = std::make_unique<PlayRules>(view);
    game->initGame(); // the level banner is still up
    game->doMagicColor();
    game->doRefresh();
    game->doBreak();
    game->doUndo();
    // Calls made too early are dropped in silence. Unlike the refusals in the cases above they
    // show no toast, and they cost nothing.
    EXPECT_EQ(gold(), 1000);
    EXPECT_TRUE(view.toasts.empty());
}

TEST_F(ItemsTest, ANewLevelTakesTheItemOverlayAndTheColourPanelOffTheScreen) {
    // Bought and left open: the magic colour with its panel up, the hammer waiting for a tile.
    const struct {
        // The purchase is a plain function pointer, so that one loop can open either kind of
        // overlay.
        void (*buy)();
        bool chooseTile;
    } cases[] = {{doMagicColorEvent, true}, {doMagicColorEvent, false}, {doBreakEvent, false}};
    for (const auto& c : cases) {
        view = FlowRecorder();
        start(GAME_SET_MODE_STANDARD);
        c.buy();
        ASSERT_NE(view.overlay, ItemOverlay::None);
        if (c.chooseTile) {
            ASSERT_TRUE(game->touchItemOverlay(0, 0));
            // The recorder holds the chosen tile's colour while the panel is up and -1 when it is
            // hidden, so zero or more means visible.
            ASSERT_GE(view.colorPanel, 0);
        }
        game->setGameState(STATE_PAUSED);
        game->resetGame();
        // Checked before settle, so the reset itself has to close the overlay. The game's own
        // state and what the view was told are compared separately, since one could be cleared
        // without the other.
        EXPECT_EQ(game->getItemOverlay(), ItemOverlay::None);
        EXPECT_EQ(view.overlay, ItemOverlay::None);
        EXPECT_EQ(view.colorPanel, -1);
        settle();
        EXPECT_TRUE(game->isWaitingForMove());
        game.reset();
    }
}
