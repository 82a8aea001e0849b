// The item dialog: title, description, price line and gold of one game item, confirm and cancel.
// Modal while shown: the board and the buttons under it take no touch, and Back cancels it.
#pragma once
#include "Widget.h"

#include <functional>
#include <memory>
#include <string>

struct GAME_ITEM;

// Pictures of the dialog's two buttons.
extern const char* const gp_item_shiyong;
extern const char* const gp_item_quxiao;

class GameItemUI : public engine::Layer {
public:
    // Above the board, its overlay and the level banner; below the revive offer (900).
    static constexpr int kZOrder = 800;
    static constexpr const char* kLayoutFile = "GameItemLayer.json";

    GameItemUI();
    // Creates the dialog (hidden) at (0, 0) and adds it to parent, which owns it (nullptr without one).
    static GameItemUI* getInstance(engine::Node* parent);

    // "价格 %d 金币" / "Price %d Gold" with the price of the next purchase, after n in this level.
    [[nodiscard]] static std::string priceLine(const GAME_ITEM& item, int purchasesThisLevel);

    // The item's texts in the player's language.
    void showGameItem(const GAME_ITEM& item, const std::string& priceLine, std::function<void()> confirm);
    void showGameItem2(const std::string& title, const std::string& info, const std::string& memo,
                       const std::string& icon, const std::string& priceLine, std::function<void()> confirm);
    void hiddenUI();

    // The three handlers (a touch ending on the confirm button, the cancel button, the note line).
    void okCallBack();
    void cancelCallback();
    void goldCallback();

    [[nodiscard]] bool isShown() const { return isVisible(); }
    // Back while shown: closes the dialog as cancel does and answers true; false when not shown.
    bool onBack();

private:
    void build();
    engine::ui::Widget* m_root = nullptr;
    engine::ui::Text* m_title = nullptr;
    engine::ui::Text* m_info = nullptr;
    engine::ui::Text* m_memo = nullptr;
    engine::ui::Text* m_price = nullptr;
    engine::ui::Text* m_gold = nullptr;
    engine::ui::ImageView* m_icon = nullptr;
    float m_priceY = 0; // where the layout puts the price line
    std::function<void()> m_confirm;
};
