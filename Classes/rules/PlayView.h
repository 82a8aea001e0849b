// What the player sees of a game: the game reports every visible change here and never waits for
// it. The play screen draws it with sprites and actions; tests and the replay tool record it.
// Every method has an empty default, so a view implements only what it shows.
#pragma once
#include "BoardListener.h"

#include <array>
#include <string>

class StarTile;

// Why a tile left the board without being popped: gone at once (a new board, an undo, a retry),
// or kept drawn until its end-of-level burst.
enum class TileClear { Gone, BurstFollows };

// Which item has put the overlay over the board (it then catches every touch).
enum class ItemOverlay { None, MagicColor, Hammer };

class PlayView {
public:
    virtual ~PlayView() = default;

    // --- head-up display ---
    virtual void showLevel(int level, int target) { (void)level, (void)target; }
    virtual void showScore(int score, int best) { (void)score, (void)best; }
    // animated: the HP icon bumps (after a blast or an undo).
    virtual void showHP(int hp, bool animated) { (void)hp, (void)animated; }
    virtual void showScoreTip(const std::string& text) { (void)text; }
    virtual void hideScoreTip() {}
    // A short notice; the play screen hands it to the host's toast.
    virtual void showToast(const std::string& text) { (void)text; }
    // Sound effect by file name; played only when sound is on.
    virtual void playSound(const char* file) { (void)file; }

    // --- level start and end ---
    // Level set-up: pause and game-over panels, score tip and success stamp hidden.
    virtual void hidePanels() {}
    // Slides in over 0.5 s, stays 1 s, slides out over 0.5 s; the game builds the board afterwards.
    virtual void showLevelBanner(int level, int target) { (void)level, (void)target; }
    // No item button was ever pressed: the lucky button pulses.
    virtual void startLuckyPulse() {}
    // An item button was pressed: the pulse stops.
    virtual void stopLuckyPulse() {}
    // flying: placed mid-screen and flown to its corner; otherwise shown in the corner at once.
    virtual void showSuccessStamp(bool flying) { (void)flying; }
    virtual void hideSuccessStamp() {}
    // A remaining tile bursts in its cell (the tile itself has already left the board).
    virtual void showBurst(int column, int row, int colour) { (void)column, (void)row, (void)colour; }
    // The bonus label waits `wait` seconds mid-screen, then flies 0.8 s to the score display.
    virtual void showBonusLabel(const std::string& text, double wait) { (void)text, (void)wait; }
    virtual void showReviveOffer() {}
    virtual void showGameOver(int rewardGold) { (void)rewardGold; }

    // --- items ---
    // Magic colour, lucky, refresh, undo, hammer: enabled (full opacity) or greyed.
    virtual void showItemButtons(const std::array<bool, 5>& enabled) { (void)enabled; }
    virtual void showItemOverlay(ItemOverlay overlay) { (void)overlay; }
    // The magic colour's chosen tile grows to 1.2 times its scale (or returns to normal).
    virtual void showTileChosen(const StarTile& tile, bool chosen) { (void)tile, (void)chosen; }
    // The colour panel; the tile's own colour is greyed. Hidden with ownColour < 0.
    virtual void showColorPanel(int ownColour) { (void)ownColour; }

    // --- tiles (forwarded from the board) ---
    virtual void onTileCreated(const StarTile& tile) { (void)tile; }
    virtual void onTileSelected(const StarTile& tile) { (void)tile; }
    virtual void onTileRemoved(const StarTile& tile, int points, bool single, const char* sound) {
        (void)tile, (void)points, (void)single, (void)sound;
    }
    virtual void onTileMoved(const StarTile& tile, int fromColumn, int fromRow, TileMove how) {
        (void)tile, (void)fromColumn, (void)fromRow, (void)how;
    }
    // pop: with the tile's pop animation.
    virtual void onTileRecoloured(const StarTile& tile, bool pop) { (void)tile, (void)pop; }
    virtual void onTileCleared(const StarTile& tile, TileClear why) { (void)tile, (void)why; }
};
