// The application shell in process: the launch sequence's effects in order, the failed host
// start, background and foreground on the start and play screens, and the orderly end.
#include "ApplicationShell.h"
#include "Audio.h"
#include "CGameBaseInfo.h"
#include "CNetOper.h"
#include "EconomyTesting.h"
#include "EngineTestEnv.h"
#include "FileUtils.h"
#include "GameKeys.h"
#include "GameSet.h"
#include "LangDict.h"
#include "Language.h"
#include "PlayScene.h"
#include "RecordingHost.h"
#include "SettingsStore.h"
#include "ShareComment.h"
#include "StatisUtil.h"
#include "UserHelper.h"

#include <fstream>
#include <sstream>

using namespace engine;

namespace {
class ApplicationShellTest : public EngineTestEnv {
protected:
    // Brings the process-wide state back to that of a fresh start: the director, the economy and
    // the text dictionary outlive a case, so whatever an earlier one left in them would show up in
    // the next launch.
    void SetUp() override {
        EngineTestEnv::SetUp();
        Director::getInstance()->reset();
        resetEconomyForTests();
        resetAppLangDictForTests();
        ::setenv("TAPFOLD_RANK_PORT", "1", 1); // nothing listens there: registration fails at once
        host = std::make_unique<RecordingHost>();
    }
    void TearDown() override {
        // A case that stops at a failed ASSERT never reaches applicationWillTerminate(), so the
        // network worker may still be running here. It is stopped before the state and the host
        // are taken away.
        CNetOper::GetInstance()->Shutdown();
        CGameBaseInfo::ResetForTests();
        host.reset();
        Director::getInstance()->reset();
        resetEconomyForTests();
        resetAppLangDictForTests();
        ::unsetenv("TAPFOLD_RANK_PORT");
        EngineTestEnv::TearDown();
    }
    // A new process's view of the same directory.
    void restart() {
        // Nothing here deletes the directory, so what an earlier launch saved is found by the next
        // one: the launch test counts on the play times going from 1 to 2 across a restart.
        CNetOper::GetInstance()->Shutdown();
        CGameBaseInfo::ResetForTests();
        Director::getInstance()->reset();
        SettingsStore::getInstance()->reload();
        resetEconomyForTests();
        resetAppLangDictForTests();
        host->clear();
    }
    // Counts only the duration events whose first argument is "playtime". host->clear() in
    // restart() brings the count back to 0.
    size_t playTimes() const {
        size_t n = 0;
        for (const auto& c : host->callsTo("onEventDuration")) {
            n += argText(c, 0) == "playtime" ? 1 : 0;
        }
        return n;
    }
    std::unique_ptr<RecordingHost> host;
};
} // namespace

// Two launches over one directory, each in its own language, so the case shows both what a launch
// sets afresh and what it carries over.
TEST_F(ApplicationShellTest, LaunchSetsSearchPathsTextsGiftDisplayAndTheStartScreen) {
    struct Case {
        const char* lang;
        std::vector<std::string> paths;
        const char* stageText;
    };
    // Japanese has no resources of its own: the paths, the stage text and g_systemLanguage all
    // fall back to English.
    const Case cases[] = {
        {"zh",
         {"res-animal/", "res-animal/zh/", "res-animal/pub/", "PublicRes/zh/", "PublicRes/pub/"},
         "关卡"},
        {"ja",
         {"res-animal/", "res-animal/en/", "res-animal/pub/", "PublicRes/en/", "PublicRes/pub/"},
         "Level"},
    };
    int launches = 0;
    for (const Case& c : cases) {
        restart();
        syslang::set(c.lang);
        ApplicationShell shell;
        ASSERT_TRUE(m_backend->launch(shell));
        ++launches;
        EXPECT_EQ(FileUtils::getInstance()->getSearchPaths(), c.paths) << c.lang;
        EXPECT_EQ(g_systemLanguage, std::string(c.lang) == "zh" ? "zh" : "en");
        EXPECT_STREQ(Ln_StageStr, c.stageText);
        EXPECT_EQ(gamekeys::read(gamekeys::kUserPlayTimes), launches);
        // The gift is paid once ever: 300 after both launches.
        EXPECT_EQ(MyUserHelper::getInstance()->getTotalUserGold(), 300);
        EXPECT_FALSE(gamekeys::read(gamekeys::kUserLastPlayDate).empty());
        // Fatal on purpose: the next check goes through this pointer.
        ASSERT_NE(Director::getInstance()->getRunningScene(), nullptr);
        EXPECT_EQ(Director::getInstance()->getRunningScene()->getName(), "start");
        EXPECT_NEAR(Director::getInstance()->getAnimationInterval(), 1.0 / 60.0, 1e-6);
        EXPECT_EQ(host->count("initGame"), 1u);
        EXPECT_EQ(host->count("getDeviceId"), 1u); // the online identity started
        std::vector<std::string> preloaded;
        for (const auto& call : Audio::getInstance()->recorder()->calls()) {
            if (call.op == "preload") {
                // Only the tail from the last "sounds/" is compared, so the directory in front
                // does not matter. A path without that part would make rfind() return npos and
                // substr() throw.
                preloaded.push_back(call.path.substr(call.path.rfind("sounds/")));
            }
        }
        EXPECT_EQ(preloaded, (std::vector<std::string>{"sounds/broken.mp3", "sounds/gameover.mp3",
                                                       "sounds/stageclear.mp3", "sounds/win.wav"}));
        // restart() clears the host's record but not the audio one. Without this the second launch
        // would be compared against eight names instead of four.
        Audio::getInstance()->recorder()->clear();
        shell.applicationWillTerminate();
    }
}

TEST_F(ApplicationShellTest, SoundSwitchIsReadAtLaunch) {
    // Both values are tried so that one left in the global by the first pass cannot satisfy the
    // second.
    for (bool on : {false, true}) {
        restart();
        // Written after restart(), which reloads the store, and before launch(), which reads the
        // switch.
        gamekeys::write(gamekeys::kOpenSound, on);
        ApplicationShell shell;
        ASSERT_TRUE(m_backend->launch(shell));
        EXPECT_EQ(Is_OpenSound, on);
        shell.applicationWillTerminate();
    }
}

TEST_F(ApplicationShellTest, HostWithoutInitGameShowsTheErrorToastAndEndsTheApp) {
    for (const char* lang : {"zh", "en"}) {
        restart();
        // The old host has to go before the new one is built. With a plain assignment the new host
        // would be constructed first, and the old one's destructor would then empty the bridge
        // under it.
        host.reset(); // its destructor empties the bridge
        // The set names the host methods this host does not offer.
        host = std::make_unique<RecordingHost>(std::set<std::string>{"initGame"});
        syslang::set(lang);
        ApplicationShell shell;
        EXPECT_FALSE(m_backend->launch(shell));
        EXPECT_TRUE(shell.startFailed());
        EXPECT_TRUE(Director::getInstance()->isEnding());
        EXPECT_EQ(host->toasts(), std::vector<std::string>{std::string(lang) == "zh" ? "游戏初始化错误"
                                                                                     : "Game Start Error"});
        EXPECT_EQ(Director::getInstance()->getRunningScene(), nullptr);
        EXPECT_EQ(gamekeys::read(gamekeys::kUserPlayTimes), 0); // nothing else of the launch ran
        EXPECT_EQ(MyUserHelper::getInstance()->getTotalUserGold(), 0);
    }
}

// Play time is reported when it ends, as one "playtime" event. The count therefore moves on
// entering the background, 1 and then 2, and stays where it is on the return.
TEST_F(ApplicationShellTest, BackgroundOnThePlayScreenStopsPlayTimeAndForegroundStartsItAgain) {
    ApplicationShell shell;
    ASSERT_TRUE(m_backend->launch(shell));
    // On the start screen: no play time either way.
    m_backend->enterBackground();
    EXPECT_FALSE(Director::getInstance()->isAnimating());
    m_backend->enterForeground();
    EXPECT_TRUE(Director::getInstance()->isAnimating());
    EXPECT_EQ(playTimes(), 0u);

    // The scene is replaced without running a frame, which is why the play time is started by hand
    // just below.
    Director::getInstance()->replaceScene(PlayScene::createScene());
    Stat_GameStartTime(CurGameSet.key); // as the play screen does on entry
    SharePanel_Show = true;
    // Drops the sounds of the launch and the start screen, so the list compared at the end holds
    // only the background and foreground changes.
    Audio::getInstance()->recorder()->clear();
    m_backend->enterBackground();
    EXPECT_EQ(playTimes(), 1u);
    m_backend->advance(5); // no frame runs in the background
    m_backend->enterForeground();
    EXPECT_EQ(playTimes(), 1u);
    EXPECT_FALSE(SharePanel_Show);
    m_backend->enterBackground(); // the foreground started it again
    EXPECT_EQ(playTimes(), 2u);
    std::vector<std::string> ops;
    for (const auto& call : Audio::getInstance()->recorder()->calls()) {
        ops.push_back(call.op);
    }
    // One shutdown for each of the two backgrounds and one resume between them. The list was taken
    // before the last return to the foreground, which would add another resume.
    EXPECT_EQ(ops, (std::vector<std::string>{"shutdown", "resume", "shutdown"}));
    m_backend->enterForeground();
    shell.applicationWillTerminate();
}

TEST_F(ApplicationShellTest, EndWritesPendingSettingsAndStopsTheNetworkWorker) {
    ApplicationShell shell;
    ASSERT_TRUE(m_backend->launch(shell));
    EXPECT_TRUE(CNetOper::GetInstance()->IsRunning());
    // No flush() follows, so it is left to the orderly end to bring this value to disk.
    SettingsStore::getInstance()->setString("probe", "written before the end");
    shell.applicationWillTerminate();
    EXPECT_FALSE(CNetOper::GetInstance()->IsRunning());
    EXPECT_EQ(Director::getInstance()->getSceneCount(), 0u);
    // The file itself is read, not the store: the store would give the value back from memory even
    // if nothing had been written.
    std::ifstream in(dir() + SettingsStore::kFileName);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("written before the end"), std::string::npos);
}

TEST_F(ApplicationShellTest, TheStillStartScreenAndAPausedGameDrawNothing) {
    ApplicationShell shell;
    ASSERT_TRUE(m_backend->launch(shell));
    Director* d = Director::getInstance();
    // Lets the screen settle for three seconds first. Only then is the frame count taken, and it
    // must not move during the next five.
    m_backend->advance(3);
    uint64_t drawn = m_backend->presentedFrames();
    m_backend->advance(5);
    EXPECT_EQ(m_backend->presentedFrames(), drawn) << "the start screen";

    SettingsStore::getInstance()->setInt(GAME_SET_MODE_STANDARD.keyBestScore, 500); // no guide
    d->replaceScene(PlayScene::createScene());
    m_backend->advance(4);
    ASSERT_NE(PlayScene::getInstance(), nullptr);
    PlayScene::getInstance()->pauseGame();
    // The frame that shows the pause may still be drawn, so the count is taken again two seconds
    // after it.
    m_backend->advance(2);
    drawn = m_backend->presentedFrames();
    m_backend->advance(5);
    EXPECT_EQ(m_backend->presentedFrames(), drawn) << "the paused play screen";
    shell.applicationWillTerminate();
}
