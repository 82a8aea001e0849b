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
    // The compact JSON object under the mode's keys.
    [[nodiscard]] std::string toJson(const GAME_SET& mode) const;
};
