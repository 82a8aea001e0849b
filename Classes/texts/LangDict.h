// The game's own texts in Chinese and English, filled once at launch from the system language:
// Chinese exactly when it is Chinese ("zh"), English for every other language.
#pragma once

extern const char* Ln_StageStr;        // play screen label
extern const char* Ln_BestScoreStr;    // play screen label
extern const char* Ln_TargetScoreStr;  // play screen label
extern const char* Ln_CurrentScoreStr; // play screen label
extern const char* Ln_ScoreTipStr;     // score tip after a removal: tiles removed, points
extern const char* Ln_SuccessStr;      // level passed
extern const char* Ln_Surplus;         // end-of-level bonus: tiles left, bonus points
extern const char* Ln_Reward;          // end-of-level bonus points
extern const char* Ln_GameOverStr;     // game over, target score missed
extern const char* Ln_GameOverStr2;    // game over, board not cleared (clear modes)
extern const char* Ln_RewardGold;      // gold paid at game over
extern const char* Ln_ItemPrice;       // item dialog price
extern const char* Ln_NoGold;          // toast: not enough gold for an item
extern const char* Ln_ChangeColor;     // colour picker of the magic-colour item
extern const char* Ln_StartUse;        // toast: lucky item used after the first removal
extern const char* Ln_CantUseOnStart;  // toast: undo at level start
extern const char* Ln_CantUseRepeat;   // toast: undo twice in a row
extern const char* Ln_UseLucky;        // lucky item result; the argument is a pet name
extern const char* Ln_CantUseLucky;    // toast: lucky item limit reached
extern const char* Ln_BeyondTimes;     // toast: per-game item limit reached
extern const char* Ln_NoDestroy;       // score tip when a lone-tile blast is refused for lack of HP
extern const char* Ln_EmptyNewName;    // toast: empty player name
extern const char* Ln_Loading;         // ranking screen while waiting
extern const char* Ln_RankOffline;     // ranking screen when its request came to nothing
extern const char* Ln_RankRetry;       // the line under it: a tap asks again
extern const char* Ln_Rank_MaxNewName; // toast: a new player name longer than the input field allows
extern const char* Ln_CannotSave;       // toast: the game's files cannot be written (a full disk)
extern const char* Ln_SettingsRestored; // toast: a damaged settings file, its last good copy loaded
extern const char* Ln_SettingsReset;    // toast: a damaged settings file and no good copy

// Guide picture names, the same in both languages (found through the language search paths).
extern const char* gp_guide_clear_1;
extern const char* gp_guide_clear_2;
extern const char* gp_guide_standard_1;
extern const char* gp_guide_standard_2;

// Sets the guide picture names.
void InitLanguageSrc();
// Fills the text table from the system language; later calls change nothing.
void initAppLangDict();
// Test seam: lets the next initAppLangDict fill the table again.
void resetAppLangDictForTests();
