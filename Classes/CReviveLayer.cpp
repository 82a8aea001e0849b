/*
 * Builds the revive offer's widgets once and turns its buttons into one answer for the game.
 * create() stores the game before build() runs, because build() reads the level number from it.
 * Widget places are measured inside the frame box, so they move with the frame when it is centred.
 * The revive and close handlers share m_done: the first one to run removes the overlay and then
 * calls acceptRevive() or declineRevive() on whatever game() finds.
 */
#include "CReviveLayer.h"

#include "Director.h"
#include "Events.h"
#include "GameSet.h"
#include "Image.h"
#include "PlayRules.h"
#include "PlayScene.h"
#include "ScreenInput.h"
#include "TanvoliCommon.h"

#include <string>

using engine::ui::Button;
using engine::ui::Layout;

namespace {
constexpr const char* kFramePicture = "ReviveLayer/Frame.png";
constexpr const char* kTitlePicture = "ReviveLayer/ico_revive_str.png";
constexpr const char* kFreeRevivePicture = "ReviveLayer/FreeReviveBtn.png";
constexpr const char* kPayRevivePicture = "ReviveLayer/CoinReviveBtn.png";
constexpr const char* kClosePicture = "ReviveLayer/Close.png";
constexpr const char* kDescriptionPicture = "ReviveLayer/Decs.png";
constexpr const char* kDigitsPicture = "StartScene/CoinNumbers.png";
constexpr const char* kMarkPicture = "ReviveLayer/Mark.png";

// Places inside the frame box (its own coordinates).
constexpr engine::Vec2 kTitleAt{324, 490};
constexpr float kButtonsY = 90;
constexpr float kFreeButtonRightOfQuarter = 20;
constexpr float kCloseFromRight = 28;
constexpr float kCloseFromTop = 80;
constexpr engine::Vec2 kDescriptionAtZh{260, 305};
constexpr engine::Vec2 kDescriptionAtOther{324, 280};
constexpr engine::Vec2 kNumberAtOther{280, 250};
constexpr float kNumberGap = 5;
constexpr float kMarkGap = 3;

} // namespace

// The backdrop's alpha of 192 out of 255 leaves about a quarter of the board's brightness showing
// through.
CReviveLayer::CReviveLayer() : engine::LayerColor(kBackdrop) {}

std::shared_ptr<CReviveLayer> CReviveLayer::create(int zOrder, PlayRules* rules) {
    auto layer = std::make_shared<CReviveLayer>();
    layer->m_rules = rules;
    layer->setLocalZOrder(zOrder);
    layer->build();
    return layer;
}

void CReviveLayer::build() {
    auto* director = engine::Director::getInstance();
    const engine::Size visible = director->getVisibleSize();
    const engine::Vec2 origin = director->getVisibleOrigin();
    setContentSize(visible);

    auto box = Layout::create();
    box->setName("pl_revive_frame");
    box->setBackGroundImage(kFramePicture);
    engine::Size boxSize;
    // The box takes its size from the picture itself, so button places given from w and h follow a
    // frame of another size.
    if (auto frame = engine::TextureCache::getInstance()->addImage(kFramePicture)) {
        boxSize = {static_cast<float>(frame->width()), static_cast<float>(frame->height())};
    }
    box->setContentSize(boxSize);
    // Splits the spare space evenly: with a visible width of 720 and a frame 648 wide, the box
    // starts 36 to the right of the origin.
    box->setPosition(origin.x + (visible.width - boxSize.width) / 2,
                     origin.y + (visible.height - boxSize.height) / 2);
    // A plain pointer for the getter; addChild() below hands the box to the layer's child list.
    m_frameBox = box.get();
    addChild(box);
    const float w = boxSize.width;
    const float h = boxSize.height;

    auto title = engine::Sprite::create(kTitlePicture);
    title->setName("img_revive_title");
    title->setAnchorPoint({0.5f, 0.5f});
    title->setPosition(kTitleAt);
    box->addChild(title);

    // Captures box by reference, so it is for use inside build() alone. The caller gets a plain
    // pointer, while the box holds the button.
    auto addButton = [&box](const char* picture, const char* name, int tag, engine::Vec2 at,
                            std::function<void()> onEnded) {
        auto button = Button::create(picture);
        button->setName(name);
        button->setTag(tag);
        button->setPosition(at);
        onRelease(button.get(), std::move(onEnded));
        Button* raw = button.get();
        box->addChild(button);
        return raw;
    };
    Button* freeButton =
        addButton(kFreeRevivePicture, "btn_revive_free", kFreeReviveTag,
                  {w / 4 + kFreeButtonRightOfQuarter, kButtonsY}, [this] { onRevive(kFreeReviveTag); });
    // Hidden and disabled, the free button leaves the paid one as the revive choice on view,
    // centred at w / 2.
    freeButton->setVisible(false);
    freeButton->setEnabled(false);
    addButton(kPayRevivePicture, "btn_revive_pay", kPayReviveTag, {w / 2, kButtonsY},
              [this] { onRevive(kPayReviveTag); });
    addButton(kClosePicture, "btn_revive_close", engine::Node::kNoTag,
              {w - kCloseFromRight, h - kCloseFromTop}, [this] { onClose(); });

    const bool chinese = tanvoli::common::isChineseLanguage();
    auto description = engine::Sprite::create(kDescriptionPicture);
    description->setName("img_revive_desc");
    description->setAnchorPoint({0.5f, 0.5f});
    description->setPosition(chinese ? kDescriptionAtZh : kDescriptionAtOther);
    box->addChild(description);

    // The level the player goes on at.
    const int level = m_rules != nullptr ? m_rules->session().level : Cur_Level;
    // Shows the stored level plus one: level 4 reads as 5.
    auto number = engine::ui::DigitText::create(std::to_string(level + 1), kDigitsPicture, kDigitWidth,
                                                kDigitHeight, '0');
    number->setName("num_revive_level");
    number->setAnchorPoint({0.5f, 0.5f});
    // Measured after the digits are set, because the mark's place, and the number's own in
    // Chinese, depend on this width.
    const float numberWidth = number->getContentSize().width;
    if (chinese) {
        // All anchors are centres, so half of each width is added: a description 200 wide at x 260
        // and a number 28 wide give 260 + 100 + 14 + 5 = 379.
        number->setPosition(description->getPositionX() + description->getContentSize().width / 2 +
                                numberWidth / 2 + kNumberGap,
                            description->getPositionY());
    } else {
        number->setPosition(kNumberAtOther);
    }
    box->addChild(number);

    auto mark = engine::Sprite::create(kMarkPicture);
    mark->setName("img_revive_mark");
    mark->setAnchorPoint({0.5f, 0.5f});
    // Follows the number on its right in both languages. A number 56 wide at x 280 and a mark 40
    // wide give 280 + 28 + 20 + 3 = 331.
    mark->setPosition(number->getPositionX() + numberWidth / 2 + mark->getContentSize().width / 2 + kMarkGap,
                      number->getPositionY());
    box->addChild(mark);

    // Modal: the board underneath hears no touch while the offer is up.
    swallowTouches(*this);
}

// The game given to create() wins over the play screen's. The result is null when neither exists,
// so callers test it.
PlayRules* CReviveLayer::game() const {
    if (m_rules != nullptr) {
        return m_rules;
    }
    PlayScene* play = PlayScene::getInstance();
    return play != nullptr ? play->rules() : nullptr;
}

void CReviveLayer::onRevive(int tag) {
    if (m_done) {
        return;
    }
    // Set before anything else happens, so a second release cannot buy the retry twice or follow a
    // revive with a decline.
    m_done = true;
    removeFromParent();
    if (PlayRules* rules = game()) {
        // The argument says whether the revive is paid: tag 0 gives false, and any other tag, such
        // as kPayReviveTag, gives true.
        rules->acceptRevive(tag != kFreeReviveTag);
    }
}

void CReviveLayer::onClose() {
    if (m_done) {
        return;
    }
    m_done = true;
    removeFromParent();
    if (PlayRules* rules = game()) {
        rules->declineRevive();
    }
}
