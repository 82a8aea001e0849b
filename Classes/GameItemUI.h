// The item dialog: title, description, price line and gold of one game item, confirm and cancel.
#pragma once
#include "Widget.h"

#include <functional>
#include <memory>
#include <string>

struct GAME_ITEM;

class GameItemUI : public engine::Layer {
public:
    // Creates the dialog (hidden) at (0, 0) and adds it to parent.
    static GameItemUI* getInstance(engine::Node* parent);

    void showGameItem(const GAME_ITEM& item, const std::string& priceLine, std::function<void()> confirm);
    void showGameItem2(const std::string& title, const std::string& info, const std::string& memo,
                       const std::string& icon, const std::string& priceLine, std::function<void()> confirm);
    void hiddenUI();
};
