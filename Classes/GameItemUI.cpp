#include "GameItemUI.h"

#include "Events.h"
#include "FileUtils.h"
#include "GameItem.h"
#include "LangDict.h"
#include "LayoutLoader.h"
#include "Log.h"
#include "ScreenInput.h"
#include "TanvoliCommon.h"
#include "TextWrap.h"
#include "UserHelper.h"

#include <cstdio>

using engine::ui::Button;
using engine::ui::findWidget;
using engine::ui::ImageView;
using engine::ui::Text;

const char* const gp_item_shiyong = "item_btn_shiyong.png";
const char* const gp_item_quxiao = "item_btn_quxiao.png";

namespace {
// Wraps the text to the width and font size the layout gives its widget.
void setWrapped(Text* text, const std::string& value) {
    if (text == nullptr) {
        return;
    }
    const float width = text->getContentSize().width;
    text->setString(width > 0 ? wrapText(value, static_cast<int>(text->getFontSize()), width) : value);
}

// A gold coin drawn just left of the balance, so the number reads as the player's gold.
void addCoinBeside(Text* gold) {
    if (gold == nullptr || gold->getParent() == nullptr) {
        return;
    }
    constexpr float kRadius = 16;
    constexpr float kGap = 6;
    const engine::Vec2 centre{gold->getPositionX() - kGap - kRadius, gold->getPositionY()};
    auto coin = engine::DrawNode::create();
    coin->setName("img_gold_coin");
    coin->drawDot(centre, kRadius, {200 / 255.0f, 130 / 255.0f, 0, 1});
    coin->drawDot(centre, kRadius - 4, {1, 200 / 255.0f, 40 / 255.0f, 1});
    gold->getParent()->addChild(coin);
}
} // namespace

GameItemUI::GameItemUI() = default;

GameItemUI* GameItemUI::getInstance(engine::Node* parent) {
    if (parent == nullptr) {
        return nullptr; // the parent owns the dialog: without one there is nothing to show it on
    }
    auto dialog = std::make_shared<GameItemUI>();
    dialog->build();
    dialog->setPosition(0, 0);
    dialog->setVisible(false);
    GameItemUI* shown = dialog.get();
    parent->addChild(dialog, kZOrder);
    return shown;
}

void GameItemUI::build() {
    std::string why;
    auto root = engine::ui::LayoutLoader::load(kLayoutFile, &why);
    if (root) {
        m_root = root.get();
        addChild(root);
    } else {
        engine::Director::getInstance()->endWithFailure(why); // a dialog without widgets traps the player
    }
    m_title = findWidget<Text>(m_root, "txt_item_title");
    m_info = findWidget<Text>(m_root, "txt_item_info");
    m_memo = findWidget<Text>(m_root, "txt_item_memo");
    m_price = findWidget<Text>(m_root, "txt_item_price");
    m_gold = findWidget<Text>(m_root, "txt_user_gold");
    m_icon = findWidget<ImageView>(m_root, "img_item");
    m_priceY = m_price != nullptr ? m_price->getPositionY() : 0;
    addCoinBeside(m_gold);
    auto* ok = findWidget<Button>(m_root, "btn_ok");
    auto* cancel = findWidget<Button>(m_root, "btn_cancel");
    if (ok != nullptr) {
        ok->loadTextures(gp_item_shiyong, "", "");
    }
    if (cancel != nullptr) {
        cancel->loadTextures(gp_item_quxiao, "", "");
    }
    onRelease(ok, [this] { okCallBack(); });
    onRelease(cancel, [this] { cancelCallback(); });
    if (m_memo != nullptr) {
        m_memo->setTouchEnabled(true);
        onRelease(m_memo, [this] { goldCallback(); });
        // Without an offer wall the note would lead nowhere: it is not shown and cannot be touched.
        m_memo->setVisible(TanvoliAd::isSupportAdsWall());
    }

    // Modal: a touch anywhere that no control of the dialog takes ends here.
    swallowTouches(*this);

    // Back cancels; the key goes no further while the dialog is up.
    holdBackKey(*this, [this] { onBack(); });
}

std::string GameItemUI::priceLine(const GAME_ITEM& item, int purchasesThisLevel) {
    return GetItemPriceLine(item, purchasesThisLevel);
}

void GameItemUI::showGameItem(const GAME_ITEM& item, const std::string& priceLine,
                              std::function<void()> confirm) {
    const bool chinese = tanvoli::common::isChineseLanguage();
    showGameItem2(chinese ? item.titleZh : item.titleEn, chinese ? item.infoZh : item.infoEn,
                  chinese ? item.memoZh : item.memoEn, item.icon != nullptr ? item.icon : "", priceLine,
                  std::move(confirm));
}

void GameItemUI::showGameItem2(const std::string& title, const std::string& info, const std::string& memo,
                               const std::string& icon, const std::string& priceLine,
                               std::function<void()> confirm) {
    if (m_title != nullptr) {
        m_title->setString(title);
    }
    setWrapped(m_info, info);
    setWrapped(m_memo, memo);
    const bool memoShown = m_memo != nullptr && TanvoliAd::isSupportAdsWall();
    if (m_memo != nullptr) {
        m_memo->setVisible(memoShown);
    }
    if (m_price != nullptr) {
        m_price->setString(priceLine);
        // Without the note the price line takes the middle of the space the two lines share.
        m_price->setPositionY(memoShown || m_memo == nullptr ? m_priceY
                                                             : (m_priceY + m_memo->getPositionY()) / 2);
    }
    if (m_gold != nullptr) {
        m_gold->setString(std::to_string(MyUserHelper::getInstance()->getTotalUserGold()));
    }
    if (m_icon != nullptr) {
        // An item without a picture shows none rather than the previous item's.
        const bool hasIcon = !icon.empty() && !FileUtils::getInstance()->fullPathForFilename(icon).empty();
        if (hasIcon) {
            m_icon->loadTexture(icon);
        }
        m_icon->setVisible(hasIcon);
    }
    m_confirm = std::move(confirm);
    setVisible(true);
}

void GameItemUI::hiddenUI() {
    setVisible(false);
}

void GameItemUI::okCallBack() {
    if (!isShown()) {
        return;
    }
    // The purchase may put the item's overlay up; the dialog is gone by then.
    std::function<void()> confirm = std::move(m_confirm);
    m_confirm = nullptr;
    hiddenUI();
    if (confirm) {
        confirm();
    }
}

void GameItemUI::cancelCallback() {
    m_confirm = nullptr;
    hiddenUI();
}

void GameItemUI::goldCallback() {
    m_confirm = nullptr;
    UserHelper::showGoldGet();
    hiddenUI();
}

bool GameItemUI::onBack() {
    if (!isShown()) {
        return false;
    }
    cancelCallback();
    return true;
}
