// What the board calls out to while it resolves a move: the level flow (score, HP, state, save,
// level end) and the view (what the player sees of the tiles). The level flow implements the
// game half and forwards the view half to its own view; tests implement it with a recorder.
#pragma once
#include <string>

class StarTile;

// The level flow's states, as getGameState/setGameState speak them: the board plays a tap only
// while playing and ends the level by setting STATE_LEVEL_OVER.
enum GameStates {
    STATE_CREATED = 0,
    STATE_STARTING = 1,
    STATE_PLAYING = 2,
    STATE_PAUSED = 3,
    STATE_LEVEL_OVER = 4,
    STATE_GAME_OVER = 5,
};

// How a tile moves to its new cell: falling (a hop of 30 units against the fall direction in
// 0.1 s, then 0.1 s to the cell) or a column closing up (0.05 s).
enum class TileMove { Fall, Combine };

class BoardListener {
public:
    virtual ~BoardListener() = default;

    // --- the level flow ---
    [[nodiscard]] virtual int getGameState() const = 0;
    virtual void setGameState(int state) = 0;
    [[nodiscard]] virtual int getHP() const = 0;
    // HP - 1 and the HP display refreshed with its bump.
    virtual void loseHP() = 0;
    // The first removal of a move: score and HP before the move are taken for undo.
    virtual void takeUndoSnapshot() = 0;
    virtual void addTotalScore(int points) = 0;
    virtual void checkPassLevel() = 0;
    virtual void saveGame() = 0;
    virtual void checkWin_Standard(int remaining) = 0;
    virtual void checkWin_Survival(int remaining) = 0;

    // --- the view ---
    virtual void showScoreTip(const std::string& text) { (void)text; }
    virtual void onTileCreated(const StarTile& tile) { (void)tile; }
    // A group of two or more was found: its tiles are drawn slightly enlarged.
    virtual void onTileSelected(const StarTile& tile) { (void)tile; }
    // The tile left the board with its points (a floating label flies to the score display);
    // single: a lone-tile blast. The sound to play is named (played only when sound is on).
    virtual void onTileRemoved(const StarTile& tile, int points, bool single, const char* sound) {
        (void)tile, (void)points, (void)single, (void)sound;
    }
    // The tile now sits in its new cell; fromColumn/fromRow is where it was.
    virtual void onTileMoved(const StarTile& tile, int fromColumn, int fromRow, TileMove how) {
        (void)tile, (void)fromColumn, (void)fromRow, (void)how;
    }
    // The tile's colour changed (magic colour, lucky, refresh).
    virtual void onTileRecoloured(const StarTile& tile) { (void)tile; }
    // The tile was taken off the board without points (level end, new game, hammer, undo).
    virtual void onTileCleared(const StarTile& tile) { (void)tile; }
};
