/*
 * Draws the level, score, HP, banner, stamp and panel widgets of one loaded layout. lookUp has to
 * run first, because it fills the widget pointers that the other methods work on; applyMode and
 * applyLanguage then adjust the layout from its loaded positions, so each belongs to one setup
 * pass. After that the show and hide calls write texts, switch visibility or start actions, and
 * what is on display lives in the widgets alone. Methods that call a widget directly test its
 * pointer first; the others hand the pointer to the layout helpers.
 */
#include "PlayTopBand.h"

#include "Action.h"
#include "LangDict.h"
#include "MainLayout.h"
#include "PUB_Func.h"

using namespace engine;
using namespace mainlayout;

namespace {
// Marks the HP bump, so that showHP can stop a running one without touching other actions of the
// picture.
constexpr int kHPBumpTag = 11;
// The banner crosses from left to right: it waits at x -720, rests at 0 and leaves towards 1280.
constexpr Vec2 kBannerHidden{-720, 0};
constexpr Vec2 kBannerShown{0, 0};
constexpr Vec2 kBannerGone{1280, 0};
constexpr Vec2 kStampStart{288, 890};
constexpr Vec2 kStampCorner{11, 1162};
constexpr double kStampWaitSeconds = 0.1;
constexpr double kStampFlightSeconds = 0.8;
constexpr float kModeHPShift = 10;
constexpr float kNextTargetShiftOutsideChinese = -100;
constexpr float kCurrentShiftOutsideChinese = 50;
} // namespace

// Level and target each exist twice, in the band and on the banner, so their captions are set in
// pairs here and their numbers in pairs by showLevel.
void PlayTopBand::lookUp(Node* root, bool standard) {
    m_tipLabel = widget<ui::Text>(root, "tipLabel");
    m_scoreTipLabel = widget<ui::Text>(root, "scoreTipLabel");
    m_plNext = widget(root, "pl_next");
    m_nextLevelNum = widget<ui::Text>(root, "next_level_num");
    m_nextTargetNum = widget<ui::Text>(root, "next_target_num");
    m_levelNum = widget<ui::Text>(root, "level_num");
    m_targetNum = widget<ui::Text>(root, "target_num");
    m_bestNum = widget<ui::Text>(root, "best_num");
    m_currentNum = widget<ui::Text>(root, "current_num");
    m_imgDestroy = widget(root, "img_destroy");
    m_txtDestroyNum = widget<ui::Text>(root, "txt_destroy_num");
    m_plPause = widget(root, "pl_pause");
    m_plOver = widget(root, "pl_over");
    m_imgGameOver = widget(root, "img_gameOver");
    m_txtGameOver = widget<ui::Text>(root, "txt_gameover");
    m_txtGoldReward = widget<ui::Text>(root, "txt_gold_reward");

    setText(widget<ui::Text>(root, "next_level_lb"), Ln_StageStr);
    setText(widget<ui::Text>(root, "next_target_lb"), Ln_TargetScoreStr);
    setText(widget<ui::Text>(root, "level_lb"), Ln_StageStr);
    setText(widget<ui::Text>(root, "target_lb"), Ln_TargetScoreStr);
    setText(widget<ui::Text>(root, "best_lb"), Ln_BestScoreStr);
    setText(widget<ui::Text>(root, "current_lb"), Ln_CurrentScoreStr);
    setText(m_txtGameOver, standard ? Ln_GameOverStr : Ln_GameOverStr2);

    if (m_plNext != nullptr) {
        m_plNext->setPosition(kBannerHidden);
        // One above PlayScene::kColorPanelZOrder (200); z order ranks only children of the same
        // parent.
        m_plNext->setLocalZOrder(kBannerZOrder);
        m_plNext->setVisible(false);
    }
    setShown(m_tipLabel, false);
    setShown(m_scoreTipLabel, false);
    setShown(m_plPause, false);
    setShown(m_plOver, false);
    setShown(m_imgGameOver, false);
    setShown(m_txtGoldReward, false);
}

void PlayTopBand::applyMode(Node* root, bool standard) {
    setShown(widget(root, "pl_target"), standard);
    setShown(widget(root, "pl_next_target"), standard);
    setShown(m_imgDestroy, !standard);
    setShown(m_txtDestroyNum, !standard);
    if (!standard) {
        // A relative move: a second call for the same layout would shift the picture again.
        moveBy(m_imgDestroy, kModeHPShift, kModeHPShift);
    }
}

void PlayTopBand::applyLanguage(Node* root, bool chinese) {
    if (chinese) {
        return;
    }
    moveBy(widget(root, "pl_next_target"), kNextTargetShiftOutsideChinese, 0);
    moveBy(widget(root, "pl_current"), kCurrentShiftOutsideChinese, 0);
}

void PlayTopBand::showLevel(int level, int target) {
    setText(m_levelNum, PUB_strformat("%d", level));
    setText(m_nextLevelNum, PUB_strformat("%d", level));
    setText(m_targetNum, PUB_strformat("%d", target));
    setText(m_nextTargetNum, PUB_strformat("%d", target));
}

void PlayTopBand::showScore(int score, int best) {
    setText(m_currentNum, PUB_strformat("%d", score));
    setText(m_bestNum, PUB_strformat("%d", best));
}

// Animated, the picture grows for 0.15 s to 1.5 times its size, the number changes at that peak,
// and the picture shrinks back by 0.3 s.
void PlayTopBand::showHP(int hp, bool animated) {
    const std::string text = PUB_strformat("%d", hp);
    if (!animated || m_imgDestroy == nullptr) {
        setText(m_txtDestroyNum, text);
        return;
    }
    // A bump cut short before its peak never writes its number; the new one brings the later
    // value.
    m_imgDestroy->stopActionByTag(kHPBumpTag);
    // The stopped bump may have left the picture at some size between 1 and 1.5.
    m_imgDestroy->setScale(1);
    auto bump = Sequence::create(ScaleTo::create(kHPBumpSeconds, kHPBumpScale),
                                 CallFunc::create([this, text] { setText(m_txtDestroyNum, text); }),
                                 ScaleTo::create(kHPBumpSeconds, 1.0f));
    bump->setTag(kHPBumpTag);
    m_imgDestroy->runAction(std::move(bump));
}

void PlayTopBand::showScoreTip(const std::string& text) {
    setText(m_scoreTipLabel, text);
    setShown(m_scoreTipLabel, true);
}

void PlayTopBand::hideScoreTip() {
    setShown(m_scoreTipLabel, false);
}

void PlayTopBand::showLevelBanner(int level, int target) {
    // The numbers are set even when the layout has no banner, as the band shows them too.
    showLevel(level, target);
    if (m_plNext == nullptr) {
        return;
    }
    // This also drops the hiding step of an earlier banner, which would otherwise hide the new one
    // halfway.
    m_plNext->stopAllActions();
    m_plNext->setPosition(kBannerHidden);
    m_plNext->setVisible(true);
    // In all 2 s: 0.5 in, 1.0 standing, 0.5 out. The last step uses this object, so the band must
    // outlive the action.
    m_plNext->runAction(Sequence::create(
        MoveTo::create(kBannerSlideSeconds, kBannerShown), DelayTime::create(kBannerStaySeconds),
        MoveTo::create(kBannerSlideSeconds, kBannerGone), CallFunc::create([this] {
            m_plNext->setVisible(false);
            m_plNext->setPosition(kBannerHidden);
        })));
}

void PlayTopBand::showSuccessStamp(bool flying) {
    if (m_tipLabel == nullptr) {
        return;
    }
    // A flight still running would go on moving the label after its position is set below.
    m_tipLabel->stopAllActions();
    m_tipLabel->setString(Ln_SuccessStr);
    m_tipLabel->setVisible(true);
    if (!flying) {
        m_tipLabel->setPosition(kStampCorner);
        return;
    }
    m_tipLabel->setPosition(kStampStart);
    // Waits 0.1 s at the start point, then flies 0.8 s to the same corner where the unmoving stamp
    // stands.
    m_tipLabel->runAction(Sequence::create(DelayTime::create(kStampWaitSeconds),
                                           MoveTo::create(kStampFlightSeconds, kStampCorner)));
}

void PlayTopBand::hideSuccessStamp() {
    if (m_tipLabel != nullptr) {
        m_tipLabel->stopAllActions();
        m_tipLabel->setVisible(false);
    }
}

void PlayTopBand::hidePanels() {
    setShown(m_plPause, false);
    setShown(m_plOver, false);
    setShown(m_imgGameOver, false);
    setShown(m_txtGoldReward, false);
}

void PlayTopBand::showPause(bool shown) {
    setShown(m_plPause, shown);
}

bool PlayTopBand::pauseShown() const {
    return m_plPause != nullptr && m_plPause->isVisible();
}

void PlayTopBand::showGameOver(int rewardGold) {
    setShown(m_imgGameOver, true);
    setShown(m_plOver, true);
    setText(m_txtGoldReward, PUB_strformat(Ln_RewardGold, rewardGold));
    setShown(m_txtGoldReward, true);
}

// Empty when the label is missing or has no parent. A node's position is given in its parent's
// space, so the parent does the conversion to world space.
std::optional<std::pair<Vec2, float>> PlayTopBand::scoreAnchor() const {
    if (m_currentNum == nullptr || m_currentNum->getParent() == nullptr) {
        return std::nullopt;
    }
    return std::make_pair(m_currentNum->getParent()->convertToWorldSpace(m_currentNum->getPosition()),
                          m_currentNum->getContentSize().width);
}
