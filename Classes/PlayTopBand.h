// The top band of the play screen as drawn: level and target, current and best score, the HP of
// the clear modes, the score tip, the level banner, the success stamp, and the pause and
// game-over panels. It holds the widgets of "MainLayer.json" that show them (any may be missing)
// and draws what it is told; it decides nothing about the game.
#pragma once
#include "Node.h"
#include "Widget.h"

#include <optional>
#include <string>
#include <utility>

class PlayTopBand {
public:
    static constexpr double kBannerSlideSeconds = 0.5;
    static constexpr double kBannerStaySeconds = 1.0;
    static constexpr double kHPBumpSeconds = 0.15;
    static constexpr float kHPBumpScale = 1.5f;
    static constexpr int kBannerZOrder = 201;

    // Finds the band's widgets under the layout's root, gives the captions their texts and
    // hides what shows only later. `standard`: the standard mode's game-over text.
    void lookUp(engine::Node* root, bool standard);
    // The standard mode shows the targets, the clear modes the HP.
    void applyMode(engine::Node* root, bool standard);
    // Outside Chinese the longer captions push two numbers aside.
    void applyLanguage(engine::Node* root, bool chinese);

    void showLevel(int level, int target);
    void showScore(int score, int best);
    void showHP(int hp, bool animated);
    void showScoreTip(const std::string& text);
    void hideScoreTip();
    void showLevelBanner(int level, int target);
    void showSuccessStamp(bool flying);
    void hideSuccessStamp();
    // Pause panel, game-over panel, picture and reward text hidden.
    void hidePanels();
    void showPause(bool shown);
    [[nodiscard]] bool pauseShown() const;
    void showGameOver(int rewardGold);

    [[nodiscard]] engine::ui::Text* scoreLabel() const { return m_currentNum; }
    [[nodiscard]] engine::ui::Widget* pausePanel() const { return m_plPause; }
    [[nodiscard]] engine::ui::Widget* overPanel() const { return m_plOver; }
    // Where flying labels land: the score display's world position and width.
    [[nodiscard]] std::optional<std::pair<engine::Vec2, float>> scoreAnchor() const;

private:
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
    engine::ui::Widget* m_plPause = nullptr;
    engine::ui::Widget* m_plOver = nullptr;
    engine::ui::Widget* m_imgGameOver = nullptr;
    engine::ui::Text* m_txtGameOver = nullptr;
    engine::ui::Text* m_txtGoldReward = nullptr;
};
