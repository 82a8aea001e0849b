/*
 * Drives a StarBoard directly, without the level flow or a real view, and checks what it does to
 * its cells and in what order it tells its listener. Boards are written as short column strings,
 * turned into position strings, loaded by start() and compared again through toPositionString(). A
 * tap removes its first tile at once and leaves the rest of the move to the main Scheduler, so the
 * tests move that clock by hand with advance(). RecordingListener answers the board's questions
 * about state and HP from plain fields, which a test may set at any time, and writes down each
 * call it receives. The game mode, the number of colours and the scheduler are shared by the whole
 * program, so the fixture sets or restores them around each test.
 */
#include "StarBoard.h"
#include "PositionString.h"

#include "GameSet.h"
#include "LangDict.h"
#include "PUB_Func.h"
#include "TestEnv.h"

#include <gmock/gmock.h>

#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {
// A position string from columns written bottom to top, one digit per colour ('.' = empty);
// columns not given are empty.
std::string board(std::initializer_list<const char*> columns) {
    std::vector<std::string> cells(kBoardCells, "-1");
    int column = 0;
    for (const char* text : columns) {
        for (int row = 0; text[row] != '\0'; ++row) {
            if (text[row] != '.') {
                // Cells are stored column by column, bottom row first: with ten rows, column 1,
                // row 2 is cell 12. A text longer than ten characters would run on into the next
                // column.
                cells[column * kBoardRows + row] = std::string(1, text[row]);
            }
        }
        ++column;
    }
    std::string out;
    for (int i = 0; i < kBoardCells; ++i) {
        out += (i ? "," : "") + cells[i];
    }
    return out;
}

// A copy of the tile's data at the moment of removal, since the tile itself may be gone when the
// test looks.
struct Removal {
    int column, row, colour, points;
    bool single;
    std::string sound;
};
// The cell a tile left and the cell it reached, with the reason. The uid follows the same tile
// through several moves.
struct Move {
    int uid, fromColumn, fromRow, column, row;
    TileMove how;
};

// The level flow and the view as the board sees them, with every call written down.
class RecordingListener : public BoardListener {
public:
    // State 2 is a level in play, the one state in which these tests see a tap accepted. The board
    // writes 4 here when it finds the level over.
    int state = 2;
    int hp = 0;
    int score = 0;
    int snapshots = 0;
    int saves = 0;
    int passChecks = 0;
    // Points, tips and tile events go into lists of their own, so a test can compare this list
    // exactly without naming them.
    std::vector<std::string> calls; // flow calls in order
    std::vector<int> points;
    std::vector<std::string> tips;
    std::vector<Removal> removed;
    std::vector<Move> moves;
    std::vector<int> selected;
    std::vector<int> cleared;

    int getGameState() const override { return state; }
    void setGameState(int s) override {
        state = s;
        calls.push_back("state " + std::to_string(s));
    }
    int getHP() const override { return hp; }
    void loseHP() override {
        --hp;
        calls.push_back("loseHP");
    }
    void takeUndoSnapshot() override {
        ++snapshots;
        calls.push_back("snapshot");
    }
    void addTotalScore(int p) override {
        score += p;
        points.push_back(p);
    }
    void checkPassLevel() override {
        ++passChecks;
        calls.push_back("checkPassLevel");
    }
    void saveGame() override {
        ++saves;
        calls.push_back("save");
    }
    // The level's outcome is not worked out here. The call is written down with the number of
    // tiles left, so "standard 2" means a level that ended in the standard mode with two tiles
    // over.
    void checkWin_Standard(int remaining) override {
        calls.push_back("standard " + std::to_string(remaining));
    }
    void checkWin_Survival(int remaining) override {
        calls.push_back("survival " + std::to_string(remaining));
    }

    void showScoreTip(const std::string& text) override { tips.push_back(text); }
    void onTileSelected(const StarTile& t) override { selected.push_back(t.getUid()); }
    void onTileRemoved(const StarTile& t, int p, bool single, const char* sound) override {
        // The position and colour are read from the tile during the call, while it still has them,
        // and the sound name is copied into a string.
        removed.push_back({t.getMyCol(), t.getMyRow(), t.getMyID(), p, single, sound});
    }
    void onTileMoved(const StarTile& t, int fromColumn, int fromRow, TileMove how) override {
        moves.push_back({t.getUid(), fromColumn, fromRow, t.getMyCol(), t.getMyRow(), how});
    }
    void onTileCleared(const StarTile& t) override { cleared.push_back(t.getUid()); }
};

class StarBoardTest : public TestEnv {
protected:
    void SetUp() override {
        TestEnv::SetUp();
        // Score tips are compared as whole texts, so the dictionary is reset and loaded again to
        // keep an earlier test's language data out.
        resetAppLangDictForTests();
        initAppLangDict();
        CurGameSet = GAME_SET_MODE_STANDARD;
        TotalStarColor = 5;
    }
    void TearDown() override {
        // The board goes before the base class tears down the environment, because its destructor
        // still has to cancel what it scheduled.
        m_board.reset();
        CurGameSet = GAME_SET_MODE_STANDARD;
        TotalStarColor = 5;
        TestEnv::TearDown();
    }

    // A board in play (state 2, input enabled) from a position string.
    StarBoard& start(const std::string& text) {
        // The old board is destroyed here, so a reference returned by an earlier start() must not
        // be used any more. The listener is kept, and its lists go on growing across boards in one
        // test.
        m_board = std::make_unique<StarBoard>(listener, Scheduler::main());
        m_board->initMap(text);
        m_board->setInputEnabled(true);
        return *m_board;
    }
    // Moves the scheduler's clock and runs what falls due, so delays are tested to the millisecond
    // without waiting for them.
    static void advance(double seconds) { Scheduler::main().advance(seconds); }

    RecordingListener listener;
    std::unique_ptr<StarBoard> m_board;
};

std::vector<int> colourCounts(const StarBoard& b) {
    std::vector<int> counts;
    for (int c = 0; c < kColorCount; ++c) {
        counts.push_back(b.getStarCount(c));
    }
    return counts;
}
} // namespace

TEST_F(StarBoardTest, PositionStringRoundTripAndEmptyBoard) {
    const std::string empty = board({});
    // The expected text is built a second way, to check the board() helper itself before the other
    // tests rely on it.
    std::string hundredEmpty;
    for (int i = 0; i < kBoardCells; ++i) {
        hundredEmpty += i ? ",-1" : "-1";
    }
    EXPECT_EQ(empty, hundredEmpty);

    StarBoard& b = start(empty);
    EXPECT_EQ(b.tileCount(), 0);
    EXPECT_EQ(b.toPositionString(), empty);
    // An empty board counts as one without moves. The score is tested against the target first,
    // then the state is set to 4 and the mode's end check receives 0 tiles.
    b.checkDeadStar();
    EXPECT_THAT(listener.calls, ElementsAre("checkPassLevel", "state 4", "standard 0"));

    const std::string mixed = board({"013", "", "44321", "0", "", "", "", "", "", "1234012340"});
    StarBoard& m = start(mixed);
    EXPECT_EQ(m.toPositionString(), mixed);
    // 3 + 0 + 5 + 1 + 10 tiles make 19, and the five colour counts add up to the same number. The
    // empty column in the middle must stay, as loading a board does not close gaps.
    EXPECT_EQ(m.tileCount(), 19);
    EXPECT_THAT(colourCounts(m), ElementsAre(4, 4, 3, 4, 4));
    const StarTile* red = m.getStar(0, 2);
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->getMyPic(), "star_r.png");
    EXPECT_EQ(red->getMyColor(), "red");
    EXPECT_EQ(red->getMyColorValues(), (std::array<uint8_t, 3>{190, 20, 20}));
    EXPECT_TRUE(logContains("color4=4"));
}

TEST_F(StarBoardTest, PositionStringReaderLeavesEveryOddEntryEmpty) {
    struct Case {
        const char* text;
        std::string expected;
    } cases[] = {
        {"0,1,3", board({"013"})},                            // fewer than 100 entries
        {"5,9,4,12,-2,-1", board({"..4"})},                   // out of range, negative
        {"+1,1a,a, 1,1 ,,-,2", board({".......2"})},          // signs, letters, blanks
        {"-0,03,00004,99999999999999999999", board({"034"})}, // "-0" reads as 0
        {",,,,,,,,,,3", board({"", "3"})},                    // empty entries keep their place
        {"0,1,2,3,4,0,1,2,3,4,", board({"0123401234"})},      // trailing comma
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        StarBoard& b = start(c.text);
        EXPECT_EQ(b.toPositionString(), c.expected);
        // The colour counts are kept separately from the cells, so their sum is compared with the
        // number of tiles to show that a rejected entry was not counted.
        int sum = 0;
        for (int colour = 0; colour < kColorCount; ++colour) {
            sum += b.getStarCount(colour);
        }
        EXPECT_EQ(sum, b.tileCount());
    }

    // A whole position string, as the replay tool takes one, is stricter: every entry -1 or a
    // colour, exactly 100 of them, at least one tile.
    const std::string full = board({"0123"});
    struct Whole {
        std::string text;
        // The full text starts with "0", so substr(1) lets another first entry take its place
        // while the count stays at 100. Cutting at the last comma removes exactly one entry.
        bool ok;
    } wholes[] = {
        {full, true},
        {"-0" + full.substr(1), true},
        {full.substr(0, full.rfind(',')), false}, // 99 entries
        {full + ",1", false},                     // 101
        {full + ",", false},                      // trailing comma
        {board({""}), false},                     // no tile
        {"5" + full.substr(1), false},
        {"+1" + full.substr(1), false},
        {"", false},
    };
    for (const auto& w : wholes) {
        EXPECT_EQ(isPositionString(w.text), w.ok) << w.text;
    }

    // Entries past the 100th are ignored; a second initMap replaces the board it finds.
    std::string extra = board({"", "", "", "", "", "", "", "", "", "0000000001"}) + ",2,2,2";
    StarBoard& b = start(board({"1"}));
    b.initMap(extra);
    EXPECT_EQ(b.toPositionString(), board({"", "", "", "", "", "", "", "", "", "0000000001"}));
    EXPECT_THAT(colourCounts(b), ElementsAre(9, 1, 0, 0, 0));
    // The one tile of the first board is reported as cleared when the second replaces it, which is
    // how a view learns to let it go.
    EXPECT_EQ(listener.cleared.size(), 1u);
}

TEST_F(StarBoardTest, RandomBoardUsesTheColoursInPlayAndFollowsTheSeed) {
    TotalStarColor = 3;
    PUB_SeedRand(42);
    StarBoard& b = start("");
    const std::string first = b.toPositionString();
    EXPECT_EQ(b.tileCount(), kBoardCells);
    // A '-' would be an empty cell, and 3 or 4 would be colours beyond the three in play.
    EXPECT_EQ(first.find_first_of("-34"), std::string::npos);
    EXPECT_EQ(b.getStarCount(0) + b.getStarCount(1) + b.getStarCount(2), kBoardCells);

    // Seeding again restarts the random sequence, so the same board must come back. The seed has
    // to be set before initMap(), which draws the colours.
    PUB_SeedRand(42);
    b.clearBoard();
    b.initMap("");
    EXPECT_EQ(b.toPositionString(), first);
}

TEST_F(StarBoardTest, FourColourFirstBoardsDifferFromSeedToSeedEvenUpToRenamingTheColours) {
    // The clock seeds a game without --seed, so consecutive seeds are what players meet.
    TotalStarColor = 4;
    StarBoard& b = start("");
    std::set<std::string> shapes;
    for (long seed = 1; seed <= 2000; ++seed) {
        PUB_SeedRand(seed);
        b.clearBoard();
        b.initMap("");
        // Name the colours in their order of first appearance, so that renamings compare equal.
        int rename[kColorCount] = {-1, -1, -1, -1, -1};
        int next = 0;
        std::string shape;
        for (int cell = 0; cell < kBoardCells; ++cell) {
            // A reference into the table, so the name given at a colour's first cell holds for its
            // later ones. The tile is used without a null test, which relies on the board being
            // full.
            int& name = rename[b.getStarByIndex(cell)->getMyID()];
            if (name < 0) {
                name = next++;
            }
            shape += static_cast<char>('a' + name);
        }
        shapes.insert(shape);
    }
    // A set drops duplicates, so 2000 entries mean that no two seeds gave the same pattern.
    EXPECT_EQ(shapes.size(), 2000u);
}

TEST_F(StarBoardTest, PairScoresFiveThenFifteenWithThePartnerATenthOfASecondLater) {
    StarBoard& b = start(board({"001", "2"}));
    const int tapped = b.getStar(0, 0)->getUid();
    const int partner = b.getStar(0, 1)->getUid();
    ASSERT_TRUE(b.tap(0, 0));
    EXPECT_FALSE(b.isInputEnabled());
    EXPECT_THAT(listener.selected, ElementsAre(tapped, partner));
    EXPECT_THAT(listener.tips, ElementsAre("2 pets 20 Points"));
    // The tip already names the whole 20, but the score grows tile by tile: the tapped one gives 5
    // at once, and its partner gives 15 later.
    EXPECT_EQ(listener.score, 5);
    EXPECT_NE(b.getStar(0, 1), nullptr);
    // The selection is emptied within the tap, although the partner is still on the board and
    // waits for its removal.
    EXPECT_TRUE(b.selection().empty());
    EXPECT_EQ(listener.snapshots, 1);

    // Stops a millisecond before the partner is due and then steps onto the moment itself, which
    // fixes the delay at 0.1 s from both sides.
    advance(0.099);
    EXPECT_EQ(listener.score, 5);
    advance(0.001);
    EXPECT_EQ(listener.score, 20);
    EXPECT_THAT(listener.points, ElementsAre(5, 15));
    EXPECT_EQ(listener.snapshots, 1);
    EXPECT_EQ(listener.removed[1].sound, "sounds/broken.mp3");
    EXPECT_THAT(colourCounts(b), ElementsAre(0, 1, 1, 0, 0));

    // Fall 0.2 s after the last removal, column close 0.21 s after that, then save and the test.
    advance(0.2);
    ASSERT_EQ(listener.moves.size(), 1u);
    EXPECT_EQ(listener.moves[0].how, TileMove::Fall);
    advance(0.209);
    EXPECT_EQ(listener.saves, 0);
    advance(0.001);
    EXPECT_EQ(listener.saves, 1);
    EXPECT_EQ(b.toPositionString(), board({"1", "2"}));
    // The snapshot for undo comes before the first removal and the save after the last move, so
    // both describe a board at rest. The end check follows the save; the two tiles left have no
    // partner, so the state becomes 4 and input stays off.
    EXPECT_THAT(listener.calls, ElementsAre("snapshot", "save", "checkPassLevel", "state 4", "standard 2"));
    EXPECT_FALSE(b.isInputEnabled());
}

TEST_F(StarBoardTest, GroupOfTenIsHandedOutInDiscoveryOrder) {
    // A plus-shaped group around (1,1) with arms, and a tile of another colour beside it.
    StarBoard& b = start(board({"000", "0000", "0001", "1"}));
    ASSERT_TRUE(b.tap(1, 1));
    EXPECT_THAT(listener.tips, ElementsAre("10 pets 500 Points"));
    // Removals come at 0, 0.1, 0.2 and 0.3 s, so four are done after 0.35 s. The tenth falls at
    // 0.9 s, before the 0.95 s reached by the next step.
    advance(0.35);
    EXPECT_EQ(listener.removed.size(), 4u);
    advance(0.6);
    std::vector<std::pair<int, int>> cells;
    for (const auto& r : listener.removed) {
        cells.emplace_back(r.column, r.row);
    }
    // The search goes outwards in breadth and looks up, down, left and right from each tile. The
    // four neighbours of (1,1) therefore come first, then what (1,2) adds, then what (1,0) adds.
    EXPECT_THAT(cells, ElementsAre(std::pair(1, 1), std::pair(1, 2), std::pair(1, 0), std::pair(0, 1),
                                   std::pair(2, 1), std::pair(1, 3), std::pair(0, 2), std::pair(2, 2),
                                   std::pair(0, 0), std::pair(2, 0)));
    // The n-th tile gives 10n - 5 points, so a group of n gives 5 × n × n in total: 500 for ten,
    // and 20 for a pair.
    EXPECT_THAT(listener.points, ElementsAre(5, 15, 25, 35, 45, 55, 65, 75, 85, 95));
    EXPECT_EQ(listener.score, 500);
    advance(1.0);
    // The 1 in column 2 falls three rows to the bottom, and then the two emptied columns on its
    // left close.
    EXPECT_EQ(b.toPositionString(), board({"1", "1"}));
}

TEST_F(StarBoardTest, FallingKeepsTheColumnOrder) {
    StarBoard& b = start(board({"1002304", "21"}));
    const int above = b.getStar(0, 3)->getUid();
    ASSERT_TRUE(b.tap(0, 2));
    // The second tile goes at 0.1 s and the fall follows 0.2 s later. At 0.3 s the tiles have
    // therefore fallen, while the closing of columns is still to come.
    advance(0.3);
    EXPECT_EQ(b.toPositionString(), board({"12304", "21"}));
    EXPECT_EQ(b.getStar(0, 1)->getUid(), above);
    // The four tiles above the gap move and the 1 below it does not. They are handled from the
    // bottom up, so each finds its new cell already free: the first goes from row 3 to row 1.
    ASSERT_EQ(listener.moves.size(), 4u);
    for (const auto& m : listener.moves) {
        EXPECT_EQ(m.fromColumn, 0);
        EXPECT_EQ(m.column, 0);
        EXPECT_EQ(m.how, TileMove::Fall);
    }
    EXPECT_EQ(listener.moves[0].fromRow, 3);
    EXPECT_EQ(listener.moves[0].row, 1);
}

TEST_F(StarBoardTest, EmptyColumnsCloseTowardsTheLeft) {
    struct Case {
        std::string before, after;
    } cases[] = {
        {board({"1", "2", "", "3", "4", "", "12", "21", "13", "31"}),
         board({"1", "2", "3", "4", "12", "21", "13", "31"})},
        {board({"", "", "1", "", "", "", "", "", "", "2"}), board({"1", "2"})},
        {board({"1", "2", "3", "4", "0", "1", "2", "3", "4"}),
         board({"1", "2", "3", "4", "0", "1", "2", "3", "4"})},
        // Not fallen (only a direct call can leave that): a tile is never moved onto another.
        {board({".1", "22"}), board({"21", ".2"})},
    };
    for (const auto& c : cases) {
        StarBoard& b = start(c.before);
        const int tiles = b.tileCount();
        b.combineStar();
        EXPECT_EQ(b.toPositionString(), c.after);
        EXPECT_EQ(b.tileCount(), tiles);
        for (const auto& m : listener.moves) {
            // Closing columns is a purely sideways step: the row stays the same and the column
            // gets smaller, by more than one where several gaps add up.
            EXPECT_EQ(m.how, TileMove::Combine);
            EXPECT_EQ(m.fromRow, m.row);
            EXPECT_GT(m.fromColumn, m.column);
        }
        // The listener outlives the board, so its moves are emptied before the next case.
        listener.moves.clear();
    }
}

TEST_F(StarBoardTest, RemovedColumnAndAnEmptyColumnBothCloseInOneMove) {
    // Column 2 is emptied by the tap and column 5 is empty from the start. The twelve tiles left
    // form no group after closing, so the level ends right after this move.
    StarBoard& b = start(board({"1", "2", "00", "3", "4", "", "12", "21", "13", "31"}));
    ASSERT_TRUE(b.tap(2, 1));
    advance(1.0);
    EXPECT_EQ(b.toPositionString(), board({"1", "2", "3", "4", "12", "21", "13", "31"}));
    EXPECT_EQ(listener.saves, 1);
    // A single save shows that both gaps were closed in one pass and not as two moves.
    EXPECT_EQ(listener.calls.back(), "standard 12");
}

TEST_F(StarBoardTest, CheckCombineStarNeverReportsTheLastColumn) {
    StarBoard& full = start(board({"1", "2", "3", "4", "0", "1", "2", "3", "4"}));
    // Column 9 is empty here, yet the answer is -1: it has no column to its right that could move
    // in.
    EXPECT_EQ(full.checkCombineStar(0), -1);
    StarBoard& b = start(board({"1", "", "3", "", "0", "1", "2", "3", "4"}));
    // The result is the first empty column at or after the given one, with -1 for none. From 2 it
    // is 3, and a negative start such as -3 behaves like 0.
    EXPECT_EQ(b.checkCombineStar(0), 1);
    EXPECT_EQ(b.checkCombineStar(2), 3);
    EXPECT_EQ(b.checkCombineStar(4), -1);
    EXPECT_EQ(b.checkCombineStar(-3), 1);
    StarBoard& e = start(board({}));
    // On an empty board, 8 is the highest column that can be reported; starting at 9 leaves
    // nothing to look at.
    EXPECT_EQ(e.checkCombineStar(8), 8);
    EXPECT_EQ(e.checkCombineStar(9), -1);
}

TEST_F(StarBoardTest, ClearModeBlastsLoneTilesAndEndsTheLevelOnlyWithoutHp) {
    CurGameSet = GAME_SET_MODE_CLEAR_4C;
    listener.hp = 2;
    StarBoard& b = start(board({"0", "1", "2", "3"}));

    ASSERT_TRUE(b.tap(3, 0));
    EXPECT_THAT(listener.tips, ElementsAre("1 pets 10 Points"));
    EXPECT_EQ(listener.score, 10);
    // In this mode a tile without a partner can be removed at the price of one HP. It earns 10,
    // not the 5 that the first tile of a group gives.
    EXPECT_EQ(listener.hp, 1);
    ASSERT_EQ(listener.removed.size(), 1u);
    EXPECT_TRUE(listener.removed[0].single);
    EXPECT_EQ(listener.removed[0].sound, "sounds/destroy.mp3");
    advance(1.0);
    EXPECT_TRUE(b.isInputEnabled()); // no group, but HP is left: the level goes on
    EXPECT_EQ(listener.state, 2);

    // This blast uses the last HP. No group and no HP remain, so the next check ends the level
    // through the survival branch with the two tiles left.
    ASSERT_TRUE(b.tap(0, 0));
    advance(1.0);
    EXPECT_EQ(b.toPositionString(), board({"1", "2"}));
    EXPECT_EQ(listener.hp, 0);
    EXPECT_EQ(listener.state, 4);
    EXPECT_EQ(listener.calls.back(), "survival 2");

    // No HP: a lone tile is refused and input comes back.
    listener.state = 2;
    b.setInputEnabled(true);
    // tap() returns true although nothing is removed: the result says that the tap was taken up,
    // not that it changed the board.
    ASSERT_TRUE(b.tap(0, 0));
    EXPECT_EQ(listener.tips.back(), "With out Firecracker");
    EXPECT_TRUE(b.isInputEnabled());
    EXPECT_EQ(b.tileCount(), 2);
}

TEST_F(StarBoardTest, ClearModeWithHpEndsTheLevelOnTheEmptyBoard) {
    CurGameSet = GAME_SET_MODE_CLEAR_INC;
    listener.hp = 5;
    StarBoard& b = start(board({"22"}));
    ASSERT_TRUE(b.tap(0, 1));
    advance(1.0);
    // HP keeps a level going only while there are tiles to spend it on; with the board empty, the
    // level ends even though 5 are left. Removing a group does not cost HP.
    EXPECT_EQ(listener.calls.back(), "survival 0");
    EXPECT_EQ(listener.hp, 5);
}

TEST_F(StarBoardTest, IgnoredTapsChangeNothing) {
    StarBoard& b = start(board({"00", "1"}));
    const std::string before = b.toPositionString();
    // Two states other than play, input switched off, an empty cell, and a column outside the
    // board on either side.
    struct Case {
        int state;
        bool input;
        int column, row;
    } cases[] = {{3, true, 0, 0}, {4, true, 0, 0},  {2, false, 0, 0},
                 {2, true, 0, 5}, {2, true, -1, 0}, {2, true, 10, 0}};
    for (const auto& c : cases) {
        listener.state = c.state;
        b.setInputEnabled(c.input);
        EXPECT_FALSE(b.tap(c.column, c.row));
        // An ignored tap must leave the input flag as it found it. Turning it on here could let a
        // tap into the middle of another move.
        EXPECT_EQ(b.isInputEnabled(), c.input);
    }
    listener.state = 2;
    b.setInputEnabled(true);
    EXPECT_TRUE(b.tap(1, 0)); // a lone tile in the standard mode: nothing but input back
    EXPECT_TRUE(b.isInputEnabled());
    advance(1.0);
    EXPECT_EQ(b.toPositionString(), before);
    EXPECT_TRUE(listener.points.empty());
    EXPECT_TRUE(listener.selected.empty());
    // Nothing may stay scheduled after a tap without effect, or a later step of the clock would
    // run part of a move that never began.
    EXPECT_EQ(Scheduler::main().pendingCount(), 0u);
}

TEST_F(StarBoardTest, ClearingOrDestroyingTheBoardCancelsTheRestOfTheMove) {
    StarBoard& b = start(board({"0000", "1"}));
    ASSERT_TRUE(b.tap(0, 0));
    advance(0.15);
    // Two of the four tiles are gone by 0.15 s, 5 + 15 points, and the other two removals are
    // still scheduled when the board is cleared.
    EXPECT_EQ(listener.score, 20);
    b.clearBoard();
    EXPECT_EQ(b.tileCount(), 0);
    EXPECT_THAT(colourCounts(b), ElementsAre(0, 0, 0, 0, 0));
    // The new tiles stand in the same cells as the old ones, so a removal that survived would hit
    // them and raise the score.
    b.initMap(board({"3333"})); // the next board must not receive the old move's removals
    advance(2.0);
    EXPECT_EQ(listener.score, 20);
    EXPECT_EQ(listener.saves, 0);
    EXPECT_EQ(b.toPositionString(), board({"3333"}));

    b.setInputEnabled(true);
    ASSERT_TRUE(b.tap(0, 0));
    m_board.reset();
    advance(2.0);
    // The first tile of the second tap adds its 5 at once, 20 + 5. The other three removals go
    // with the board, whose destructor cancels them; otherwise they would run on a destroyed
    // object.
    EXPECT_EQ(listener.score, 25);
    EXPECT_EQ(Scheduler::main().pendingCount(), 0u);
}

TEST_F(StarBoardTest, CountsFollowCreationRecolouringAndRemoval) {
    StarBoard& b = start(board({"01"}));
    StarTile* tile = b.getStar(0, 1);
    b.changeStarColor(tile, 0);
    EXPECT_EQ(tile->getMyPic(), "star_b.png");
    EXPECT_EQ(tile->getMyColor(), "blue");
    // Recolouring changes the picture, the colour name and the id, but not these values, so they
    // cannot be used to tell a tile's present colour.
    EXPECT_EQ(tile->getMyColorValues(), (std::array<uint8_t, 3>{50, 190, 40})); // still its first colour
    EXPECT_THAT(colourCounts(b), ElementsAre(2, 0, 0, 0, 0));
    b.changeStarColor(tile, 7); // not a colour: nothing changes
    EXPECT_EQ(tile->getMyID(), 0);

    EXPECT_NE(b.createStar(1, 0, 4), nullptr);
    // createStar() takes column, row and colour, and returns null without changing the counts when
    // the cell is taken or when the colour or column is out of range.
    EXPECT_EQ(b.createStar(1, 0, 3), nullptr); // occupied
    EXPECT_EQ(b.createStar(1, 1, 5), nullptr);
    EXPECT_EQ(b.createStar(10, 0, 1), nullptr);
    // Taking a tile lowers its colour's count but starts no fall: the tile above it stays in row
    // 1, with an empty cell below.
    b.takeStar(b.getStar(0, 0));
    EXPECT_THAT(colourCounts(b), ElementsAre(1, 0, 0, 0, 1));
    EXPECT_EQ(b.toPositionString(), board({".0", "4"}));
    // Zeroes the counters by itself, without the tiles having been taken off first.
    b.resetStarCounts();
    EXPECT_THAT(colourCounts(b), ElementsAre(0, 0, 0, 0, 0));
}

TEST_F(StarBoardTest, GroupSearchAndNeighbours) {
    StarBoard& b = start(board({"010", "111", "010"}));
    StarTile* centre = b.getStar(1, 1);
    // The order is up, down, left, right. It matters beyond this call, because the group search
    // takes over neighbours in this order and the removals follow it.
    std::vector<StarTile*> expected = {b.getStar(1, 2), b.getStar(1, 0), b.getStar(0, 1), b.getStar(2, 1)};
    EXPECT_THAT(b.checkOneStarFourSide(centre), ElementsAreArray(expected));
    // The corner tile has neighbours, but they are of the other colour, and diagonal tiles do not
    // count.
    EXPECT_TRUE(b.checkOneStarFourSide(b.getStar(0, 0)).empty());
    // The count includes the starting tile, which is also first in the selection: the centre and
    // its four arms make 5.
    EXPECT_EQ(b.checkSameColorStars(centre), 5);
    EXPECT_EQ(b.selection().front(), centre);
    // A null tile is accepted, gives 0 and empties the selection left by the search before.
    EXPECT_EQ(b.checkSameColorStars(nullptr), 0);
    EXPECT_TRUE(b.selection().empty());
    EXPECT_EQ(b.checkSameColorStars(b.getStar(0, 0)), 1);
    // The five come from the search at the centre. The later search found a single tile and
    // reported none, so the number has not grown.
    EXPECT_EQ(listener.selected.size(), 5u); // only a group of two or more is drawn enlarged
}
