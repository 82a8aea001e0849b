// The saved game in progress as a value: the board and the board before the last save, score
// and HP with their values before the last move, and its JSON text under the mode's keys.
#pragma once
#include "GameSet.h"

#include <string>

struct SavePayload {
    std::string positionPre; // board before the last save ("" for none)
    std::string position;    // board at the last save ("" for none)
    int score = 0;
    int scorePre = 0;
    int hp = 0;
    int hpPre = 0;

    // A new game's: no board, no score, the mode's starting HP.
    [[nodiscard]] static SavePayload fresh(const GAME_SET& mode);
    // The payload of a save file's text. A text that is empty or not a JSON object gives the
    // fresh payload (false); a member missing or of the wrong type takes the fresh value.
    [[nodiscard]] static bool fromJson(const char* text, size_t size, const GAME_SET& mode, SavePayload& out);
    // Whether a game of the mode at this level, begun with levelScore, can have come to these
    // numbers: scores not below zero, the score not below the score before the last move, HP between 0 and the starting HP plus one per level passed (in the
    // modes where a passed level gives one), a level a game can be at.
    [[nodiscard]] bool reachable(const GAME_SET& mode, int level, int levelScore) const;
    // A level of the mode a game can be at: from 1, and in the standard mode not past the first
    // level whose target no int score can pass (and the retries).
    [[nodiscard]] static bool reachableLevel(const GAME_SET& mode, int level);
    // The compact JSON object under the mode's keys.
    [[nodiscard]] std::string toJson(const GAME_SET& mode) const;
};
