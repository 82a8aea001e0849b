/*
 * Drives the start screen with taps and keys and checks what they lead to: pictures shown,
 * settings stored, a reward paid, a mode started. A case first sets the process-wide state the
 * scene depends on, such as the sound flag, the current mode or the saved levels, then opens the
 * scene and taps widgets by name. Results are read back from the widgets, the globals, the stored
 * settings and the calls the host recorded. A change to the play scene needs the clock advanced by
 * the fade time.
 */
#include "ApplicationShell.h"
#include "EconomyClock.h"
#include "EconomyTesting.h"
#include "GameKeys.h"
#include "GameSet.h"
#include "PlayScene.h"
#include "ScreenEnv.h"
#include "SettingsStore.h"
#include "ShareComment.h"
#include "StartScene.h"
#include "UserHelper.h"

#include <ctime>

using engine::KeyCode;
using engine::ui::Button;
using engine::ui::ImageView;

namespace {

// Keeps the last content and counts the calls. The result callback is dropped, so no share outcome
// is ever reported back to the scene.
class CountingShareMenu : public ShareMenu {
public:
    void show(const ShareContent& c, SharePoint, int, ShareResultCallback) override {
        content = c;
        ++shown;
    }
    ShareContent content;
    int shown = 0;
};

class StartSceneTest : public ScreenEnv {
protected:
    // The base set-up must run first, because writePicture needs its folder. The globals outlive a
    // case, so they are put back to known values here; otherwise the outcome would depend on which
    // case ran before.
    void SetUp() override {
        ScreenEnv::SetUp();
        for (const char* name : {"menu_btn_classic.png", "menu_btn_clear.png", "menu_btn_3cmode.png",
                                 "menu_btn_4cmode.png", "menu_btn_incmode.png"}) {
            writePicture(name, 400, 120);
        }
        for (const char* name : {"ico_share.png", "ico_feedback.png", "submenu_bg.png", "ico_music_on.png",
                                 "ico_music_off.png"}) {
            writePicture(name, 110, 110);
        }
        writePicture("img_name.png", 560, 260);
        // This colour differs from writePicture's default, so a pixel tells background (red 40)
        // from button (red 200).
        writePicture("start_bg.png", 90, 160, {40, 140, 200, 255});
        Is_OpenSound = true;
        CurGameSet = GAME_SET_MODE_STANDARD;
        Is_Continue = false;
        Cur_Level = 0;
        setShareMenu(&menu);
    }
    void TearDown() override {
        // The registered pointer refers to a member of this fixture, so it is withdrawn before the
        // fixture is destroyed.
        setShareMenu(nullptr);
        resetShareForTests();
        ScreenEnv::TearDown();
    }
    // Replaces the running scene with a fresh one, so a case can call this repeatedly after
    // changing the globals. The frame lets the scene enter before widgets are looked up.
    void open() {
        engine::Director::getInstance()->runWithScene(StartScene::createScene());
        m_driver->frame();
    }
    [[nodiscard]] static bool menus2Shown() { return widget("menus2")->isShownInTree(); }
    // Picks the recorded events that begin with "gamemode|", in the order they were sent. rfind
    // with position 0 can match at the start only, so it works as a prefix test.
    [[nodiscard]] std::vector<std::string> modeEvents() const {
        std::vector<std::string> out;
        for (const auto& e : host->events()) {
            if (e.rfind("gamemode|", 0) == 0) {
                out.push_back(e);
            }
        }
        return out;
    }

    CountingShareMenu menu;
};

TEST_F(StartSceneTest, BuildsTheScreenFromItsLayoutAndPictures) {
    for (bool sound : {true, false}) {
        SCOPED_TRACE(sound);
        Is_OpenSound = sound;
        // The scene is built anew for both values, because the music picture is compared right
        // after opening, without a tap.
        open();
        EXPECT_EQ(runningName(), "start");
        EXPECT_EQ(widget<ImageView>("img_title")->getTextureName(), "img_name.png");
        const std::pair<const char*, const char*> buttons[] = {
            {"btn_classic", "menu_btn_classic.png"}, {"btn_clear", "menu_btn_clear.png"},
            {"btn_3cmode", "menu_btn_3cmode.png"},   {"btn_4cmode", "menu_btn_4cmode.png"},
            {"btn_incmode", "menu_btn_incmode.png"},
        };
        for (auto [name, picture] : buttons) {
            ASSERT_NE(widget<Button>(name), nullptr) << name;
            EXPECT_EQ(widget<Button>(name)->getNormalTextureName(), picture);
        }
        EXPECT_EQ(widget<Button>("btn_music")->getNormalTextureName(),
                  sound ? "ico_music_on.png" : "ico_music_off.png");
        for (const char* name :
             {"menus", "menus3", "btn_feedback", "btn_share", "btn_music", "btn_classic"}) {
            EXPECT_TRUE(widget(name)->isShownInTree()) << name;
        }
        EXPECT_FALSE(menus2Shown());
        EXPECT_FALSE(logContains("not found")) << "a layout picture is missing";
    }
    // The background covers the whole screen, under the buttons.
    m_backend->render();
    // Pixels come from the explicit render just above, since the fixture turns off rendering on
    // each frame.
    engine::Color4B corner = m_backend->pixelAt({5, 5});
    EXPECT_EQ(corner.r, 40);
    EXPECT_EQ(corner.b, 200);
    // Five units in from the corner of the button's box is still on its picture, which lies above
    // the background.
    engine::Color4B onButton =
        m_backend->pixelAt(widget("btn_classic")->getWorldBoundingBox().origin + engine::Vec2{5, 5});
    EXPECT_EQ(onButton.r, 200);
}

TEST_F(StartSceneTest, EnteringHidesTheBannerAndSettlesADueCommentReward) {
    const time_t now = 1798675200;
    econclock::setNowForTests(now);
    struct Case {
        time_t sentAgo;
        int goldAfter;
        const char* stored;
    };
    // 10 minutes after the comment page the reward is paid once; earlier nothing changes.
    const Case cases[] = {{599, 0, nullptr}, {600, kCommentRewardGold, gamekeys::kCommentRewarded}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentAgo);
        resetEconomyForTests();
        // The clock is moved back just long enough to produce the text of the sending time in the
        // format the game stores, then returned to now before the scene opens.
        econclock::setNowForTests(now - c.sentAgo);
        const std::string sent = econclock::nowText();
        econclock::setNowForTests(now);
        gamekeys::write(gamekeys::kUserLastComment, sent);
        host->clear();
        open();
        EXPECT_EQ(host->count("hideBannerStatic"), 1u);
        EXPECT_EQ(MyUserHelper::getInstance()->getTotalUserGold(), c.goldAfter);
        EXPECT_EQ(gamekeys::read(gamekeys::kUserLastComment), c.stored ? c.stored : sent);
    }
    // The last pass left the rewarded mark in place of a time, so this visit finds nothing due and
    // the total stays at one reward.
    open(); // a second visit pays nothing more
    EXPECT_EQ(MyUserHelper::getInstance()->getTotalUserGold(), kCommentRewardGold);
}

TEST_F(StartSceneTest, SoundSwitchFlipsThePictureAndIsStored) {
    open();
    tap("btn_music");
    EXPECT_FALSE(Is_OpenSound);
    EXPECT_EQ(widget<Button>("btn_music")->getNormalTextureName(), "ico_music_off.png");
    SettingsStore::getInstance()->reload(); // as the next launch reads it
    // The default is the opposite of the expected value, here and in the check after the second
    // tap, so a setting that was not stored would fail.
    EXPECT_FALSE(SettingsStore::getInstance()->getBool("OpenSound", true));
    tap("btn_music");
    EXPECT_TRUE(Is_OpenSound);
    EXPECT_EQ(widget<Button>("btn_music")->getNormalTextureName(), "ico_music_on.png");
    SettingsStore::getInstance()->reload();
    EXPECT_TRUE(SettingsStore::getInstance()->getBool("OpenSound", false));
    EXPECT_EQ(runningName(), "start");
    EXPECT_TRUE(modeEvents().empty());
}

TEST_F(StartSceneTest, ClearButtonOpensTheSubMenuAndBackClosesItBeforeAskingToQuit) {
    for (KeyCode back : {KeyCode::Escape, KeyCode::Backspace}) {
        SCOPED_TRACE(static_cast<int>(back));
        // The host is shared by both passes, so its record is cleared to let the counts below
        // start from 0.
        host->clear();
        open();
        tap("btn_clear");
        EXPECT_TRUE(menus2Shown());
        for (const char* name : {"btn_3cmode", "btn_4cmode", "btn_incmode"}) {
            EXPECT_TRUE(widget(name)->isShownInTree()) << name;
        }
        // Waiting shows that opening the sub menu starts no delayed change of scene.
        m_driver->advance(2);
        EXPECT_EQ(runningName(), "start");
        EXPECT_TRUE(modeEvents().empty());

        key(KeyCode::Other); // other keys do nothing
        EXPECT_TRUE(menus2Shown());
        // The first press is used up by closing the sub menu, so the quit count is still 0; the
        // second finds it closed and asks the host once.
        key(back);
        EXPECT_FALSE(menus2Shown());
        EXPECT_EQ(host->count("showExitGameStatic"), 0u);
        key(back);
        EXPECT_EQ(host->count("showExitGameStatic"), 1u);
        EXPECT_EQ(runningName(), "start");
    }
}

// Checks that a closed sub menu leaves nothing behind that blocks the classic button, whichever
// way it was closed.
TEST_F(StartSceneTest, ClassicStartsAtOnceAfterTheSubMenuWasClosed) {
    struct Case {
        const char* how;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"back key", [this] { key(KeyCode::Escape); }},
        {"touch beside the buttons",
         [this] {
             // A failed ASSERT leaves just this lambda, not the test, so the checks after close()
             // still run.
             ASSERT_TRUE(m_driver->tap({60, 1200}));
             m_driver->frame();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        host->clear();
        // Starts from a different mode, so the check on CurGameSet below proves that the button
        // set it.
        CurGameSet = GAME_SET_MODE_CLEAR_4C;
        open();
        tap("btn_clear");
        c.close();
        EXPECT_FALSE(menus2Shown());
        tap("btn_classic");
        m_driver->advance(StartScene::kFadeSeconds + 0.1);
        EXPECT_EQ(runningName(), "play");
        EXPECT_STREQ(CurGameSet.key, GAME_SET_MODE_STANDARD.key);
        EXPECT_EQ(modeEvents(),
                  std::vector<std::string>{std::string("gamemode|") + GAME_SET_MODE_STANDARD.key});
    }
}

TEST_F(StartSceneTest, EachModeResumesItsSavedLevelOrStartsAtLevelOne) {
    struct Case {
        const char* button;
        const GAME_SET* mode;
        int savedLevel;
    };
    const Case cases[] = {
        {"btn_classic", &GAME_SET_MODE_STANDARD, 0},  {"btn_classic", &GAME_SET_MODE_STANDARD, 5},
        {"btn_4cmode", &GAME_SET_MODE_CLEAR_4C, 3},   {"btn_4cmode", &GAME_SET_MODE_CLEAR_4C, 0},
        {"btn_3cmode", &GAME_SET_MODE_CLEAR_3C, 2},   {"btn_3cmode", &GAME_SET_MODE_CLEAR_3C, 0},
        {"btn_incmode", &GAME_SET_MODE_CLEAR_INC, 7}, {"btn_incmode", &GAME_SET_MODE_CLEAR_INC, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " saved " + std::to_string(c.savedLevel));
        SettingsStore::getInstance()->clear();
        // Another mode's saved level must not count for this one.
        for (const GAME_SET* other : allGameSets()) {
            // The other modes get level 9. With a saved level of 0 for the tapped mode, reading
            // the wrong key would turn a new game into a continued one.
            SettingsStore::getInstance()->setInt(other->keySaveLevel, other == c.mode ? c.savedLevel : 9);
        }
        host->clear();
        // Preset to the opposite of the expected result: saved level 5 starts from false and must
        // become true, 0 starts from true and must become false.
        Is_Continue = c.savedLevel == 0;
        // 42 is a marker. When continuing, the start screen leaves Cur_Level alone, so 42 remains;
        // a new game overwrites it with 1.
        Cur_Level = 42;
        open();
        // The buttons of the clear modes sit in the sub menu, and tap requires a shown widget.
        if (c.mode->kind == kGameKindClear) {
            tap("btn_clear");
        }
        tap(c.button);
        tap(c.button); // a second touch during the fade starts nothing more
        EXPECT_STREQ(CurGameSet.key, c.mode->key);
        EXPECT_EQ(Is_Continue, c.savedLevel > 0);
        EXPECT_EQ(Cur_Level, c.savedLevel > 0 ? 42 : 1);
        EXPECT_EQ(runningName(), "start"); // the fade has just begun
        m_driver->advance(StartScene::kFadeSeconds);
        EXPECT_EQ(runningName(), "play");
        EXPECT_FALSE(engine::Director::getInstance()->isInTransition());
        // One event in spite of two taps shows that the second touch was ignored.
        EXPECT_EQ(modeEvents(), std::vector<std::string>{std::string("gamemode|") + c.mode->key});
    }
}

TEST_F(StartSceneTest, ShareOpensTheMenuWithThePlainTextAndFeedbackOpensThePage) {
    open();
    tap("btn_share");
    EXPECT_EQ(menu.shown, 1);
    EXPECT_FALSE(menu.content["content"].empty());
    tap("btn_feedback");
    EXPECT_EQ(host->count("showFeedback"), 1u);
    EXPECT_EQ(runningName(), "start");
    // Neither button may leave the start screen or report a started mode.
    EXPECT_TRUE(modeEvents().empty());
}

} // namespace
