// The application: the launch sequence, the first screen, going to the background and back.
#pragma once
#include "Director.h"

#include <memory>

// Sound effects on; read from "OpenSound" at launch, switched by the start screen, read by the
// play screen.
extern bool Is_OpenSound;

class ApplicationShell : public engine::Application {
public:
    bool applicationDidFinishLaunching() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;

    // A new start screen (the launch and the play screen's home actions use it).
    static std::shared_ptr<engine::Scene> getStartScene();
};
