// The board as the play screen draws it: the game zone layer with one sprite per tile, the pops
// and bursts, the points labels that fly to the score, and the overlay an item puts over the
// board. It draws what the tile reports say and answers which tile a touch hits; it decides
// nothing about the game.
#pragma once
#include "BoardGeometry.h"
#include "BoardListener.h"
#include "Node.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class StarBoard;
class StarSprite;
class StarTile;

class BoardSprites {
public:
    // Timings and looks of the board's own animations, in seconds and scale factors.
    static constexpr double kSelectSeconds = 0.1;
    static constexpr float kSelectScale = 1.08f;
    static constexpr double kChosenSeconds = 0.1;
    static constexpr float kChosenScale = 1.2f;
    static constexpr double kPopSeconds = 0.2;
    static constexpr float kPopScale = 1.2f;
    static constexpr double kBlastSeconds = 0.3;
    static constexpr float kBlastScale = 2.0f;
    static constexpr float kPopStartScale = 0.1f;
    static constexpr double kBurstSeconds = 0.2;
    static constexpr float kBurstScale = 1.4f;
    static constexpr float kPointsFontSize = 40;
    static constexpr float kPointsDrop = 40;
    static constexpr double kPointsDropSeconds = 0.4;
    static constexpr double kPointsClimbSecondsPer40 = 0.02;
    static constexpr double kPointsRiseSeconds = 0.4;
    static constexpr double kPointsRestSeconds = 0.1;
    static constexpr uint8_t kOverlayOpacity = 150;
    static constexpr float kOverlayRim = 5;
    static constexpr int kPopZOrder = 90;
    static constexpr int kTileZOrder = 100;
    static constexpr int kOverlayZOrder = 100;
    static constexpr int kPointsZOrder = 10000;
    static constexpr int kGameZoneZOrder = 50;
    // The flying labels' outline, for white text over light pets: the pets' own outline colour.
    static constexpr int kPointsOutline = 3;
    static constexpr engine::Color3B kPointsOutlineColor{30, 20, 16};
    // Tiles are drawn only below this line above the board's top edge: pets entering from above
    // the screen appear from under the item row, never across the top band.
    static constexpr float kTileClipAboveBoard = 40;

    // Where a flying label lands: the world position of the score display and its width, or
    // nothing when the screen has no score display.
    using ScoreAnchor = std::function<std::optional<std::pair<engine::Vec2, float>>()>;

    BoardSprites(const BoardGeometry& geometry, ScoreAnchor scoreAnchor, std::function<void()> pointsLanded);

    // Makes the game zone ("game_zone") under `root` and the item overlay ("item_overlay") in it;
    // a touch that ends on the overlay goes to `overlayTouchEnded` with its world position.
    void build(engine::Node* root, std::function<void(engine::Vec2)> overlayTouchEnded);
    [[nodiscard]] engine::Layer* zone() const { return m_zone.get(); }
    // The node the tiles' sprites are children of: it clips them to the board's part of the screen.
    [[nodiscard]] engine::Node* tiles() const { return m_tiles.get(); }

    // The sprite drawing the tile with this uid, or nullptr.
    [[nodiscard]] StarSprite* spriteOf(int uid) const;
    // The tile under a touch: the first cell in cell order whose tile's sprite, a cell-sized
    // square centred on its drawn position, holds the point; -1 when none.
    [[nodiscard]] int cellAtTouch(engine::Vec2 world, const StarBoard& board) const;
    // The position string of the tiles as drawn: each sprite counts in the cell under it.
    [[nodiscard]] std::string drawnBoard() const;

    // --- the tile reports ---
    void tileCreated(const StarTile& tile);
    void tileSelected(const StarTile& tile);
    void tileRemoved(const StarTile& tile, int points, bool single);
    void tileMoved(const StarTile& tile, TileMove how);
    void tileRecoloured(const StarTile& tile, bool pop);
    // A tile left the board. `burstFollows`: its sprite stays drawn until its cell bursts.
    void tileCleared(const StarTile& tile, bool burstFollows);
    void tileChosen(const StarTile& tile, bool chosen);
    // The end-of-level burst of the tile of that colour index in the cell.
    void burst(int column, int row, int colour);
    // The bonus label: waits mid-screen, then flies to the score display in `flightSeconds`.
    void bonusLabel(const std::string& text, double wait, double flightSeconds);
    void showOverlay(bool shown);
    // Removes the sprites still waiting for their burst.
    void dropLeaving();

private:
    void removeSprite(int uid);
    void addPopPicture(engine::Vec2 at, const char* picture, float scale, double seconds, float startScale,
                       engine::Color3B tint = {255, 255, 255});
    [[nodiscard]] engine::Vec2 scoreTarget() const;

    const BoardGeometry& m_geometry;
    ScoreAnchor m_scoreAnchor;
    std::function<void()> m_pointsLanded;
    std::shared_ptr<engine::Layer> m_zone;
    std::shared_ptr<engine::Node> m_overlay;
    std::shared_ptr<engine::ClippingNode> m_tiles;
    std::unordered_map<int, StarSprite*> m_sprites;     // by tile uid; children of the game zone
    std::vector<std::pair<int, StarSprite*>> m_leaving; // cell and sprite of tiles waiting to burst
};
