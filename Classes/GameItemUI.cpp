#include "GameItemUI.h"

#include "GameItem.h"

GameItemUI* GameItemUI::getInstance(engine::Node* parent) {
    auto dialog = std::make_shared<GameItemUI>();
    dialog->setVisible(false);
    parent->addChild(dialog);
    return dialog.get();
}

void GameItemUI::showGameItem(const GAME_ITEM& item, const std::string& priceLine, std::function<void()> confirm) {
    showGameItem2(item.titleEn, item.infoEn, item.memoEn, item.icon, priceLine, std::move(confirm));
}

void GameItemUI::showGameItem2(const std::string&, const std::string&, const std::string&, const std::string&,
                               const std::string&, std::function<void()>) {
    setVisible(true);
}

void GameItemUI::hiddenUI() { setVisible(false); }
