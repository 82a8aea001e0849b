// The search on small boards whose best line an exhaustive search of its own finds: --solve's
// search must find the same score, and the compact board must agree with a plain model of the
// rules written here.
#include "SearchBot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

// Columns bottom to top, one digit per tile; the rest of the board is empty.
std::string position(const std::vector<std::string>& columns) {
    std::string out;
    for (int column = 0; column < sim::kColumns; ++column) {
        for (int row = 0; row < sim::kRows; ++row) {
            const std::string& c = column < static_cast<int>(columns.size()) ? columns[static_cast<size_t>(column)] : "";
            if (!out.empty()) out += ",";
            out += row < static_cast<int>(c.size()) ? std::string(1, c[static_cast<size_t>(row)]) : "-1";
        }
    }
    return out;
}

// The rules again, as plainly as they can be put: a board is a list of columns, bottom first.
using Columns = std::vector<std::string>;

void floodPlain(const Columns& b, size_t c, size_t r, char colour, std::vector<std::vector<bool>>& mark) {
    if (c >= b.size() || r >= b[c].size() || mark[c][r] || b[c][r] != colour) return;
    mark[c][r] = true;
    floodPlain(b, c + 1, r, colour, mark);
    if (c > 0) floodPlain(b, c - 1, r, colour, mark);
    floodPlain(b, c, r + 1, colour, mark);
    if (r > 0) floodPlain(b, c, r - 1, colour, mark);
}

// Best points to the end: groups of n score 5 n^2; standard mode adds the bonus for what is left.
int bestPlain(const Columns& b, std::map<Columns, int>& memo) {
    if (auto it = memo.find(b); it != memo.end()) return it->second;
    int tiles = 0;
    for (const std::string& c : b) tiles += static_cast<int>(c.size());
    int best = tiles <= 9 ? (10 - tiles) * 100 : 0; // no move taken from here
    bool anyMove = false;
    std::vector<std::vector<bool>> seen(b.size());
    for (size_t c = 0; c < b.size(); ++c) seen[c].assign(b[c].size(), false);
    for (size_t c = 0; c < b.size(); ++c) {
        for (size_t r = 0; r < b[c].size(); ++r) {
            if (seen[c][r]) continue;
            std::vector<std::vector<bool>> mark(b.size());
            for (size_t k = 0; k < b.size(); ++k) mark[k].assign(b[k].size(), false);
            floodPlain(b, c, r, b[c][r], mark);
            int n = 0;
            Columns next;
            for (size_t k = 0; k < b.size(); ++k) {
                std::string kept;
                for (size_t j = 0; j < b[k].size(); ++j) {
                    if (mark[k][j]) { ++n; seen[k][j] = true; } else kept += b[k][j];
                }
                if (!kept.empty()) next.push_back(kept);
            }
            if (n < 2) continue;
            if (!anyMove) best = 0; // with a move left the level goes on
            anyMove = true;
            best = std::max(best, 5 * n * n + bestPlain(next, memo));
        }
    }
    memo[b] = best;
    return best;
}

sim::Situation standard(const std::string& text) {
    sim::Situation s;
    EXPECT_TRUE(s.board.fromPosition(text)) << text;
    return s;
}

// Plays the line on the compact board and returns its points with the bonus.
int playLine(sim::SimBoard board, const std::vector<int>& line) {
    int points = 0;
    for (int cell : line) {
        const int n = board.removeGroup(cell);
        EXPECT_GE(n, 2) << "the line taps a lone tile or an empty cell";
        points += sim::SimBoard::groupPoints(n);
    }
    EXPECT_FALSE(board.hasMove()) << "the line stops while a move is left";
    return points + sim::SimBoard::endBonus(board.tiles());
}

} // namespace

TEST(SolveTest, FindsTheBestScoreOfSmallBoards) {
    struct Case {
        const char* what;
        std::vector<std::string> columns;
        int best;
    };
    const Case cases[] = {
        {"one pair", {"00"}, 20 + 1000},
        {"no move at all", {"0", "1"}, 800},
        {"two pairs, either order", {"00", "11"}, 40 + 1000},
        // The largest group first (the four 1s at the bottom) scores 1010; the best line 1165.
        {"the largest group first is not the best", {"110", "001", "110"}, 1165},
        {"lone tiles apart", {"0", "1", "0"}, 700},
        {"ten of one colour", {"00000", "00000"}, 500 + 1000},
    };
    for (const Case& c : cases) {
        Columns plain(c.columns.begin(), c.columns.end());
        std::map<Columns, int> memo;
        const int exact = bestPlain(plain, memo);
        EXPECT_EQ(exact, c.best) << c.what << ": the plain model itself";
        const sim::SearchResult r = sim::solve(standard(position(c.columns)), std::chrono::milliseconds(2000));
        EXPECT_EQ(r.points, exact) << c.what;
        EXPECT_TRUE(r.exhaustive) << c.what;
        EXPECT_EQ(playLine(standard(position(c.columns)).board, r.line), r.points) << c.what;
    }
}

TEST(SolveTest, MatchesAnExhaustiveSearchOnRandomSmallBoards) {
    std::mt19937 rng(2024);
    for (int round = 0; round < 40; ++round) {
        const int columns = 3 + static_cast<int>(rng() % 3);
        const int rows = 3 + static_cast<int>(rng() % 2);
        const int colours = 2 + static_cast<int>(rng() % 2);
        Columns plain(static_cast<size_t>(columns));
        for (std::string& c : plain) {
            for (int r = 0; r < rows; ++r) c += static_cast<char>('0' + rng() % colours);
        }
        std::map<Columns, int> memo;
        const int exact = bestPlain(plain, memo);
        const std::string text = position(std::vector<std::string>(plain.begin(), plain.end()));
        const sim::SearchResult r = sim::solve(standard(text), std::chrono::milliseconds(5000));
        ASSERT_TRUE(r.exhaustive) << text;
        EXPECT_EQ(r.points, exact) << text;
        EXPECT_EQ(playLine(standard(text).board, r.line), r.points) << text;
        // The bot's own beam, narrow as in play, never claims more than the best there is.
        const sim::SearchResult narrow = sim::beamSearch(standard(text), sim::SearchLimits{2, 0, false});
        EXPECT_LE(narrow.points, exact) << text;
    }
}

TEST(SolveTest, AClearBoardIsEmptiedWithTheFewestBlasts) {
    // 0 1 0 from the left: tapping needs a blast of the 1 first (then the 0s join), one HP.
    sim::Situation s = standard(position({"0", "1", "0"}));
    s.clearMode = true;
    s.hp = 3;
    const sim::SearchResult r = sim::solve(s, std::chrono::milliseconds(2000));
    EXPECT_EQ(r.remaining, 0);
    EXPECT_EQ(r.hpUsed, 1);
    EXPECT_EQ(r.points, 10 + 20);

    s.hp = 0; // no blast left: nothing can be done
    const sim::SearchResult none = sim::solve(s, std::chrono::milliseconds(2000));
    EXPECT_TRUE(none.line.empty());
    EXPECT_EQ(none.remaining, 3);
}

TEST(SolveTest, ABoardWithGapsFallsWholeOnItsFirstMove) {
    // A pair in column 0, a tile floating over an empty cell in column 1, column 2 empty and a
    // tile in column 3: the game lets every column fall and close after the first removal, not
    // only the column it touched.
    std::vector<std::string> cells(sim::kCells, "-1");
    cells[sim::cellOf(0, 0)] = cells[sim::cellOf(0, 1)] = "0";
    cells[sim::cellOf(1, 1)] = "1";
    cells[sim::cellOf(3, 0)] = "1";
    std::string floating;
    for (const std::string& c : cells) floating += (floating.empty() ? "" : ",") + c;
    sim::SimBoard board;
    ASSERT_TRUE(board.fromPosition(floating));
    EXPECT_EQ(board.removeGroup(sim::cellOf(0, 0)), 2);
    EXPECT_EQ(board.toPosition(), position({"1", "1"}));
    EXPECT_TRUE(board.hasMove());
}
