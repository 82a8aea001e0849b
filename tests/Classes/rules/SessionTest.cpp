// What the screens ask the rules (pause, continue, Back, home, the revive answer), a game on a
// session and effects of its own, and why a tile leaves the board.
#include "FlowFixture.h"

#include <map>

using SessionTest = FlowTestBase;

namespace {

// Effects that only count what the game asked of the world outside it.
class CountingEffects : public GameEffects {
public:
    // A change that would take the gold below zero is refused as a whole: with 50, a delta of -60
    // returns false and leaves 50, while -50 is allowed and leaves 0.
    bool changeGold(int delta) override {
        if (gold + delta < 0) {
            return false;
        }
        gold += delta;
        return true;
    }
    void offerGold() override { calls.push_back("offer gold"); }
    void countGameStart(const char* modeKey) override { calls.push_back(std::string("start ") + modeKey); }
    void countGameOver(const char* modeKey) override { calls.push_back(std::string("over ") + modeKey); }
    void reportEvent(const char* eventId, const char* label) override {
        calls.push_back(std::string(eventId) + " " + label);
    }
    int itemBarPresses() override { return presses; }
    void countItemBarPress() override { ++presses; }
    void offerBestScore(int modeId, int best) override {
        calls.push_back("best " + std::to_string(modeId) + " " + std::to_string(best));
    }

    int gold = 0;
    int presses = 0;
    // The calls in the order they came. Changes of gold and presses of the item bar are not listed
    // here, because they have counters of their own.
    std::vector<std::string> calls;
};

// Counts cleared tiles by the reason given, and the stops of the lucky pulse. Its two overrides do
// not call FlowRecorder's, so what the base would do on these calls does not happen.
class ClearRecorder : public FlowRecorder {
public:
    void onTileCleared(const StarTile& tile, TileClear why) override {
        (void)tile;
        // A reason not seen before starts at 0 in the map, which also lets the tests read a count
        // that was never raised.
        ++cleared[why];
    }
    void stopLuckyPulse() override { ++pulseStops; }
    std::map<TileClear, int> cleared;
    int pulseStops = 0;
};

} // namespace

TEST_F(SessionTest, TheScreensAskTheRulesWhatEachStateAllows) {
    struct Case {
        int state;
        bool pauses;
        bool resumes;
        BackAction back;
        bool home;
    };
    // The columns are the state, whether pause() and resume() succeed, what Back does and whether
    // home is allowed. Back pauses a running game and leads home from a paused or finished one.
    const Case cases[] = {
        {STATE_CREATED, false, false, BackAction::None, false},
        {STATE_STARTING, false, false, BackAction::None, false},
        {STATE_PLAYING, true, false, BackAction::Pause, true},
        {STATE_PAUSED, false, true, BackAction::Home, true},
        {STATE_LEVEL_OVER, false, false, BackAction::None, false},
        {STATE_GAME_OVER, false, false, BackAction::Home, true},
    };
    start(GAME_SET_MODE_STANDARD);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        game->setGameState(c.state);
        EXPECT_EQ(game->backAction(), c.back);
        EXPECT_EQ(game->isHomeAllowed(), c.home);
        // pause() and resume() change the state when they succeed, so the state is put back
        // between them. A refused call must leave it as it was, which the check after each one
        // covers.
        EXPECT_EQ(game->pause(), c.pauses);
        EXPECT_EQ(game->getGameState(), c.pauses ? STATE_PAUSED : c.state);
        game->setGameState(c.state);
        EXPECT_EQ(game->resume(), c.resumes);
        EXPECT_EQ(game->getGameState(), c.resumes ? STATE_PLAYING : c.state);
    }
}

TEST_F(SessionTest, AGameRunsOnItsOwnSessionAndEffects) {
    GameSession session = GameSession::of(GAME_SET_MODE_CLEAR_3C);
    // Empties the host's record, so that the check at the end of the test speaks for this game
    // alone.
    host->clear();
    CountingEffects effects;
    effects.gold = 500;
    ClearRecorder recorder;
    // The game works on these three objects by reference. It is declared after them and is
    // therefore destroyed before them.
    auto own = std::make_unique<PlayRules>(recorder, session, effects);
    own->initGame();
    settle();
    EXPECT_EQ(session.colours, 3);
    EXPECT_EQ(TotalStarColor, 5) << "the current session is not touched";
    EXPECT_STREQ(CurGameSet.key, GAME_SET_MODE_STANDARD.key);

    own->itemBarPressed();
    EXPECT_EQ(effects.presses, 1);
    EXPECT_EQ(recorder.pulseStops, 1);
    own->useItem(ITEM_REFRESH);
    EXPECT_EQ(effects.gold, 500 - GetItemPrice(GAME_ITEM_REFRESH, 0));
    // The price goes by the number of uses: the first refresh was paid at index 0, and the line
    // now shown is the one for index 1.
    EXPECT_EQ(own->itemPriceLine(ITEM_REFRESH), GetItemPriceLine(GAME_ITEM_REFRESH, 1));

    own->gameOver(0);
    EXPECT_EQ(own->getGameState(), STATE_GAME_OVER);
    EXPECT_EQ(session.level, 0);
    EXPECT_EQ(Cur_Level, 1) << "the current session is not touched";
    // The start is counted, then the purchase, then the end of the game and last the best score,
    // here 0 for the mode with id 2.
    const std::vector<std::string> expected = {"start clear3c", "buy_gameitem refresh", "over clear3c",
                                               "best 2 0"};
    EXPECT_EQ(effects.calls, expected);
    EXPECT_EQ(gold(), 1000) << "the wallet is not touched";
    EXPECT_TRUE(host->events().empty()) << "nothing reached the host";
}

TEST_F(SessionTest, AHostsOwnEffectsReachEveryNewGame) {
    CountingEffects effects;
    effects.gold = 50;
    setGameEffects(&effects);
    // Puts the standard effects back even when the test leaves early. It is declared after the
    // effects, so it runs before they are destroyed and no dangling pointer stays installed.
    struct Uninstall {
        ~Uninstall() { setGameEffects(nullptr); }
    } uninstall;
    start(GAME_SET_MODE_STANDARD); // as the play screen makes its game
    game->useItem(ITEM_REFRESH);
    EXPECT_EQ(effects.gold, 50 - GetItemPrice(GAME_ITEM_REFRESH, 0));
    EXPECT_EQ(gold(), 1000);
    // The game that uses the counting effects goes before they are uninstalled; the next start()
    // builds one that picks up the effects installed at that time.
    game.reset();
    setGameEffects(nullptr);
    start(GAME_SET_MODE_STANDARD);
    game->useItem(ITEM_REFRESH);
    EXPECT_EQ(gold(), 1000 - GetItemPrice(GAME_ITEM_REFRESH, 0)) << "the standard effects again";
}

TEST_F(SessionTest, TheRevivesAnswerIsTheRules) {
    struct Case {
        bool paid;
        int gold;
        int levelAfter;
        int state;
    };
    // The columns are whether the paid answer is chosen, the gold in hand, and the level and state
    // afterwards. The two paid rows differ in the gold alone: 1000 covers the price and 50 does
    // not.
    const Case cases[] = {
        {true, 1000, 2, STATE_STARTING},  // bought: the next level is set up
        {true, 50, 1, STATE_PLAYING},     // too little gold: the level stays at its end
        {false, 1000, 1, STATE_PLAYING},  // the free answer: play on
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.paid << " " << c.gold);
        setGold(c.gold);
        view = FlowRecorder();
        start(GAME_SET_MODE_STANDARD, {pairThenLoneTiles(10)});
        ASSERT_TRUE(game->tap(0, 0));
        settle();
        // Removing the pair leaves ten tiles without a partner, which ends the level below its
        // target. acceptRevive() is meant for this moment, so the test stops if the offer is not
        // there.
        ASSERT_TRUE(game->isReviveOffered());
        game->acceptRevive(c.paid);
        EXPECT_EQ(Cur_Level, c.levelAfter);
        EXPECT_EQ(game->getGameState(), c.state);
        game.reset();
    }
}

TEST_F(SessionTest, TheReportSaysWhetherALeavingTileBurstsLater) {
    ClearRecorder recorder;
    CurGameSet = GAME_SET_MODE_STANDARD;
    // The game is built by hand because start() would attach the fixture's own view instead of
    // this recorder.
    game = std::make_unique<PlayRules>(recorder);
    // Ten tiles in one group earn 500. The five above one another alternate in colour, so no group
    // remains and the level ends with tiles still on the board.
    game->queueBoard(columns({"0000000000", "12121"})); // exactly the target with five left
    game->queueBoard(columns({"00", "1"}));
    game->initGame();
    settle();
    ASSERT_TRUE(game->tap(0, 0));
    settle(); // the level ends: five tiles burst in their cells, then the next board comes
    ASSERT_EQ(Cur_Level, 2);
    EXPECT_EQ(recorder.cleared[TileClear::BurstFollows], 5);
    // Clearing the second board is measured as a difference, so earlier reports with the same
    // reason do not matter. That board has three tiles, hence the + 3.
    const int goneBefore = recorder.cleared[TileClear::Gone];
    game->resetGame(); // a new game clears the board at once
    settle();
    EXPECT_EQ(recorder.cleared[TileClear::BurstFollows], 5);
    EXPECT_EQ(recorder.cleared[TileClear::Gone], goneBefore + 3);
}

TEST_F(SessionTest, AModeResumesOnlyWithASavedLevel) {
    for (int saved : {0, 3}) {
        SCOPED_TRACE(saved);
        SettingsStore::getInstance()->setInt(GAME_SET_MODE_CLEAR_4C.keySaveLevel, saved);
        // The current level, 7, differs from the stored 3 to show where each value is used: the
        // stored level decides whether the mode resumes, and the session's level then comes from
        // Cur_Level. Without a saved level the session starts at 1.
        Cur_Level = 7;
        const GameSession session = GameSession::of(GAME_SET_MODE_CLEAR_4C);
        EXPECT_STREQ(session.mode.key, GAME_SET_MODE_CLEAR_4C.key);
        EXPECT_EQ(session.resume, saved > 0);
        EXPECT_EQ(session.level, saved > 0 ? 7 : 1);
    }
}
