// The application: the launch sequence, the first screen, going to the background and back.
#pragma once
#include "Director.h"

#include <memory>

class ApplicationShell : public engine::Application {
public:
    bool applicationDidFinishLaunching() override;
    void applicationDidEnterBackground() override;
    void applicationWillEnterForeground() override;

    // A new start screen (the launch and the play screen's home actions use it).
    static std::shared_ptr<engine::Scene> getStartScene();
};
