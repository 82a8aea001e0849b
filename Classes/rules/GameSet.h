// The four game modes as constant records, the record of the mode being played, the globals of
// the current level, the target score and colour count of a level, and the best-score migration.
#pragma once
#include <array>
#include <cstdint>

constexpr int kGameItemCount = 6;

// One game mode. The key fields name the mode's settings keys and save-file members: the bare
// name for the standard mode, name + "_" + key for the others.
struct GAME_SET {
    int kind; // 1 standard (target score per level), 2 clear (empty the board)
    const char* key;
    int modeId; // names the mode's ranking on the online service
    const char* nameZh;
    const char* nameEn;
    int startHp;
    int colorCount;
    const char* keyLoadOldSave;
    const char* keySaveBestLevel;
    const char* keyBestScore;
    const char* keySaveLevel;
    const char* keySaveLevelScore;
    const char* keySaveScore;
    const char* keySaveScorePre;
    const char* keySaveHP;
    const char* keySaveHPPre;
    const char* keySavePosition;
    const char* keySavePositionPre;
    // Item order: magic colour, lucky, refresh, undo, break, retry.
    const char* keyBuyItem[kGameItemCount];      // uses in the current game
    const char* keyBuyItemLevel[kGameItemCount]; // purchases in the current level
};

constexpr int kGameKindStandard = 1;
constexpr int kGameKindClear = 2;

extern const GAME_SET GAME_SET_MODE_STANDARD;
extern const GAME_SET GAME_SET_MODE_CLEAR_4C;
extern const GAME_SET GAME_SET_MODE_CLEAR_3C;
extern const GAME_SET GAME_SET_MODE_CLEAR_INC;

// The four records in mode order (modeId 0..3).
[[nodiscard]] const std::array<const GAME_SET*, 4>& allGameSets();

// The game being played: its mode, whether the play screen resumes the mode's saved game or
// starts a new one, and where the game stands. The start screen makes one and hands it to the
// play screen, which hands it to its rules; there is one per process, GameSession::current().
struct GameSession {
    GAME_SET mode;       // a copy of one of the four records
    bool resume = false; // the next play screen resumes the saved game
    int level = 1;       // 1-based; 0 after a game ended
    int levelScore = 0;  // score at the start of the current level
    int colours = 5;     // colours in play in the current level

    // The process's session: the standard mode, a new game, until the start screen picks one.
    [[nodiscard]] static GameSession& current();
    // A session of the mode: it resumes the saved game when the mode has one, else starts at level 1.
    [[nodiscard]] static GameSession of(const GAME_SET& mode);
    // Whether the mode has a saved game to resume (its saved level is above 0).
    [[nodiscard]] static bool canResume(const GAME_SET& mode);
};

// Views of the current session under the names the rest of the game knows them by.
extern GAME_SET& CurGameSet;
extern int& Cur_Level;      // 1-based; 0 after a game ended
extern int& Cur_LevelScore; // score at the start of the current level
extern int& TotalStarColor; // colours in play in the current level
extern bool& Is_Continue;   // the next play screen resumes the saved game

// True when the two records are the same mode (compared by key, not only by kind).
[[nodiscard]] bool isSameMode(const GAME_SET& a, const GAME_SET& b);
// True when CurGameSet is the given record.
[[nodiscard]] bool isCurGameSet(const GAME_SET& mode);

// Colours a level of the mode uses: colorCount, except "clearInc": 3 on level 1, 4 on levels
// 2 to 4, 5 from level 5 on.
[[nodiscard]] int getLevelStarColor(const GAME_SET& mode, int level);
// Level start: TotalStarColor for the level in CurGameSet. Returns it.
int initLevelStarColor(int level);

// Cumulative target score of a level. A level below 1 has the target of level 1; targets too
// large for an int are capped at INT32_MAX (far beyond any level a game can reach).
[[nodiscard]] int getLevelScore(int level);

// Brings the best score of CurGameSet over from the old local storage, once per mode.
void initBestScore();
