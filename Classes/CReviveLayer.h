// The revive offer over a lost level: pay for the retry item and go on at the next level, or close
// it and accept the game over. Modal; it removes itself after either choice.
#pragma once
#include "Node.h"
#include "Widget.h"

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
    // The overlay with that local z-order, answering to that game; the play screen adds it as its
    // child. Without a game it answers to the play screen's (PlayScene::getInstance()).
    static std::shared_ptr<CReviveLayer> create(int zOrder, PlayRules* rules = nullptr);

    [[nodiscard]] engine::ui::Layout* getLayoutFrameBox() const { return m_frameBox; }
    void setLayoutFrameBox(engine::ui::Layout* box) { m_frameBox = box; }

    // A revive button's touch ended: the overlay goes and the game takes the answer: play goes on,
    // and the paid one buys the retry.
    void onRevive(int tag);
    // The close button's touch ended: the overlay goes and the game is over.
    void onClose();

private:
    void build();
    [[nodiscard]] PlayRules* game() const;
    PlayRules* m_rules = nullptr; // the game it answers to; it lives as long as the screen below
    bool m_done = false;
    engine::ui::Layout* m_frameBox = nullptr;
};
