#include "PlayScene.h"

#include "Action.h"
#include "ApplicationShell.h"
#include "CGuideUI.h"
#include "CReviveLayer.h"
#include "Director.h"
#include "GameItem.h"
#include "GameItemUI.h"
#include "GameReputationLayer.h"
#include "GameSet.h"
#include "LangDict.h"
#include "LayoutLoader.h"
#include "Log.h"
#include "PUB_Func.h"
#include "PlayRules.h"
#include "RankScene.h"
#include "ScreenInput.h"
#include "SettingsStore.h"
#include "ShareComment.h"
#include "SoundSwitch.h"
#include "StarSprite.h"
#include "StatisUtil.h"
#include "TanvoliCommon.h"
#include "UserHelper.h"

#include <cmath>

using namespace engine;
using engine::ui::TouchEventType;

namespace {
constexpr const char* kLayoutFile = "MainLayer.json";
constexpr const char* kPopPicture = "img_removestar.png";
constexpr const char* kBlastPicture = "img_baozha.png";
constexpr const char* kSoundOnPicture = "sound_on.png";
constexpr const char* kSoundOffPicture = "sound_off.png";
constexpr const char* kNoOfferGoldPicture = "item_ico_gold_noadd.png";
constexpr const char* kLabelFont = "Arial";
constexpr int kBannerPositionCode = 1;
constexpr int kReputationRequests = 3;
constexpr int kReputationMaxShows = 3;
constexpr int kInterstitialEvery = 1;
constexpr int kScaleTag = 10; // a tile's scale changes; a new one replaces the running one
constexpr int kHPBumpTag = 11;
constexpr Vec2 kBannerHidden{-720, 0};
constexpr Vec2 kBannerShown{0, 0};
constexpr Vec2 kBannerGone{1280, 0};
constexpr Vec2 kStampStart{288, 890};
constexpr Vec2 kStampCorner{11, 1162};
constexpr double kStampWaitSeconds = 0.1;
constexpr double kStampFlightSeconds = 0.8;
constexpr Vec2 kBonusLabelAt{360, 640};
constexpr float kModeHPShift = 10;
constexpr float kModeButtonsShift = 90;
constexpr float kNextTargetShiftOutsideChinese = -100;
constexpr float kCurrentShiftOutsideChinese = 50;

// The five bought items in button order, with their buttons and the dialog's confirm calls.
constexpr const char* kItemButtonNames[kButtonItemCount] = {"btn_magiccolor", "btn_lucky", "btn_refresh",
                                                            "btn_undo", "btn_break"};
void (*const kItemConfirm[kButtonItemCount])() = {doMagicColorEvent, doLuckyEvent, doRefreshEvent,
                                                  doUndoEvent, doBreakEvent};
constexpr const char* kColourButtonNames[kColorCount] = {"btn_star_b", "btn_star_g", "btn_star_p",
                                                         "btn_star_r", "btn_star_y"};

std::weak_ptr<Scene> g_scene; // the play scene between its creation and goHome

template <class T = ui::Widget> T* widget(const Node* root, const char* name) {
    T* found = ui::findWidget<T>(root, name);
    if (found == nullptr) {
        logPrint("%s: widget '%s' missing", kLayoutFile, name);
    }
    return found;
}

void setText(ui::Text* text, const std::string& value) {
    if (text != nullptr) {
        text->setString(value);
    }
}

void setShown(Node* node, bool shown) {
    if (node != nullptr) {
        node->setVisible(shown);
    }
}

void moveBy(Node* node, float dx, float dy) {
    if (node != nullptr) {
        node->setPosition(node->getPositionX() + dx, node->getPositionY() + dy);
    }
}

// Acts when a touch on the widget ends; the handlers of the screen take only that event.
ui::Widget::TouchCallback onEnded(PlayScene* scene, void (PlayScene::*handler)(ui::Widget*, TouchEventType)) {
    return [scene, handler](ui::Widget* sender, TouchEventType type) { (scene->*handler)(sender, type); };
}

bool noBestScoreYet() {
    auto best = [](const GAME_SET& mode) {
        return SettingsStore::getInstance()->getInt(mode.keyBestScore, 0);
    };
    if (CurGameSet.kind == kGameKindStandard) {
        return best(GAME_SET_MODE_STANDARD) <= 0;
    }
    return best(GAME_SET_MODE_CLEAR_4C) <= 0 && best(GAME_SET_MODE_CLEAR_3C) <= 0 &&
           best(GAME_SET_MODE_CLEAR_INC) <= 0;
}
} // namespace

PlayScene::PlayScene() = default;

PlayScene::~PlayScene() = default;

std::shared_ptr<Scene> PlayScene::createScene() {
    if (auto existing = g_scene.lock()) {
        return existing;
    }
    auto scene = Scene::create();
    scene->setName("play");
    scene->setTag(kSceneTag);
    auto layer = std::make_shared<PlayScene>();
    layer->setTag(kSceneTag);
    layer->init();
    scene->addChild(layer);
    g_scene = scene;
    return scene;
}

PlayScene* PlayScene::getInstance() {
    auto scene = g_scene.lock();
    if (!scene) {
        logPrint("error scene is null");
        return nullptr;
    }
    return dynamic_cast<PlayScene*>(scene->getChildByTag(kSceneTag));
}

// ---------------------------------------------------------------------------------------------
// Creation

void PlayScene::init() {
    setContentSize(Director::getInstance()->getWinSize());
    m_geometry.left = 0;
    m_geometry.bottom = kBoardMarginBottom + static_cast<float>(TanvoliAd::getAdBannerOffset(0));
    m_rules = std::make_unique<PlayRules>(*this);

    scheduleUpdate();
    auto touch = TouchListener::create();
    touch->onTouchBegan = [this](Touch* t, Event* e) { return onTouchBegan(t, e); };
    addTouchListener(touch);
    auto keys = KeyListener::create();
    keys->onKeyPressed = [this](KeyCode key, Event*) { onKeyPressed(key); };
    addKeyListener(keys);

    m_root = ui::LayoutLoader::load(kLayoutFile);
    if (!m_root) {
        logPrint("%s: not loaded, the play screen has no widgets", kLayoutFile);
        m_root = ui::Layout::create();
        m_root->setContentSize(getContentSize());
    }
    addChild(m_root);
    lookUpWidgets();
    wireButtons();
    applyModeLayout();
    applyLanguageLayout();
    buildGameZone();
    m_itemDialog = GameItemUI::getInstance(this);

    initBestScore();
}

void PlayScene::lookUpWidgets() {
    Node* root = m_root.get();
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
    m_plStars = widget(root, "pl_stars");
    for (int i = 0; i < kButtonItemCount; ++i) {
        m_itemButtons[i] = widget<ui::Button>(root, kItemButtonNames[i]);
    }
    m_btnAddGold = widget<ui::Button>(root, "btn_add_gold");
    for (int i = 0; i < kColorCount; ++i) {
        m_colourButtons[i] = widget<ui::Button>(root, kColourButtonNames[i]);
    }
    m_btnSound = widget<ui::Button>(root, "btn_sound");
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
    setText(widget<ui::Text>(root, "txt_colortip"), Ln_ChangeColor);
    setText(m_txtGameOver, CurGameSet.kind == kGameKindStandard ? Ln_GameOverStr : Ln_GameOverStr2);

    if (m_plNext != nullptr) {
        m_plNext->setPosition(kBannerHidden);
        m_plNext->setLocalZOrder(kBannerZOrder);
        m_plNext->setVisible(false);
    }
    if (auto* bars = widget(root, "bars")) {
        bars->setPositionY(m_geometry.bottom);
    }
    setShown(m_tipLabel, false);
    setShown(m_scoreTipLabel, false);
    setShown(m_plPause, false);
    setShown(m_plOver, false);
    setShown(m_imgGameOver, false);
    setShown(m_txtGoldReward, false);
}

void PlayScene::wireButtons() {
    Node* root = m_root.get();
    auto wire = [this](ui::Widget* w, void (PlayScene::*handler)(ui::Widget*, TouchEventType)) {
        if (w != nullptr) {
            w->addTouchEventListener(onEnded(this, handler));
        }
    };
    wire(widget(root, "btn_pause"), &PlayScene::pauseCallback);
    wire(m_btnSound, &PlayScene::setSoundCallback);
    wire(widget(root, "btn_help"), &PlayScene::helpCallback);
    for (ui::Button* b : m_itemButtons) {
        wire(b, &PlayScene::gameItemCallback);
    }
    wire(m_btnAddGold, &PlayScene::gameItemCallback);
    for (int i = 0; i < kColorCount; ++i) {
        if (m_colourButtons[i] != nullptr) {
            m_colourButtons[i]->setTag(i);
        }
        wire(m_colourButtons[i], &PlayScene::colorChangeCallback);
    }
    if (m_plPause != nullptr) {
        m_plPause->setTouchEnabled(true);
        wire(m_plPause, &PlayScene::continueCallback);
        wire(widget(m_plPause, "btn_newgame"), &PlayScene::startCallback);
        wire(widget(m_plPause, "btn_continue"), &PlayScene::continueCallback);
        wire(widget(m_plPause, "btn_ranklist"), &PlayScene::rankingCallback);
        wire(widget(m_plPause, "btn_gohome"), &PlayScene::goHomeCallback);
    }
    if (m_plOver != nullptr) {
        m_plOver->setLocalZOrder(200);
        wire(widget(m_plOver, "btn_newGame"), &PlayScene::startCallback);
        wire(widget(m_plOver, "btn_gohome"), &PlayScene::goHomeCallback);
        wire(widget(m_plOver, "btn_share"), &PlayScene::shareCallback);
        wire(widget(m_plOver, "btn_ranking"), &PlayScene::rankingCallback);
    }
    if (m_btnAddGold != nullptr && !TanvoliAd::isSupportAdsWall()) {
        m_btnAddGold->loadTextureNormal(kNoOfferGoldPicture);
        m_btnAddGold->setEnabled(false);
    }
}

void PlayScene::applyModeLayout() {
    const bool standard = CurGameSet.kind == kGameKindStandard;
    setShown(widget(m_root.get(), "pl_target"), standard);
    setShown(widget(m_root.get(), "pl_next_target"), standard);
    setShown(m_imgDestroy, !standard);
    setShown(m_txtDestroyNum, !standard);
    if (standard) {
        return;
    }
    moveBy(m_imgDestroy, kModeHPShift, kModeHPShift);
    for (int i = ITEM_MAGIC_COLOR; i <= ITEM_UNDO; ++i) {
        moveBy(m_itemButtons[i], 0, kModeButtonsShift);
    }
    setShown(m_itemButtons[ITEM_BREAK], false);
}

void PlayScene::applyLanguageLayout() {
    if (tanvoli::common::isChineseLanguage()) {
        return;
    }
    moveBy(widget(m_root.get(), "pl_next_target"), kNextTargetShiftOutsideChinese, 0);
    moveBy(widget(m_root.get(), "pl_current"), kCurrentShiftOutsideChinese, 0);
}

void PlayScene::buildGameZone() {
    m_gameZone = Layer::create();
    m_gameZone->setName("game_zone");
    m_gameZone->setPosition(0, 0);
    m_root->addChild(m_gameZone, kGameZoneZOrder);

    // Everything but the board and a thin rim is dimmed; the container catches every touch.
    const float side = m_geometry.cell() * 10 + 2 * kOverlayRim;
    auto clip = ClippingNode::create(
        {m_geometry.left - kOverlayRim, m_geometry.bottom - kOverlayRim, side, side}, true);
    const Size win = Director::getInstance()->getWinSize();
    clip->addChild(LayerColor::create({0, 0, 0, kOverlayOpacity}, win.width, win.height));
    m_itemOverlay = Node::create();
    m_itemOverlay->setName("item_overlay");
    m_itemOverlay->addChild(clip);
    m_itemOverlay->setVisible(false);
    auto catcher = TouchListener::create();
    catcher->setSwallowTouches(true);
    catcher->onTouchBegan = [](Touch*, Event*) { return true; };
    catcher->onTouchEnded = [this](Touch* t, Event*) { onItemOverlayTouchEnded(t); };
    m_itemOverlay->addTouchListener(catcher);
    m_gameZone->addChild(m_itemOverlay, kOverlayZOrder);

    if (m_plStars != nullptr) {
        m_plStars->reparent(m_gameZone.get(), kColorPanelZOrder);
        m_plStars->setVisible(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Entry and exit

bool PlayScene::guideDueOnFirstEntry() const {
    return noBestScoreYet();
}

void PlayScene::onEnter() {
    Layer::onEnter();
    Stat_GameStartTime(CurGameSet.key);
    TanvoliAd::showBanner(kBannerPositionCode);
    if (!m_entered && m_rules->getGameState() == STATE_CREATED) {
        m_entered = true;
        if (guideDueOnFirstEntry()) {
            showGuide();
        }
        m_rules->initGame();
    }
    if (m_btnSound != nullptr) {
        m_btnSound->loadTextureNormal(Is_OpenSound ? kSoundOnPicture : kSoundOffPicture);
    }
    refreshGold();
}

void PlayScene::onExitTransitionDidStart() {
    Layer::onExitTransitionDidStart();
    TanvoliAd::hideBanner();
}

void PlayScene::onExit() {
    Stat_GameStopTime(CurGameSet.key);
    Layer::onExit();
}

void PlayScene::update(double dt) {
    (void)dt;
    refreshGold();
}

// ---------------------------------------------------------------------------------------------
// The board on screen

StarSprite* PlayScene::spriteOf(int uid) const {
    auto it = m_sprites.find(uid);
    return it != m_sprites.end() ? it->second : nullptr;
}

int PlayScene::cellAtTouch(Vec2 world) const {
    const Vec2 p = m_gameZone->convertToNodeSpace(world);
    const StarBoard& board = m_rules->board();
    for (int cell = 0; cell < kBoardCells; ++cell) {
        const StarTile* tile = board.getStarByIndex(cell);
        const StarSprite* sprite = tile != nullptr ? spriteOf(tile->getUid()) : nullptr;
        if (sprite != nullptr && m_geometry.squareAround(sprite->getPosition()).containsPoint(p)) {
            return cell;
        }
    }
    return -1;
}

std::string PlayScene::drawnBoard() const {
    std::array<int, kBoardCells> cells;
    cells.fill(-1);
    const float cell = m_geometry.cell();
    for (const auto& [uid, sprite] : m_sprites) {
        const Vec2 p = sprite->getPosition();
        const int column = static_cast<int>(std::floor((p.x - m_geometry.left) / cell));
        const int row = static_cast<int>(std::floor((p.y - m_geometry.bottom) / cell));
        if (column >= 0 && column < kBoardColumns && row >= 0 && row < kBoardRows) {
            cells[column * kBoardRows + row] = sprite->getMyID();
        }
    }
    std::string out;
    for (int i = 0; i < kBoardCells; ++i) {
        out += (i > 0 ? "," : "") + std::to_string(cells[i]);
    }
    return out;
}

bool PlayScene::onTouchBegan(Touch* touch, Event* event) {
    (void)event;
    const int cell = cellAtTouch(touch->getLocation());
    if (cell >= 0) {
        m_rules->tap(cell / kBoardRows, cell % kBoardRows);
    }
    return m_rules->board().isInputEnabled();
}

void PlayScene::onItemOverlayTouchEnded(Touch* touch) {
    const int cell = cellAtTouch(touch->getLocation());
    if (cell >= 0) {
        m_rules->touchItemOverlay(cell / kBoardRows, cell % kBoardRows);
    }
}

void PlayScene::removeSprite(int uid) {
    auto it = m_sprites.find(uid);
    if (it == m_sprites.end()) {
        return;
    }
    it->second->removeFromParent();
    m_sprites.erase(it);
}

void PlayScene::dropLeavingSprites() {
    for (auto& [cell, sprite] : m_leaving) {
        sprite->removeFromParent();
    }
    m_leaving.clear();
}

void PlayScene::addPopPicture(Vec2 at, const char* picture, float scale, double seconds, float startScale) {
    auto pop = Sprite::create(picture);
    pop->setAnchorPoint({0.5f, 0.5f});
    pop->setPosition(at);
    pop->setScale(startScale);
    pop->runAction(Sequence::create(ScaleTo::create(seconds, scale), RemoveSelf::create()));
    m_gameZone->addChild(pop, kPopZOrder);
}

Vec2 PlayScene::scoreTarget() const {
    if (m_currentNum == nullptr || m_currentNum->getParent() == nullptr) {
        return {kGameWinWidth / 2, Director::kDesignHeight};
    }
    const Vec2 world = m_currentNum->getParent()->convertToWorldSpace(m_currentNum->getPosition());
    const Vec2 p = m_gameZone->convertToNodeSpace(world);
    return {p.x + m_currentNum->getContentSize().width, p.y - kPointsDrop};
}

void PlayScene::onTileCreated(const StarTile& tile) {
    removeSprite(tile.getUid());
    auto sprite = StarSprite::addStar(tile.getMyCol(), tile.getMyRow(), tile.getMyID(), m_geometry);
    m_sprites[tile.getUid()] = sprite.get();
    m_gameZone->addChild(sprite, kTileZOrder);
}

void PlayScene::onTileSelected(const StarTile& tile) {
    if (StarSprite* sprite = spriteOf(tile.getUid())) {
        sprite->stopActionByTag(kScaleTag);
        auto grow = ScaleTo::create(kSelectSeconds, sprite->getMyScale() * kSelectScale);
        grow->setTag(kScaleTag);
        sprite->runAction(std::move(grow));
    }
}

void PlayScene::onTileRemoved(const StarTile& tile, int points, bool single, const char* sound) {
    removeSprite(tile.getUid());
    const Vec2 at = m_geometry.cellCenter(tile.getMyCol(), tile.getMyRow());
    if (single) {
        addPopPicture(at, kBlastPicture, kBlastScale, kBlastSeconds, kPopStartScale);
    } else {
        addPopPicture(at, kPopPicture, kPopScale, kPopSeconds, kPopStartScale);
    }
    playSound(sound);

    auto label = Label::create(PUB_strformat("%d", points), kLabelFont, kPointsFontSize);
    label->setColor({255, 255, 255});
    label->setAnchorPoint({1.0f, 0.5f});
    label->setPosition(at);
    const Vec2 target = scoreTarget();
    const float climb = std::fabs(target.y - (at.y - kPointsDrop));
    const double climbSeconds = kPointsClimbSecondsPer40 * climb / kPointsDrop;
    const double rest = std::max(0.0, kPointsRestSeconds - climbSeconds);
    label->runAction(Sequence::create(
        MoveBy::create(kPointsDropSeconds, {0, -kPointsDrop}), MoveTo::create(climbSeconds, target),
        MoveBy::create(kPointsRiseSeconds, {0, kPointsDrop}), DelayTime::create(rest),
        CallFunc::create([this] { updateScoreShow(); }), RemoveSelf::create()));
    m_gameZone->addChild(label, kPointsZOrder);
}

void PlayScene::onTileMoved(const StarTile& tile, int fromColumn, int fromRow, TileMove how) {
    (void)fromColumn, (void)fromRow;
    StarSprite* sprite = spriteOf(tile.getUid());
    if (sprite == nullptr) {
        return;
    }
    sprite->setMyCol(tile.getMyCol());
    sprite->setMyRow(tile.getMyRow());
    if (how == TileMove::Fall) {
        sprite->runFall(m_geometry);
    } else {
        sprite->runCombine(m_geometry);
    }
}

void PlayScene::onTileRecoloured(const StarTile& tile, bool pop) {
    StarSprite* sprite = spriteOf(tile.getUid());
    if (sprite == nullptr) {
        return;
    }
    sprite->stopActionByTag(kScaleTag);
    if (pop) {
        sprite->runChangeColorAction(tile.getMyID());
    } else {
        sprite->changeColor(tile.getMyID());
    }
}

void PlayScene::onTileCleared(const StarTile& tile) {
    auto it = m_sprites.find(tile.getUid());
    if (it == m_sprites.end()) {
        return;
    }
    if (m_rules->getGameState() == STATE_LEVEL_OVER) {
        // The level's last tiles stay drawn until each bursts in its cell.
        m_leaving.emplace_back(tile.getMyCol() * kBoardRows + tile.getMyRow(), it->second);
        m_sprites.erase(it);
        return;
    }
    removeSprite(tile.getUid());
}

void PlayScene::showTileChosen(const StarTile& tile, bool chosen) {
    if (StarSprite* sprite = spriteOf(tile.getUid())) {
        sprite->stopActionByTag(kScaleTag);
        auto scale = ScaleTo::create(kChosenSeconds, sprite->getMyScale() * (chosen ? kChosenScale : 1.0f));
        scale->setTag(kScaleTag);
        sprite->runAction(std::move(scale));
    }
}

void PlayScene::showBurst(int column, int row, int colour) {
    (void)colour;
    const int cell = column * kBoardRows + row;
    for (auto it = m_leaving.begin(); it != m_leaving.end(); ++it) {
        if (it->first == cell) {
            it->second->removeFromParent();
            m_leaving.erase(it);
            break;
        }
    }
    addPopPicture(m_geometry.cellCenter(column, row), kPopPicture, kBurstScale, kBurstSeconds, 0);
}

// ---------------------------------------------------------------------------------------------
// Head-up display and level flow

void PlayScene::showLevel(int level, int target) {
    setText(m_levelNum, PUB_strformat("%d", level));
    setText(m_nextLevelNum, PUB_strformat("%d", level));
    setText(m_targetNum, PUB_strformat("%d", target));
    setText(m_nextTargetNum, PUB_strformat("%d", target));
}

void PlayScene::showScore(int score, int best) {
    setText(m_currentNum, PUB_strformat("%d", score));
    setText(m_bestNum, PUB_strformat("%d", best));
}

void PlayScene::updateScoreShow() {
    showScore(m_rules->getScore(), m_rules->getBest());
}

void PlayScene::showHP(int hp, bool animated) {
    const std::string text = PUB_strformat("%d", hp);
    if (!animated || m_imgDestroy == nullptr) {
        setText(m_txtDestroyNum, text);
        return;
    }
    m_imgDestroy->stopActionByTag(kHPBumpTag);
    m_imgDestroy->setScale(1);
    auto bump = Sequence::create(ScaleTo::create(kHPBumpSeconds, kHPBumpScale),
                                 CallFunc::create([this, text] { setText(m_txtDestroyNum, text); }),
                                 ScaleTo::create(kHPBumpSeconds, 1.0f));
    bump->setTag(kHPBumpTag);
    m_imgDestroy->runAction(std::move(bump));
}

void PlayScene::updateHPShow(bool animated) {
    showHP(m_rules->getHP(), animated);
}

void PlayScene::showScoreTip(const std::string& text) {
    setText(m_scoreTipLabel, text);
    setShown(m_scoreTipLabel, true);
}

void PlayScene::hideScoreTip() {
    setShown(m_scoreTipLabel, false);
}

void PlayScene::showToast(const std::string& text) {
    tanvoli::common::showToast(text.c_str());
}

void PlayScene::playSound(const char* file) {
    playEffectIfOn(file);
}

void PlayScene::hidePanels() {
    setShown(m_plPause, false);
    setShown(m_plOver, false);
    setShown(m_imgGameOver, false);
    setShown(m_txtGoldReward, false);
    dropLeavingSprites();
}

void PlayScene::showLevelBanner(int level, int target) {
    showLevel(level, target);
    if (m_plNext == nullptr) {
        return;
    }
    m_plNext->stopAllActions();
    m_plNext->setPosition(kBannerHidden);
    m_plNext->setVisible(true);
    m_plNext->runAction(Sequence::create(
        MoveTo::create(kBannerSlideSeconds, kBannerShown), DelayTime::create(kBannerStaySeconds),
        MoveTo::create(kBannerSlideSeconds, kBannerGone), CallFunc::create([this] {
            m_plNext->setVisible(false);
            m_plNext->setPosition(kBannerHidden);
        })));
}

void PlayScene::startLuckyPulse() {
    ui::Button* lucky = m_itemButtons[ITEM_LUCKY];
    if (lucky == nullptr) {
        return;
    }
    lucky->stopActionByTag(kLuckyPulseTag);
    lucky->setScale(1);
    auto pulse = Repeat::create(Sequence::create(DelayTime::create(kLuckyPauseSeconds),
                                                 ScaleTo::create(kLuckyGrowSeconds, kLuckyScale),
                                                 ScaleTo::create(kLuckyGrowSeconds, 1.0f)),
                                kLuckyPulses);
    pulse->setTag(kLuckyPulseTag);
    lucky->runAction(std::move(pulse));
}

void PlayScene::showSuccessStamp(bool flying) {
    if (m_tipLabel == nullptr) {
        return;
    }
    m_tipLabel->stopAllActions();
    m_tipLabel->setString(Ln_SuccessStr);
    m_tipLabel->setVisible(true);
    if (!flying) {
        m_tipLabel->setPosition(kStampCorner);
        return;
    }
    m_tipLabel->setPosition(kStampStart);
    m_tipLabel->runAction(Sequence::create(DelayTime::create(kStampWaitSeconds),
                                           MoveTo::create(kStampFlightSeconds, kStampCorner)));
}

void PlayScene::hideSuccessStamp() {
    if (m_tipLabel != nullptr) {
        m_tipLabel->stopAllActions();
        m_tipLabel->setVisible(false);
    }
}

void PlayScene::showBonusLabel(const std::string& text, double wait) {
    auto label = Label::create(text, kLabelFont, kPointsFontSize);
    label->setColor({255, 255, 255});
    label->setAnchorPoint({0.5f, 0.5f});
    label->setPosition(m_gameZone->convertToNodeSpace(kBonusLabelAt));
    label->runAction(Sequence::create(
        DelayTime::create(wait), MoveTo::create(kBonusFlightSeconds, scoreTarget()), RemoveSelf::create()));
    m_gameZone->addChild(label, kPointsZOrder);
}

void PlayScene::showReviveOffer() {
    addChild(CReviveLayer::create(kReviveZOrder), kReviveZOrder);
}

void PlayScene::showGameOver(int rewardGold) {
    setShown(m_imgGameOver, true);
    setShown(m_plOver, true);
    setText(m_txtGoldReward, PUB_strformat(Ln_RewardGold, rewardGold));
    setShown(m_txtGoldReward, true);
    if (!GameReputationLayer::showReputationDialog(this, kReputationRequests, kReputationMaxShows)) {
        TanvoliAd::showInterstitial(kInterstitialEvery);
    }
}

// ---------------------------------------------------------------------------------------------
// Items

void PlayScene::showItemButtons(const std::array<bool, 5>& enabled) {
    for (int i = 0; i < kButtonItemCount; ++i) {
        if (ui::Button* b = m_itemButtons[i]) {
            b->setEnabled(enabled[i]);
            b->setOpacity(enabled[i] ? 255 : kItemDisabledOpacity);
        }
    }
}

void PlayScene::showItemOverlay(ItemOverlay overlay) {
    m_itemOverlay->setVisible(overlay != ItemOverlay::None);
}

void PlayScene::showColorPanel(int ownColour) {
    if (m_plStars == nullptr) {
        return;
    }
    m_plStars->setVisible(ownColour >= 0);
    if (ownColour < 0) {
        return;
    }
    for (int i = 0; i < kColorCount; ++i) {
        if (ui::Button* b = m_colourButtons[i]) {
            const bool own = i == ownColour;
            b->setEnabled(!own);
            b->setOpacity(own ? kOwnColourOpacity : 255);
        }
    }
}

void PlayScene::gameItemCallback(ui::Widget* sender, TouchEventType type) {
    if (type != TouchEventType::Ended) {
        return;
    }
    if (ui::Button* lucky = m_itemButtons[ITEM_LUCKY]) {
        lucky->stopActionByTag(kLuckyPulseTag);
        lucky->setScale(1);
    }
    updateUseGameItemCount(1);
    if (sender == m_btnAddGold) {
        addGold();
        return;
    }
    for (int i = 0; i < kButtonItemCount; ++i) {
        if (sender == m_itemButtons[i]) {
            const std::string price =
                PUB_strformat(Ln_ItemPrice, GetItemPrice(GAME_ITEMS[i], m_rules->getBuyItemLevel(i)));
            m_itemDialog->showGameItem(GAME_ITEMS[i], price, kItemConfirm[i]);
            return;
        }
    }
}

void PlayScene::colorChangeCallback(ui::Widget* sender, TouchEventType type) {
    if (type == TouchEventType::Ended && sender != nullptr) {
        m_rules->colorChangeCallback(sender->getTag());
    }
}

void PlayScene::addGold() {
    UserHelper::showGoldGet();
}

void PlayScene::refreshGold() {
    if (m_btnAddGold != nullptr) {
        m_btnAddGold->setTitleText(PUB_strformat(" %d", MyUserHelper::getInstance()->getTotalUserGold()));
    }
}

// ---------------------------------------------------------------------------------------------
// What other screens call

void PlayScene::setGameState(int state) {
    m_rules->setGameState(state);
}

int PlayScene::getGameState() const {
    return m_rules->getGameState();
}

void PlayScene::doRetryLevel() {
    m_rules->doRetryLevel();
}

void PlayScene::gameOver(double delay) {
    m_rules->gameOver(delay);
}

// ---------------------------------------------------------------------------------------------
// Buttons, panels, Back

void PlayScene::pauseGame() {
    if (m_rules->getGameState() != STATE_PLAYING) {
        return;
    }
    m_rules->setGameState(STATE_PAUSED);
    setShown(m_plPause, true);
}

void PlayScene::pauseCallback(ui::Widget*, TouchEventType type) {
    if (type == TouchEventType::Ended) {
        pauseGame();
    }
}

void PlayScene::continueCallback(ui::Widget*, TouchEventType type) {
    if (type != TouchEventType::Ended || m_plPause == nullptr || !m_plPause->isVisible()) {
        return;
    }
    setShown(m_plPause, false);
    m_rules->setGameState(STATE_PLAYING);
}

void PlayScene::startCallback(ui::Widget*, TouchEventType type) {
    if (type == TouchEventType::Ended) {
        m_rules->resetGame();
    }
}

void PlayScene::goHomeCallback(ui::Widget*, TouchEventType type) {
    if (type != TouchEventType::Ended) {
        return;
    }
    const int state = m_rules->getGameState();
    if (state == STATE_PLAYING || state == STATE_PAUSED || state == STATE_GAME_OVER) {
        goHome();
    }
}

void PlayScene::goHome() {
    g_scene.reset();
    Director::getInstance()->replaceScene(ApplicationShell::getStartScene(), kSceneFadeSeconds);
}

void PlayScene::rankingCallback(ui::Widget*, TouchEventType type) {
    if (type != TouchEventType::Ended) {
        return;
    }
    logPrint("Show Ranking");
    Director::getInstance()->pushScene(RankScene::createScene(), kSceneFadeSeconds);
}

void PlayScene::shareCallback(ui::Widget*, TouchEventType type) {
    if (type == TouchEventType::Ended) {
        shareTapfoldApp(m_rules->getScore());
    }
}

void PlayScene::setSoundCallback(ui::Widget*, TouchEventType type) {
    if (type != TouchEventType::Ended) {
        return;
    }
    const bool on = toggleSound();
    if (m_btnSound != nullptr) {
        m_btnSound->loadTextureNormal(on ? kSoundOnPicture : kSoundOffPicture);
    }
}

void PlayScene::helpCallback(ui::Widget*, TouchEventType type) {
    if (type == TouchEventType::Ended) {
        showGuide();
    }
}

void PlayScene::showGuide() {
    TanvoliAd::hideBanner();
    if (m_guide != nullptr) {
        m_guide->removeFromParent();
        m_guide = nullptr;
    }
    m_guide = showGuidUI(this, [this] { guideCallBack(); });
}

void PlayScene::guideCallBack() {
    TanvoliAd::showBanner(kBannerPositionCode);
}

void PlayScene::onKeyPressed(KeyCode key) {
    if (!isBackKey(key)) {
        return;
    }
    if (m_guide != nullptr && m_guide->isVisible()) {
        m_guide->close();
        return;
    }
    const int state = m_rules->getGameState();
    if (state == STATE_GAME_OVER || state == STATE_PAUSED) {
        goHome();
    } else if (state == STATE_PLAYING) {
        pauseGame();
    }
}
