// The players of the simulator: each strategy looks at the board and the numbers of the game
// and names the cell to tap (a group, or a lone tile to blast in the clear modes). Items are not
// a strategy's business: the simulator's item policy buys them.
#pragma once
#include "SimBoard.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

// What a player sees before a move.
struct Situation {
    SimBoard board;
    bool clearMode = false; // empty the board; lone tiles can be blasted for one HP each
    int hp = 0;
    int score = 0;
    int target = 0;
    int level = 1;
};

class Strategy {
public:
    virtual ~Strategy() = default;
    [[nodiscard]] virtual const char* name() const = 0;
    // A new game; the seed feeds the strategy's own random choices, never the game's draws.
    virtual void startGame(uint64_t seed) { (void)seed; }
    // The cell to tap, or -1 when no tap is possible (no group, and no blast allowed).
    virtual int choose(const Situation& situation) = 0;
};

// The names the command line takes, in report order.
[[nodiscard]] const std::vector<std::string>& strategyNames();

struct SearchOptions {
    int width = 8;      // boards kept at each depth
    int depth = 0;      // moves looked ahead; 0: to the end of the level
    bool taboo = false; // never split the largest colour (the share of 5 n^2 already discourages it)
};

// Null for an unknown name.
[[nodiscard]] std::unique_ptr<Strategy> makeStrategy(const std::string& name, const SearchOptions& search = {});

// The moves a player may make now: groups of two or more, else (clear mode, HP left) every lone
// tile. Filled into `moves`; `scratch` receives every group.
void legalMoves(const Situation& situation, std::vector<Group>& scratch, std::vector<Group>& moves);

} // namespace sim
