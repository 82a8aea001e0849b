// Level flow: level end and bonus, passing levels, HP, game over, saving and resuming.
#include "FlowFixture.h"
#include "Language.h"
#include "SavePayload.h"
#include "ShareComment.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

using FlowTest = FlowTestBase;

namespace {
bool contains(const std::vector<std::string>& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}
// Counts every cell that is not '-', so 90 dashes on the 100-cell board mean 10 tiles. The
// position must be full length: an empty string would count as a full board.
int tileCount(const std::string& position) {
    return kBoardCells - static_cast<int>(std::count(position.begin(), position.end(), '-'));
}
} // namespace

// Plays one tap per row, which removes the group at (0, 0), and lets the clock run until nothing
// is left to do. The outcome is then read from three places: the game, the recorded view and the
// settings.
TEST_F(FlowTest, StandardLevelEndCountsTheBonusAndDecidesTheLevel) {
    struct Case {
        const char* what;
        std::string board; // the first tap is on (0, 0)
        int lone;          // -1: the level goes on
        int bonus;
        int score;
        int levelAfter;
        size_t offers;
        double labelWait; // the bonus label's wait: the delay of the last burst
    };
    // A group of n scores 5 * n * n in these rows: 20 for a pair, 500 for ten. The bonus is 1000
    // with no tile left, 500 with five, 100 with nine and 0 with ten. So "exactly the target" is
    // 500 + 500 = 1000, which shows that reaching the target is enough. A burst's delay is 2.0 s
    // plus 0.1 s per row: in the three-column row, the emptied column 0 is closed up, "12" moves
    // into it, and its top tile in row 1 gives 2.1.
    const Case cases[] = {
        // The bonus lifts 20 over the target of 1000: passed when the label lands.
        {"no tile left", pairThenLoneTiles(0), 0, 1000, 1020, 2, 0, 0},
        {"nine left", pairThenLoneTiles(9), 9, 100, 120, 1, 1, 2.8},
        {"ten left: no bonus, the tip still shows it", pairThenLoneTiles(10), 10, 0, 20, 1, 1, 0},
        {"exactly the target", columns({"0000000000", "12121"}), 5, 500, 1000, 2, 0, 2.4},
        // Bursts are visited from column 9 to 0: the last one is column 0's top tile.
        {"tiles left in three columns", columns({"00", "12", "21", "1"}), 5, 500, 520, 1, 1, 2.1},
        {"only a horizontal pair left", columns({"00", "1", "1"}), -1, 0, 20, 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view = FlowRecorder();
        // The first row leaves a best of 1020; without this the row ending at exactly 1000 would
        // find 1020 stored instead of its own score.
        SettingsStore::getInstance()->setInt("starBestScore", 0); // each row's own best
        start(GAME_SET_MODE_STANDARD, {c.board});
        ASSERT_TRUE(game->tap(0, 0));
        settle();
        EXPECT_EQ(game->getScore(), c.score);
        EXPECT_EQ(Cur_Level, c.levelAfter);
        EXPECT_EQ(view.reviveAt.size(), c.offers);
        // The two tiles of colour 1 become neighbours once they are the only columns left, so a
        // move remains and no end-of-level effect may have started.
        if (c.lone < 0) {
            EXPECT_TRUE(game->isWaitingForMove());
            EXPECT_EQ(view.bursts.size(), 0u);
            EXPECT_EQ(view.messages, std::vector<std::string>{"2 pets 20 Points"});
            game.reset();
            continue;
        }
        // The tip appears for each finished level, with "Reward 0 Score" when ten are left,
        // whereas the flying label below needs a bonus above 0.
        EXPECT_TRUE(contains(view.messages, "Surplus " + std::to_string(c.lone) + " pets ,Reward " +
                                                std::to_string(c.bonus) + " Score"));
        EXPECT_EQ(view.bursts.size(), static_cast<size_t>(c.lone));
        EXPECT_EQ(view.bonusLabels.size(), c.bonus > 0 ? 1u : 0u);
        // With no tile left there is a bonus but no burst, so the table's wait of 0 is not
        // compared for that row.
        if (c.bonus > 0 && c.lone > 0) {
            ASSERT_EQ(view.bonusLabels.size(), 1u);
            EXPECT_NEAR(view.bonusLabels[0].at, c.labelWait, 1e-9);
        }
        if (c.levelAfter == 2) {
            // The best score is stored and read back by the next level, and after a restart.
            EXPECT_EQ(setting("starBestScore"), c.score);
            EXPECT_EQ(game->getBest(), c.score);
            // Reloading the settings and building a new game shows that level and best score come
            // from storage and not from the old object.
            restart();
            EXPECT_EQ(Cur_Level, 2);
            EXPECT_EQ(game->getBest(), c.score);
        }
        // start() builds the next game before its assignment destroys the old one. Resetting here
        // lets the old game write its pending save first and keeps two games from sharing one
        // view.
        game.reset();
    }
}

TEST_F(FlowTest, LevelEndTimingFollowsTheBurstsAndTheBonusFlight) {
    start(GAME_SET_MODE_STANDARD, {pairThenLoneTiles(9)});
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    // After the pair the nine tiles sit in column 0, rows 0..8: bursts at 2.0 .. 2.8 s.
    ASSERT_EQ(view.bursts.size(), 9u);
    // The first burst belongs to row 0 and comes 2.0 s after the level ends, so subtracting 2.0
    // gives the moment from which the other times are measured.
    const double end = view.bursts.front().at - 2.0;
    // Column, row and colour: the helper gives column 1, row 0 the digit '1' + (1 + 0) % 2 = '2',
    // and that column moves to 0 when the pair is gone.
    EXPECT_EQ(view.bursts.front().what, "0,0:2");
    EXPECT_NEAR(view.bursts.back().at - end, 2.8, 1e-9);
    ASSERT_EQ(view.bonusLabels.size(), 1u);
    EXPECT_NEAR(view.bonusLabels[0].at, 2.8, 1e-9);
    EXPECT_EQ(view.bonusLabels[0].what, "Reward 100 Score");
    // The score display takes the bonus when the label lands; the level is decided 0.2 s later.
    auto landed = std::find_if(view.scoreShown.begin(), view.scoreShown.end(),
                               [](const FlowRecorder::Timed& t) { return t.what == "120/120"; });
    // "120/120" is score and best: 20 for the pair plus the bonus of 100, with no earlier best to
    // beat.
    ASSERT_NE(landed, view.scoreShown.end());
    // The label waits 2.8 s, as long as the last burst, and lands 0.8 s after that.
    EXPECT_NEAR(landed->at - end, 3.6, 1e-9);
    ASSERT_EQ(view.reviveAt.size(), 1u);
    EXPECT_NEAR(view.reviveAt[0] - end, 3.8, 1e-9);
}

TEST_F(FlowTest, LevelTwoIsPassedByTheGamesTotalNotByItsOwnPoints) {
    // Two full columns of one colour form a single group of twenty, so one tap empties the board.
    const std::string twentyZeros = columns({"0000000000", "0000000000"});
    // The second queued board is dealt when level 2 begins.
    start(GAME_SET_MODE_STANDARD, {twentyZeros, pairThenLoneTiles(10)});
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    ASSERT_EQ(Cur_Level, 2);
    EXPECT_EQ(game->getScore(), 3000);   // 2000 for the group, 1000 for the empty board
    EXPECT_FALSE(game->isLevelPassed()); // already over 2500, but not by a move of this level
    // Level 1 left its own stamps in the list; clearing them makes front() the first one caused by
    // the next tap.
    view.stamps.clear();
    ASSERT_TRUE(game->tap(0, 0)); // 20 more points
    settle();
    EXPECT_EQ(view.stamps.front(), "flying");
    EXPECT_EQ(Cur_Level, 3);
    EXPECT_EQ(setting("SaveLevel"), 3);
    // The level-start score is the running total: 3000 plus 20 for the pair, with no bonus because
    // ten tiles are left.
    EXPECT_EQ(setting("SaveLevelScore"), 3020);
}

// The first three rows empty the board with one tap and pass the level. They start from 10 HP, so
// 11 means one was gained and 10 means none was.
TEST_F(FlowTest, ClearModesGainHpWithEveryLevelExceptThreeColours) {
    const struct {
        const GAME_SET* mode;
        std::string board; // the tap is on (0, 0)
        int hpSpent;       // before the tap
        int level;
        int hp;
        size_t offers;
    } cases[] = {
        {&GAME_SET_MODE_CLEAR_4C, columns({"00"}), 0, 2, 11, 0},
        {&GAME_SET_MODE_CLEAR_3C, columns({"00"}), 0, 2, 10, 0},
        {&GAME_SET_MODE_CLEAR_INC, columns({"00"}), 0, 2, 11, 0},
        // The last HP goes on a lone tile with a tile left: the level is lost.
        {&GAME_SET_MODE_CLEAR_4C, columns({"1", "2"}), 9, 1, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode->key) + " " + std::to_string(c.hpSpent));
        view = FlowRecorder();
        start(*c.mode, {c.board});
        // Nine of the ten HP are spent up front, so the tap on the lone tile takes the last one.
        for (int i = 0; i < c.hpSpent; ++i) {
            game->loseHP();
        }
        ASSERT_TRUE(game->tap(0, 0));
        settle();
        EXPECT_EQ(Cur_Level, c.level);
        EXPECT_EQ(game->getHP(), c.hp);
        EXPECT_EQ(view.reviveAt.size(), c.offers);
        if (c.offers > 0) {
            EXPECT_EQ(game->getGameState(), STATE_LEVEL_OVER);
            EXPECT_FALSE(game->isLevelPassed());
            // The recorded offer does not end the game by itself; gameOver is called here in place
            // of a player turning it down.
            game->gameOver(0); // the offer closed
            EXPECT_EQ(view.gameOvers.size(), 1u);
        }
        game.reset();
    }
}

// Scores sit on both sides of a reward step: the standard mode pays 1 at 1999 and 2 at 2000, the
// three-colour mode 0 and 1.
TEST_F(FlowTest, GameOverPaysTheRewardRecordsAndLeavesNothingToResume) {
    const struct {
        const GAME_SET* mode;
        int score;
        int reward;
    } cases[] = {{&GAME_SET_MODE_STANDARD, 1999, 1},
                 {&GAME_SET_MODE_STANDARD, 2000, 2},
                 {&GAME_SET_MODE_CLEAR_3C, 1999, 0},
                 {&GAME_SET_MODE_CLEAR_3C, 2000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode->key) + " " + std::to_string(c.score));
        setGold(100);
        view = FlowRecorder();
        host->clear();
        start(*c.mode);
        std::vector<std::pair<int, int>> offered;
        // The callback belongs to the game object, so it has to be set after start(), which
        // creates a new one.
        game->setBestScoreOffer([&offered](int mode, int best) { offered.emplace_back(mode, best); });
        game->addTotalScore(c.score);
        game->gameOver(0);
        EXPECT_EQ(gold(), 100 + c.reward);
        EXPECT_EQ(view.gameOvers, std::vector<int>{c.reward});
        // Exactly one offer is expected, carrying the mode's id and its best score.
        EXPECT_EQ(offered, (std::vector<std::pair<int, int>>{{c.mode->modeId, game->getBest()}}));
        EXPECT_TRUE(contains(host->events(), std::string("overtimes|") + c.mode->key));
        EXPECT_EQ(game->getGameState(), STATE_GAME_OVER);
        // restart() resumes only when this level is above 0, so 0 is what makes the finished game
        // impossible to continue.
        EXPECT_EQ(setting(c.mode->keySaveLevel), 0);
        EXPECT_EQ(setting(c.mode->keySaveBestLevel), 1);
        game->gameOver(0); // a second close must not pay again
        EXPECT_EQ(gold(), 100 + c.reward);

        // savedPayload() destroys the game to get its pending save written, so everything read
        // from the game has to come before this line.
        const std::string payload = savedPayload();
        // The file still exists after a game over and keeps the final score; only its position is
        // emptied.
        EXPECT_NE(payload.find(std::string("\"") + c.mode->keySavePosition + "\":\"\""), std::string::npos);
        EXPECT_NE(payload.find(std::string("\"") + c.mode->keySaveScore + "\":" + std::to_string(c.score)),
                  std::string::npos);
        restart();
        EXPECT_EQ(Cur_Level, 1);
        EXPECT_EQ(game->getScore(), 0);
        EXPECT_EQ(tileCount(board()), kBoardCells);
        game.reset();
    }
}

// Ten lone tiles give no bonus, so this board always loses level 1 with 20 points. It is dealt
// again and again to reach the point where a retry could be offered.
TEST_F(FlowTest, RetryIsOfferedOncePerGameAlsoAcrossARestart) {
    const std::string lost = pairThenLoneTiles(10);
    start(GAME_SET_MODE_STANDARD, {lost});
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    ASSERT_EQ(view.reviveAt.size(), 1u);
    // The offer leaves the level over; the test puts the game back into play itself before using
    // the retry.
    game->setGameState(STATE_PLAYING);
    game->doRetryLevel();
    settle();
    // The retry costs 100 of the 1000 gold and moves the game on to level 2.
    EXPECT_EQ(gold(), 900);
    EXPECT_EQ(Cur_Level, 2);
    EXPECT_TRUE(contains(host->events(), "buy_gameitem|retry"));

    restart({lost});
    ASSERT_EQ(Cur_Level, 2);
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    // restart() replaces the recorder, so an empty list means that no offer came after the
    // restart; the one before it was seen above.
    EXPECT_TRUE(view.reviveAt.empty());
    EXPECT_EQ(game->getGameState(), STATE_GAME_OVER);
    EXPECT_TRUE(view.toasts.empty()); // the retry's limit refuses silently: the game is just over

    // A new play screen after the game over starts a new game: its uses start from 0, while the
    // retry's per-level count is never reset.
    restart({lost});
    EXPECT_EQ(setting("BuyItemRetry"), 0);
    EXPECT_EQ(setting("BuyItemRetryLevel"), 1);

    // The next game may retry again.
    game->queueBoard(lost);
    // The board is queued first because resetGame() deals the new game's board at once.
    game->resetGame();
    settle();
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    // One offer since the last restart: the new game has its retry back although the per-level
    // count still stands at 1.
    EXPECT_EQ(view.reviveAt.size(), 1u);
}

TEST_F(FlowTest, ResumeAfterAPaidRetryGetsAPlayableBoard) {
    // The retry empties the board and the level end saves it in the playing state: the save
    // holds 100 empty cells until the next level's first move.
    start(GAME_SET_MODE_STANDARD, {pairThenLoneTiles(10)});
    ASSERT_TRUE(game->tap(0, 0));
    settle();
    game->setGameState(STATE_PLAYING);
    game->doRetryLevel();
    settle();

    // The level is resumed, but its saved position has no tile, so the queued board is dealt in
    // its place.
    restart({columns({"00", "11", "2"})});
    EXPECT_EQ(Cur_Level, 2);
    EXPECT_EQ(board(), columns({"00", "11", "2"}));
    game->doUndo(); // the empty board is not a step to go back to
    EXPECT_EQ(view.toasts, std::vector<std::string>{"Can't use the item on level start"});
    EXPECT_TRUE(game->tap(0, 0));
    settle();
    // The 20 points of level 1 and 20 for this pair: the board emptied by the retry earned no
    // bonus of 1000.
    EXPECT_EQ(game->getScore(), 40);
}

TEST_F(FlowTest, AGameClosedWhileItsLevelEndsResumesWithTheFinalBoard) {
    start(GAME_SET_MODE_STANDARD, {pairThenLoneTiles(10)});
    ASSERT_TRUE(game->tap(0, 0));
    // settle() would run on to the revive offer, so the clock moves just far enough to stop
    // between the move and the decision.
    advance(0.6); // the move has resolved; the level is being decided
    ASSERT_EQ(game->getGameState(), STATE_LEVEL_OVER);
    // Copied now because restart() destroys the game it comes from.
    const std::string finalBoard = game->getPosition();
    EXPECT_EQ(tileCount(finalBoard), 10);

    restart();
    EXPECT_EQ(Cur_Level, 1);
    EXPECT_EQ(game->getScore(), 20);
    EXPECT_EQ(board(), finalBoard);
    // The level is not over for the resumed game, even though the board it gets back has no move
    // left.
    EXPECT_EQ(game->getGameState(), STATE_PLAYING);
}

TEST_F(FlowTest, ANewGameClosedBeforeItsFirstMoveResumesAsANewGame) {
    // Standard: the old game's 12000 would pass level 1 at once. Clear mode: the old HP.
    const struct {
        const GAME_SET* mode;
        bool throughGameOver;
    } cases[] = {{&GAME_SET_MODE_STANDARD, true}, {&GAME_SET_MODE_CLEAR_4C, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode->key);
        start(*c.mode, {pairThenLoneTiles(10)});
        ASSERT_TRUE(game->tap(1, 0)); // standard: a lone tile does nothing; clear: a blast
        settle();
        // These points belong to the old game. If they leaked into the resumed one, the score
        // check would find them.
        game->addTotalScore(12000);
        if (c.throughGameOver) {
            game->gameOver(0);
        }
        game->resetGame();
        settle();
        // A saved level of 1 makes restart() take the resume path, so the zero score below is read
        // from a resumed save and is not just the default of a game with nothing saved.
        ASSERT_EQ(setting(c.mode->keySaveLevel), 1);

        restart();
        EXPECT_EQ(Cur_Level, 1);
        EXPECT_EQ(game->getScore(), 0);
        // The tap in the clear mode cost the old game HP, so the full starting value shows that
        // the new game's HP is used.
        EXPECT_EQ(game->getHP(), c.mode->startHp);
        EXPECT_FALSE(game->isLevelPassed());
        EXPECT_EQ(tileCount(board()), kBoardCells);
        game.reset();
    }
}

TEST_F(FlowTest, ADamagedOrForeignSaveResumesWithDefaults) {
    const std::string emptyBoard = columns({});
    // A save that can't be read at all gives score 0 and a new board, while one that parses keeps
    // its score even if its position is unusable. In the short position only the first two entries
    // are tiles; "x", the empty entry and 7 become empty cells, as do the cells that are not
    // listed. A tile in entry 101 lies outside the board and does not count.
    const struct {
        const char* what;
        std::string payload;
        bool marker;
        int score;
        std::string board; // "" for a new random board
    } cases[] = {
        {"marker damaged", "{\"SavePosition\":\"" + columns({"00"}) + "\",\"SaveScore\":5000}", false, 0, ""},
        {"not JSON", "hello", true, 0, ""},
        {"not an object", "[1,2]", true, 0, ""},
        {"wrong member types", "{\"SaveScore\":\"5000\",\"SavePosition\":7}", true, 0, ""},
        {"short odd position", "{\"SavePosition\":\"0,0,x,,7,-\",\"SaveScore\":100}", true, 100,
         columns({"00"})},
        {"no tile in the position",
         "{\"SavePositionPre\":\"" + emptyBoard + "\",\"SavePosition\":\"" + emptyBoard +
             "\",\"SaveScore\":300}",
         true, 300, ""},
        {"a tile only past the 100th entry",
         "{\"SavePositionPre\":\"" + columns({"00"}) + "\",\"SavePosition\":\"" + emptyBoard +
             ",0\",\"SaveScore\":300}",
         true, 300, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A level above 0 makes restart() try to resume; without it the damaged file would not be
        // put to the test.
        SettingsStore::getInstance()->setInt("SaveLevel", 3);
        SettingsStore::getInstance()->setInt("SaveLevelScore", 2500);
        {
            // The stream lives in its own block so that it is closed, and its data written, before
            // restart() opens the file.
            std::ofstream out(dir() + "standard.data", std::ios::binary | std::ios::trunc);
            // The file is a four-byte length with the low byte first, the payload, then the marker
            // "over". For "hello" the prefix is 5, 0, 0, 0. Writing it by hand allows a wrong
            // marker after an otherwise correct payload.
            const uint32_t length = static_cast<uint32_t>(c.payload.size());
            const char prefix[4] = {static_cast<char>(length & 0xff), static_cast<char>((length >> 8) & 0xff),
                                    static_cast<char>((length >> 16) & 0xff),
                                    static_cast<char>(length >> 24)};
            out.write(prefix, 4);
            out << c.payload << (c.marker ? "over" : "ovex");
        }
        restart();
        EXPECT_EQ(Cur_Level, 3);
        EXPECT_EQ(game->getScore(), c.score);
        EXPECT_EQ(game->getGameState(), STATE_PLAYING);
        if (c.board.empty()) {
            EXPECT_EQ(tileCount(board()), kBoardCells);
            // When the position is replaced, the one before the move has to go too, or undo could
            // bring back a board from the rejected save. The last row has a real tile in it to
            // prove this.
            EXPECT_EQ(game->getPositionPre(), "");
        } else {
            EXPECT_EQ(board(), c.board);
        }
        game.reset();
    }
}

TEST_F(FlowTest, SavedNumbersNoGameCanReachAreADamagedSave) {
    // Each row: the mode, the saved level and level-start score, the payload's numbers, and
    // whether the save is used as it is. Out of range: the saved level (or level 1 when the level
    // itself is), a fresh game's score and HP, a new board.
    const struct {
        const char* what;
        const GAME_SET* mode;
        int level, levelScore, score, scorePre, hp, hpPre;
        bool kept;
        int levelAfter;
    } cases[] = {
        {"a reachable standard save", &GAME_SET_MODE_STANDARD, 3, 2500, 3100, 2900, 0, 0, true, 3},
        {"negative score", &GAME_SET_MODE_STANDARD, 3, 2500, -1, 0, 0, 0, false, 3},
        {"negative score before the move", &GAME_SET_MODE_STANDARD, 3, 2500, 3100, -20, 0, 0, false, 3},
        {"score before the move above the score", &GAME_SET_MODE_STANDARD, 3, 2500, 3100, 3200, 0, 0, false, 3},
        {"HP in the standard mode", &GAME_SET_MODE_STANDARD, 3, 2500, 3100, 2900, 4, 0, false, 3},
        {"negative level-start score", &GAME_SET_MODE_STANDARD, 3, -5, 3100, 2900, 0, 0, false, 1},
        {"a level past any reachable target", &GAME_SET_MODE_STANDARD, 2147483647, 2500, 3100, 2900, 0, 0, false, 1},
        {"clear4c: one HP more per level passed", &GAME_SET_MODE_CLEAR_4C, 3, 900, 1200, 1100, 12, 12, true, 3},
        {"clear4c: HP past it", &GAME_SET_MODE_CLEAR_4C, 3, 900, 1200, 1100, 13, 12, false, 3},
        {"clear4c: negative HP before the move", &GAME_SET_MODE_CLEAR_4C, 3, 900, 1200, 1100, 5, -1, false, 3},
        {"clear3c: HP never grows", &GAME_SET_MODE_CLEAR_3C, 3, 900, 1200, 1100, 11, 10, false, 3},
    };
    // Eight tiles only, so a kept board can't be mistaken for a newly dealt one of 100.
    const std::string saved = columns({"0011", "2233"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // start() is not used here, so the mode has to be set by hand; restart() takes the
        // settings keys and the file name from it.
        CurGameSet = *c.mode;
        SettingsStore::getInstance()->setInt(c.mode->keySaveLevel, c.level);
        SettingsStore::getInstance()->setInt(c.mode->keySaveLevelScore, c.levelScore);
        SavePayload payload;
        payload.position = saved;
        payload.score = c.score;
        payload.scorePre = c.scorePre;
        payload.hp = c.hp;
        payload.hpPre = c.hpPre;
        const std::string json = payload.toJson(*c.mode);
        {
            CFileRD file(std::string(c.mode->key) + ".data");
            ASSERT_TRUE(file.Write(json.data(), static_cast<int>(json.size())));
        }
        restart();
        EXPECT_EQ(Cur_Level, c.levelAfter);
        // One bad number rejects the whole payload: score, HP and board fall back together, never
        // a mixture of saved and fresh values.
        EXPECT_EQ(game->getScore(), c.kept ? c.score : 0);
        EXPECT_EQ(game->getHP(), c.kept ? c.hp : c.mode->startHp);
        if (c.kept) {
            EXPECT_EQ(board(), saved);
        } else {
            EXPECT_EQ(tileCount(board()), kBoardCells);
        }
        game.reset();
    }
}

TEST_F(FlowTest, EverySaveWritesTheModesMembersCompactly) {
    const struct {
        const GAME_SET* mode;
        const char* suffix;
        int hp;
    } cases[] = {{&GAME_SET_MODE_STANDARD, "", 0}, {&GAME_SET_MODE_CLEAR_4C, "_clear4c", 10}};
    // Two pairs and two lone tiles allow two scoring taps on (0, 0): when the first pair is gone,
    // the second one moves into column 0.
    const std::string start4 = columns({"00", "11", "2", "3"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode->key);
        start(*c.mode, {start4});
        ASSERT_TRUE(game->tap(0, 0));
        settle();
        // Read before savedPayload() destroys the game.
        const std::string first = board();
        const std::string s = c.suffix;
        const std::string hp = std::to_string(c.hp);
        // Compared as a whole string, so the order of the members and the absence of spaces are
        // fixed too. After the first move the position before it is still empty, and removing a
        // pair has cost no HP.
        EXPECT_EQ(savedPayload(), "{\"SavePositionPre" + s + "\":\"\",\"SavePosition" + s + "\":\"" + first +
                                      "\",\"SaveScore" + s + "\":20,\"SaveScorePre" + s + "\":0,\"SaveHP" +
                                      s + "\":" + hp + ",\"SaveHPPre" + s + "\":" + hp + "}");
        // The game is gone since savedPayload(), so the second move is made by one resumed from
        // the file.
        restart();
        ASSERT_TRUE(game->tap(0, 0));
        settle();
        const std::string payload = savedPayload();
        // From the second move on, the earlier position is filled: it is the board that the first
        // move left, and the score has grown from 20 to 40.
        EXPECT_NE(payload.find("\"SavePositionPre" + s + "\":\"" + first + "\""), std::string::npos);
        EXPECT_NE(payload.find("\"SaveScore" + s + "\":40"), std::string::npos);
    }
}

TEST_F(FlowTest, AScoreShareNamesTheModeBeingPlayed) {
    // Keeps the title it is handed and shows nothing. The result callback is never called, so the
    // test covers the text and not what follows a share.
    struct Menu : ShareMenu {
        void show(const ShareContent& content, SharePoint, int, ShareResultCallback) override {
            title = content.at("title");
        }
        std::string title;
    } menu;
    setShareMenu(&menu);
    const struct {
        const GAME_SET* mode;
        const char* lang;
        const char* text;
    } cases[] = {
        {&GAME_SET_MODE_CLEAR_4C, "en",
         "I got 1234 scores in the tapkins clear mode(4c), come to challenge!"},
        {&GAME_SET_MODE_STANDARD, "zh", "我在塔福乐拼拼标准模式中获得了1234分，有兴趣的来挑战下"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        syslang::set(c.lang);
        // The share call gets only the score, so the mode named in the title has to come from the
        // game started here.
        start(*c.mode);
        shareTapfoldApp(1234); // the game-over panel's share
        EXPECT_EQ(menu.title, c.text);
        game.reset();
    }
    // The menu is a local object; the registered pointer must be cleared before it goes out of
    // scope.
    setShareMenu(nullptr);
}
