// The play screen: shows the game of the current mode and turns touches into moves. It owns the
// game (PlayRules) and draws what the game reports: the top band (PlayTopBand) and the board's
// sprites (BoardSprites) draw their parts; the buttons, the item and colour panels, the overlays
// and the Back key of the screen live here.
#pragma once
#include "BoardGeometry.h"
#include "BoardSprites.h"
#include "Node.h"
#include "PlayTopBand.h"
#include "PlayView.h"
#include "Widget.h"

#include <array>
#include <memory>
#include <string>

class PlayRules;
struct GameSession;
class StarSprite;
class GameItemUI;
class CGuideUI;

class PlayScene : public engine::Layer, public PlayView {
public:
    // Scene and layer both carry this tag; the shell tells the play screen by it.
    static constexpr int kSceneTag = 1;

    static constexpr int kLuckyPulses = 10;
    static constexpr double kLuckyPauseSeconds = 0.5;
    static constexpr double kLuckyGrowSeconds = 0.5;
    static constexpr float kLuckyScale = 1.2f;
    static constexpr int kLuckyPulseTag = 77;
    static constexpr double kSceneFadeSeconds = 1.0;
    static constexpr uint8_t kItemDisabledOpacity = 120;
    static constexpr uint8_t kOwnColourOpacity = 100;
    static constexpr int kColorPanelZOrder = 200;
    static constexpr int kPointsZOrder = BoardSprites::kPointsZOrder;

    PlayScene();
    ~PlayScene() override;

    // The play scene while it exists; else a new scene (named "play") holding a new play layer.
    static std::shared_ptr<engine::Scene> createScene();
    // The same for a game of this session (it becomes the current one when a new scene is made).
    static std::shared_ptr<engine::Scene> createScene(const GameSession& session);
    // The play layer while it exists, else nullptr (and a log line).
    static PlayScene* getInstance();

    // The game shown (for the other screens and the scripted driver).
    [[nodiscard]] PlayRules* rules() const { return m_rules.get(); }
    // The position string of the tiles as drawn (what the player sees), for the scripted driver:
    // each tile sprite counts in the cell under its drawn position.
    [[nodiscard]] std::string drawnBoard() const;
    [[nodiscard]] const BoardGeometry& geometry() const;
    // The sprite drawing the tile with this uid, or nullptr.
    [[nodiscard]] StarSprite* spriteOf(int uid) const;
    // The tile under a touch: the first in cell order whose cell-sized square centred on its drawn
    // position holds the point; -1 when none. Answers the cell index of that tile.
    [[nodiscard]] int cellAtTouch(engine::Vec2 world) const;

    // --- operations the other screens call; they forward to the game ---
    void setGameState(int state);
    [[nodiscard]] int getGameState() const;
    void doRetryLevel();
    void gameOver(double delay);
    void updateScoreShow();
    void updateHPShow(bool animated);
    [[nodiscard]] engine::ui::Text* getScoreLabel() const;

    // --- buttons, panels, Back ---
    void pauseCallback(engine::ui::Widget* sender, engine::ui::TouchEventType type);
    void continueCallback(engine::ui::Widget* sender, engine::ui::TouchEventType type);
    void startCallback(engine::ui::Widget* sender, engine::ui::TouchEventType type);
    void goHomeCallback(engine::ui::Widget* sender, engine::ui::TouchEventType type);
    void rankingCallback(engine::ui::Widget* sender, engine::ui::TouchEventType type);
    void shareCallback(engine::ui::Widget* sender, engine::ui::TouchEventType type);
    void setSoundCallback(engine::ui::Widget* sender, engine::ui::TouchEventType type);
    void helpCallback(engine::ui::Widget* sender, engine::ui::TouchEventType type);
    void gameItemCallback(engine::ui::Widget* sender, engine::ui::TouchEventType type);
    void colorChangeCallback(engine::ui::Widget* sender, engine::ui::TouchEventType type);
    void pauseGame();
    void goHome();
    void showGuide();
    void guideCallBack();
    void addGold();
    void refreshGold();
    void onKeyPressed(engine::KeyCode key);
    bool onTouchBegan(engine::Touch* touch, engine::Event* event);
    [[nodiscard]] CGuideUI* guide() const { return m_guide; }

    // --- the screen's life ---
    void onEnter() override;
    void onExitTransitionDidStart() override;
    void onExit() override;
    void update(double dt) override;

    // --- PlayView ---
    void showLevel(int level, int target) override;
    void showScore(int score, int best) override;
    void showHP(int hp, bool animated) override;
    void showScoreTip(const std::string& text) override;
    void hideScoreTip() override;
    void showToast(const std::string& text) override;
    void playSound(const char* file) override;
    void hidePanels() override;
    void showLevelBanner(int level, int target) override;
    void startLuckyPulse() override;
    void stopLuckyPulse() override;
    void showSuccessStamp(bool flying) override;
    void hideSuccessStamp() override;
    void showBurst(int column, int row, int colour) override;
    void showBonusLabel(const std::string& text, double wait) override;
    void showReviveOffer() override;
    void showGameOver(int rewardGold) override;
    void showItemButtons(const std::array<bool, 5>& enabled) override;
    void showItemOverlay(ItemOverlay overlay) override;
    void showTileChosen(const StarTile& tile, bool chosen) override;
    void showColorPanel(int ownColour) override;
    void onTileCreated(const StarTile& tile) override;
    void onTileSelected(const StarTile& tile) override;
    void onTileRemoved(const StarTile& tile, int points, bool single, const char* sound) override;
    void onTileMoved(const StarTile& tile, int fromColumn, int fromRow, TileMove how) override;
    void onTileRecoloured(const StarTile& tile, bool pop) override;
    void onTileCleared(const StarTile& tile, TileClear why) override;

private:
    void init();
    void lookUpWidgets();
    void wireButtons();
    void applyModeLayout();
    void applyLanguageLayout();
    void buildGameZone();
    void onItemOverlayTouchEnded(engine::Vec2 world);
    [[nodiscard]] bool guideDueOnFirstEntry() const;

    std::unique_ptr<PlayRules> m_rules;
    BoardGeometry m_geometry;
    std::shared_ptr<engine::ui::Widget> m_root;
    std::unique_ptr<PlayTopBand> m_band;
    std::unique_ptr<BoardSprites> m_board;
    GameItemUI* m_itemDialog = nullptr;
    CGuideUI* m_guide = nullptr;
    bool m_entered = false;
    bool m_levelAfterGuide = false; // the first level starts when the first-entry guide closes

    // The screen's own widgets of "MainLayer.json" (null when the file lacks one).
    engine::ui::Widget* m_plStars = nullptr;
    std::array<engine::ui::Button*, 5> m_itemButtons{}; // magic colour, lucky, refresh, undo, hammer
    engine::ui::Button* m_btnAddGold = nullptr;
    std::array<engine::ui::Button*, 5> m_colourButtons{};
    engine::ui::Button* m_btnSound = nullptr;
};
