/*
 * Loads the menu layout, finds its widgets by name and turns touches and Back into actions. The
 * five mode buttons share one handler, which either opens the clear-mode sub-menu or picks a rule
 * set and passes it on to build a session and replace the scene. A leaving flag, set as soon as a
 * mode starts, makes that handler and the Back handler ignore further input during the fade.
 */
#include "StartScene.h"

#include "ApplicationShell.h"
#include "Events.h"
#include "GameSet.h"
#include "LayoutLoader.h"
#include "Log.h"
#include "PlayScene.h"
#include "ScreenInput.h"
#include "SettingsStore.h"
#include "ShareComment.h"
#include "SoundSwitch.h"
#include "TanvoliCommon.h"

using engine::ui::Button;
using engine::ui::findWidget;
using engine::ui::Layout;
using engine::ui::Widget;

namespace {

// Passes over a missing button, so the layout may lack one without stopping the build.
void setNormalPicture(Button* b, const char* picture) {
    if (b != nullptr) {
        b->loadTextures(picture, "", "");
    }
}

} // namespace

StartScene::StartScene() {
    build();
}

std::shared_ptr<engine::Scene> StartScene::createScene() {
    auto scene = engine::Scene::create();
    scene->setName("start");
    scene->addChild(std::make_shared<StartScene>());
    return scene;
}

void StartScene::build() {
    std::string why;
    // m_root keeps the widget tree alive; the raw widget pointers found below point into it.
    m_root = engine::ui::LayoutLoader::load(kLayoutFile, &why);
    if (!m_root) {
        engine::Director::getInstance()->endWithFailure(why); // a blank screen the player cannot leave
        // After a failed load no handler is wired and the widget pointers stay null.
        return;
    }
    addChild(m_root);

    // The background covers the root exactly, under everything the layout puts on it.
    auto bg = engine::Sprite::create(kBackground);
    bg->setAnchorPoint({0, 0});
    bg->setPosition(0, 0);
    engine::Size rootSize = m_root->getContentSize();
    engine::Size bgSize = bg->getContentSize();
    // A picture that did not load has no size, and dividing by it must be avoided. Width and
    // height are scaled separately: a 360 x 640 picture on a 720 x 1280 root gets 2 and 2, while
    // other proportions are stretched to fit.
    if (bgSize.width > 0 && bgSize.height > 0) {
        bg->setScale(rootSize.width / bgSize.width, rootSize.height / bgSize.height);
    }
    m_root->addChild(bg, 0);

    if (auto* title = findWidget<engine::ui::ImageView>(m_root.get(), "img_title")) {
        title->loadTexture(kTitlePicture);
    }

    m_menus = findWidget<Layout>(m_root.get(), "menus");
    m_menus2 = findWidget<Layout>(m_root.get(), "menus2");
    m_menus3 = findWidget<Layout>(m_root.get(), "menus3");
    m_btnFeedback = findWidget<Button>(m_root.get(), "btn_feedback");
    m_btnClassic = findWidget<Button>(m_menus, "btn_classic");
    m_btnClear = findWidget<Button>(m_menus, "btn_clear");
    m_btn3c = findWidget<Button>(m_menus2, "btn_3cmode");
    m_btn4c = findWidget<Button>(m_menus2, "btn_4cmode");
    m_btnInc = findWidget<Button>(m_menus2, "btn_incmode");
    m_btnShare = findWidget<Button>(m_menus3, "btn_share");
    m_btnMusic = findWidget<Button>(m_menus3, "btn_music");

    setNormalPicture(m_btnClassic, "menu_btn_classic.png");
    setNormalPicture(m_btnClear, "menu_btn_clear.png");
    setNormalPicture(m_btn3c, "menu_btn_3cmode.png");
    setNormalPicture(m_btn4c, "menu_btn_4cmode.png");
    setNormalPicture(m_btnInc, "menu_btn_incmode.png");
    showMusicPicture();

    // b is captured by value, so each button hands itself to the handler after the loop variable
    // is gone.
    for (Button* b : {m_btnClassic, m_btnClear, m_btn3c, m_btn4c, m_btnInc}) {
        onRelease(b, [this, b] { startCallback(b); });
    }
    if (m_menus2 != nullptr) {
        m_menus2->setVisible(false);
        m_menus2->setTouchEnabled(true); // a touch beside the three buttons closes the sub-menu
        onRelease(m_menus2, [this] { menus2Callback(); });
    }
    onRelease(m_btnShare, [this] { shareCallback(); });
    onRelease(m_btnMusic, [this] { musicCallback(); });
    onRelease(m_btnFeedback, [this] { feedbackCallback(); });

    onBackPressed(*this, [this] { onBackKey(); });
}

void StartScene::onEnter() {
    // This runs each time the layer enters, unlike build, so the banner is hidden again on every
    // entry.
    engine::Layer::onEnter();
    TanvoliAd::hideBanner();
    tanvoli::common::checkComment(commentReward, kCommentReturnSeconds);
}

void StartScene::startCallback(Widget* sender) {
    // The old screen can still be touched while it fades out; a second tap must not replace the
    // scene again.
    if (m_leaving || sender == nullptr) {
        return;
    }
    const std::string& name = sender->getName();
    // Buttons are told apart by their layout names, so these must differ from one another. A
    // button that was not found matches nothing.
    auto is = [&name](const Button* b) { return b != nullptr && b->getName() == name; };
    const GAME_SET* mode = nullptr;
    if (is(m_btnClassic)) {
        m_menuState = kMenuStandard;
        mode = &GAME_SET_MODE_STANDARD;
    } else if (is(m_btnClear)) {
        // Opens the sub-menu without starting a mode, so m_leaving stays false. A following tap on
        // m_btn3c passes the state check below and starts GAME_SET_MODE_CLEAR_3C.
        m_menuState = kMenuClear;
        if (m_menus2 != nullptr) {
            m_menus2->setVisible(true);
        }
        return;
    } else if (m_menuState != kMenuClear) {
        return; // the clear-mode buttons act only after the clear button
    } else if (is(m_btn3c)) {
        mode = &GAME_SET_MODE_CLEAR_3C;
    } else if (is(m_btn4c)) {
        mode = &GAME_SET_MODE_CLEAR_4C;
    } else if (is(m_btnInc)) {
        mode = &GAME_SET_MODE_CLEAR_INC;
    } else {
        return;
    }
    startMode(*mode);
}

void StartScene::startMode(const GAME_SET& mode) {
    // Set before the scene is replaced, so that input is already ignored when the one-second fade
    // begins.
    m_leaving = true;
    // The rules say whether the mode has a game to resume; the play screen takes the session.
    const GameSession session = GameSession::of(mode);
    engine::Director::getInstance()->replaceScene(PlayScene::createScene(session), kFadeSeconds);
    tanvoli::common::onEvent(kModeEvent, session.mode.key);
}

void StartScene::menus2Callback() {
    if (m_menus2 != nullptr && m_menus2->isVisible()) {
        // Only the panel is hidden; m_menuState stays at kMenuClear until the classic button
        // changes it.
        m_menus2->setVisible(false);
    }
}

void StartScene::shareCallback() {
    shareTapfoldApp(-1);
}

void StartScene::musicCallback() {
    // The flip must come first, since the picture is chosen from the flag's new value.
    toggleSound();
    showMusicPicture();
}

void StartScene::showMusicPicture() {
    // Also called from build, so the icon agrees with the switch from the start.
    setNormalPicture(m_btnMusic, Is_OpenSound ? kMusicOn : kMusicOff);
}

void StartScene::feedbackCallback() {
    tanvoli::common::showFeedback();
}

void StartScene::onBackKey() {
    if (m_leaving) {
        return;
    }
    // Back undoes one step at a time: with the sub-menu open the first press closes it, and only
    // the next one asks about leaving the game.
    if (m_menus2 != nullptr && m_menus2->isVisible()) {
        m_menus2->setVisible(false);
        return;
    }
    tanvoli::common::showExitGame();
}
