/*
 * Takes the application from launch through background and foreground to its end. Launch starts
 * with a host check that can stop everything. After it come resources, texts and stored user
 * settings, and only then the first scene, so that scene finds the language and sound globals
 * already set. A repeating storage check is registered with this object as its owner, and both the
 * orderly end and the destructor cancel it. The end runs in a fixed order: scenes first, then
 * settings, then the network worker, then settings again.
 */
#include "ApplicationShell.h"

#include "Audio.h"
#include "BestScoreOnline.h"
#include "CGameBaseInfo.h"
#include "CNetOper.h"
#include "DbDataOper.h"
#include "FileUtils.h"
#include "GameKeys.h"
#include "GameSet.h"
#include "Image.h"
#include "LangDict.h"
#include "Log.h"
#include "PlayScene.h"
#include "ReputationDialog.h"
#include "Scheduler.h"
#include "SettingsStore.h"
#include "ShareComment.h"
#include "StartScene.h"
#include "StatisUtil.h"
#include "StorageAlarm.h"
#include "TanvoliCommon.h"
#include "UserHelper.h"

#include <chrono>
#include <thread>

bool Is_OpenSound = true;
std::string g_systemLanguage = "en";

namespace {
constexpr double kFrameInterval = 1.0 / 60.0;
constexpr const char* kPreloadSounds[] = {"sounds/broken.mp3", "sounds/gameover.mp3", "sounds/stageclear.mp3",
                                          "sounds/win.wav"};

// Null counts as not playing, so callers may ask when no scene is running.
bool playSceneRunning() {
    engine::Scene* s = engine::Director::getInstance()->getRunningScene();
    return s != nullptr && s->getTag() == PlayScene::kSceneTag;
}
} // namespace

// On failure the toast is shown, the director is told to end and the flag behind startFailed() is
// set. The false result then stops the launch before a scene or timer exists.
bool ApplicationShell::hostStart() {
    const bool chinese = tanvoli::common::isChineseLanguage();
    if (!tanvoli::common::initApp()) {
        tanvoli::common::showToast(chinese ? kStartErrorZh : kStartErrorEn);
        engine::Director::getInstance()->end();
        m_startFailed = true;
        return false;
    }
    FileUtils* files = FileUtils::getInstance();
    files->addSearchPath("PublicRes/");
    files->addSearchPath("PublicRes/pub/");
    files->addSearchPath(chinese ? "PublicRes/zh/" : "PublicRes/en/");
    // Reached only after initApp succeeds, so a failed start is not counted.
    gamekeys::write(gamekeys::kUserPlayTimes, gamekeys::read(gamekeys::kUserPlayTimes) + 1);
    return true;
}

void ApplicationShell::initResource() {
    const bool chinese = tanvoli::common::isChineseLanguage();
    const std::string root = RES_ROOT;
    std::vector<std::string> paths{root};
    if (chinese) {
        paths.insert(paths.end(), {root + "/zh/", root + "/pub/", "PublicRes/zh/", "PublicRes/pub/"});
    } else {
        paths.insert(paths.end(), {root + "/en/", root + "/pub/", "PublicRes/en/", "PublicRes/pub/"});
    }
    // Set before the loads below, because names such as start_bg.png carry no folder and depend on
    // these paths.
    FileUtils::getInstance()->setSearchPaths(paths);
    g_systemLanguage = chinese ? "zh" : "en";

    engine::TextureCache* textures = engine::TextureCache::getInstance();
    for (const char* name : {"start_bg.png", "main_bg.jpg", "level_bg.jpg", gp_guide_clear_1,
                             gp_guide_clear_2, gp_guide_standard_1, gp_guide_standard_2}) {
        textures->addImageAsync(name);
    }
    for (const char* sound : kPreloadSounds) {
        engine::Audio::getInstance()->preloadEffect(sound);
    }
}

// Has to run before the start scene is created, so that Is_OpenSound already holds the stored
// switch.
void ApplicationShell::initUserData() {
    Is_OpenSound = gamekeys::read(gamekeys::kOpenSound);
    grantStartingGoldOnFirstLaunch();
}

bool ApplicationShell::applicationDidFinishLaunching() {
    if (!hostStart()) {
        return false;
    }
    InitLanguageSrc();
    initResource();
    initAppLangDict();
    initUserData();
    Stat_ReportByDay();
    installOnlineBestScoreOffer();
    installReputationDialogFactory();
    CGameBaseInfo::StartWithDeploySettings();

    engine::Director* d = engine::Director::getInstance();
    d->setDesignResolutionSize(engine::Director::kDesignWidth, engine::Director::kDesignHeight,
                               engine::ResolutionPolicy::ExactFit);
    d->setAnimationInterval(kFrameInterval);
    d->runWithScene(getStartScene());
    // Called once directly, so damage found during launch is reported without waiting the first
    // half second for the timer.
    announceStorageTrouble();
    Scheduler::main().scheduleRepeating(this, kStorageCheckSeconds, [] { announceStorageTrouble(); });
    return true;
}

ApplicationShell::~ApplicationShell() {
    Scheduler::main().cancelOwner(this);
}

void ApplicationShell::announceStorageTrouble() {
    switch (storage::takeDamagedSettingsNotice()) {
    case storage::DamagedSettings::GoodCopyLoaded:
        tanvoli::common::showToast(Ln_SettingsRestored);
        break;
    case storage::DamagedSettings::DefaultsLoaded:
        tanvoli::common::showToast(Ln_SettingsReset);
        break;
    case storage::DamagedSettings::None:
        break;
    }
    // Checked apart from the switch, so one call can show both a settings toast and a write
    // failure toast.
    if (storage::takeWriteFailureNotice()) {
        tanvoli::common::showToast(Ln_CannotSave);
    }
}

void ApplicationShell::applicationDidEnterBackground() {
    engine::Director::getInstance()->stopAnimation();
    CAchievement* record = CAchievement::GetInstance();
    record->LoadDataFromDb();
    record->SyscDataToDb();
    // Play time is stopped only when the play scene is up; the return to the foreground makes the
    // same test before starting it again.
    if (playSceneRunning()) {
        Stat_GameStopTime(CurGameSet.key);
    }
    engine::Audio::getInstance()->end();
}

void ApplicationShell::applicationWillEnterForeground() {
    engine::Director::getInstance()->startAnimation();
    SharePanel_Show = false;
    if (playSceneRunning()) {
        Stat_GameStartTime(CurGameSet.key);
    }
    engine::Audio::getInstance()->resumeAll();
}

void ApplicationShell::applicationWillTerminate() {
    // Stops the storage check before the scenes and writers are taken down.
    Scheduler::main().cancelOwner(this);
    engine::Director::getInstance()->reset();
    SettingsStore::getInstance()->flush();
    CNetOper* net = CNetOper::GetInstance();
    if (net->IsRunning()) {
        // 2.0 s becomes 2000 ms. The steady clock keeps the limit right even if the system time is
        // changed during the wait.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int>(kNetworkDrainSeconds * 1000));
        // Idleness is tested before each sleep, so a worker with nothing queued costs no delay.
        while (!net->IsIdle() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(CNetOper::kIdlePollMs));
        }
        if (!net->IsIdle()) {
            logPrint("end: the network worker still had work after %.1f s, dropped", kNetworkDrainSeconds);
        }
        net->Shutdown();
    }
    SettingsStore::getInstance()->flush(); // the worker may have stored an identity meanwhile
}

std::shared_ptr<engine::Scene> ApplicationShell::getStartScene() {
    return StartScene::createScene();
}
