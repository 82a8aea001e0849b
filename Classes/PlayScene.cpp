/*
 * Joins the play screen's widgets, touches and keys to the game rules. Input goes from a callback
 * here to PlayRules, which decides what happens; the onTile and show methods carry results to
 * BoardSprites for the board and to PlayTopBand for the panels and counters. createScene() builds
 * the screen through init(), and the first onEnter() starts the game, or leaves that to the
 * guide's callback. A weak pointer to the scene lets other screens find it until goHome() drops
 * it.
 */
#include "PlayScene.h"

#include "Action.h"
#include "ApplicationShell.h"
#include "BoardSprites.h"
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
#include "MainLayout.h"
#include "PUB_Func.h"
#include "PlayRules.h"
#include "PlayTopBand.h"
#include "RankScene.h"
#include "ScreenInput.h"
#include "SettingsStore.h"
#include "ShareComment.h"
#include "SoundSwitch.h"
#include "StarSprite.h"
#include "StatisUtil.h"
#include "TanvoliCommon.h"
#include "UserHelper.h"

using namespace engine;
using engine::ui::TouchEventType;
using namespace mainlayout;

namespace {
constexpr const char* kLayoutFile = mainlayout::kFile;
constexpr const char* kSoundOnPicture = "sound_on.png";
constexpr const char* kSoundOffPicture = "sound_off.png";
constexpr const char* kNoOfferGoldPicture = "item_ico_gold_noadd.png";
constexpr int kBannerPositionCode = 1;
constexpr int kReputationRequests = 3;
constexpr int kReputationMaxShows = 3;
constexpr int kInterstitialEvery = 1;

// The buttons of the five bought items, in item order.
constexpr const char* kItemButtonNames[kButtonItemCount] = {"btn_magiccolor", "btn_lucky", "btn_refresh",
                                                            "btn_undo", "btn_break"};
// The position in this list is the colour number: wireButtons() stores it as the button's tag, and
// showColorPanel() compares it with the tile's own colour.
constexpr const char* kColourButtonNames[kColorCount] = {"btn_star_b", "btn_star_g", "btn_star_p",
                                                         "btn_star_r", "btn_star_y"};

// Weak, so this global does not keep a scene alive once the director and other owners have let it
// go.
std::weak_ptr<Scene> g_scene; // the play scene between its creation and goHome

// Hands every touch event of the widget to a handler of the screen, which acts on Ended only.
ui::Widget::TouchCallback forwardTouch(PlayScene* scene, void (PlayScene::*handler)(ui::Widget*, TouchEventType)) {
    // The callback keeps a plain PlayScene pointer, so it must not run after the screen is
    // destroyed.
    return [scene, handler](ui::Widget* sender, TouchEventType type) { (scene->*handler)(sender, type); };
}

} // namespace

// The two callbacks look up m_band and m_rules when they are called, not here. m_rules is still
// null until init(), so the score callback must not run before that.
PlayScene::PlayScene()
    : m_band(std::make_unique<PlayTopBand>()),
      m_board(std::make_unique<BoardSprites>(
          m_geometry, [this] { return m_band->scoreAnchor(); }, [this] { updateScoreShow(); })) {}

// Defined here because deleting the unique_ptr members needs their full types, which the includes
// above supply.
PlayScene::~PlayScene() = default;

// With a play scene already alive, that scene is returned and the session passed in is ignored.
// Otherwise the session is stored first, so it is in place while the screen and its rules are
// built.
std::shared_ptr<Scene> PlayScene::createScene(const GameSession& session) {
    if (auto existing = g_scene.lock()) {
        return existing;
    }
    GameSession::current() = session;
    return createScene();
}

// Keeps one play scene at a time: a second call returns the first scene, with its game as it
// stands.
std::shared_ptr<Scene> PlayScene::createScene() {
    if (auto existing = g_scene.lock()) {
        return existing;
    }
    auto scene = Scene::create();
    scene->setName("play");
    scene->setTag(kSceneTag);
    auto layer = std::make_shared<PlayScene>();
    // getInstance() finds the layer among the scene's children by this tag.
    layer->setTag(kSceneTag);
    // g_scene is set after this, so getInstance() still answers null to code that runs inside
    // init().
    layer->init();
    scene->addChild(layer);
    g_scene = scene;
    return scene;
}

// Null before creation, after goHome(), and once the scene is destroyed. Callers must test the
// result.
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
    // An ad banner's offset lifts the board above the margin: an offset of 100 raises the bottom
    // edge by 100. This is set before lookUpWidgets() places the bars and before the board is
    // built.
    m_geometry.bottom = kBoardMarginBottom + static_cast<float>(TanvoliAd::getAdBannerOffset(0));
    // Created before the widgets are looked up, because lookUpWidgets() and applyModeLayout() ask
    // it for the game mode.
    m_rules = std::make_unique<PlayRules>(*this);

    // Makes the engine call update(), which keeps the gold figure current.
    scheduleUpdate();
    auto touch = TouchListener::create();
    touch->onTouchBegan = [this](Touch* t, Event* e) { return onTouchBegan(t, e); };
    addTouchListener(touch);
    auto keys = KeyListener::create();
    keys->onKeyPressed = [this](KeyCode key, Event*) { onKeyPressed(key); };
    addKeyListener(keys);

    std::string why;
    m_root = ui::LayoutLoader::load(kLayoutFile, &why);
    if (!m_root) {
        Director::getInstance()->endWithFailure(why); // nothing to play on
        // An empty root lets the remaining steps run without a null root: lookups in it find
        // nothing, and the code here tests for missing widgets.
        m_root = ui::Layout::create();
        m_root->setContentSize(getContentSize());
    }
    addChild(m_root);
    // Must come before wiring, the mode layout and the board, which all use the pointers found
    // here.
    lookUpWidgets();
    wireButtons();
    applyModeLayout();
    applyLanguageLayout();
    buildGameZone();
    // The dialog is null just for a null parent, so gameItemCallback() can use it without a test.
    m_itemDialog = GameItemUI::getInstance(this);

    initBestScore();
}

void PlayScene::lookUpWidgets() {
    Node* root = m_root.get();
    m_band->lookUp(root, m_rules->mode().kind == kGameKindStandard);
    m_plStars = widget(root, "pl_stars");
    for (int i = 0; i < kButtonItemCount; ++i) {
        m_itemButtons[i] = widget<ui::Button>(root, kItemButtonNames[i]);
    }
    m_btnAddGold = widget<ui::Button>(root, "btn_add_gold");
    for (int i = 0; i < kColorCount; ++i) {
        m_colourButtons[i] = widget<ui::Button>(root, kColourButtonNames[i]);
    }
    m_btnSound = widget<ui::Button>(root, "btn_sound");
    setText(widget<ui::Text>(root, "txt_colortip"), Ln_ChangeColor);
    // The bars stand on the board's bottom edge, so they rise with it when a banner takes space.
    if (auto* bars = widget(root, "bars")) {
        bars->setPositionY(m_geometry.bottom);
    }
}

void PlayScene::wireButtons() {
    Node* root = m_root.get();
    // Skips a missing widget, so a gap in the layout costs that one control and not the whole
    // screen.
    auto wire = [this](ui::Widget* w, void (PlayScene::*handler)(ui::Widget*, TouchEventType)) {
        if (w != nullptr) {
            w->addTouchEventListener(forwardTouch(this, handler));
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
            // colorChangeCallback() reads this tag back as the chosen colour.
            m_colourButtons[i]->setTag(i);
        }
        wire(m_colourButtons[i], &PlayScene::colorChangeCallback);
    }
    if (ui::Widget* pause = m_band->pausePanel()) {
        // The panel itself takes touches and is wired like its continue button, so a touch on its
        // open area also resumes play.
        pause->setTouchEnabled(true);
        wire(pause, &PlayScene::continueCallback);
        // Searched from the panel rather than the root, because both panels hold a button named
        // btn_gohome.
        wire(widget(pause, "btn_newgame"), &PlayScene::startCallback);
        wire(widget(pause, "btn_continue"), &PlayScene::continueCallback);
        wire(widget(pause, "btn_ranklist"), &PlayScene::rankingCallback);
        wire(widget(pause, "btn_gohome"), &PlayScene::goHomeCallback);
    }
    if (ui::Widget* over = m_band->overPanel()) {
        over->setLocalZOrder(200);
        // Spelt with a capital G, unlike the pause panel's btn_newgame. The names must match the
        // layout file.
        wire(widget(over, "btn_newGame"), &PlayScene::startCallback);
        wire(widget(over, "btn_gohome"), &PlayScene::goHomeCallback);
        wire(widget(over, "btn_share"), &PlayScene::shareCallback);
        wire(widget(over, "btn_ranking"), &PlayScene::rankingCallback);
    }
    // Without an offer wall there is nowhere to earn gold, so the button stays as a plain balance
    // display; refreshGold() still writes its title.
    if (m_btnAddGold != nullptr && !TanvoliAd::isSupportAdsWall()) {
        m_btnAddGold->loadTextureNormal(kNoOfferGoldPicture);
        m_btnAddGold->setEnabled(false);
    }
}

// Runs after lookUpWidgets(), since the break button it may hide is found there. The standard mode
// keeps all five items.
void PlayScene::applyModeLayout() {
    const bool standard = m_rules->mode().kind == kGameKindStandard;
    m_band->applyMode(m_root.get(), standard);
    if (standard) {
        return;
    }
    // The other four items keep their places on the item row; the HP counter stands in the top
    // line where the standard mode shows its target.
    setShown(m_itemButtons[ITEM_BREAK], false);
}

void PlayScene::applyLanguageLayout() {
    m_band->applyLanguage(m_root.get(), tanvoli::common::isChineseLanguage());
}

void PlayScene::buildGameZone() {
    // The board reports a touch on its item overlay in world coordinates, and
    // onItemOverlayTouchEnded() turns that into a cell.
    m_board->build(m_root.get(), [this](Vec2 world) { onItemOverlayTouchEnded(world); });
    if (m_plStars != nullptr) {
        // The colour panel moves from the layout into the board's zone, so the board has to be
        // built first. It stays hidden until showColorPanel() gets a colour.
        m_plStars->reparent(m_board->zone(), kColorPanelZOrder);
        m_plStars->setVisible(false);
    }
}

// ---------------------------------------------------------------------------------------------
// Entry and exit

bool PlayScene::guideDueOnFirstEntry() const {
    return m_rules->isGuideDueOnFirstEntry();
}

// Can run again for the same screen. The m_entered flag and the created state let the game start
// once; later entries renew the ad banner, play-time count, sound picture and gold.
void PlayScene::onEnter() {
    Layer::onEnter();
    Stat_GameStartTime(m_rules->mode().key);
    TanvoliAd::showBanner(kBannerPositionCode);
    if (!m_entered && m_rules->getGameState() == STATE_CREATED) {
        m_entered = true;
        // A new player reads the guide first, then meets the level's banner and the board.
        if (guideDueOnFirstEntry()) {
            showGuide();
        }
        // If a guide came up, guideCallBack() starts the level when it finishes. If none did, the
        // level starts right here, so a guide that fails to appear does not hold up the game.
        m_levelAfterGuide = m_guide != nullptr;
        if (!m_levelAfterGuide) {
            m_rules->initGame();
        }
    }
    // Read on each entry, because the sound switch is shared and may have changed while another
    // screen was up.
    if (m_btnSound != nullptr) {
        m_btnSound->loadTextureNormal(Is_OpenSound ? kSoundOnPicture : kSoundOffPicture);
    }
    refreshGold();
}

// Hides the banner as the transition begins rather than at onExit(), so it does not lie over the
// scene coming in.
void PlayScene::onExitTransitionDidStart() {
    Layer::onExitTransitionDidStart();
    TanvoliAd::hideBanner();
}

void PlayScene::onExit() {
    // Ends the count begun in onEnter(); both use the mode's key, so the two calls pair up.
    Stat_GameStopTime(m_rules->mode().key);
    Layer::onExit();
}

void PlayScene::update(double dt) {
    (void)dt;
    // Polling the balance means that gold spent or earned anywhere appears here without a notice
    // to this screen.
    refreshGold();
}

// ---------------------------------------------------------------------------------------------
// The board on screen

StarSprite* PlayScene::spriteOf(int uid) const {
    return m_board->spriteOf(uid);
}

// A negative result means that no cell was hit; both touch handlers test for it.
int PlayScene::cellAtTouch(Vec2 world) const {
    return m_board->cellAtTouch(world, m_rules->board());
}

std::string PlayScene::drawnBoard() const {
    return m_board->drawnBoard();
}

const BoardGeometry& PlayScene::geometry() const {
    return m_geometry;
}

ui::Text* PlayScene::getScoreLabel() const {
    return m_band->scoreLabel();
}

bool PlayScene::onTouchBegan(Touch* touch, Event* event) {
    (void)event;
    const int cell = cellAtTouch(touch->getLocation());
    if (cell >= 0) {
        // Cells are numbered column by column. If a column had 10 rows, cell 37 would be column 37
        // / 10 = 3 and row 37 % 10 = 7.
        m_rules->tap(cell / kBoardRows, cell % kBoardRows);
    }
    // Read after the tap, so a tap that locks the board answers false. The answer depends on the
    // input state, not on whether a cell was hit.
    return m_rules->board().isInputEnabled();
}

// The overlay's own path to the rules: it uses the same cell numbering as a normal tap but calls
// touchItemOverlay(), so the touch applies the item.
void PlayScene::onItemOverlayTouchEnded(Vec2 world) {
    const int cell = cellAtTouch(world);
    if (cell >= 0) {
        m_rules->touchItemOverlay(cell / kBoardRows, cell % kBoardRows);
    }
}

void PlayScene::onTileCreated(const StarTile& tile) {
    m_board->tileCreated(tile);
}

void PlayScene::onTileSelected(const StarTile& tile) {
    m_board->tileSelected(tile);
}

void PlayScene::onTileRemoved(const StarTile& tile, int points, bool single, const char* sound) {
    // The points and the single flag go to the board for drawing, while the sound is played here
    // under the player's sound setting.
    m_board->tileRemoved(tile, points, single);
    playSound(sound);
}

void PlayScene::onTileMoved(const StarTile& tile, int fromColumn, int fromRow, TileMove how) {
    (void)fromColumn, (void)fromRow;
    // The starting cell is not passed on; the board gets the tile and the kind of move.
    m_board->tileMoved(tile, how);
}

void PlayScene::onTileRecoloured(const StarTile& tile, bool pop) {
    m_board->tileRecoloured(tile, pop);
}

void PlayScene::onTileCleared(const StarTile& tile, TileClear why) {
    // The board needs one fact from the reason: whether a burst follows the clearing.
    m_board->tileCleared(tile, why == TileClear::BurstFollows);
}

void PlayScene::showTileChosen(const StarTile& tile, bool chosen) {
    m_board->tileChosen(tile, chosen);
}

void PlayScene::showBurst(int column, int row, int colour) {
    m_board->burst(column, row, colour);
}

// ---------------------------------------------------------------------------------------------
// Head-up display and level flow

void PlayScene::showLevel(int level, int target) {
    m_band->showLevel(level, target);
}

void PlayScene::showScore(int score, int best) {
    m_band->showScore(score, best);
}

// Reads both figures from the rules again. The board calls this through the callback given in the
// constructor, so the label can be refreshed when the board asks for it.
void PlayScene::updateScoreShow() {
    showScore(m_rules->getScore(), m_rules->getBest());
}

void PlayScene::showHP(int hp, bool animated) {
    m_band->showHP(hp, animated);
}

void PlayScene::updateHPShow(bool animated) {
    showHP(m_rules->getHP(), animated);
}

void PlayScene::showScoreTip(const std::string& text) {
    m_band->showScoreTip(text);
}

void PlayScene::hideScoreTip() {
    m_band->hideScoreTip();
}

void PlayScene::showToast(const std::string& text) {
    tanvoli::common::showToast(text.c_str());
}

void PlayScene::playSound(const char* file) {
    playEffectIfOn(file);
}

// Also drops the sprites still on their way out, so they do not linger over what is shown next.
void PlayScene::hidePanels() {
    m_band->hidePanels();
    m_board->dropLeaving();
}

void PlayScene::showLevelBanner(int level, int target) {
    m_band->showLevelBanner(level, target);
}

void PlayScene::startLuckyPulse() {
    ui::Button* lucky = m_itemButtons[ITEM_LUCKY];
    if (lucky == nullptr) {
        return;
    }
    // Stopping a pulse midway leaves the button at an in-between size, so the scale goes back to 1
    // before a new one starts.
    lucky->stopActionByTag(kLuckyPulseTag);
    lucky->setScale(1);
    // One round is a pause, a growth to kLuckyScale and a return to 1, lasting the pause plus
    // twice the growth time. Each round ends at normal size, so the last one leaves nothing to
    // undo.
    auto pulse = Repeat::create(Sequence::create(DelayTime::create(kLuckyPauseSeconds),
                                                 ScaleTo::create(kLuckyGrowSeconds, kLuckyScale),
                                                 ScaleTo::create(kLuckyGrowSeconds, 1.0f)),
                                kLuckyPulses);
    pulse->setTag(kLuckyPulseTag);
    lucky->runAction(std::move(pulse));
}

void PlayScene::stopLuckyPulse() {
    if (ui::Button* lucky = m_itemButtons[ITEM_LUCKY]) {
        lucky->stopActionByTag(kLuckyPulseTag);
        lucky->setScale(1);
    }
}

void PlayScene::showSuccessStamp(bool flying) {
    m_band->showSuccessStamp(flying);
}

void PlayScene::hideSuccessStamp() {
    m_band->hideSuccessStamp();
}

void PlayScene::showBonusLabel(const std::string& text, double wait) {
    // The caller sets the wait; the flight time is the same for every bonus label.
    m_board->bonusLabel(text, wait, kBonusFlightSeconds);
}

void PlayScene::showReviveOffer() {
    // Passing the rules ties the offer to this game, so it need not look the play screen up.
    addChild(CReviveLayer::create(kReviveZOrder, m_rules.get()), kReviveZOrder);
}

void PlayScene::showGameOver(int rewardGold) {
    m_band->showGameOver(rewardGold);
    // The interstitial is the alternative to the reputation dialog, so a finished game does not
    // bring up both at once.
    if (!GameReputationLayer::showReputationDialog(this, kReputationRequests, kReputationMaxShows)) {
        TanvoliAd::showInterstitial(kInterstitialEvery);
    }
}

// ---------------------------------------------------------------------------------------------
// Items

void PlayScene::showItemButtons(const std::array<bool, 5>& enabled) {
    // The array holds five flags in item order, so kButtonItemCount must not exceed five.
    for (int i = 0; i < kButtonItemCount; ++i) {
        if (ui::Button* b = m_itemButtons[i]) {
            b->setEnabled(enabled[i]);
            b->setOpacity(enabled[i] ? 255 : kItemDisabledOpacity);
        }
    }
}

void PlayScene::showItemOverlay(ItemOverlay overlay) {
    // The board is told just whether an overlay is up; which item it belongs to stays with the
    // rules.
    m_board->showOverlay(overlay != ItemOverlay::None);
}

void PlayScene::showColorPanel(int ownColour) {
    if (m_plStars == nullptr) {
        return;
    }
    // A negative colour closes the panel. With ownColour 2, btn_star_p is dimmed and disabled and
    // the other four can be chosen.
    m_plStars->setVisible(ownColour >= 0);
    if (ownColour < 0) {
        return;
    }
    for (int i = 0; i < kColorCount; ++i) {
        if (ui::Button* b = m_colourButtons[i]) {
            const bool own = i == ownColour;
            // Set for every button on each call, because an earlier call may have disabled a
            // different one.
            b->setEnabled(!own);
            b->setOpacity(own ? kOwnColourOpacity : 255);
        }
    }
}

void PlayScene::gameItemCallback(ui::Widget* sender, TouchEventType type) {
    if (type != TouchEventType::Ended) {
        return;
    }
    // The rules hear of the press first, whether it is an item or the gold button, before any
    // dialog opens.
    m_rules->itemBarPressed();
    if (sender == m_btnAddGold) {
        addGold();
        return;
    }
    for (int i = 0; i < kButtonItemCount; ++i) {
        if (sender == m_itemButtons[i]) {
            PlayRules* rules = m_rules.get();
            // The index i serves the button, the GAME_ITEMS entry and the rules alike, so the
            // three orders must agree. Nothing is used yet: useItem() runs if the player confirms.
            m_itemDialog->showGameItem(GAME_ITEMS[i], rules->itemPriceLine(i), [rules, i] { rules->useItem(i); });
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
    // The rules may refuse to pause, and then no panel appears.
    if (m_rules->pause()) {
        m_band->showPause(true);
    }
}

void PlayScene::pauseCallback(ui::Widget*, TouchEventType type) {
    if (type == TouchEventType::Ended) {
        pauseGame();
    }
}

void PlayScene::continueCallback(ui::Widget*, TouchEventType type) {
    // Both the panel and its button lead here. Once the panel is hidden, a second release ends at
    // this test and does not resume twice.
    if (type != TouchEventType::Ended || !m_band->pauseShown()) {
        return;
    }
    m_band->showPause(false);
    m_rules->resume();
}

void PlayScene::startCallback(ui::Widget*, TouchEventType type) {
    if (type == TouchEventType::Ended) {
        // Serves the new game buttons of both the pause and the game over panel.
        m_rules->resetGame();
    }
}

void PlayScene::goHomeCallback(ui::Widget*, TouchEventType type) {
    if (type != TouchEventType::Ended) {
        return;
    }
    // The buttons ask the rules for leave. The Back key calls goHome() directly, since
    // backAction() has already decided.
    if (m_rules->isHomeAllowed()) {
        goHome();
    }
}

void PlayScene::goHome() {
    // Dropped before the change of scene, so a new game started during the fade gets a fresh scene
    // instead of the one going out.
    g_scene.reset();
    Director::getInstance()->replaceScene(ApplicationShell::getStartScene(), kSceneFadeSeconds);
}

void PlayScene::rankingCallback(ui::Widget*, TouchEventType type) {
    if (type != TouchEventType::Ended) {
        return;
    }
    logPrint("Show Ranking");
    // Pushed rather than replaced, so this scene and its game wait underneath.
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
    // toggleSound() returns the new state, which picks the picture.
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
    // Takes down an earlier guide first, so asking for help again does not stack two.
    if (m_guide != nullptr) {
        m_guide->removeFromParent();
        m_guide = nullptr;
    }
    // The same callback serves the first entry and the help button; m_levelAfterGuide tells them
    // apart.
    m_guide = showGuidUI(this, [this] { guideCallBack(); }, m_rules->mode().kind);
}

void PlayScene::guideCallBack() {
    TanvoliAd::showBanner(kBannerPositionCode);
    if (m_levelAfterGuide) {
        // Cleared before the level starts, so closing a guide opened later from the help button
        // brings the banner back without restarting the game.
        m_levelAfterGuide = false;
        m_rules->initGame();
    }
}

void PlayScene::onKeyPressed(KeyCode key) {
    if (!isBackKey(key)) {
        return;
    }
    // An open guide takes Back first, so the key closes it and does not also pause or leave the
    // game beneath.
    if (m_guide != nullptr && m_guide->isVisible()) {
        m_guide->close();
        return;
    }
    // The rules choose by the state of the game, and this screen carries the choice out.
    switch (m_rules->backAction()) {
    case BackAction::Home:
        goHome();
        break;
    case BackAction::Pause:
        pauseGame();
        break;
    case BackAction::None:
        break;
    }
}
