#include "OverlayEnv.h"

#include "EconomyClock.h"
#include "GameReputationLayer.h"
#include "ReputationDialog.h"
#include "ShareComment.h"
#include "Widget.h"

using engine::ui::Button;
using engine::ui::findWidget;

namespace {

class ReputationDialogTest : public OverlayEnv {
protected:
    // The play screen under a light backdrop, with a listener that records the touches it hears;
    // the rating prompt is due at the first game end.
    engine::Node* showDialog() {
        screen = runScreen();
        screen->addChild(engine::LayerColor::create({250, 250, 250, 255}));
        auto below = engine::TouchListener::create();
        below->onTouchBegan = [this](engine::Touch*, engine::Event*) { return ++touchesBelow, true; };
        screen->addTouchListener(below);
        // The factory has to be in place before the prompt is asked for, as it supplies the
        // dialog.
        installReputationDialogFactory();
        EXPECT_TRUE(GameReputationLayer::showReputationDialog(screen, 1, 3));
        m_driver->frame();
        // The prompt has just been added with a high z-order, so it is the last child of the
        // screen.
        return screen->getChildren().back().get();
    }
    [[nodiscard]] bool dialogUp() const {
        return engine::Director::getInstance()->getRunningScene()->findByName("btn_reputation_yes") !=
               nullptr;
    }
    engine::Node* screen = nullptr;
    int touchesBelow = 0;
};

TEST_F(ReputationDialogTest, DrawsItsPicturesAndPlacesTheButtonsAboveTheMiddle) {
    // Language and comment state are set before the dialog is built, because both decide which
    // picture the yes button gets.
    useLanguage("zh");
    tanvoli::common::afterComment(); // sent to the comment page once: the yes picture is the "2" one
    engine::Node* dialog = showDialog();
    EXPECT_EQ(dialog->getLocalZOrder(), 999);
    auto* yes = findWidget<Button>(dialog, "btn_reputation_yes");
    auto* no = findWidget<Button>(dialog, "btn_reputation_no");
    ASSERT_NE(yes, nullptr);
    ASSERT_NE(no, nullptr);
    EXPECT_EQ(yes->getNormalTextureName(), "reputation/pass_barrier_reputation_yes2_zh.png");
    EXPECT_EQ(no->getNormalTextureName(), "reputation/pass_barrier_reputation_no_zh.png");
    // Half of the 1280 high screen is 640, which puts yes at 504 and no at 604.
    EXPECT_EQ(yes->getPosition(), engine::Vec2(360, 640 - 136));
    EXPECT_EQ(no->getPosition(), engine::Vec2(360, 640 - 36));

    // The backdrop (10, 10, 10) at alpha 160 over the light screen, outside the picture.
    m_backend->render();
    const engine::Color4B corner = m_backend->pixelAt({5, 5});
    // The light screen keeps 95 of 255 parts and the backdrop adds 160: 93 + 6 = 99, with 3
    // allowed for rounding in the blend.
    EXPECT_NEAR(corner.r, 250 * 95 / 255 + 10 * 160 / 255, 3);
    EXPECT_EQ(corner.r, corner.b);
}

TEST_F(ReputationDialogTest, NoClosesYesOpensTheCommentPageAndClosesAndNothingBelowIsTouched) {
    struct Case {
        const char* button;
        size_t commentPages;
    } cases[] = {{"btn_reputation_no", 0}, {"btn_reputation_yes", 1}};
    time_t now = 1798675200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // Each pass moves the clock on and forgets the earlier showing, or the prompt might not be
        // due a second time.
        now += 2 * 86400; // a day after the last showing
        GameReputationLayer::resetForTests();
        engine::Director::getInstance()->reset();
        host->clear();
        econclock::setNowForTests(now);
        showDialog();
        // The pass before ended with one touch that got through on purpose.
        touchesBelow = 0;
        for (engine::Vec2 at : {engine::Vec2{5, 5}, engine::Vec2{715, 1275}, engine::Vec2{360, 900}}) {
            m_driver->tap(at);
        }
        EXPECT_EQ(touchesBelow, 0);
        ASSERT_TRUE(m_driver->tapWidget(c.button));
        m_driver->frame();
        EXPECT_FALSE(dialogUp());
        EXPECT_EQ(host->count("showCommentForResult"), c.commentPages);
        // With the prompt gone the same corner is heard below, so the zero above came from the
        // prompt and not from a deaf listener.
        m_driver->tap({5, 5});
        EXPECT_EQ(touchesBelow, 1);
    }
}

// Back counts as no: the prompt closes, no comment page opens and the key stops there. The second
// key, pressed with the prompt gone, reaches the screen and proves that its listener works.
TEST_F(ReputationDialogTest, BackAnswersNoAndGoesNoFurther) {
    showDialog();
    int keysBelow = 0;
    auto keys = engine::KeyListener::create();
    keys->onKeyReleased = [&keysBelow](engine::KeyCode, engine::Event*) { ++keysBelow; };
    screen->addKeyListener(keys);
    m_driver->pressKey(engine::KeyCode::Escape);
    m_driver->frame();
    EXPECT_FALSE(dialogUp());
    EXPECT_EQ(keysBelow, 0);
    EXPECT_EQ(host->count("showCommentForResult"), 0u);
    m_driver->pressKey(engine::KeyCode::Backspace);
    EXPECT_EQ(keysBelow, 1);
}

} // namespace
