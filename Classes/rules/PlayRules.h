// One game of a session, engine-free: level set-up and end, scoring, game over, new game, the
// items with undo, saving and resuming the game in progress, and every decision the screens ask
// for (pause, resume, what Back means, home, the revive offer's answer, an item's use). It owns
// the board and the save file, times every step on the scheduler, reports what the player sees
// to a PlayView and does what reaches outside the game through GameEffects. The play screen owns
// one and implements the view; the replay tool and the tests do the same.
#pragma once
#include "BoardListener.h"
#include "CFileRD.h"
#include "GameEffects.h"
#include "GameItem.h"
#include "GameSet.h"
#include "PlayView.h"
#include "Scheduler.h"
#include "SettingsStore.h"
#include "StarBoard.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <string>

// Timings of the level flow, in seconds.
constexpr double kBannerSeconds = 0.5 + 1.0 + 0.5; // slide in, stay, slide out
constexpr double kPlayAfterBoardSeconds = 0.5;     // new board built -> playing
constexpr double kResumeSaveSeconds = 0.2;         // resumed board built -> save, playing
constexpr double kBurstBaseSeconds = 2.0;          // end-of-level burst of (c, r): base + step * (r - c)
constexpr double kBurstStepSeconds = 0.1;
constexpr double kBonusFlightSeconds = 0.8;      // bonus label to the score display
constexpr double kDecideAfterBonusSeconds = 1.0; // last burst -> checkWinStar
constexpr double kDecideStepSeconds = 0.1;       // no bonus: step * remaining + 1 s
constexpr double kSurvivalDecideSeconds = 1.0;
constexpr double kLuckySeconds = 0.5;

constexpr int kReviveZOrder = 900;

// Sound files of the level flow.
constexpr const char* SOUND_SUCCESS = "sounds/stageclear.mp3";
constexpr const char* SOUND_WIN = "sounds/win.wav";
constexpr const char* SOUND_FAIL = "sounds/gameover.mp3";
constexpr const char* SOUND_BURST = "sounds/broken.mp3";

// Gold paid at game over for a final score: score / 1000, score / 2000 in "clear3c".
[[nodiscard]] int calRewardGold(const GAME_SET& mode, int score);
// The same for the mode being played (CurGameSet).
[[nodiscard]] int calRewardGold(int score);

// Where game over offers the mode's best score to the online service (mode number, best). The
// application installs the default that every new game takes; without one nothing is sent.
using BestScoreOffer = std::function<void(int modeId, int best)>;
void setDefaultBestScoreOffer(BestScoreOffer offer);

// What the Back key means in the game's present state.
enum class BackAction { None, Pause, Home };

class PlayRules : public BoardListener {
public:
    // A game of the current session with the installed effects (the standard ones by default).
    explicit PlayRules(PlayView& view, Scheduler& scheduler = Scheduler::main());
    PlayRules(PlayView& view, GameSession& session, GameEffects& effects, Scheduler& scheduler = Scheduler::main());
    ~PlayRules() override;
    PlayRules(const PlayRules&) = delete;
    PlayRules& operator=(const PlayRules&) = delete;

    // The game the item callbacks act on: the most recently created one, while it exists.
    [[nodiscard]] static PlayRules* current();

    [[nodiscard]] GameSession& session() const { return m_session; }
    [[nodiscard]] const GAME_SET& mode() const { return m_session.mode; }

    // --- what the screens ask ---
    // Pause: only while playing; true when the game is now paused.
    bool pause();
    // Continue from the pause panel: a paused game plays on; true when it did.
    bool resume();
    // Back: pause while playing, home when paused or over, else nothing.
    [[nodiscard]] BackAction backAction() const;
    // Home may be left for while playing, paused or over.
    [[nodiscard]] bool isHomeAllowed() const;
    // The revive offer's answer: accepted, play goes on (paid: the retry is bought and the level
    // counts as passed); declined, the game is over.
    void acceptRevive(bool paid);
    void declineRevive();
    // The item bar was pressed (any item or the gold button): counted, the lucky pulse stops.
    void itemBarPressed();
    // The item dialog's confirm of one of the five bought items (button order).
    void useItem(int item);
    // The dialog's price line of the next purchase of that item in this level.
    [[nodiscard]] std::string itemPriceLine(int item) const;
    // The guide opens on the play screen's first entry while the mode family has no best score
    // yet: the standard mode its own, the clear modes none of the three.
    [[nodiscard]] bool isGuideDueOnFirstEntry() const;

    // --- level flow ---
    // Sets up a level: a resumed one when the session resumes, else the session's level (a new
    // game at level 1). The play screen calls it on its first entry only (state 0).
    void initGame();
    void addTotalScore(int points) override;
    void checkPassLevel() override;
    void checkWin_Standard(int remaining) override;
    void checkWin_Survival(int remaining) override;
    void checkWinStar();
    // The bonus label has landed: the score display catches up (the points were counted when
    // the level ended).
    void rewardScore(int points);
    // delay in seconds (0: at once).
    void gameOver(double delay);
    void resetGame();
    [[nodiscard]] int getGameState() const override { return m_state; }
    void setGameState(int state) override { m_state = state; }

    // --- input ---
    // A touch on the board at a cell; false when it was not acted on.
    bool tap(int column, int row);
    // A touch ending on the item overlay over a cell; false when no tile is there or no overlay is up.
    bool touchItemOverlay(int column, int row);

    // --- saving ---
    void saveGame() override;
    void recordGameArray();
    void writeGameData();
    void readGameData();

    // --- items ---
    void doMagicColor();
    // The colour panel's button with this colour index was pressed.
    void colorChangeCallback(int colour);
    void doLucky();
    void initLuckyMap();
    void doRefresh();
    void reform(bool animated);
    void doUndo();
    void undoStep();
    void doBreak();
    void breakStar(StarTile* tile);
    void doRetryLevel();
    void checkGameItemEnable();

    // --- numbers ---
    [[nodiscard]] int getScore() const { return m_score; }
    [[nodiscard]] int getBest() const { return m_best; }
    [[nodiscard]] int getTarget() const { return m_target; }
    [[nodiscard]] int getHP() const override { return m_hp; }
    [[nodiscard]] int getScorePre() const { return m_scorePre; }
    [[nodiscard]] int getHPPre() const { return m_hpPre; }
    [[nodiscard]] bool isLevelPassed() const { return m_levelPassed; }
    [[nodiscard]] bool isReviveOffered() const { return m_reviveOffered; }
    [[nodiscard]] ItemOverlay getItemOverlay() const { return m_overlay; }
    [[nodiscard]] int getBuyItem(int item) const { return m_buyItem[item]; }
    [[nodiscard]] int getBuyItemLevel(int item) const { return m_buyItemLevel[item]; }
    [[nodiscard]] const std::string& getPosition() const { return m_position; }
    [[nodiscard]] const std::string& getPositionPre() const { return m_positionPre; }
    [[nodiscard]] StarBoard& board() { return m_board; }
    [[nodiscard]] const StarBoard& board() const { return m_board; }
    // Playing with input enabled and no overlay up: the game waits for a tap or an item.
    [[nodiscard]] bool isWaitingForMove() const;

    // The next random boards of new levels are these positions instead, in order (replays, tests).
    void queueBoard(std::string position) { m_boardQueue.push_back(std::move(position)); }
    void clearQueuedBoards() { m_boardQueue.clear(); }
    void setBestScoreOffer(BestScoreOffer offer) { m_bestScoreOffer = std::move(offer); }
    // Off: saveGame still keeps both positions (undo works as before) but writes no save file,
    // for tools that play many games and never resume one. On by default.
    void setSaveFileEnabled(bool enabled) { m_saveFileEnabled = enabled; }

    // --- the board's view half, passed on to the view ---
    void loseHP() override;
    void takeUndoSnapshot() override;
    void showScoreTip(const std::string& text) override { m_view.showScoreTip(text); }
    void onTileCreated(const StarTile& tile) override { m_view.onTileCreated(tile); }
    void onTileSelected(const StarTile& tile) override { m_view.onTileSelected(tile); }
    void onTileRemoved(const StarTile& tile, int points, bool single, const char* sound) override {
        m_view.onTileRemoved(tile, points, single, sound);
    }
    void onTileMoved(const StarTile& tile, int fromColumn, int fromRow, TileMove how) override {
        m_view.onTileMoved(tile, fromColumn, fromRow, how);
    }
    void onTileRecoloured(const StarTile& tile) override { m_view.onTileRecoloured(tile, m_recolourPops); }
    void onTileCleared(const StarTile& tile) override { m_view.onTileCleared(tile, m_clearing); }

private:
    // The common first steps of a purchase: playing with input enabled, the per-game limit, the
    // payment, the counters and the report. False when the item was not bought.
    bool buyItem(int item);
    // Buys the item and puts its overlay up over the board, when the game waits for a move.
    void openItemOverlay(int item, ItemOverlay overlay);
    void closeItemOverlay();
    bool pay(int price);
    void countPurchase(int item);
    void toast(const char* text);
    void storeGameItemCounters();
    void readItemCounters();
    void buildNewBoard();
    [[nodiscard]] std::string nextQueuedBoard(); // "" for a random board
    void finishLevelSetUp();
    void endGame();
    // The game is over: no level, no level score and no position in the save.
    void storeGameClosed();
    [[nodiscard]] StarTile* chosenTile() const;
    void setChosenTile(StarTile* tile);

    PlayView& m_view;
    GameSession& m_session;
    GameEffects& m_effects;
    Scheduler& m_scheduler;
    StarBoard m_board;
    // Keeps the settings store from writing a payment until the save that holds its effect is
    // on disk (handed to that save); declared before m_file, whose destructor writes that save.
    std::shared_ptr<SettingsStore::WriteHold> m_paymentHold;
    CFileRD m_file;

    int m_score = 0;
    int m_best = 0;
    int m_target = 0;
    bool m_levelPassed = false;
    int m_hp = 0;
    int m_scorePre = 0;
    int m_hpPre = 0;
    int m_state = STATE_CREATED;

    std::array<int, ITEM_COUNT> m_buyItem{};      // uses in this game
    std::array<int, ITEM_COUNT> m_buyItemLevel{}; // purchases in this level

    std::string m_position;    // board at the last save
    std::string m_positionPre; // board before the last save

    ItemOverlay m_overlay = ItemOverlay::None;
    int m_chosenUid = 0; // tile chosen for the magic colour, 0 for none
    bool m_recolourPops = true;
    TileClear m_clearing = TileClear::Gone; // why a tile taken off the board now leaves
    bool m_reviveOffered = false;
    bool m_saveFileEnabled = true;
    std::deque<std::string> m_boardQueue;
    BestScoreOffer m_bestScoreOffer;
};

// Confirm callbacks of the item dialog: the item's action on the current game.
void doMagicColorEvent();
void doLuckyEvent();
void doRefreshEvent();
void doUndoEvent();
void doBreakEvent();
