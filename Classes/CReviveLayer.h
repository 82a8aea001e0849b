// The revive offer over a lost level: pay for the retry item and go on at the next level, or close
// it and accept the game over. Modal; it removes itself after either choice.
#pragma once
#include "Node.h"
#include "Widget.h"

#include <functional>
#include <memory>

class PlayRules;

class CReviveLayer : public engine::LayerColor {
public:
    static constexpr engine::Color4B kBackdrop{0, 0, 0, 192};
    static constexpr int kFreeReviveTag = 0;
    static constexpr int kPayReviveTag = 1;
    // The level number's digit strip: glyphs of 28 x 38 starting at "0".
    static constexpr int kDigitWidth = 28;
    static constexpr int kDigitHeight = 38;

    CReviveLayer();
    // The overlay with that local z-order; the play screen adds it as its child.
    static std::shared_ptr<CReviveLayer> create(int zOrder);

    [[nodiscard]] engine::ui::Layout* getLayoutFrameBox() const { return m_frameBox; }
    void setLayoutFrameBox(engine::ui::Layout* box) { m_frameBox = box; }

    // A revive button's touch ended: the overlay goes, play resumes, and the paid one buys the retry.
    void onRevive(int tag);
    // The close button's touch ended: the overlay goes and the game is over.
    void onClose();

    // The buttons act on the play screen (PlayScene::getInstance()); tests may give a game instead.
    using RulesSource = std::function<PlayRules*()>;
    static void setRulesSourceForTests(RulesSource source);

private:
    void build();
    bool m_done = false;
    engine::ui::Layout* m_frameBox = nullptr;
};
