// The application: the launch sequence, the first screen, going to the background and back, and
// the orderly end that keeps everything written before it.
#pragma once
#include "Director.h"

#include <memory>
#include <string>

// Sound effects on (the start screen's switch, read by the play screen).
extern bool Is_OpenSound;
// "zh" on a Chinese system, else "en".
extern std::string g_systemLanguage;
// The game's own resource folder.
inline constexpr const char* RES_ROOT = "res-animal";

// The texts of the toast shown when the host cannot start the game.
inline constexpr const char* kStartErrorZh = "游戏初始化错误";
inline constexpr const char* kStartErrorEn = "Game Start Error";

class ApplicationShell : public engine::Application {
public:
    // How long the end waits for the network worker to finish what is queued.
    static constexpr double kNetworkDrainSeconds = 2.0;

    bool applicationDidFinishLaunching() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;

    // The end of the app (the window closed, the player quit): call after the background steps.
    // Drops the scenes (the play screen's save writer writes what is pending), then flushes and
    // stops the settings store's writer and the network worker.
    void applicationWillTerminate();

    void initResource();
    void initUserData();

    // A new start screen (the launch and the play screen's home actions use it).
    static std::shared_ptr<engine::Scene> getStartScene();

    // Shows, once each, the toasts for the game's files: writes failing (the game keeps playing
    // from memory and the writers keep trying) and a damaged settings file found at launch. The
    // launch runs it every kStorageCheckSeconds.
    static void announceStorageTrouble();
    static constexpr double kStorageCheckSeconds = 0.5;

    ~ApplicationShell() override;

    // True once a launch ended because the host could not start the game.
    [[nodiscard]] bool startFailed() const { return m_startFailed; }

private:
    bool hostStart();
    bool m_startFailed = false;
};
