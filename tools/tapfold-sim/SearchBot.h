// The search player: a beam search over the next moves on the compact board. At every depth it
// keeps the `width` most promising distinct boards. Standard mode ranks by points plus a share of
// what the colours left could still make (5 n^2 for n tiles of a colour) and counts the
// end-of-level bonus on boards with no move; the clear modes rank by HP spent, then by what
// still looks hard to clear (colours down to one tile, lone tiles). The colour taboo keeps the
// taps off the largest colour until nothing else is left, or until one tap takes it all, so that
// colour ends in one big group.
#pragma once
#include "Strategy.h"

#include <chrono>

namespace sim {

struct SearchLimits {
    int width = 12;
    int depth = 0;      // 0: until no move is left
    bool taboo = true;  // off for an exhaustive search
};

struct SearchResult {
    std::vector<int> line;  // cells to tap, in order
    int points = 0;         // points of the line (the standard bonus included when it ends the level)
    int hpUsed = 0;         // blasts in the line
    int remaining = 0;      // tiles left at its end
    bool complete = false;  // the line ends the level (no move left)
    bool exhaustive = false; // no board was dropped: the line is the best there is
    long nodes = 0;         // boards looked at
};

// Searches from the situation. The value of a complete line: standard mode, its points with the
// bonus; clear mode, an emptied board first, then fewer blasts, then points.
[[nodiscard]] SearchResult beamSearch(const Situation& root, const SearchLimits& limits);

// The best line found within the time budget: searches of growing width, taboo on and off,
// until one proves itself exhaustive or the time is up.
[[nodiscard]] SearchResult solve(const Situation& root, std::chrono::milliseconds budget);

class SearchBot : public Strategy {
public:
    explicit SearchBot(const SearchOptions& options) : m_limits{options.width, options.depth, options.taboo} {}
    const char* name() const override { return "search"; }
    void startGame(uint64_t) override { m_plan.clear(); }
    int choose(const Situation& situation) override;

private:
    SearchLimits m_limits;
    std::vector<int> m_plan; // the rest of a line to the end of the level
    size_t m_next = 0;
    SimBoard m_expected;     // the board the plan expects now
};

} // namespace sim
