// One whole game of a mode played by a strategy through the game's own PlayRules on a virtual
// clock, from a seed, with items off or a gold budget spent by a simple policy; and the game as
// one JSON line. Each game has a session and a wallet of its own, but the random generator, the
// settings store and the log are the process's: a process plays one game at a time.
#pragma once
#include "GameSet.h"
#include "Strategy.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct GameSpec {
    const GAME_SET* mode = &GAME_SET_MODE_STANDARD;
    std::string strategy = "largest";
    int64_t seed = 0;
    int gold = 0;     // the item budget; 0: items off
    int maxLevel = 0; // the game stops once it has passed this level; 0: no limit
};

struct GameRecord {
    std::string mode;
    std::string strategy;
    int64_t seed = 0;
    int level = 0;              // the level the game ended on (maxLevel + 1 when capped)
    bool capped = false;        // stopped after passing maxLevel, not lost
    int score = 0;
    std::vector<int> scores;    // score at each level's end (cumulative, the bonus included)
    std::vector<int> left;      // tiles left at each level's end
    std::vector<int> hp;        // HP left at each level's end (clear modes), before the next level's extra HP
    std::vector<int> revived;   // levels lost and bought back with the retry
    int spent = 0;              // gold paid for items
    std::vector<std::string> moves; // tapfold-replay actions
    std::string error;          // empty unless the game could not be played to its end
};

// A new directory for one worker, on memory-backed storage when the machine has it (the game
// writes its statistics at every game over); empty when none could be made.
[[nodiscard]] std::string makeWorkerDir();

// Once per process, before the first game: the writable directory (settings, save file) and
// the texts. False (after a message) when the directory cannot be used.
bool setUpProcess(const std::string& writableDir);

// Plays the game to game over.
[[nodiscard]] GameRecord playGame(const GameSpec& spec, Strategy& strategy);

[[nodiscard]] std::string toJsonLine(const GameRecord& record);
// False when the line is not a game of this tool.
bool fromJsonLine(const std::string& line, GameRecord& record);

[[nodiscard]] const GAME_SET* modeByKey(const std::string& key);

} // namespace sim
