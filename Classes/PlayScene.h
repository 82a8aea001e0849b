// The play screen: shows the game of the current mode and turns touches into moves. It owns the
// game (PlayRules) and draws what the game reports with sprites and actions; the buttons, the
// pause and game-over panels and the Back key of the screen live here too.
#pragma once
#include "BoardGeometry.h"
#include "Node.h"
#include "PlayView.h"
#include "Widget.h"

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class PlayRules;
class StarSprite;
class GameItemUI;
class CGuideUI;

class PlayScene : public engine::Layer, public PlayView {
public:
    // Scene and layer both carry this tag; the shell tells the play screen by it.
    static constexpr int kSceneTag = 1;

    // Timings and looks of the screen's own animations, in seconds and scale factors.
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
    static constexpr double kBannerSlideSeconds = 0.5;
    static constexpr double kBannerStaySeconds = 1.0;
    static constexpr double kHPBumpSeconds = 0.15;
    static constexpr float kHPBumpScale = 1.5f;
    static constexpr int kLuckyPulses = 10;
    static constexpr double kLuckyPauseSeconds = 0.5;
    static constexpr double kLuckyGrowSeconds = 0.5;
    static constexpr float kLuckyScale = 1.2f;
    static constexpr int kLuckyPulseTag = 77;
    static constexpr double kSceneFadeSeconds = 1.0;
    static constexpr uint8_t kOverlayOpacity = 150;
    static constexpr float kOverlayRim = 5;
    static constexpr uint8_t kItemDisabledOpacity = 120;
    static constexpr uint8_t kOwnColourOpacity = 100;
    static constexpr int kPopZOrder = 90;
    static constexpr int kTileZOrder = 100;
    static constexpr int kOverlayZOrder = 100;
    static constexpr int kColorPanelZOrder = 200;
    static constexpr int kPointsZOrder = 10000;
    static constexpr int kBannerZOrder = 201;
    static constexpr int kGameZoneZOrder = 50;

    PlayScene();
    ~PlayScene() override;

    // The play scene while it exists; else a new scene (named "play") holding a new play layer.
    static std::shared_ptr<engine::Scene> createScene();
    // The play layer while it exists, else nullptr (and a log line).
    static PlayScene* getInstance();

    // The game shown (for the other screens and the scripted driver).
    [[nodiscard]] PlayRules* rules() const { return m_rules.get(); }
    // The position string of the tiles as drawn (what the player sees), for the scripted driver:
    // each tile sprite counts in the cell under its drawn position.
    [[nodiscard]] std::string drawnBoard() const;
    [[nodiscard]] const BoardGeometry& geometry() const { return m_geometry; }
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
    [[nodiscard]] engine::ui::Text* getScoreLabel() const { return m_currentNum; }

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
    void onTileCleared(const StarTile& tile) override;

private:
    void init();
    void lookUpWidgets();
    void wireButtons();
    void applyModeLayout();
    void applyLanguageLayout();
    void buildGameZone();
    void onItemOverlayTouchEnded(engine::Touch* touch);
    void dropLeavingSprites();
    void removeSprite(int uid);
    [[nodiscard]] bool guideDueOnFirstEntry() const;
    [[nodiscard]] engine::Vec2 scoreTarget() const;
    void addPopPicture(engine::Vec2 at, const char* picture, float scale, double seconds, float startScale);

    std::unique_ptr<PlayRules> m_rules;
    BoardGeometry m_geometry;
    std::shared_ptr<engine::ui::Widget> m_root;
    std::shared_ptr<engine::Layer> m_gameZone;
    std::shared_ptr<engine::Node> m_itemOverlay;
    std::unordered_map<int, StarSprite*> m_sprites;     // by tile uid; children of the game zone
    std::vector<std::pair<int, StarSprite*>> m_leaving; // cell and sprite of tiles waiting to burst
    GameItemUI* m_itemDialog = nullptr;
    CGuideUI* m_guide = nullptr;
    bool m_entered = false;

    // Widgets of "MainLayer.json" (null when the file lacks one).
    engine::ui::Text* m_tipLabel = nullptr;
    engine::ui::Text* m_scoreTipLabel = nullptr;
    engine::ui::Widget* m_plNext = nullptr;
    engine::ui::Text* m_nextLevelNum = nullptr;
    engine::ui::Text* m_nextTargetNum = nullptr;
    engine::ui::Text* m_levelNum = nullptr;
    engine::ui::Text* m_targetNum = nullptr;
    engine::ui::Text* m_bestNum = nullptr;
    engine::ui::Text* m_currentNum = nullptr;
    engine::ui::Widget* m_imgDestroy = nullptr;
    engine::ui::Text* m_txtDestroyNum = nullptr;
    engine::ui::Widget* m_plStars = nullptr;
    std::array<engine::ui::Button*, 5> m_itemButtons{}; // magic colour, lucky, refresh, undo, hammer
    engine::ui::Button* m_btnAddGold = nullptr;
    std::array<engine::ui::Button*, 5> m_colourButtons{};
    engine::ui::Button* m_btnSound = nullptr;
    engine::ui::Widget* m_plPause = nullptr;
    engine::ui::Widget* m_plOver = nullptr;
    engine::ui::Widget* m_imgGameOver = nullptr;
    engine::ui::Text* m_txtGameOver = nullptr;
    engine::ui::Text* m_txtGoldReward = nullptr;
};
